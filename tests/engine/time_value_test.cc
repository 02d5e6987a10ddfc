// TIME values are milliseconds of one day, 0 .. 86 399 999, however they are made; a time added
// to a date is that day at that time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/engine/field_manager.h"
#include "db/engine/record_layout.h"
#include "db/engine/value_convert.h"
#include "db/engine/variant.h"
#include "db/platform/byte_io.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using A = AdvancedFieldType;
using B = BaseFieldType;

// One hour in milliseconds; 24 * kHour = 86 400 000 is a whole day, the modulus every case below
// is reduced by.
constexpr int32_t kHour = 3600000;

// Little-endian bytes of v, sizeof(T) of them: the raw form that ConvertValueData reads for
// integer and date sources.
template <typename T>
std::vector<uint8_t> Le(T v) {
  std::vector<uint8_t> b(sizeof(T));
  StoreLE<T>(b.data(), v);
  return b;
}

// Eight little-endian bytes of a double, the source form for the B::Double cases.
std::vector<uint8_t> DoubleBytes(double v) {
  std::vector<uint8_t> b(8);
  StoreDoubleLE(b.data(), v);
  return b;
}

// Converts raw bytes of type from into B::Time, checks that the result has the four bytes of a
// time, and reads that result back as milliseconds.
int32_t TimeOf(const std::vector<uint8_t>& data, B from) {
  std::vector<uint8_t> out =
      ConvertValueData(data.data(), static_cast<int64_t>(data.size()), from, B::Time);
  EXPECT_EQ(out.size(), 4u);
  return LoadLE<int32_t>(out.data());
}

// Sets the milliseconds directly on a Time variant, so the setter's own reduction to one day is
// what gets tested.
Variant TimeValue(int32_t ms) {
  Variant v(B::Time);
  v.SetAsVOVTime(ms);
  return v;
}

Variant Text(const std::string& s) {
  Variant v;
  v.SetAsAnsiString(s);
  return v;
}

// The text is first an untyped string, and Cast parses it into the given type, e.g. "23:59:59"
// into a Time.
Variant Typed(const std::string& text, B type) {
  Variant v = Text(text);
  v.Cast(type);
  return v;
}

// Worked cases: 90 000 000 − 86 400 000 = 3 600 000 = kHour; −5 wraps to 86 400 000 − 5 = 86 399
// 995; 5 000 000 000 − 57 × 86 400 000 = 75 200 000; 4 000 000 000 − 46 × 86 400 000 = 25 600 000.
// Date day numbers are reduced the same way: −1 gives 86 399 999, and 86 400 001 gives 1.
TEST(TimeValueTest, ConversionsIntoTimeStayWithinOneDay) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    B from;
    int32_t expect;
  };
  const Case cases[] = {
      {"integer past one day", Le<int32_t>(90000000), B::SignedInt32, kHour},
      {"negative integer", Le<int32_t>(-5), B::SignedInt32, 86399995},
      {"negative shortint", Le<int8_t>(-1), B::SignedInt8, 86399999},
      {"integer of exactly one day", Le<int32_t>(86400000), B::SignedInt32, 0},
      {"largeint beyond 32 bits", Le<int64_t>(5000000000), B::SignedInt64, 75200000},
      {"cardinal", Le<uint32_t>(4000000000u), B::UnsignedInt32, 25600000},
      {"negative double", DoubleBytes(-5.0), B::Double, 86399995},
      {"negative fraction", DoubleBytes(-0.5), B::Double, 0},
      {"double past one day", DoubleBytes(90000000.5), B::Double, kHour},
      {"negative day number", Le<int32_t>(-1), B::Date, 86399999},
      {"large day number", Le<int32_t>(86400001), B::Date, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeOf(c.data, c.from), c.expect) << c.what;
}

TEST(TimeValueTest, SetTimesAreReducedToOneDay) {
  EXPECT_EQ(TimeValue(90000000).AsVOVTime(), kHour);
  EXPECT_EQ(TimeValue(-5).AsVOVTime(), 86399995);
  EXPECT_EQ(TimeValue(INT32_MIN).AsVOVTime(), 12516352);  // INT32_MIN + 25 days
  Variant typed(B::Time);
  typed.SetAsInteger(90000000);  // a typed value converts into its own type
  EXPECT_EQ(typed.AsVOVTime(), kHour);
  Variant untyped;
  untyped.SetAsVOVTime(-1);
  EXPECT_EQ(untyped.AsVOVTime(), 86399999);
}

// Both values are compared and shown by their time of day, not by the raw number they were given.
TEST(TimeValueTest, TimesOutsideOneDaySortAndReadAsTheirTimeOfDay) {
  Variant late = TimeValue(90000000);  // 25:00, that is 01:00
  Variant before_midnight = Typed("23:59:59", B::Time);
  EXPECT_EQ(late.Compare(before_midnight, false, false, false), CompareResult::Lower);
  EXPECT_EQ(late.AsAnsiString(), "01:00:00");

  Variant minus_five(B::Double);
  minus_five.SetAsDouble(-5.0);
  minus_five.Cast(B::Time);
  // −5 ms is five milliseconds before midnight, so the value shows as 23:59:59 yet sorts above the
  // parsed 23:59:59.
  EXPECT_EQ(minus_five.AsVOVTime(), 86399995);
  EXPECT_EQ(minus_five.AsAnsiString(), "23:59:59");
  EXPECT_EQ(minus_five.Compare(before_midnight, false, false, false), CompareResult::Greater);
}

