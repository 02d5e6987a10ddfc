// A partial key (the start of a text) matches a value when the value's first N characters equal
// it, N being the key's length in characters, whatever the width of either text. Texts order the
// same in 8-bit and wide form, a partial key of N characters orders as the N-character prefixes
// do, and the order is antisymmetric and transitive.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/engine/variant.h"
#include "db/platform/byte_io.h"

namespace vov {
namespace {

using B = BaseFieldType;
using R = CompareResult;

std::vector<uint8_t> Narrow(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
std::vector<uint8_t> Wide(const std::u16string& s) {
  std::vector<uint8_t> b(2 * (s.size() + 1), 0);
  for (size_t i = 0; i < s.size(); ++i) StoreLE<uint16_t>(&b[2 * i], s[i]);
  return b;
}

Variant Text(const std::string& s) {
  Variant v;
  v.SetAsAnsiString(s);
  return v;
}
Variant WideText(const std::u16string& s) {
  Variant v;
  v.SetAsWideString(s);
  return v;
}

struct PartialCase {
  std::u16string value, key;
  bool ci;
  R expect;
};

// Each answer is the order of the value's first N characters against the key.
const PartialCase kPartialCases[] = {
    {u"a\u00f1o", u"ao", false, R::Lower},  // ñ sorts with n, before o
    {u"a\u00e9", u"af", false, R::Lower},   // é sorts with e, before f
    {u"\u017fx", u"sx", true, R::Equal},    // long s folds to s
    {u"\u017fx", u"sx", false, R::Greater},
    {u"a\u0151x", u"ao", false, R::Greater},  // ő after o at the first difference
    {u"abcdef", u"abc", false, R::Equal},
    {u"ABCdef", u"abc", true, R::Equal},
    {u"ab", u"abc", false, R::Lower},  // the value ends before the key
    {u"\U0001F600ab", u"\U0001F600a", false, R::Equal},
    {u"\u00e9\u00e9\u00e9", u"\u00e9\u00e9", false, R::Equal},
    {u"", u"a", false, R::Lower},
};

std::string Label(const PartialCase& c) {
  std::string s;
  for (char16_t u : c.value) s += u < 0x80 ? static_cast<char>(u) : '?';
  s += " vs ";
  for (char16_t u : c.key) s += u < 0x80 ? static_cast<char>(u) : '?';
  return s + (c.ci ? " (ci)" : "");
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12)),
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18)),
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

int32_t Characters(const std::u16string& s) {
  int32_t n = 0;
  for (char16_t u : s) n += (u >= 0xDC00 && u <= 0xDFFF) ? 0 : 1;
  return n;
}

// The compare length of a text counts characters, on 8-bit and on wide text alike.
TEST(PartialKeyCompareTest, CompareLengthCountsCharacters) {
  for (const PartialCase& c : kPartialCases) {
    const int32_t n = Characters(c.key);
    auto va = Narrow(Utf8(c.value)), ka = Narrow(Utf8(c.key));
    EXPECT_EQ(
        CompareFieldValues(va.data(), ka.data(), B::Varchar, B::Varchar, c.ci, n, false, false),
        c.expect)
        << "8-bit " << Label(c);
    auto vw = Wide(c.value), kw = Wide(c.key);
    EXPECT_EQ(CompareFieldValues(vw.data(), kw.data(), B::WideVarchar, B::WideVarchar, c.ci, n,
                                 false, false),
              c.expect)
        << "wide " << Label(c);
    EXPECT_EQ(
        CompareFieldValues(va.data(), kw.data(), B::Varchar, B::WideVarchar, c.ci, n, false, false),
        c.expect)
        << "8-bit against wide " << Label(c);
  }
}

