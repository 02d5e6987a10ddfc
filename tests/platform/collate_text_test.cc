// The collation over stored text: which text comes first at a differing character, which one
// merely ends first, and where a character limit stops the comparison.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/platform/collation.h"
#include "db/platform/text_utf8.h"

namespace vov {
namespace {

using T = TextOrder;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TextOrder Narrow(const std::string& a, const std::string& b, bool ci, int64_t max_chars) {
  return CollateText(Bytes(a), a.size(), Bytes(b), b.size(), false, ci, max_chars);
}

// UTF-16LE units starting at an odd address, as a wide value sits in a record or a key.
std::vector<uint8_t> WideBytes(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  std::vector<uint8_t> b(1 + 2 * units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    b[1 + 2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    b[2 + 2 * i] = static_cast<uint8_t>(units[i] >> 8);
  }
  return b;
}

TextOrder Wide(const std::string& a, const std::string& b, bool ci, int64_t max_chars) {
  const auto wa = WideBytes(a), wb = WideBytes(b);
  return CollateText(wa.data() + 1, wa.size() / 2, wb.data() + 1, wb.size() / 2, true, ci,
                     max_chars);
}

TEST(CollateTextTest, TellsDifferencesFromEndsAndLimits) {
  struct Case {
    std::string a, b;
    bool ci;
    int64_t max_chars;
    TextOrder expect;
  };
  const std::string a19(19, 'a');
  const Case cases[] = {
      {"abc", "abd", false, -1, T::Lower},
      {"abd", "abc", false, -1, T::Greater},
      {"ab", "abc", false, -1, T::FirstEnds},
      {"abc", "ab", false, -1, T::SecondEnds},
      {"abc", "abc", false, -1, T::Equal},
      {"abc", "ABC", true, -1, T::Equal},
      {"abc", "ABC", false, -1, T::Greater},
      // A key cut after 20 bytes on one side and 19 on the other: the shorter one only ends
      // first, although its full text ("...őzz") sorts after the other's ("...bzz").
      {a19 + "b", a19, false, -1, T::SecondEnds},
      {a19 + "bzz", a19 + "\xC5\x91zz", false, -1, T::Lower},
      {"a\xC3\xB1o", "ao", false, 2, T::Lower},       // ñ before o within two characters
      {"\xC5\xBFx", "sx", true, 2, T::LimitReached},  // long s folds to s
      {"\xC5\xBFxyz", "sxab", true, 2, T::LimitReached},
      {"abc", "abd", false, 2, T::LimitReached},
      {"ab", "abd", false, 3, T::FirstEnds},
      {"ab", "ab", false, 3, T::Equal},
      {"ab", "ab", false, 2, T::LimitReached},
      {"", "", false, 0, T::LimitReached},
      {"\xF0\x9F\x98\x80"
       "a",
       "\xF0\x9F\x98\x80"
       "b",
       false, 1, T::LimitReached},
      {"\xF0\x9F\x98\x80"
       "a",
       "\xF0\x9F\x98\x80"
       "b",
       false, 2, T::Lower},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(c.a, c.b, c.ci, c.max_chars), c.expect) << c.a << " vs " << c.b;
    EXPECT_EQ(Wide(c.a, c.b, c.ci, c.max_chars), c.expect) << "wide " << c.a << " vs " << c.b;
  }
  EXPECT_EQ(TextOrderSign(T::Lower), -1);
  EXPECT_EQ(TextOrderSign(T::FirstEnds), -1);
  EXPECT_EQ(TextOrderSign(T::Greater), 1);
  EXPECT_EQ(TextOrderSign(T::SecondEnds), 1);
  EXPECT_EQ(TextOrderSign(T::Equal), 0);
  EXPECT_EQ(TextOrderSign(T::LimitReached), 0);
}

std::string FirstChars(const std::string& s, size_t n) {
  size_t pos = 0;
  for (size_t k = 0; k < n && pos < s.size(); ++k) DecodeUtf8(s.data(), s.size(), &pos);
  return s.substr(0, pos);
}

// Over random texts: 8-bit and wide text collate alike and agree with the terminated forms; a
// difference found within prefixes is the order of the full texts, and a character limit gives
// the order of the texts' first characters.
TEST(CollateTextTest, RandomTextsAgreeWithTheFullOrder) {
  const std::vector<std::string> alphabet = {"a",
                                             "A",
                                             "b",
                                             "s",
                                             "S",
                                             "\xC3\xA1",
                                             "\xC3\x81",
                                             "\xC5\x91",
                                             "\xC5\xBF",
                                             "\xC3\x9F",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80"};
  std::mt19937 rng(7);
  auto text = [&] {
    std::string s;
    for (size_t n = rng() % 7; n > 0; --n) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 5000; ++round) {
    const std::string a = text(), b = (rng() % 2 ? FirstChars(a, rng() % 7) : "") + text();
    const bool ci = rng() % 2 == 0;
    const int full = CollateUtf8(a.data(), static_cast<int64_t>(a.size()), b.data(),
                                 static_cast<int64_t>(b.size()), ci);
    ASSERT_EQ(TextOrderSign(Narrow(a, b, ci, -1)), full) << a << " vs " << b;
    ASSERT_EQ(Wide(a, b, ci, -1), Narrow(a, b, ci, -1)) << a << " vs " << b;
    const size_t n = rng() % 6;
    const std::string pa = FirstChars(a, n), pb = FirstChars(b, n);
    const TextOrder cut = Narrow(pa, pb, ci, -1);
    if (cut == T::Lower || cut == T::Greater) {
      ASSERT_EQ(TextOrderSign(cut), full) << pa << " vs " << pb;
    }
    ASSERT_EQ(TextOrderSign(Narrow(a, b, ci, static_cast<int64_t>(n))), TextOrderSign(cut))
        << a << " vs " << b << " within " << n;
    ASSERT_EQ(Wide(a, b, ci, static_cast<int64_t>(n)), Narrow(a, b, ci, static_cast<int64_t>(n)))
        << a << " vs " << b << " within " << n;
  }
}

}  // namespace
}  // namespace vov
