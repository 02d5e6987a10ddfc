/*
 * Exercises the promotion of two field types to a common type, and CompareFieldValues on stored
 * little-endian values. It covers same-type orders, null flags and error codes, mixed numeric
 * types compared by exact value, nulls sorting first for every sample type, and transitivity of
 * the double order. The helper functions build each value's byte form, and the case tables pair
 * inputs with the expected promoted type or CompareResult.
 */
#include "db/engine/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "db/platform/byte_io.h"
#include "db/engine/extended80.h"
#include "db/engine/type_promotion.h"
#include "tests/engine/conversion_samples.h"
#include "tests/engine/test_util.h"

namespace vov {
namespace {

using B = BaseFieldType;
using R = CompareResult;
using vov::testing::ErrorCode;

TEST(TypePromotionTest, PromotionPairs) {
  struct Case {
    B a, b;
    bool prefer_date_time;
    B expect;
    // When set, the loop also checks that the swapped argument order gives the same type.
    bool symmetric;
  };
  // Texts win over numbers, logicals and currency, and a date or time wins over text only when
  // prefer_date_time is set. Clobs promote to char types. Mixed signed and unsigned integers widen
  // to the smallest signed type holding both ranges: SignedInt8 with UnsignedInt32 gives
  // SignedInt64. Pairs with no common type give Unknown.
  const Case cases[] = {
      {B::Blob, B::Blob, false, B::Unknown, true},
      {B::Bytes, B::Bytes, false, B::Unknown, true},
      {B::VarBytes, B::SignedInt32, false, B::Unknown, true},
      {B::Unknown, B::Char, false, B::Unknown, true},
      {B::BFile, B::BFile, false, B::Unknown, true},
      {B::Char, B::Char, false, B::Char, true},
      {B::Char, B::Varchar, false, B::Varchar, true},
      {B::Varchar, B::Varchar, false, B::Varchar, true},
      {B::WideChar, B::Char, false, B::WideChar, true},
      {B::WideChar, B::Varchar, false, B::WideChar, true},
      {B::WideVarchar, B::WideChar, false, B::WideVarchar, true},
      {B::Varchar, B::SignedInt32, false, B::Varchar, true},
      {B::Char, B::Double, false, B::Char, true},
      {B::Varchar, B::Logical, false, B::Varchar, true},
      {B::Varchar, B::Currency, false, B::Varchar, true},
      {B::Varchar, B::Date, true, B::Date, true},
      {B::Varchar, B::Date, false, B::Varchar, true},
      {B::WideChar, B::DateTime, true, B::DateTime, true},
      {B::Clob, B::Char, false, B::Char, true},
      {B::Clob, B::Varchar, false, B::Varchar, true},
      {B::Clob, B::WideVarchar, false, B::WideVarchar, true},
      {B::Clob, B::Clob, false, B::Char, true},
      {B::Clob, B::WideClob, false, B::WideChar, true},
      {B::WideClob, B::Char, false, B::WideChar, true},
      {B::WideClob, B::Varchar, false, B::WideVarchar, true},
      {B::WideClob, B::WideClob, false, B::WideChar, true},
      {B::Clob, B::SignedInt32, false, B::Unknown, true},
      {B::SignedInt8, B::SignedInt32, false, B::SignedInt32, true},
      {B::UnsignedInt8, B::UnsignedInt32, false, B::UnsignedInt32, true},
      {B::SignedInt8, B::UnsignedInt8, false, B::SignedInt16, true},
      {B::SignedInt16, B::UnsignedInt8, false, B::SignedInt16, true},
      {B::SignedInt8, B::UnsignedInt16, false, B::SignedInt32, true},
      {B::SignedInt16, B::UnsignedInt16, false, B::SignedInt32, true},
      {B::SignedInt32, B::UnsignedInt8, false, B::SignedInt32, true},
      {B::SignedInt32, B::UnsignedInt16, false, B::SignedInt32, true},
      {B::SignedInt8, B::UnsignedInt32, false, B::SignedInt64, true},
      {B::SignedInt64, B::UnsignedInt8, false, B::SignedInt64, true},
      {B::SignedInt32, B::Single, false, B::Single, true},
      {B::Single, B::Double, false, B::Double, true},
      {B::Extended, B::Double, false, B::Extended, true},
      {B::Currency, B::SignedInt32, false, B::Currency, true},
      {B::Currency, B::Currency, false, B::Currency, true},
      {B::Currency, B::Double, false, B::Double, false},   // order matters here
      {B::Double, B::Currency, false, B::Currency, false},
      {B::Logical, B::SignedInt16, false, B::SignedInt16, true},
      {B::Logical, B::Double, false, B::Double, true},
      {B::Logical, B::Logical, false, B::Logical, true},
      {B::Logical, B::Currency, false, B::Unknown, true},
      {B::Logical, B::Date, false, B::Unknown, true},
      {B::Date, B::SignedInt32, false, B::Date, true},
      {B::Time, B::Double, false, B::Time, true},
      {B::Date, B::Date, false, B::Date, true},
      {B::Time, B::Time, false, B::Time, true},
      {B::Date, B::Time, false, B::DateTime, true},
      {B::DateTime, B::Date, false, B::DateTime, true},
      {B::Date, B::Currency, false, B::Unknown, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PromoteBaseTypes(c.a, c.b, c.prefer_date_time), c.expect)
        << BaseFieldTypeName(c.a) << " " << BaseFieldTypeName(c.b);
    // Currency with Double is checked only as written, because there the result follows the second
    // argument: Double then Currency gives Currency.
    if (c.symmetric) {
      EXPECT_EQ(PromoteBaseTypes(c.b, c.a, c.prefer_date_time), c.expect)
          << BaseFieldTypeName(c.b) << " " << BaseFieldTypeName(c.a);
    }
  }
  using A = AdvancedFieldType;
  EXPECT_EQ(PromoteAdvancedTypes(A::AutoInc, A::Shortint, false), A::AutoInc);
  EXPECT_EQ(PromoteAdvancedTypes(A::Byte, A::TimeStamp, false), A::TimeStamp);
  // Shortint with Byte follows the base rule for signed 8 with unsigned 8 and widens to Smallint,
  // as SignedInt8 with UnsignedInt8 gives SignedInt16 above.
  EXPECT_EQ(PromoteAdvancedTypes(A::Shortint, A::Byte, false), A::Smallint);
}

// Stored values built through the byte helpers.
std::vector<uint8_t> I32(int32_t v) { std::vector<uint8_t> b(4); StoreLE(b.data(), v); return b; }
// A single byte holding the two's-complement form.
std::vector<uint8_t> I8(int8_t v) { return {static_cast<uint8_t>(v)}; }
std::vector<uint8_t> U16(uint16_t v) { std::vector<uint8_t> b(2); StoreLE(b.data(), v); return b; }
std::vector<uint8_t> U32(uint32_t v) { std::vector<uint8_t> b(4); StoreLE(b.data(), v); return b; }
std::vector<uint8_t> I64(int64_t v) { std::vector<uint8_t> b(8); StoreLE(b.data(), v); return b; }
std::vector<uint8_t> F64(double v) { std::vector<uint8_t> b(8); StoreDoubleLE(b.data(), v); return b; }
std::vector<uint8_t> F32(float v) { std::vector<uint8_t> b(4); StoreFloatLE(b.data(), v); return b; }
std::vector<uint8_t> X80(long double v) { std::vector<uint8_t> b(10); StoreExtended80(b.data(), v); return b; }
// The text is followed by four zero bytes, which terminate it.
std::vector<uint8_t> Txt(const std::string& s) { std::vector<uint8_t> b(s.begin(), s.end()); b.resize(s.size() + 4, 0); return b; }
std::vector<uint8_t> Wide(const std::u16string& s) {
  std::vector<uint8_t> b(2 * (s.size() + 1), 0);
  for (size_t i = 0; i < s.size(); ++i) StoreLE<uint16_t>(&b[2 * i], s[i]);
  return b;
}
// The date comes first, then the time; in the DateTime cases the date decides before the time is
// looked at.
std::vector<uint8_t> Dt(int32_t d, int32_t t) { std::vector<uint8_t> b(8); StoreLE(b.data(), d); StoreLE(b.data() + 4, t); return b; }

TEST(CompareFieldValuesTest, SameTypeOrders) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    B type;
    std::vector<uint8_t> a, b;
    R expect;
    bool ci = false;
    // Stays -1 unless a case needs a width, such as the Char case compared on 3 bytes.
    int32_t length = -1;
  };
  // -0.0 and 0.0 are Equal, and NaN sorts after every number but equals itself. UnsignedInt16
  // 65535 beats 1 because it is read unsigned. Dt(4, 90000000) is Lower than Dt(5, 0) since the
  // date is compared first. Char with length 3 ignores the differing fourth byte.
  const Case cases[] = {
      {B::SignedInt8, I8(-5), I8(3), R::Lower},
      {B::SignedInt32, I32(-1), I32(1), R::Lower},
      {B::SignedInt64, I64(INT64_MIN), I64(INT64_MAX), R::Lower},
      {B::UnsignedInt16, U16(65535), U16(1), R::Greater},
      {B::UnsignedInt32, U32(0xFFFFFFFF), U32(1), R::Greater},
      {B::Date, I32(738950), I32(738950), R::Equal},
      {B::Time, I32(0), I32(1), R::Lower},
      {B::DateTime, Dt(5, 10), Dt(5, 9), R::Greater},
      {B::DateTime, Dt(4, 90000000), Dt(5, 0), R::Lower},
      {B::Double, F64(-0.0), F64(0.0), R::Equal},
      {B::Double, F64(nan), F64(1e308), R::Greater},  // NaN after every number
      {B::Double, F64(nan), F64(nan), R::Equal},
      {B::Single, F32(1.5f), F32(2.5f), R::Lower},
      {B::Extended, X80(1e4000L), X80(1e3000L), R::Greater},
      {B::Currency, F64(10.25), F64(10.5), R::Lower},
      {B::Logical, U16(0), U16(7), R::Lower},
      {B::Logical, U16(1), U16(0xFFFF), R::Equal},  // any non-zero is true
      {B::Varchar, Txt("abc"), Txt("ABC"), R::Greater},
      {B::Varchar, Txt("abc"), Txt("ABC"), R::Equal, true},
      {B::Char, Txt("abcx"), Txt("abcy"), R::Equal, false, 3},
      {B::WideVarchar, Wide(u"alma"), Wide(u"\u00e1lom"), R::Lower},
      {B::WideChar, Wide(u"ABC"), Wide(u"abc"), R::Equal, true},
      // Raw bytes: a zero byte does not end the value.
      {B::Bytes, {1, 0, 5}, {1, 0, 6}, R::Lower, false, 3},
      {B::VarBytes, {3, 0, 0xFF}, {3, 0, 0x01}, R::Greater, false, 3},
  };
  for (const Case& c : cases) {
    // Both sides get the same type, so no promotion takes place.
    EXPECT_EQ(CompareFieldValues(c.a.data(), c.b.data(), c.type, c.type, c.ci, c.length, false, false), c.expect)
        << BaseFieldTypeName(c.type);
  }
}

