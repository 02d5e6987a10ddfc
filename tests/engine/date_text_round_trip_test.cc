// A date or time that converts to text converts back to the same value, or the conversion to
// text refuses it; the framework's floating date-time is refused where no day number holds it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "db/engine/value_convert.h"
#include "db/engine/variant.h"
#include "db/platform/byte_io.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using B = BaseFieldType;

// Error code that conversions raise when a value has no text form, or when a framework value has
// no day number; every refusal below expects exactly this code.
constexpr int32_t kCastFailed = 30051;

// Lays a DateTime out as eight little-endian bytes, with the date first and the time at offset 4.
std::vector<uint8_t> DateTimeBytes(DateTime dt) {
  std::vector<uint8_t> b(8);
  StoreLE<int32_t>(b.data(), dt.date);
  StoreLE<int32_t>(b.data() + 4, dt.time);
  return b;
}

std::vector<uint8_t> Int32Bytes(int32_t v) {
  std::vector<uint8_t> b(4);
  StoreLE<int32_t>(b.data(), v);
  return b;
}

struct RoundTrip {
  const char* what;
  B type;
  std::vector<uint8_t> data;
  const char* text;  // what the value reads as; null when the conversion to text must refuse
};

// Day numbers count from 1 at 0001-01-01, so 3652059 is the last day that four-digit text can
// hold. Times are milliseconds: 86399000 is 23:59:59, and 90000000 is 25 hours, one hour past a
// day.
const RoundTrip kValues[] = {
    {"first day of year 1", B::Date, Int32Bytes(1), "0001-01-01"},
    {"last day of year 9999", B::Date, Int32Bytes(3652059), "9999-12-31"},
    {"an ordinary date", B::Date, Int32Bytes(738950), "2024-03-05"},
    {"day 0", B::Date, Int32Bytes(0), nullptr},
    {"a negative day", B::Date, Int32Bytes(-5), nullptr},
    {"the day after 9999-12-31", B::Date, Int32Bytes(3652060), nullptr},
    {"the largest day number", B::Date, Int32Bytes(INT32_MAX), nullptr},
    {"first instant", B::DateTime, DateTimeBytes({1, 0}), "0001-01-01 00:00:00"},
    {"last second", B::DateTime, DateTimeBytes({3652059, 86399000}), "9999-12-31 23:59:59"},
    {"day 0 at noon", B::DateTime, DateTimeBytes({0, 43200000}), nullptr},
    {"a far day", B::DateTime, DateTimeBytes({INT32_MIN + 1, 0}), nullptr},
    {"a time of day without a date", B::DateTime, DateTimeBytes({kEmptyDate, 30600000}),
     "08:30:00"},
    {"a time of a date past one day", B::DateTime, DateTimeBytes({738950, 90000000}), nullptr},
    {"a time", B::Time, Int32Bytes(30600000), "08:30:00"},
    {"midnight", B::Time, Int32Bytes(0), "00:00:00"},
    {"a time past one day", B::Time, Int32Bytes(90000000), nullptr},
    {"a negative time", B::Time, Int32Bytes(-5), nullptr},
};

TEST(DateTextRoundTripTest, ValuesReadBackOrAreRefused) {
  for (const RoundTrip& v : kValues) {
    // Each value is tried as narrow and as wide text, and both must refuse it or round-trip it
    // alike.
    for (B text_type : {B::Varchar, B::WideVarchar}) {
      const auto size = static_cast<int64_t>(v.data.size());
      std::vector<uint8_t> text;
      const int32_t code =
          CodeOf([&] { text = ConvertValueData(v.data.data(), size, v.type, text_type); });
      if (!v.text) {
        EXPECT_EQ(code, kCastFailed) << v.what << " as " << BaseFieldTypeName(text_type);
        continue;
      }
      // On the first failure here ASSERT ends the whole test, so the later rows go unchecked until
      // it passes.
      ASSERT_EQ(code, 0) << v.what;
      Variant as_text;
      // The converted bytes are wrapped in a Variant of the text type, so that narrow and wide
      // results can be compared with one expected string.
      as_text.SetData(text.data(), static_cast<int32_t>(text.size()), text_type, true);
      EXPECT_EQ(as_text.AsAnsiString(), v.text) << v.what;
      std::vector<uint8_t> back;
      EXPECT_EQ(CodeOf([&] {
                  back = ConvertValueData(text.data(), static_cast<int64_t>(text.size()), text_type,
                                          v.type);
                }),
                0)
          << v.what << ": '" << v.text << "' does not read back";
      // Comparing raw bytes also checks the time half of a DateTime, so time-only text has to read
      // back to the empty-date marker and not to a real day.
      EXPECT_EQ(back, v.data) << v.what;
    }
  }
}

TEST(DateTextRoundTripTest, TheEmptyDateIsTheEmptyText) {
  const std::vector<uint8_t> empty = Int32Bytes(kEmptyDate);
  // The empty date, alone or with time 0, converts to a single zero byte.
  EXPECT_EQ(ConvertValueData(empty.data(), 4, B::Date, B::Varchar), (std::vector<uint8_t>{0}));
  const std::vector<uint8_t> empty_dt = DateTimeBytes({kEmptyDate, 0});
  EXPECT_EQ(ConvertValueData(empty_dt.data(), 8, B::DateTime, B::Varchar),
            (std::vector<uint8_t>{0}));
}

TEST(DateTextRoundTripTest, FrameworkDateTimesBeyondAnyDayAreRefused) {
  struct Case {
    const char* what;
    double x;
  };
  // Each of these is beyond what an int32 day number holds, since INT32_MAX is about 2.1e9.
  const Case beyond[] = {{"-3e9", -3e9}, {"3e9", 3e9}, {"1e300", 1e300}, {"-1e300", -1e300}};
  for (const Case& c : beyond) {
    Variant dt;
    EXPECT_EQ(CodeOf([&] { dt.SetAsTDateTime(c.x); }), kCastFailed) << c.what;
    // A refused set leaves the Variant NULL and not partly filled.
    EXPECT_TRUE(dt.IsNull()) << c.what;
    Variant d;
    EXPECT_EQ(CodeOf([&] { d.SetAsTDate(c.x); }), kCastFailed) << c.what;
    EXPECT_TRUE(d.IsNull()) << c.what;
    EXPECT_EQ(CodeOf([&] { DateTimeFromFramework(c.x); }), kCastFailed) << c.what;
  }
  // A time of day needs no day: only the fraction counts.
  Variant t;
  // The fraction of -3e9 - 0.25 is a quarter day, so the time is 6 hours, which is 21600000 ms.
  t.SetAsTTime(-3e9 - 0.25);
  EXPECT_EQ(t.AsVOVTime(), 21600000);
  // The empty date's own framework value still comes back as the empty date.
  Variant empty;
  empty.SetAsTDateTime(DateTimeToFramework({kEmptyDate, 0}));
  EXPECT_EQ(empty.AsVOVDateTime(), (DateTime{kEmptyDate, 0}));
  Variant ordinary;
  // 45000 days past the zero date's day 693594 gives 738594, and the half day gives 43200000 ms.
  ordinary.SetAsTDateTime(45000.5);
  EXPECT_EQ(ordinary.AsVOVDateTime(), (DateTime{738594, 43200000}));
}

}  // namespace
}  // namespace vov
