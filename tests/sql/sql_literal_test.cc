/*
 * Checks the helpers that turn lexer tokens into typed values. NumberLiteral picks the narrowest
 * numeric type or throws kInvalidNumericSymbol with the token's text and position. StringLiteral
 * turns quoted text into a Varchar. ReadDateTimeLiteral consumes a DATE, TIME or TIMESTAMP word
 * and the quoted text after it at the lexer's cursor. Each test lexes a small script first, so
 * tokens carry the positions that error messages report.
 */
#include "db/sql/sql_literal.h"

#include <gtest/gtest.h>

#include "db/engine/date_time.h"
#include "db/platform/exception.h"
#include "db/sql/lexer.h"
#include "db/sql/sql_errors.h"

namespace vov {
namespace {

// Expects at least one command with one token. It reads Command(0) directly, without moving the
// cursor.
const Token& FirstToken(const Lexer& lex) { return lex.Command(0).tokens[0]; }

// Integers stay SignedInt32 only up to 2147483646; 2147483647 already comes back as SignedInt64.
// Any number with a dot or an exponent is a Double, and its text reads back in short form: "7." as
// 7, "1.5e+3" as 1500 and "25E-1" as 2.5.
TEST(SqlLiteralTest, NumbersTakeTheNarrowestType) {
  struct Case {
    const char* sql;
    BaseFieldType type;
    const char* text;  // the value read back as text
  };
  const Case cases[] = {
      {"0", BaseFieldType::SignedInt32, "0"},
      {"2147483646", BaseFieldType::SignedInt32, "2147483646"},
      {"2147483647", BaseFieldType::SignedInt64, "2147483647"},
      {"9223372036854775807", BaseFieldType::SignedInt64, "9223372036854775807"},
      {"1.5", BaseFieldType::Double, "1.5"},
      {".5", BaseFieldType::Double, "0.5"},
      {"7.", BaseFieldType::Double, "7"},
      {"1.5e+3", BaseFieldType::Double, "1500"},
      {"25E-1", BaseFieldType::Double, "2.5"},
  };
  for (const Case& c : cases) {
    Lexer lex(c.sql, nullptr, false);
    const Variant v = NumberLiteral(FirstToken(lex));
    EXPECT_EQ(v.DataType(), c.type) << c.sql;
    EXPECT_EQ(v.AsAnsiString(), c.text) << c.sql;
  }
}

// The lexer accepts both tokens; the range errors come from NumberLiteral. The message quotes the
// whole token at its own column, which is 3 for "1e999" after "x ".
TEST(SqlLiteralTest, NumbersBeyondRangeAreErrors) {
  struct Case {
    const char* sql;
    const char* text;
  };
  const Case cases[] = {
      {"9223372036854775808",
       "Invalid numeric symbol '9223372036854775808' at line 1, column 1"},
      {"x 1e999", "Invalid numeric symbol '1e999' at line 1, column 3"},
  };
  for (const Case& c : cases) {
    Lexer lex(c.sql, nullptr, false);
    // back() picks the number even when a name comes before it.
    const Token& number = lex.Command(0).tokens.back();
    try {
      NumberLiteral(number);
      ADD_FAILURE() << c.sql;
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), err::kInvalidNumericSymbol) << c.sql;
      EXPECT_EQ(e.Text(), c.text) << c.sql;
    }
  }
}

// The bytes pass through unchanged. An empty quoted string gives a null value rather than empty
// text.
TEST(SqlLiteralTest, QuotedTextBecomesEightBitText) {
  Lexer lex("'\xC3\xA1rv\xC3\xADz' ''", nullptr, false);
  const Variant v = StringLiteral(lex.Command(0).tokens[0]);
  EXPECT_EQ(v.DataType(), BaseFieldType::Varchar);
  EXPECT_EQ(v.AsAnsiString(), "\xC3\xA1rv\xC3\xADz");
  const Variant empty = StringLiteral(lex.Command(0).tokens[1]);
  EXPECT_TRUE(empty.IsNull());
}

// Builds an expected value. A failed EncodeDate or EncodeTime is recorded as a test failure rather
// than thrown.
DateTime Make(int32_t y, int32_t m, int32_t d, int32_t h = 0, int32_t n = 0, int32_t s = 0) {
  DateTime dt;
  EXPECT_TRUE(EncodeDate(y, m, d, &dt.date));
  EXPECT_TRUE(EncodeTime(h, n, s, 0, &dt.time));
  return dt;
}