TEST(CompareFieldValuesTest, NullsMixedTypesAndErrors) {
  auto one = I32(1);
  // The seventh and eighth arguments flag the left and right value as null; a flagged side yields
  // LeftNull, RightNull or BothNull, even for Blob, which cannot be compared otherwise.
  EXPECT_EQ(CompareFieldValues(nullptr, one.data(), B::SignedInt32, B::SignedInt32, false, -1, true, false), R::LeftNull);
  EXPECT_EQ(CompareFieldValues(one.data(), nullptr, B::SignedInt32, B::SignedInt32, false, -1, false, true), R::RightNull);
  EXPECT_EQ(CompareFieldValues(nullptr, nullptr, B::Blob, B::Blob, false, -1, true, true), R::BothNull);
  // Nulls count as lowest: a left null gives -1, a right null 1, and both null 0.
  EXPECT_EQ(CompareFieldValuesSign(R::LeftNull), -1);
  EXPECT_EQ(CompareFieldValuesSign(R::RightNull), 1);
  EXPECT_EQ(CompareFieldValuesSign(R::BothNull), 0);
  EXPECT_EQ(CompareFieldValuesSign(R::Greater), 1);

  // -5 as SHORTINT against 10 as WORD: both become INTEGER.
  auto m5 = I8(-5), ten = U16(10);
  // SignedInt8 with UnsignedInt16 promotes to SignedInt32, so -5 keeps its sign and is Lower than
  // 10 in either order.
  EXPECT_EQ(CompareFieldValues(m5.data(), ten.data(), B::SignedInt8, B::UnsignedInt16, false, -1, false, false), R::Lower);
  EXPECT_EQ(CompareFieldValues(ten.data(), m5.data(), B::UnsignedInt16, B::SignedInt8, false, -1, false, false), R::Greater);
  // A text against a date is compared as dates.
  auto text = Txt("2024-03-05"), date = I32(738951);
  // Varchar with Date compares as dates. The conversion matrix reads "2024-03-05" as 738950, which
  // is below 738951, so the result is Lower.
  EXPECT_EQ(CompareFieldValues(text.data(), date.data(), B::Varchar, B::Date, false, -1, false, false), R::Lower);
  // A clob against a string, with the clob's byte count as its length.
  std::vector<uint8_t> clob = {'a', 'b', 'c'};
  auto abc = Txt("abc");
  // The clob has no terminator, so the length of 3 gives its extent.
  EXPECT_EQ(CompareFieldValues(clob.data(), abc.data(), B::Clob, B::Varchar, false, 3, false, false), R::Equal);

  const std::vector<uint8_t> bytes = {1, 2};
  // Bytes with length -1 raise 30047, the same code Blob gets when compared with itself.
  EXPECT_EQ(ErrorCode([&] { CompareFieldValues(bytes.data(), bytes.data(), B::Bytes, B::Bytes, false, -1, false, false); }), 30047);
  auto blob = Txt("x");
  EXPECT_EQ(ErrorCode([&] { CompareFieldValues(blob.data(), blob.data(), B::Blob, B::Blob, false, -1, false, false); }), 30047);
  // Blob against an integer raises 30044 instead, since the pair has no common type in the
  // promotion table.
  EXPECT_EQ(ErrorCode([&] { CompareFieldValues(blob.data(), one.data(), B::Blob, B::SignedInt32, false, -1, false, false); }), 30044);
  // A nullptr value whose null flag is unset raises 30140, whether or not the two types match.
  EXPECT_EQ(ErrorCode([&] { CompareFieldValues(nullptr, one.data(), B::SignedInt32, B::SignedInt32, false, -1, false, false); }), 30140);
  EXPECT_EQ(ErrorCode([&] { CompareFieldValues(nullptr, one.data(), B::SignedInt8, B::SignedInt32, false, -1, false, false); }), 30140);
}

