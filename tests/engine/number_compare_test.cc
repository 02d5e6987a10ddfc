// Numbers of different types compare by their exact values, so the order of mixed-type keys is
// antisymmetric and transitive whatever the types and the order of the operands.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/engine/extended80.h"
#include "db/platform/byte_io.h"

namespace vov {
namespace {

using B = BaseFieldType;
using R = CompareResult;

// One stored value: its type tag, the raw little-endian bytes that the comparator reads, and a
// label for failure messages.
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
// CURRENCY is stored here as the 8 bytes of a double under the Currency tag, the same bytes as
// Double.
Number Currency(double v, std::string label) { return Double(v, std::move(label), B::Currency); }
Number Extended(long double v, std::string label) {
  Number n{B::Extended, std::vector<uint8_t>(kExtendedSize), std::move(label)};
  StoreExtended80(n.data.data(), v);
  return n;
}
Number Logical(bool v, std::string label) {
  Number n{B::Logical, std::vector<uint8_t>(2), std::move(label)};
  // A boolean takes 2 bytes: 0xFFFF for true and 0 for false.
  StoreLE<uint16_t>(n.data.data(), v ? 0xFFFF : 0);
  return n;
}

// Compares the raw buffers and reduces the result to -1, 0 or 1. Every call in this file passes
// the same trailing arguments: false, -1, false, false.
int Sign(const Number& a, const Number& b) {
  return CompareFieldValuesSign(
      CompareFieldValues(a.data.data(), b.data.data(), a.type, b.type, false, -1, false, false));
}

// A boolean has no common type with CURRENCY: both orders refuse alike.
bool Comparable(const Number& a, const Number& b) {
  // Only the Logical/Currency pairing is excluded; every other pair of types must compare.
  return !((a.type == B::Logical && b.type == B::Currency) ||
           (a.type == B::Currency && b.type == B::Logical));
}

// The pairs the rounding into a common type got wrong, each with its exact answer.
TEST(NumberCompareTest, MixedTypesCompareExactValues) {
  const int64_t two53 = int64_t{1} << 53;
  struct Case {
    Number a, b;
    int expect;
  };
  // The expected signs are the exact-value answers. 0.1f is a little above the double 0.1, so
  // CURRENCY 0.1 < SINGLE 0.1. The double 0.1 lies above 0.1L, so it compares greater. 2^53 + 1
  // exceeds the double 2^53, INT64_MAX is one below 2^63, and NaN sorts above every number, even
  // 1e4000.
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
  // Each case is also checked with the operands swapped, where the sign must flip.
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(c.a, c.b), c.expect) << c.a.label << " vs " << c.b.label;
    EXPECT_EQ(Sign(c.b, c.a), -c.expect) << c.b.label << " vs " << c.a.label;
  }
}

// Every pair in both orders and every triple over values near the rounding edges of each type:
// a = b must agree with b = a, and the order must be transitive.
TEST(NumberCompareTest, OrderIsAntisymmetricAndTransitiveAcrossTypes) {
  const int64_t two53 = int64_t{1} << 53;
  // Values that collide once rounded into a shared type: the four forms of 0.1, integers around
  // 2^24, 2^53 and 2^63, NaN in two types, infinity, and the several forms of 1.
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
  // Checks every ordered pair for antisymmetry and, for 20 values, all 8000 triples for
  // transitivity.
  for (const Number& a : values)
    for (const Number& b : values) {
      if (!Comparable(a, b)) continue;
      ASSERT_EQ(Sign(a, b), -Sign(b, a)) << a.label << " vs " << b.label;
      for (const Number& c : values) {
        if (!Comparable(a, c) || !Comparable(b, c)) continue;
        // If a ≤ b and b ≤ c, then a ≤ c must hold, with mixed types at every step.
        if (Sign(a, b) <= 0 && Sign(b, c) <= 0) {
          ASSERT_LE(Sign(a, c), 0) << a.label << " <= " << b.label << " <= " << c.label;
        }
        if (Sign(a, b) == 0 && Sign(b, c) == 0) {
          ASSERT_EQ(Sign(a, c), 0) << a.label << " = " << b.label << " = " << c.label;
        }
      }
    }
}

// A stored number with the exact value its bytes stand for (NaN for NaN).
struct ExactNumber {
  // The same value stored in a concrete type, kept with the exact long double value it was built
  // from.
  Number number;
  long double exact;
};

