// Numbers of different types compare by their exact values, so the order of mixed-type keys is
// antisymmetric and transitive whatever the types and the order of the operands.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/engine/extended80.h"
#include "db/platform/byte_io.h"

namespace vov {
namespace {

using B = BaseFieldType;
using R = CompareResult;

struct Number {
  B type;
  std::vector<uint8_t> data;
  std::string label;
};

Number Int64(int64_t v, std::string label) {
  Number n{B::SignedInt64, std::vector<uint8_t>(8), std::move(label)};
  StoreLE<int64_t>(n.data.data(), v);
  return n;
}
Number Int32(int32_t v, std::string label) {
  Number n{B::SignedInt32, std::vector<uint8_t>(4), std::move(label)};
  StoreLE<int32_t>(n.data.data(), v);
  return n;
}
Number UInt32(uint32_t v, std::string label) {
  Number n{B::UnsignedInt32, std::vector<uint8_t>(4), std::move(label)};
  StoreLE<uint32_t>(n.data.data(), v);
  return n;
}
Number Single(float v, std::string label) {
  Number n{B::Single, std::vector<uint8_t>(4), std::move(label)};
  StoreFloatLE(n.data.data(), v);
  return n;
}
Number Double(double v, std::string label, B type = B::Double) {
  Number n{type, std::vector<uint8_t>(8), std::move(label)};
  StoreDoubleLE(n.data.data(), v);
  return n;
}
Number Currency(double v, std::string label) { return Double(v, std::move(label), B::Currency); }
Number Extended(long double v, std::string label) {
  Number n{B::Extended, std::vector<uint8_t>(kExtendedSize), std::move(label)};
  StoreExtended80(n.data.data(), v);
  return n;
}
Number Logical(bool v, std::string label) {
  Number n{B::Logical, std::vector<uint8_t>(2), std::move(label)};
  StoreLE<uint16_t>(n.data.data(), v ? 0xFFFF : 0);
  return n;
}

int Sign(const Number& a, const Number& b) {
  return CompareFieldValuesSign(
      CompareFieldValues(a.data.data(), b.data.data(), a.type, b.type, false, -1, false, false));
}

// The pairs the rounding into a common type got wrong, each with its exact answer.
TEST(NumberCompareTest, MixedTypesCompareExactValues) {
  const int64_t two53 = int64_t{1} << 53;
  struct Case {
    Number a, b;
    int expect;
  };
  const Case cases[] = {
      {Currency(0.1, "CURRENCY 0.1"), Single(0.1f, "SINGLE 0.1"), -1},
      {Currency(0.1, "CURRENCY 0.1"), Extended(0.1L, "EXTENDED 0.1"), 1},
      {Double(0.1, "DOUBLE 0.1"), Extended(0.1L, "EXTENDED 0.1"), 1},
      {Int64(two53, "LARGEINT 2^53"), Double(9007199254740992.0, "DOUBLE 2^53"), 0},
      {Int64(two53 + 1, "LARGEINT 2^53+1"), Double(9007199254740992.0, "DOUBLE 2^53"), 1},
      {Int64(INT64_MAX, "LARGEINT max"), Double(9223372036854775808.0, "DOUBLE 2^63"), -1},
      {Int64(INT64_MIN, "LARGEINT min"), Double(-9223372036854775808.0, "DOUBLE -2^63"), 0},
      {Int32(16777217, "INTEGER 2^24+1"), Single(16777216.0f, "SINGLE 2^24"), 1},
      {Int64(INT64_MAX - 1, "LARGEINT max-1"), Extended(9223372036854775807.0L, "EXTENDED 2^63-1"),
       -1},
      {UInt32(UINT32_MAX, "LONGWORD max"), Single(4294967296.0f, "SINGLE 2^32"), -1},
      {Double(1e300, "DOUBLE 1e300"), Single(INFINITY, "SINGLE inf"), -1},
      {Currency(-0.0, "CURRENCY -0"), Single(0.0f, "SINGLE 0"), 0},
      {Double(NAN, "DOUBLE NaN"), Extended(1e4000L, "EXTENDED 1e4000"), 1},
      {Single(NAN, "SINGLE NaN"), Extended(NAN, "EXTENDED NaN"), 0},
      {Logical(true, "BOOLEAN true"), Double(1.0, "DOUBLE 1"), 0},
      {Logical(true, "BOOLEAN true"), Double(0.5, "DOUBLE 0.5"), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(c.a, c.b), c.expect) << c.a.label << " vs " << c.b.label;
    EXPECT_EQ(Sign(c.b, c.a), -c.expect) << c.b.label << " vs " << c.a.label;
  }
}

// Every pair in both orders and every triple over values near the rounding edges of each type:
// a = b must agree with b = a, and the order must be transitive.
TEST(NumberCompareTest, OrderIsAntisymmetricAndTransitiveAcrossTypes) {
  const int64_t two53 = int64_t{1} << 53;
  const std::vector<Number> values = {
      Currency(0.1, "CURRENCY 0.1"),
      Single(0.1f, "SINGLE 0.1"),
      Double(0.1, "DOUBLE 0.1"),
      Extended(0.1L, "EXTENDED 0.1"),
      Int64(two53, "LARGEINT 2^53"),
      Int64(two53 + 1, "LARGEINT 2^53+1"),
      Double(9007199254740992.0, "DOUBLE 2^53"),
      Single(9007199254740992.0f, "SINGLE 2^53"),
      Extended(9007199254740993.0L, "EXTENDED 2^53+1"),
      Int32(16777217, "INTEGER 2^24+1"),
      Single(16777216.0f, "SINGLE 2^24"),
      UInt32(UINT32_MAX, "LONGWORD max"),
      Int64(INT64_MAX, "LARGEINT max"),
      Double(9223372036854775808.0, "DOUBLE 2^63"),
      Extended(-INFINITY, "EXTENDED -inf"),
      Double(NAN, "DOUBLE NaN"),
      Single(NAN, "SINGLE NaN"),
      Logical(true, "BOOLEAN true"),
      Int32(1, "INTEGER 1"),
      Currency(1.0, "CURRENCY 1"),
  };
  auto comparable = [](const Number& a, const Number& b) {
    // A boolean has no common type with CURRENCY.
    return !((a.type == B::Logical && b.type == B::Currency) ||
             (a.type == B::Currency && b.type == B::Logical));
  };
  for (const Number& a : values)
    for (const Number& b : values) {
      if (!comparable(a, b)) continue;
      ASSERT_EQ(Sign(a, b), -Sign(b, a)) << a.label << " vs " << b.label;
      for (const Number& c : values) {
        if (!comparable(a, c) || !comparable(b, c)) continue;
        if (Sign(a, b) <= 0 && Sign(b, c) <= 0) {
          ASSERT_LE(Sign(a, c), 0) << a.label << " <= " << b.label << " <= " << c.label;
        }
        if (Sign(a, b) == 0 && Sign(b, c) == 0) {
          ASSERT_EQ(Sign(a, c), 0) << a.label << " = " << b.label << " = " << c.label;
        }
      }
    }
}

}  // namespace
}  // namespace vov
