// Random texts over letters that fold, decompose, take two UTF-16 units or four UTF-8 bytes: the
// order is the same in 8-bit and wide text, a partial key of N characters orders as the N-character
// prefixes do, and the order is antisymmetric and transitive.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/platform/byte_io.h"

namespace vov {
namespace {

using B = BaseFieldType;

std::vector<uint8_t> Slot(const std::u32string& text, bool wide) {
  std::vector<uint8_t> out;
  auto unit = [&](uint32_t u) {
    out.push_back(u & 0xFF), out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (char32_t c : text) {
    const uint32_t cp = c;
    if (wide) {
      if (cp >= 0x10000) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unit(cp);
      }
    } else if (cp < 0x80) {
      out.push_back(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
      out.push_back(0xC0 | (cp >> 6)), out.push_back(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out.push_back(0xE0 | (cp >> 12)), out.push_back(0x80 | ((cp >> 6) & 0x3F));
      out.push_back(0x80 | (cp & 0x3F));
    } else {
      out.push_back(0xF0 | (cp >> 18)), out.push_back(0x80 | ((cp >> 12) & 0x3F));
      out.push_back(0x80 | ((cp >> 6) & 0x3F)), out.push_back(0x80 | (cp & 0x3F));
    }
  }
  out.insert(out.end(), wide ? 2 : 1, 0);
  return out;
}

int Order(const std::u32string& a, const std::u32string& b, bool wide, bool ci, int32_t chars) {
  const auto x = Slot(a, wide), y = Slot(b, wide);
  const B type = wide ? B::WideVarchar : B::Varchar;
  return CompareFieldValuesSign(
      CompareFieldValues(x.data(), y.data(), type, type, ci, chars, false, false));
}

TEST(ReviewTextOrderTest, WidthsAgreePartialKeysArePrefixesAndTheOrderIsTotal) {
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