// The results wrap within one day: 23 h + 2 h = 25 h gives 1 h; 1 h − 2 h = −1 h gives 23 h; 12 h
// × 3 = 36 h gives 12 h.
TEST(TimeValueTest, TimeArithmeticWrapsAroundMidnight) {
  Variant three;
  three.SetAsInteger(3);
  Variant two;
  two.SetAsInteger(2);
  struct Case {
    const char* what;
    Variant left;
    char op;
    Variant right;
    int32_t expect;
  };
  const Case cases[] = {
      {"23:00 + 02:00", TimeValue(23 * kHour), '+', TimeValue(2 * kHour), kHour},
      {"01:00 - 02:00", TimeValue(kHour), '-', TimeValue(2 * kHour), 23 * kHour},
      {"12:00 * 3", TimeValue(12 * kHour), '*', three, 12 * kHour},
      {"10:00 / 2", TimeValue(10 * kHour), '/', two, 5 * kHour},
      {"10:00 - midnight", TimeValue(10 * kHour), '-', TimeValue(0), 10 * kHour},
  };
  for (const Case& c : cases) {
    Variant v = c.left;
    switch (c.op) {
      case '+':
        v.Add(c.right);
        break;
      case '-':
        v.Sub(c.right);
        break;
      case '*':
        v.Mul(c.right);
        break;
      default:
        v.Division(c.right);
        break;
    }
    // The result keeps the Time type even when the other operand is a plain integer.
    ASSERT_EQ(v.DataType(), B::Time) << c.what;
    EXPECT_EQ(v.AsVOVTime(), c.expect) << c.what;
  }
}

// Values written into a Time field slot are reduced on the way in: 90 000 000 is stored as kHour
// and −5 as 86 399 995.
TEST(TimeValueTest, RecordSlotsHoldOnlyTimesOfOneDay) {
  BaseFieldManager manager;
  FieldDef* f = manager.GetFieldDefs().AddCreated();
  f->SetName("ido");
  f->SetFieldDefDataType(A::Time, 0);
  manager.RecalcFieldOffsets();
  std::vector<uint8_t> record(static_cast<size_t>(manager.MemoryRecordSize()));
  manager.InitRecordBuffer(record.data());
  for (const auto& [given, stored] : {std::pair{90000000, kHour}, std::pair{-5, 86399995}}) {
    const std::vector<uint8_t> in = Le<int32_t>(given);
    manager.SetFieldData(0, in.data(), record.data());
    EXPECT_EQ(LoadLE<int32_t>(record.data() + f->MemoryOffset()), stored) << given;
  }
  Variant minus;  // a default cast to the field's type
  minus.SetAsInteger(-5);
  f->SetDefaultValue(minus);
  // The buffer is reset first, so the slot holds the default and not the value left by the last
  // SetFieldData.
  manager.InitRecordBuffer(record.data());
  manager.ApplyDefaultValuesToRecordBuffer(nullptr, record.data());
  EXPECT_EQ(LoadLE<int32_t>(record.data() + f->MemoryOffset()), 86399995);
}

// Date plus Time works in either order and gives a DateTime. Subtracting 00:30 from a bare date
// gives 23:30 of the day before; 20:00 + 08:30 = 28:30 carries to 04:30 of the next day, and the
// last case carries into a new year.
TEST(DateTimeArithmeticTest, TimeAddedToADateIsThatDayAtThatTime) {
  struct Case {
    const char* left;
    B left_type;
    char op;
    const char* right;
    B right_type;
    const char* expect;
  };
  const Case cases[] = {
      {"2024-01-31", B::Date, '+', "08:30:00", B::Time, "2024-01-31 08:30:00"},
      {"08:30:00", B::Time, '+', "2024-01-31", B::Date, "2024-01-31 08:30:00"},
      {"2024-01-31", B::Date, '-', "00:30:00", B::Time, "2024-01-30 23:30:00"},
      {"2024-01-31 20:00:00", B::DateTime, '+', "08:30:00", B::Time, "2024-02-01 04:30:00"},
      {"2024-01-31 08:00:00", B::DateTime, '-', "08:30:00", B::Time, "2024-01-30 23:30:00"},
      {"2024-12-31 23:59:59", B::DateTime, '+', "00:00:01", B::Time, "2025-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    Variant v = Typed(c.left, c.left_type);
    Variant w = Typed(c.right, c.right_type);
    if (c.op == '+')
      v.Add(w);
    else
      v.Sub(w);
    EXPECT_EQ(v.DataType(), B::DateTime) << c.left << c.op << c.right;
    EXPECT_EQ(v.AsAnsiString(), c.expect) << c.left << c.op << c.right;
  }
}

// With kEmptyDate, 23:00 + 02:00 = 25:00 keeps the empty date with a time of kHour instead of
// carrying into a day; a bare empty date plus 08:30 gives 8 × 3 600 000 + 1 800 000 ms.
TEST(DateTimeArithmeticTest, TimesWithoutADayStayWithoutADay) {
  Variant t = Typed("23:00:00", B::Time);
  t.Cast(B::DateTime);  // the empty date at 23:00
  Variant u = Typed("02:00:00", B::Time);
  u.Cast(B::DateTime);
  t.Add(u);
  EXPECT_EQ(t.AsVOVDateTime(), (DateTime{kEmptyDate, kHour}));
  Variant no_date(B::Date);
  no_date.SetAsVOVDate(kEmptyDate);
  no_date.Add(Typed("08:30:00", B::Time));
  EXPECT_EQ(no_date.AsVOVDateTime(), (DateTime{kEmptyDate, 8 * kHour + 1800000}));
}

}  // namespace
}  // namespace vov
