/*
 * Tests DateFormater in both directions: ToString renders a date number through a format pattern
 * and ToDate parses text back into one. Framework builds the expected date numbers from calendar
 * fields, and CodeOf turns a parse failure into its native error code so failures can be compared
 * as plain numbers. Further checks cover the data type a format implies, the upper bound on
 * rendered text length and how a pattern is split into tokens.
 */
#include "db/sql/date_formater.h"

#include <gtest/gtest.h>

#include "db/engine/date_time.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

// Builds the date number for the given calendar fields. A field the encoder refuses marks the test
// as failed but does not stop it, so later checks still run.
double Framework(int32_t y, int32_t m, int32_t d, int32_t h = 0, int32_t n = 0, int32_t s = 0) {
  DateTime dt;
  EXPECT_TRUE(EncodeDate(y, m, d, &dt.date));
  EXPECT_TRUE(EncodeTime(h, n, s, 0, &dt.time));
  return DateTimeToFramework(dt);
}

// Returns 0 when ToDate accepts the text, and otherwise the native error of the thrown Exception.
// A zero therefore means the text parsed.
int32_t CodeOf(const DateFormater& f, const std::string& text) {
  try {
    f.ToDate(text);
  } catch (const Exception& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(DateFormaterTest, ToStringTokens) {
  const double when = Framework(2024, 3, 5, 14, 7, 9);  // a Tuesday
  struct Case {
    const char* format;
    const char* expect;
  };
  const Case cases[] = {
      {"YYYY-MM-DD", "2024-03-05"},
      {"yy.m.d", "24.3.5"},
      {"Q", "1"},
      {"MONTH MON RM", "March Mar III"},
      {"DAY DDD DW DY", "Tuesday Tue 2 65"},
      {"HH24:NN:SS", "14:07:09"},
      {"HH12 H12 H24 HH H", "02 2 14 02 2"},
      {"N S AMPM", "7 9 PM"},
      {"'YYYY' \"MM\"", "YYYY MM"},
      {"year", "2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateFormater(c.format).ToString(when), c.expect) << c.format;
  // 11:59 is still before noon, so AMPM gives AM.
  EXPECT_EQ(DateFormater("AMPM").ToString(Framework(2024, 3, 5, 11, 59)), "AM");
}

TEST(DateFormaterTest, ToDateFields) {
  // Two-digit years pivot between 29 and 30: 29 reads as 2029 and 30 reads as 1930.
  EXPECT_DOUBLE_EQ(DateFormater("DD.MM.YY").ToDate("05.03.29"), Framework(2029, 3, 5));
  EXPECT_DOUBLE_EQ(DateFormater("DD.MM.YY").ToDate("05.03.30"), Framework(1930, 3, 5));
  EXPECT_DOUBLE_EQ(DateFormater("YYYY-MM-DD HH24:NN:SS").ToDate("2024-03-05 14:07:09"), Framework(2024, 3, 5, 14, 7, 9));
  EXPECT_DOUBLE_EQ(DateFormater("D/M/YYYY").ToDate("5/3/2024"), Framework(2024, 3, 5));
  // Single-letter D and M also take two digits when the text has them.
  EXPECT_DOUBLE_EQ(DateFormater("D/M/YYYY").ToDate("15/12/2024"), Framework(2024, 12, 15));
  EXPECT_DOUBLE_EQ(DateFormater("HH:NN AMPM").ToDate("02:30 PM"), Framework(1899, 12, 30, 14, 30));
  // Without a full date the date part is the zero date.
  EXPECT_DOUBLE_EQ(DateFormater("HH24:NN").ToDate("08:15"), Framework(1899, 12, 30, 8, 15));
  EXPECT_DOUBLE_EQ(DateFormater("MONTH DD YYYY").ToDate("xxxxx 05 2024"), 0.0);  // no month read
  // A quarter sets the month to the quarter's first month: for quarter 3, (3 - 1) * 3 + 1 = 7.
  EXPECT_DOUBLE_EQ(DateFormater("YYYY Q DD").ToDate("2024 3 05"), Framework(2024, 7, 5));
  EXPECT_EQ(CodeOf(DateFormater("HH AMPM"), "02 XM"), 30129);
  EXPECT_EQ(CodeOf(DateFormater("YYYY"), "20x4"), 30051);
  // A date that does not exist, such as February 29 of a non-leap year, fails like unreadable
  // digits.
  EXPECT_EQ(CodeOf(DateFormater("YYYY-MM-DD"), "2023-02-29"), 30051);
  EXPECT_EQ(CodeOf(DateFormater("YYYY-MM-DD"), "2023"), 30051);  // fields beyond the text
}

TEST(DateFormaterTest, TypeSizeAndTokenList) {
  EXPECT_EQ(DateFormater("YYYY-MM-DD").GetDataType(), AdvancedFieldType::Date);
  EXPECT_EQ(DateFormater("HH24:NN").GetDataType(), AdvancedFieldType::Time);
  // A pattern mixing date and time tokens, or one holding only quoted text, reports DateTime.
  EXPECT_EQ(DateFormater("DD HH").GetDataType(), AdvancedFieldType::DateTime);
  EXPECT_EQ(DateFormater("'text'").GetDataType(), AdvancedFieldType::DateTime);
  EXPECT_EQ(DateFormater("YYYY-MM-DD").GetStringMaxSize(), 10);
  // The bound adds each token's maximum to the literal space between them.
  EXPECT_EQ(DateFormater("MONTH DAY").GetStringMaxSize(), 9 + 1 + 12);
  // Keywords match case-insensitively: hh12 is read as HH12 and m as M, while i is not a keyword
  // and stays text. Each listed token ends with CRLF.
  EXPECT_EQ(DateFormater("hh12:mi").DebugGetTotenList(),
            "1 <dfHH12> = 'hh12'\r\n2 <dfText> = ':'\r\n3 <dfM> = 'm'\r\n4 <dfText> = 'i'\r\n");
  // MONTH is taken before MON or M, and the S left over makes the second token.
  EXPECT_EQ(DateFormater("MONTHS").Tokens().size(), 2u);  // the longest keyword first
}

// The result column of TOSTRING is sized by GetStringMaxSize: no text may be longer, or it is
// cut when stored.
TEST(DateFormaterTest, MaxSizeHoldsEveryText) {
  // Formats whose text length varies with the value, such as names, numerals and single-digit
  // fields.
  const char* formats[] = {"DY", "DW", "Q", "M", "D", "RM", "MONTH", "MON", "DAY", "DDD",
                           "YYYY-MM-DD HH24:NN:SS", "H12:N:S AMPM", "YY"};
  // The dates include a year-end timestamp, midnight and year 1 so that widths change across them.
  const double dates[] = {Framework(2024, 12, 31, 23, 59, 59), Framework(2023, 9, 27, 12, 5, 7),
                          Framework(2024, 8, 8, 0, 0, 0), Framework(1, 1, 1)};
  for (const char* format : formats) {
    const DateFormater f(format);
    for (double d : dates)
      EXPECT_LE(f.ToString(d).size(), static_cast<size_t>(f.GetStringMaxSize()))
          << format << " of " << d << " gives " << f.ToString(d);
  }
}

}  // namespace
}  // namespace vov