// A variant search with a partial key takes the key's length in characters.
TEST(PartialKeyCompareTest, VariantPartialKeyTakesTheKeyLengthInCharacters) {
  for (const PartialCase& c : kPartialCases) {
    const Variant value8 = Text(Utf8(c.value)), key8 = Text(Utf8(c.key));
    const Variant value16 = WideText(c.value), key16 = WideText(c.key);
    EXPECT_EQ(value8.Compare(key8, false, c.ci, true), c.expect) << "8-bit " << Label(c);
    EXPECT_EQ(value16.Compare(key16, false, c.ci, true), c.expect) << "wide " << Label(c);
    EXPECT_EQ(value16.Compare(key8, false, c.ci, true), c.expect)
        << "wide value, 8-bit key " << Label(c);
    EXPECT_EQ(value8.Compare(key16, false, c.ci, true), c.expect)
        << "8-bit value, wide key " << Label(c);
  }
}

std::u16string Utf16(const std::u32string& text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A field slot holding `text` as 8-bit (UTF-8) or wide (UTF-16LE) text, with its terminator.
std::vector<uint8_t> Slot(const std::u32string& text, bool wide) {
  return wide ? Wide(Utf16(text)) : Narrow(Utf8(Utf16(text)));
}

int Order(const std::u32string& a, const std::u32string& b, bool wide, bool ci, int32_t chars) {
  const auto x = Slot(a, wide), y = Slot(b, wide);
  const B type = wide ? B::WideVarchar : B::Varchar;
  return CompareFieldValuesSign(
      CompareFieldValues(x.data(), y.data(), type, type, ci, chars, false, false));
}

TEST(PartialKeyCompareTest, WidthsAgreePartialKeysArePrefixesAndTheOrderIsTotal) {
  // a, A, á, Á, s, S, long s, sharp s, capital sharp s, Kelvin sign, k, Angstrom sign, Å, dotted
  // capital I, dotless i, i, final sigma, sigma, capital sigma, fullwidth A, a private use
  // character (after every surrogate in UTF-16), an emoji, a combining acute accent, e, é.
  const std::u32string alphabet =
      U"aA\u00e1\u00c1sS\u017f\u00df\u1e9e\u212ak\u212b\u00c5\u0130\u0131i\u03c2\u03c3\u03a3"
      U"\uff21\ue000\U0001F600\u0301e\u00e9";
  std::mt19937 rng(424242);
  std::vector<std::u32string> texts;
  for (int i = 0; i < 50; ++i) {
    std::u32string s;
    const size_t n = rng() % 6;
    for (size_t k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    texts.push_back(s);
    // A neighbour sharing its start, so that differences fall late.
    std::u32string t = s.substr(0, s.size() / 2);
    t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  for (bool ci : {false, true}) {
    SCOPED_TRACE(ci ? "case-insensitive" : "case-sensitive");
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = 0; j < texts.size(); ++j) {
        const std::u32string &a = texts[i], &b = texts[j];
        const int narrow = Order(a, b, false, ci, -1);
        ASSERT_EQ(Order(a, b, true, ci, -1), narrow) << i << " vs " << j;
        ASSERT_EQ(Order(b, a, false, ci, -1), -narrow) << i << " vs " << j;
        for (int32_t n = 0; n <= 6; ++n) {
          const int expect = Order(a.substr(0, n), b.substr(0, n), false, ci, -1);
          ASSERT_EQ(Order(a, b, false, ci, n), expect) << i << " vs " << j << ", " << n;
          ASSERT_EQ(Order(a, b, true, ci, n), expect) << i << " vs " << j << ", " << n;
        }
      }
    }
    for (int round = 0; round < 20000; ++round) {
      const auto &a = texts[rng() % texts.size()], &b = texts[rng() % texts.size()],
                 &c = texts[rng() % texts.size()];
      const bool wide = round % 2;
      const int ab = Order(a, b, wide, ci, -1), bc = Order(b, c, wide, ci, -1);
      if (ab <= 0 && bc <= 0) {
        ASSERT_LE(Order(a, c, wide, ci, -1), 0) << round;
      }
      if (ab == 0 && bc == 0) {
        ASSERT_EQ(Order(a, c, wide, ci, -1), 0) << round;
      }
    }
  }
}

}  // namespace
}  // namespace vov
