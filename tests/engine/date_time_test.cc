/*
 * Tests day-number encoding and decoding, with weekday and day of year. Also covers conversion
 * between framework floating date-times and DateTime, and the parsers and formatters for dates,
 * times and numbers. Each test feeds fixed inputs and compares them with worked values, and checks
 * that each conversion inverts its partner where a round trip exists.
 */
#include "db/engine/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/engine/value_text.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

TEST(DateTimeTest, CalendarRoundTrips) {
  struct Case {
    int32_t y, m, d, day_number, day_of_week;
  };
  // 693655 is 61 days after the zero date. That lands on March 1 only if 1900 has no February 29,
  // so this row checks the century leap rule.
  const Case cases[] = {
      {1, 1, 1, 1, 1},                  // day 1 was a Monday
      {1899, 12, 30, 693594, 6},        // the framework's zero date
      {1900, 3, 1, 693655, 4},
      {2000, 2, 29, 730179, 2},
      {2024, 3, 5, 738950, 2},
      {9999, 12, 31, 3652059, 5},
  };
  for (const Case& c : cases) {
    int32_t n = 0;
    ASSERT_TRUE(EncodeDate(c.y, c.m, c.d, &n));
    EXPECT_EQ(n, c.day_number) << c.y << "-" << c.m << "-" << c.d;
    int32_t y, m, d;
    DecodeDate(n, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    // DayOfWeek gives Monday as 1, so the zero date, a Saturday, is 6.
    EXPECT_EQ(DayOfWeek(n), c.day_of_week) << c.y;
  }
  int32_t n;
  EXPECT_FALSE(EncodeDate(2023, 2, 29, &n));
  EXPECT_FALSE(EncodeDate(2024, 13, 1, &n));
  // Year 0 is refused, which makes day 1 the earliest date that can be encoded.
  EXPECT_FALSE(EncodeDate(0, 1, 1, &n));
  EncodeDate(2024, 12, 31, &n);
  // 2024 is a leap year, so its last day is the 366th.
  EXPECT_EQ(DayOfYear(n), 366);
}

TEST(DateTimeTest, FrameworkConversion) {
  struct Case {
    double x;
    int32_t date, time;
  };
  // 0.9999999999 of a day is 86399999.99 ms. That rounds to 86400000 and must carry into the date.
  const Case cases[] = {
      {0.0, 693594, 0},
      {0.5, 693594, 43200000},
      {1.25, 693595, 21600000},
      {-1.25, 693593, 21600000},  // before the zero date the fraction is still the time of day
      {45000.0, 738594, 0},
      // A fraction that rounds up to a whole day carries into the next day.
      {0.9999999999, 693595, 0},
      // Before the zero date too: -0.9999999999 is 1899-12-30 23:59:59.9999, whose next day is
      // 1899-12-31, and -1.9999999999 is the last instant of 1899-12-29.
      {-0.9999999999, 693595, 0},
      {-1.9999999999, 693594, 0},
  };
  for (const Case& c : cases) {
    DateTime dt = DateTimeFromFramework(c.x);
    EXPECT_EQ(dt.date, c.date) << c.x;
    EXPECT_EQ(dt.time, c.time) << c.x;
    // Even after carrying, the time stays below one whole day.
    EXPECT_LT(dt.time, kMsPerDay);
  }
  // NaN has no day, so it gives the empty date with time 0 and does not fail.
  EXPECT_EQ(DateTimeFromFramework(std::nan("")), (DateTime{kEmptyDate, 0}));
  EXPECT_EQ(CodeOf([] { DateTimeFromFramework(1e300); }), 30051);  // beyond any day number
  EXPECT_DOUBLE_EQ(DateTimeToFramework({693595, 21600000}), 1.25);
  // Going back, day offset -1 with a quarter day gives -1.25: the fraction takes the sign of the
  // day part.
  EXPECT_DOUBLE_EQ(DateTimeToFramework({693593, 21600000}), -1.25);
}

TEST(ValueTextTest, FixedAndLocaleForms) {
  DateTime dt;
  // Fields may be split by '-' or '/', and the time is optional; with no time the time is 0.
  ASSERT_TRUE(ParseFixedDateTime("2024-01-31 08:00:00", &dt));
  EXPECT_EQ(FormatDateTimeText(dt), "2024-01-31 08:00:00");
  ASSERT_TRUE(ParseFixedDateTime("2024/02/29", &dt));
  EXPECT_EQ(FormatDateText(dt.date), "2024-02-29");
  EXPECT_EQ(dt.time, 0);
  EXPECT_TRUE(ParseFixedDateTime("2024-01-31.", &dt));     // one character may follow
  EXPECT_FALSE(ParseFixedDateTime("2024-01-31..", &dt));   // but not two
  EXPECT_FALSE(ParseFixedDateTime("2024-1-31", &dt));      // each field its digit count
  EXPECT_FALSE(ParseFixedDateTime("2024--01-31", &dt));    // exactly one separator
  EXPECT_FALSE(ParseFixedDateTime("2023-02-29", &dt));     // no such day
  // Unlike the fixed parser, the locale parser takes one-digit fields and missing seconds.
  EXPECT_TRUE(ParseLocaleDateTime("2024-1-5 8:3", &dt));
  EXPECT_EQ(FormatDateTimeText(dt), "2024-01-05 08:03:00");
  int32_t t;
  ASSERT_TRUE(ParseFixedTime("08:30:00", &t));
  // 8 hours 30 minutes is 30600 seconds, stored as 30600000 ms.
  EXPECT_EQ(t, 30600000);
  // Hour 24 is refused, so a parsed time never reaches a full day.
  EXPECT_FALSE(ParseFixedTime("24:00:00", &t));
  EXPECT_TRUE(ParseLocaleTime("8:30", &t));
  EXPECT_EQ(FormatTimeText(0), "00:00:00");
}

TEST(ValueTextTest, NumbersIgnoreTheLocale) {
  struct Case {
    long double v;
    int digits;
    const char* text;
  };
  // Exponents print as E with no plus sign or padding. 2/3 at 15 digits rounds its last digit up
  // to 7. 0.1f at 7 digits prints as 0.1, even though the float is not exactly 0.1.
  const Case cases[] = {{1.5L, 15, "1.5"},     {100, 15, "100"},     {1e20L, 15, "1E20"},
                        {1.23e-5L, 15, "1.23E-5"}, {-0.1L, 15, "-0.1"}, {0.1f, 7, "0.1"},
                        {2.0L / 3, 15, "0.666666666666667"}};
  for (const Case& c : cases) EXPECT_EQ(FormatFloatText(c.v, c.digits), c.text);
  long double f;
  EXPECT_TRUE(ParseFloatText(" 1.5 ", &f));
  EXPECT_EQ(f, 1.5L);
  // Only a period counts as a decimal point; infinities and values out of range are refused.
  EXPECT_FALSE(ParseFloatText("1,5", &f));
  EXPECT_FALSE(ParseFloatText("inf", &f));
  EXPECT_FALSE(ParseFloatText("1e999999", &f));
  int64_t i;
  EXPECT_TRUE(ParseIntegerText("-42", &i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(ParseIntegerText("42x", &i));
  EXPECT_FALSE(ParseIntegerText("", &i));
  // Twenty digits are more than int64 holds, so the parse fails and does not wrap.
  EXPECT_FALSE(ParseIntegerText("99999999999999999999", &i));
}

}  // namespace
}  // namespace vov