// Numbers of different types compare by their exact values, and infinities and NaN keep the total
// order instead of failing to convert.
TEST(CompareFieldValuesTest, MixedNumbersKeepTheTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    B ta;
    std::vector<uint8_t> a;
    B tb;
    std::vector<uint8_t> b;
    R expect;
  };
  // 16777217 is 2^24 + 1, which a float cannot hold, so converting the integer to Single would
  // make the two values equal; Greater shows the exact values were compared. NaN stays above
  // INT64_MAX and every double, and infinity stays above 1e300.
  const Case cases[] = {
      {B::Single, F32(fnan), B::Double, F64(1e308), R::Greater},
      {B::Single, F32(fnan), B::Double, F64(nan), R::Equal},
      {B::Single, F32(INFINITY), B::Double, F64(1e300), R::Greater},
      {B::Double, F64(-INFINITY), B::Extended, X80(-1e4000L), R::Lower},
      {B::Currency, F64(1e300), B::Single, F32(1.0f), R::Greater},  // beyond SINGLE's range
      {B::SignedInt32, I32(16777217), B::Single, F32(16777216.0f), R::Greater},  // not rounded
      {B::SignedInt64, I64(INT64_MAX), B::Double, F64(nan), R::Lower},
      {B::UnsignedInt32, U32(0xFFFFFFFF), B::SignedInt32, I32(-1), R::Greater},
      {B::SignedInt64, I64(INT64_MIN), B::UnsignedInt8, {255}, R::Lower},
      {B::Currency, F64(2.5), B::SignedInt16, {2, 0}, R::Greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareFieldValues(c.a.data(), c.b.data(), c.ta, c.tb, false, -1, false, false), c.expect)
        << BaseFieldTypeName(c.ta) << " vs " << BaseFieldTypeName(c.tb);
    // The mirrored expectation swaps Lower and Greater and keeps Equal; none of these cases
    // involve a null.
    const R mirrored = c.expect == R::Lower ? R::Greater : c.expect == R::Greater ? R::Lower : R::Equal;
    EXPECT_EQ(CompareFieldValues(c.b.data(), c.a.data(), c.tb, c.ta, false, -1, false, false), mirrored)
        << BaseFieldTypeName(c.tb) << " vs " << BaseFieldTypeName(c.ta);
  }
}