// The twelve types the exhaustive test stores each sample into. Every one has a branch in Store.
const B kNumberTypes[] = {B::SignedInt8,   B::SignedInt16,   B::SignedInt32,   B::SignedInt64,
                          B::UnsignedInt8, B::UnsignedInt16, B::UnsignedInt32, B::Single,
                          B::Double,       B::Extended,      B::Currency,      B::Logical};

// `v` stored as `type`, when `type` holds it exactly; false otherwise.
bool Store(B type, long double v, Number* out) {
  out->type = type;
  auto whole = [&](long double lo, long double hi) {
    // Accepts only a non-NaN whole number within [lo, hi]. For example, 128 fails SignedInt8 and
    // 0.1 fails every integer type.
    return !std::isnan(v) && v == std::trunc(v) && v >= lo && v <= hi;
  };
  switch (type) {
    case B::SignedInt8:
      if (!whole(INT8_MIN, INT8_MAX)) return false;
      out->data = {static_cast<uint8_t>(static_cast<int8_t>(v))};
      return true;
    case B::UnsignedInt8:
      if (!whole(0, UINT8_MAX)) return false;
      out->data = {static_cast<uint8_t>(v)};
      return true;
    case B::SignedInt16:
      if (!whole(INT16_MIN, INT16_MAX)) return false;
      out->data.resize(2);
      StoreLE<int16_t>(out->data.data(), static_cast<int16_t>(v));
      return true;
    case B::UnsignedInt16:
      if (!whole(0, UINT16_MAX)) return false;
      out->data.resize(2);
      StoreLE<uint16_t>(out->data.data(), static_cast<uint16_t>(v));
      return true;
    case B::SignedInt32:
      if (!whole(INT32_MIN, INT32_MAX)) return false;
      out->data.resize(4);
      StoreLE<int32_t>(out->data.data(), static_cast<int32_t>(v));
      return true;
    case B::UnsignedInt32:
      if (!whole(0, UINT32_MAX)) return false;
      out->data.resize(4);
      StoreLE<uint32_t>(out->data.data(), static_cast<uint32_t>(v));
      return true;
    case B::SignedInt64:
      if (!whole(-9223372036854775808.0L, 9223372036854775807.0L)) return false;
      out->data.resize(8);
      StoreLE<int64_t>(out->data.data(), static_cast<int64_t>(v));
      return true;
    case B::Logical:
      // Only 0 and 1 are stored. -0.0 compares equal to 0, so it becomes false.
      if (v != 0 && v != 1) return false;
      out->data.resize(2);
      StoreLE<uint16_t>(out->data.data(), v != 0 ? 0xFFFF : 0);
      return true;
    case B::Single: {
      const float f = static_cast<float>(v);
      // The value passes only if converting to float and back gives it unchanged, with NaN let
      // through because NaN never equals itself. 0.1L fails, while the float-rounded 0.1f passes.
      if (!(static_cast<long double>(f) == v) && !std::isnan(v)) return false;
      out->data.resize(4);
      StoreFloatLE(out->data.data(), f);
      return true;
    }
    case B::Double:
    // Both share the double check and its 8 bytes, so CURRENCY holds the same set of values as
    // Double.
    case B::Currency: {
      const double d = static_cast<double>(v);
      if (!(static_cast<long double>(d) == v) && !std::isnan(v)) return false;
      out->data.resize(8);
      StoreDoubleLE(out->data.data(), d);
      return true;
    }
    // The 80-bit type takes every sample, including infinities, NaN and the long double maximum.
    case B::Extended:
      out->data.resize(kExtendedSize);
      StoreExtended80(out->data.data(), v);
      return true;
    default:
      return false;
  }
}

// Returns 40 fixed edge values, then 120 rounds of 4 random ones, for 520 in all. The results are
// reproducible for a given seed.
std::vector<long double> SampleNumbers(std::mt19937_64& rng) {
  const long double two53 = 9007199254740992.0L, two63 = 9223372036854775808.0L;
  std::vector<long double> v = {0.0L,
                                -0.0L,
                                1,
                                -1,
                                0.1L,
                                static_cast<long double>(0.1),
                                static_cast<long double>(0.1f),
                                127,
                                128,
                                -128,
                                -129,
                                255,
                                256,
                                32767,
                                32768,
                                -32768,
                                65535,
                                65536,
                                16777216,
                                16777217,
                                2147483647,
                                2147483648.0L,
                                -2147483648.0L,
                                4294967295.0L,
                                4294967296.0L,
                                two53,
                                two53 + 1,
                                two53 + 2,
                                two63 - 1,
                                two63 - 1024,
                                two63,
                                -two63,
                                -two63 - 1,
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<long double>::max(),
                                std::numeric_limits<long double>::infinity(),
                                -std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::quiet_NaN()};
  std::uniform_int_distribution<int64_t> any_int;
  std::uniform_int_distribution<int> small(-300, 300), exponent(-70, 70);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int i = 0; i < 120; ++i) {
    // Shifting by i % 64 spreads the magnitudes from the full 64-bit range down to 0 or -1.
    v.push_back(static_cast<long double>(any_int(rng) >> (i % 64)));
    v.push_back(small(rng));
    // Scales a value from (-1, 1) by a power of two between 2^-70 and 2^70.
    v.push_back(std::ldexp(static_cast<long double>(unit(rng)), exponent(rng)));
    // Rounded through float, so that Single can hold these values exactly.
    v.push_back(static_cast<long double>(static_cast<float>(unit(rng) * 1e6)));
  }
  return v;
}

