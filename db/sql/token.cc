#include "db/sql/token.h"

#include <array>
#include <cstring>

#include "db/platform/collation.h"

namespace vov {

namespace {

constexpr std::string_view kWordTexts[] = {
#define VOV_RESERVED_WORD_TEXT(name, text) text,
    VOV_RESERVED_WORDS(VOV_RESERVED_WORD_TEXT)
#undef VOV_RESERVED_WORD_TEXT
};
static_assert(std::size(kWordTexts) == kReservedWordCount);

constexpr size_t kLongestWord = 24;  // BLOBCOMPRESSIONALGORITHM

// Open addressing over the upper-cased words: every bare word of a script is looked up, so the
// lookup must not walk the whole list.
class WordTable {
 public:
  WordTable() {
    slots_.fill(-1);
    for (int i = 0; i < kReservedWordCount; ++i) {
      size_t s = Hash(kWordTexts[i]) & kMask;
      while (slots_[s] >= 0) s = (s + 1) & kMask;
      slots_[s] = static_cast<int16_t>(i);
    }
  }

  // `upper` holds only upper-case ASCII.
  ReservedWord Find(std::string_view upper) const {
    for (size_t s = Hash(upper) & kMask; slots_[s] >= 0; s = (s + 1) & kMask) {
      if (kWordTexts[slots_[s]] == upper) return static_cast<ReservedWord>(slots_[s]);
    }
    return ReservedWord::None;
  }

 private:
  static constexpr size_t kSize = 1024;  // slots, a power of two well above the word count
  static constexpr size_t kMask = kSize - 1;
  static size_t Hash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h ^ (h >> 15);
  }
  std::array<int16_t, kSize> slots_;
};

const WordTable& Words() {
  static const WordTable table;
  return table;
}

ReservedWord FindAscii(std::string_view word) {
  if (word.size() > kLongestWord) return ReservedWord::None;
  char upper[kLongestWord];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return Words().Find(std::string_view(upper, word.size()));
}

}  // namespace

bool TokenIsReservedWord(const Token& token, ReservedWord word) {
  return token.token_type == TokenType::ReservedWord &&
         (word == ReservedWord::None || token.reserved_word == word);
}

bool TokenIsSymbol(const Token& token, std::string_view symbol) {
  return token.token_type == TokenType::String && !token.delimited && token.text == symbol;
}

std::string_view ReservedWordText(ReservedWord word) {
  int i = static_cast<int>(word);
  return i >= 0 && i < kReservedWordCount ? kWordTexts[i] : std::string_view();
}

ReservedWord FindReservedWord(std::string_view word) {
  for (char c : word) {
    // Names compare after the full upper-casing of names, which maps a few letters outside
    // ASCII onto ASCII ones; only such words take the slow road.
    if (static_cast<uint8_t>(c) >= 0x80) return FindAscii(UpperCaseUtf8(word));
  }
  return FindAscii(word);
}

std::string_view TokenTypeName(TokenType type) {
  static constexpr std::string_view kNames[] = {
      "tktNone",         "tktString",          "tktQuotedString",     "tktBracketedString",
      "tktInt",          "tktFloat",           "tktReservedWord",     "tktParameter",
      "tktLeftParenthesis", "tktRightParenthesis", "tktComma",        "tktDot",
  };
  size_t i = static_cast<size_t>(type);
  return i < std::size(kNames) ? kNames[i] : std::string_view("tktNone");
}

}  // namespace vov