TEST(CompareFieldValuesTest, EveryTypeSortsNullFirst) {
  // Each sample's byte count is passed as its length, so clob and raw-byte values have a known
  // extent.
  for (const Sample& s : Samples()) {
    const uint8_t* v = s.data.data();
    const int32_t length = static_cast<int32_t>(s.data.size());
    EXPECT_EQ(CompareFieldValues(nullptr, v, s.type, s.type, false, length, true, false), R::LeftNull);
    EXPECT_EQ(CompareFieldValues(v, nullptr, s.type, s.type, false, length, false, true), R::RightNull);
    EXPECT_EQ(CompareFieldValues(nullptr, nullptr, s.type, s.type, false, length, true, true), R::BothNull);
    // A value equals itself, except for the types that have no order at all.
    const bool unordered = s.type == B::Unknown || s.type == B::Blob || s.type == B::BFile;
    if (unordered) {
      EXPECT_EQ(ErrorCode([&] { CompareFieldValues(v, v, s.type, s.type, false, length, false, false); }), 30047);
    } else {
      EXPECT_EQ(CompareFieldValues(v, v, s.type, s.type, false, length, false, false), R::Equal)
          << BaseFieldTypeName(s.type);
    }
  }
}

TEST(CompareFieldValuesTest, FloatOrderIsTotal) {
  // Includes -0.0, 0.0, both infinities and NaN; all 729 ordered triples are checked.
  const double values[] = {-INFINITY, -1e300, -1, -0.0, 0.0, 1e-300, 1, INFINITY, NAN};
  for (double a : values)
    for (double b : values)
      for (double c : values) {
        auto va = F64(a), vb = F64(b), vc = F64(c);
        int ab = CompareFieldValuesSign(CompareFieldValues(va.data(), vb.data(), B::Double, B::Double, false, -1, false, false));
        int bc = CompareFieldValuesSign(CompareFieldValues(vb.data(), vc.data(), B::Double, B::Double, false, -1, false, false));
        int ac = CompareFieldValuesSign(CompareFieldValues(va.data(), vc.data(), B::Double, B::Double, false, -1, false, false));
        // Transitivity: if a is not above b and b is not above c, then a must not be above c. A
        // NaN or a signed zero that broke the order would fail here.
        if (ab <= 0 && bc <= 0) {
          ASSERT_LE(ac, 0) << a << " " << b << " " << c;
        }
      }
}

}  // namespace
}  // namespace vov
