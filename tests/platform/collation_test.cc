/*
 * Checks the UTF-8 text order and its helpers. CollateUtf8 returns -1, 0 or 1, either
 * case-sensitively or ignoring case, and the tests pin it down on fixed pairs. They also check
 * that sorting with it is total and holds under prefixes, and that its zero-terminated and UTF-16
 * forms agree with it. Cs and Ci pass explicit byte lengths, while -1 means a zero-terminated
 * string. DecodeUtf8 advances a byte position one character at a time, which both FirstChars and
 * the malformed-bytes test rely on.
 */
#include "db/platform/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/platform/text_utf8.h"

namespace vov {
namespace {

int Cs(const std::string& a, const std::string& b) {
  return CollateUtf8(a.data(), static_cast<int64_t>(a.size()), b.data(), static_cast<int64_t>(b.size()), false);
}
int Ci(const std::string& a, const std::string& b) {
  return CollateUtf8(a.data(), static_cast<int64_t>(a.size()), b.data(), static_cast<int64_t>(b.size()), true);
}

TEST(CollationTest, OrdersByLetterThenFoldedThenCharacter) {
  struct Case {
    std::string a, b;
    int cs, ci;
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "ABC", 1, 0},      // differs only in case: upper first, equal ignoring case
      {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},     // a prefix sorts first
      {"B", "a", 1, 1},          // letters before case: a < B
      {"\xC3\xA1", "b", -1, -1}, // á sorts with a, before b
      {"\xC3\xA1", "a", 1, 1},   // á after plain a at the first difference
      {"\xC3\x81", "\xC3\xA1", -1, 0},  // Á vs á: equal ignoring case
      {"stra\xC3\x9F" "e", "strasse", 1, 1},
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"1", "a", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cs(c.a, c.b), c.cs) << c.a << " vs " << c.b;
    // Swapping the operands must negate the case-sensitive result: for example, abc vs ABC gives 1
    // one way and -1 the other.
    EXPECT_EQ(Cs(c.b, c.a), -c.cs) << c.b << " vs " << c.a;
    EXPECT_EQ(Ci(c.a, c.b), c.ci) << c.a << " vs " << c.b;
  }
}

// Returns the longest byte prefix holding at most n characters, so a multi-byte character is never
// split; n = 0 gives an empty string.
std::string FirstChars(const std::string& s, size_t n) {
  size_t pos = 0;
  for (size_t k = 0; k < n && pos < s.size(); ++k) DecodeUtf8(s.data(), s.size(), &pos);
  return s.substr(0, pos);
}

TEST(CollationTest, SortIsTotalAndPrefixConsistent) {
  std::vector<std::string> words = {"alma", "Alma", "\xC3\xA1lom", "\xC3\x81LOM", "b", "B", "a",
                                    "ab", "AB", "\xC3\xA9" "let", "elet", "Elet", "z", "\xC5\xB1r", "ur", "",
                                    "\xFF\xFE", "a\xC3"};
  // Every pair is then checked against its sorted index, so no two distinct words may compare 0.
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) { return Cs(a, b) < 0; });
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t j = 0; j < words.size(); ++j) {
      int expect = i < j ? -1 : (i > j ? 1 : 0);
      ASSERT_EQ(Cs(words[i], words[j]), expect) << words[i] << " vs " << words[j];
      // Cutting both texts to their first n characters never reverses their order.
      for (size_t n = 0; n < 6; ++n) {
        std::string a = FirstChars(words[i], n), b = FirstChars(words[j], n);
        // A zero on the cut texts is allowed, since cutting can make them equal, as ab and abc do
        // at n = 2.
        int r = Cs(a, b);
        if (r != 0) {
          ASSERT_EQ(r, expect) << a << " vs " << b;
        }
      }
    }
}

TEST(CollationTest, ZeroTerminatedAndWideAgree) {
  EXPECT_EQ(CollateUtf8("abc", -1, "abd", -1, false), -1);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"alma", "\xC3\xA1lom"}, {"abc", "ABC"}, {"\xF0\x9F\x98\x80", "z"}, {"x", "xy"}};
  for (const auto& [a, b] : pairs) {
    std::u16string wa = Utf8ToUtf16(a), wb = Utf8ToUtf16(b);
    for (bool ci : {false, true}) {
      EXPECT_EQ(CollateUtf16(wa.c_str(), -1, wb.c_str(), -1, ci),
                CollateUtf8(a.c_str(), -1, b.c_str(), -1, ci));
    }
  }
}

TEST(CollationTest, NamesCompareUpperCased) {
  EXPECT_EQ(UpperCaseUtf8("kod\xC3\xA1"), "KOD\xC3\x81");
  EXPECT_TRUE(SameNameIgnoringCase("Kod", "KOD"));
  EXPECT_TRUE(SameNameIgnoringCase("kod", "KOD"));
  EXPECT_FALSE(SameNameIgnoringCase("kod", "kodx"));
}

TEST(TextUtf8Test, MalformedBytesDecodeOneByOne) {
  const std::string bad = "a\xC3\x28\xE2\x82";  // broken 2-byte and truncated 3-byte sequences
  size_t pos = 0;
  std::vector<uint32_t> cps;
  while (pos < bad.size()) cps.push_back(DecodeUtf8(bad.data(), bad.size(), &pos));
  // A byte that starts no complete sequence decodes as kInvalidByteBase plus its value, and
  // decoding resumes at the next byte, so the '(' is still read as itself.
  EXPECT_EQ(cps, (std::vector<uint32_t>{'a', kInvalidByteBase + 0xC3, '(', kInvalidByteBase + 0xE2,
                                        kInvalidByteBase + 0x82}));
  bool exact = true;
  EXPECT_EQ(Utf8ToUtf16(bad, &exact).size(), 5u);
  EXPECT_FALSE(exact);
}

TEST(TextUtf8Test, CutsNeverSplitCharacters) {
  const std::string s = "a\xC3\xA1\xE2\x82\xAC";  // a, á (2 bytes), € (3 bytes)
  // For n = 2 the two-byte character would be split, so the cut stays at 1; it stays at 3 until
  // the three-byte character fits at 6.
  const size_t expect[] = {0, 1, 1, 3, 3, 3, 6, 6};
  for (size_t n = 0; n < 8; ++n) EXPECT_EQ(Utf8CutLength(s, n), expect[n]) << n;
  EXPECT_EQ(Utf8CharCount(s), 3u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
}

}  // namespace
}  // namespace vov
