// Every pair of number types, with boundary and random values: the mixed-type order is
// antisymmetric, transitive, and agrees with the exact values the operands stand for.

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
#include "db/platform/exception.h"

namespace vov {
namespace {

using B = BaseFieldType;

// One operand: its field type, the little-endian bytes a field of that type would hold, and the
// long double the bytes stand for, which the engine's order is checked against.
struct Value {
  B type;
  std::vector<uint8_t> data;
  long double exact;  // what the stored value stands for (NaN for NaN)
};

// Twelve number types; every ordered pair of them is compared, mixed types included.
const B kNumberTypes[] = {B::SignedInt8,   B::SignedInt16,   B::SignedInt32,   B::SignedInt64,
                          B::UnsignedInt8, B::UnsignedInt16, B::UnsignedInt32, B::Single,
                          B::Double,       B::Extended,      B::Currency,      B::Logical};

// `v` stored as `type`, when `type` holds it exactly; false otherwise.
bool Store(B type, long double v, Value* out) {
  out->type = type;
  out->exact = v;
  // Accepts only a non-NaN whole value within [lo, hi]. An infinity equals its own trunc but fails
  // the range, and 128 fails the SignedInt8 range, so neither is stored as that type.
  auto whole = [&](long double lo, long double hi) {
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
      // The check runs before the cast, so each cast below gets only values in its type's range.
      if (!whole(-9223372036854775808.0L, 9223372036854775807.0L)) return false;
      out->data.resize(8);
      StoreLE<int64_t>(out->data.data(), static_cast<int64_t>(v));
      return true;
    case B::Logical:
      // Only 0 and 1 are accepted, so -0.0 passes as false. True is stored as all ones in two
      // bytes.
      if (v != 0 && v != 1) return false;
      out->data.resize(2);
      StoreLE<uint16_t>(out->data.data(), v != 0 ? 0xFFFF : 0);
      return true;
    case B::Single: {
      const float f = static_cast<float>(v);
      // A float is accepted when it converts back to exactly the same value. NaN is exempt because
      // it never equals itself. For example, 16777217 rounds to 16777216 as a float, so it gets no
      // Single operand; 0.1L is refused too.
      if (!(static_cast<long double>(f) == v) && !std::isnan(v)) return false;
      out->data.resize(4);
      StoreFloatLE(out->data.data(), f);
      return true;
    }
    case B::Double:
    // Currency is written with the same 8-byte double encoding as Double, under the same exactness
    // check.
    case B::Currency: {
      const double d = static_cast<double>(v);
      if (!(static_cast<long double>(d) == v) && !std::isnan(v)) return false;
      out->data.resize(8);
      StoreDoubleLE(out->data.data(), d);
      return true;
    }
    // No check here, so every sample yields an Extended operand, NaN and infinities included.
    case B::Extended:
      out->data.resize(kExtendedSize);
      StoreExtended80(out->data.data(), v);
      return true;
    default:
      return false;
  }
}

// Fixed values sit on either side of each type's limits (±128, 2^16, 2^24 for float integers, 2^53
// for double, ±2^63). Added to them are both zeros, denormals, the largest values, infinities and
// NaN, then 120 rounds of four random values.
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
    // Shifting by i % 64 spreads the random integers from full 64-bit magnitude down to 0 or -1.
    v.push_back(static_cast<long double>(any_int(rng) >> (i % 64)));
    v.push_back(small(rng));
    // Scaling by 2^-70..2^70 gives fractions and large non-integers that the integer types refuse.
    v.push_back(std::ldexp(static_cast<long double>(unit(rng)), exponent(rng)));
    // Rounded through float, so Single can store it exactly alongside the wider types.
    v.push_back(static_cast<long double>(static_cast<float>(unit(rng) * 1e6)));
  }
  return v;
}

// Whole-value numeric compare: not case-insensitive, no partial length (-1). The result is reduced
// to -1, 0 or 1.
int Sign(const Value& a, const Value& b) {
  return CompareFieldValuesSign(
      CompareFieldValues(a.data.data(), b.data.data(), a.type, b.type, false, -1, false, false));
}