// Gives the reference order. NaN equals NaN and sorts above everything else, and -0 equals 0
// because the ordinary comparisons treat them alike.
int ExactSign(long double a, long double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Every pair of number types, with boundary and random values, orders as the exact values do.
TEST(NumberCompareTest, EveryPairOfTypesOrdersByExactValue) {
  // A fixed seed, so any failure repeats with the same values.
  std::mt19937_64 rng(20261213);
  std::vector<ExactNumber> values;
  for (long double n : SampleNumbers(rng)) {
    // Each sample is stored into every type that holds it exactly, so one value appears under
    // several types and they must compare equal.
    for (B t : kNumberTypes) {
      ExactNumber v{{}, n};
      if (Store(t, n, &v.number)) values.push_back(std::move(v));
    }
  }
  int compared = 0;
  for (const ExactNumber& a : values) {
    for (const ExactNumber& b : values) {
      if (!Comparable(a.number, b.number)) continue;
      const int s = Sign(a.number, b.number);
      ASSERT_EQ(s, ExactSign(a.exact, b.exact))
          << BaseFieldTypeName(a.number.type) << " " << static_cast<double>(a.exact) << " vs "
          << BaseFieldTypeName(b.number.type) << " " << static_cast<double>(b.exact);
      ++compared;
    }
  }
  // Guards against the Store filters leaving so few values that the loop tests little.
  EXPECT_GT(compared, 100000);
}

// Stored bytes that no conversion made (any bit pattern, NaN payloads, unnormal 80-bit values):
// whatever the order is, it is the same read from either side and transitive.
TEST(NumberCompareTest, AnyBytesOrderAntisymmetricallyAndTransitively) {
  std::mt19937_64 rng(77);
  std::vector<Number> values;
  for (int i = 0; i < 40; ++i) {
    for (B t : kNumberTypes) {
      // Non-Extended types all get 8 bytes, so the narrower types carry spare bytes after their
      // value.
      Number v{t, std::vector<uint8_t>(t == B::Extended ? kExtendedSize : 8), ""};
      for (uint8_t& byte : v.data) byte = static_cast<uint8_t>(rng());
      // Every fourth round overwrites the bytes: all 0xFF when i is a multiple of 8, and all 0x00
      // otherwise (i = 4, 12, …).
      if (i % 4 == 0) v.data.assign(v.data.size(), i % 8 == 0 ? 0xFF : 0x00);
      values.push_back(std::move(v));
    }
  }
  // Checks every pair of the 480 values in both orders; results only need to agree, not to match
  // any exact value.
  for (const Number& a : values)
    for (const Number& b : values) {
      if (!Comparable(a, b)) continue;
      const int ab = Sign(a, b);
      ASSERT_EQ(ab, -Sign(b, a)) << BaseFieldTypeName(a.type) << " vs "
                                 << BaseFieldTypeName(b.type);
    }
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  // Full triples would number about 110 million, so 200000 random ones are drawn instead.
  for (int i = 0; i < 200000; ++i) {
    const Number &a = values[pick(rng)], &b = values[pick(rng)], &c = values[pick(rng)];
    if (!Comparable(a, b) || !Comparable(b, c) || !Comparable(a, c)) continue;
    const int ab = Sign(a, b), bc = Sign(b, c), ac = Sign(a, c);
    if (ab <= 0 && bc <= 0) {
      ASSERT_LE(ac, 0) << BaseFieldTypeName(a.type) << " " << BaseFieldTypeName(b.type) << " "
                       << BaseFieldTypeName(c.type);
    }
    if (ab == 0 && bc == 0) {
      ASSERT_EQ(ac, 0);
    }
  }
}

}  // namespace
}  // namespace vov
