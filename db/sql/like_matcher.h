#pragma once
// LIKE pattern matching: "%" any sequence, "_" one character, an escape character making the
// next pattern character literal. Iterative, at most pattern length x text length steps.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vov {

class LikePattern {
 public:
  // `escape` 0 means none. Raises 20294 when the pattern ends in an escape character.
  LikePattern(std::u32string_view pattern, char32_t escape, bool case_insensitive);
  bool Matches(std::u32string_view text) const;

 private:
  enum class Kind : uint8_t { Literal, One, Any };
  struct Item {
    Kind kind;
    char32_t ch;
  };
  bool Same(char32_t pattern_ch, char32_t text_ch) const;
  std::vector<Item> items_;
  bool case_insensitive_;
};

// Code points of 8-bit (UTF-8) text, UTF-16 units of wide text.
void AppendCodePoints(std::string_view utf8, std::u32string* out);
void AppendUnits(std::u16string_view wide, std::u32string* out);

}  // namespace vov