TEST(SqlLiteralTest, DateTimeLiteralsReadWordAndText) {
  // The function returns true and moves past the text only when the current token is DATE, TIME or
  // TIMESTAMP. On any other token it returns false and leaves the cursor alone. Double quotes work
  // like single ones, and "1999/12/31Z" still reads as that date.
  Lexer lex(
      "DATE '2024-02-29' x, time \"08:30:00\", TIMESTAMP '2024-01-31 23:59:59', "
      "DATE '1999/12/31Z', TIME '00:00:00'",
      nullptr, false);
  ASSERT_TRUE(lex.GetNextCommand());
  Variant v;
  ASSERT_TRUE(ReadDateTimeLiteral(lex, &v));
  EXPECT_EQ(v.DataType(), BaseFieldType::Date);
  EXPECT_EQ(v.AsVOVDate(), Make(2024, 2, 29).date);
  EXPECT_EQ(lex.Peek().text, "x");  // the cursor is past the text

  Token t;
  EXPECT_FALSE(ReadDateTimeLiteral(lex, &v));  // "x" is none of the words
  EXPECT_EQ(lex.Peek().text, "x");
  // Step over "x" and "," to reach "time".
  lex.GetNextToken(t);
  lex.GetNextToken(t);
  ASSERT_TRUE(ReadDateTimeLiteral(lex, &v));
  EXPECT_EQ(v.DataType(), BaseFieldType::Time);
  // Only the time part is compared, so the date given to Make does not matter here.
  EXPECT_EQ(v.AsVOVTime(), Make(1, 1, 1, 8, 30).time);
  lex.GetNextToken(t);
  ASSERT_TRUE(ReadDateTimeLiteral(lex, &v));
  EXPECT_EQ(v.DataType(), BaseFieldType::DateTime);
  EXPECT_EQ(v.AsVOVDateTime(), Make(2024, 1, 31, 23, 59, 59));
  lex.GetNextToken(t);
  ASSERT_TRUE(ReadDateTimeLiteral(lex, &v));
  EXPECT_EQ(v.AsVOVDate(), Make(1999, 12, 31).date);
  lex.GetNextToken(t);
  ASSERT_TRUE(ReadDateTimeLiteral(lex, &v));
  EXPECT_FALSE(v.IsNull());
  // Midnight is time 0, yet the value is not null.
  EXPECT_EQ(v.AsVOVTime(), 0);
  EXPECT_EQ(lex.Peek().token_type, TokenType::None);
}

TEST(SqlLiteralTest, BadDateTimeLiteralsNameTheText) {
  // An unquoted or missing token gives a "string expected" code that echoes its text. At the
  // command's end the text is "", placed just past the last character (column 9 in "x = DATE").
  // Quoted text that misses the exact form or names no real date or time gives a "form expected"
  // code: 2023-02-29, a one-digit month and 24:00:00 all fail. For TIMESTAMP, the text shown uses
  // the time wording for a missing string and the date wording for a bad form.
  struct Case {
    const char* sql;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"DATE 2024", err::kDateStringExpected,
       "Date string expected \"YYYY-MM-DD\", but found \"2024\" at line 1, column 6"},
      {"x = DATE", err::kDateStringExpected,
       "Date string expected \"YYYY-MM-DD\", but found \"\" at line 1, column 9"},
      {"DATE [2024-01-01]", err::kDateStringExpected,
       "Date string expected \"YYYY-MM-DD\", but found \"2024-01-01\" at line 1, column 6"},
      {"DATE '2023-02-29'", err::kDateFormExpected,
       "Token 'YYYY-MM-DD' expected, but '2023-02-29' found at line 1, column 6"},
      {"DATE '2024-1-31'", err::kDateFormExpected,
       "Token 'YYYY-MM-DD' expected, but '2024-1-31' found at line 1, column 6"},
      {"DATE '2024-01-31 08:00:00'", err::kDateFormExpected,
       "Token 'YYYY-MM-DD' expected, but '2024-01-31 08:00:00' found at line 1, column 6"},
      {"DATE ''", err::kDateFormExpected,
       "Token 'YYYY-MM-DD' expected, but '' found at line 1, column 6"},
      {"TIME x", err::kTimeStringExpected,
       "Time string expected \"HH:MM:SS\", but found \"x\" at line 1, column 6"},
      {"TIME\n'8:30:00'", err::kTimeFormExpected,
       "Token 'HH:MM:SS' expected, but '8:30:00' found at line 2, column 1"},
      {"TIME '24:00:00'", err::kTimeFormExpected,
       "Token 'HH:MM:SS' expected, but '24:00:00' found at line 1, column 6"},
      {"TIMESTAMP 5", err::kTimeStampStringExpected,
       "Time string expected \"HH:MM:SS\", but found \"5\" at line 1, column 11"},
      {"TIMESTAMP '2024-01-31'", err::kTimeStampFormExpected,
       "Token 'YYYY-MM-DD' expected, but '2024-01-31' found at line 1, column 11"},
      {"TIMESTAMP '2024-01-31 08:60:00'", err::kTimeStampFormExpected,
       "Token 'YYYY-MM-DD' expected, but '2024-01-31 08:60:00' found at line 1, column 11"},
  };
  for (const Case& c : cases) {
    Lexer lex(c.sql, nullptr, false);
    ASSERT_TRUE(lex.GetNextCommand());
    // Skip ahead to the first reserved word; None matches any of them.
    while (!TokenIsReservedWord(lex.Peek(), ReservedWord::None)) {
      Token skipped;
      lex.GetNextToken(skipped);
    }
    Variant v;
    try {
      ReadDateTimeLiteral(lex, &v);
      ADD_FAILURE() << c.sql;
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.sql;
      EXPECT_EQ(e.Text(), c.text) << c.sql;
    }
  }
}

}  // namespace
}  // namespace vov