// The reference order: NaN equals NaN and sorts above every number, infinities included. -0.0 and
// 0.0 compare equal.
int ExactSign(long double a, long double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

TEST(ReviewNumberOrderTest, EveryPairOfTypesOrdersByExactValue) {
  // A fixed seed gives the same samples on every run.
  std::mt19937_64 rng(20261213);
  std::vector<Value> values;
  for (long double n : SampleNumbers(rng)) {
    for (B t : kNumberTypes) {
      Value v;
      // Each number gives one operand per type that holds it exactly. For example, 128 gives ten
      // operands, every type except SignedInt8 and Logical.
      if (Store(t, n, &v)) values.push_back(std::move(v));
    }
  }
  int compared = 0;
  for (const Value& a : values) {
    for (const Value& b : values) {
      // A boolean has no common type with CURRENCY: both orders refuse alike.
      const bool refused = (a.type == B::Logical && b.type == B::Currency) ||
                           (a.type == B::Currency && b.type == B::Logical);
      if (refused) continue;
      const int s = Sign(a, b);
      // On failure, prints both types and values so the mismatching pair can be rebuilt.
      ASSERT_EQ(s, ExactSign(a.exact, b.exact))
          << BaseFieldTypeName(a.type) << " " << static_cast<double>(a.exact) << " vs "
          << BaseFieldTypeName(b.type) << " " << static_cast<double>(b.exact);
      ++compared;
    }
  }
  // Guards against Store refusing so much that the check would prove little.
  EXPECT_GT(compared, 100000);
}

// Stored bytes that no conversion made (any bit pattern, NaN payloads, unnormal 80-bit values):
// whatever the order is, it is the same read from either side and transitive.
TEST(ReviewNumberOrderTest, AnyBytesOrderAntisymmetricallyAndTransitively) {
  std::mt19937_64 rng(77);
  std::vector<Value> values;
  for (int i = 0; i < 40; ++i) {
    for (B t : kNumberTypes) {
      // Eight bytes cover every type but Extended. `exact` stays 0 and is never used here.
      Value v{t, std::vector<uint8_t>(t == B::Extended ? kExtendedSize : 8), 0};
      for (uint8_t& byte : v.data) byte = static_cast<uint8_t>(rng());
      // Every fourth value becomes uniform bytes: all ones for i = 0, 8, 16…, all zeros for i = 4,
      // 12, 20…. In IEEE floats all ones is a NaN pattern.
      if (i % 4 == 0) v.data.assign(v.data.size(), i % 8 == 0 ? 0xFF : 0x00);
      values.push_back(std::move(v));
    }
  }
  auto refused = [](const Value& a, const Value& b) {
    return (a.type == B::Logical && b.type == B::Currency) ||
           (a.type == B::Currency && b.type == B::Logical);
  };
  // Antisymmetry over every ordered pair of the 480 values, skipping only the refused Logical and
  // Currency pairs.
  for (const Value& a : values)
    for (const Value& b : values) {
      if (refused(a, b)) continue;
      const int ab = Sign(a, b);
      ASSERT_EQ(ab, -Sign(b, a)) << BaseFieldTypeName(a.type) << " vs "
                                 << BaseFieldTypeName(b.type);
    }
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  // Transitivity is sampled on random triples, since all triples would be too many.
  for (int i = 0; i < 200000; ++i) {
    const Value &a = values[pick(rng)], &b = values[pick(rng)], &c = values[pick(rng)];
    // A triple is skipped if any of its pairs is refused, because then one of the three orders has
    // no answer.
    if (refused(a, b) || refused(b, c) || refused(a, c)) continue;
    const int ab = Sign(a, b), bc = Sign(b, c), ac = Sign(a, c);
    // If a ≤ b and b ≤ c, then a ≤ c must hold.
    if (ab <= 0 && bc <= 0) {
      ASSERT_LE(ac, 0) << BaseFieldTypeName(a.type) << " " << BaseFieldTypeName(b.type) << " "
                       << BaseFieldTypeName(c.type);
    }
    // Equality must carry through as well, or equal keys could sort apart.
    if (ab == 0 && bc == 0) {
      ASSERT_EQ(ac, 0);
    }
  }
}

}  // namespace
}  // namespace vov
