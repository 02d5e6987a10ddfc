/*
 * Turns literal tokens into typed Variant constants and raises coded errors that name the token's
 * line and column when the text does not fit. Numbers go through the shared text parsers and
 * narrow to 32 bits where the value allows. Quoted texts pass through UTF-16. Date and time
 * literals peek at the keyword and the token after it, split the quoted text into fixed-width
 * digit fields and encode them, and only then consume both tokens.
 */
#include "db/sql/sql_literal.h"

#include <string_view>

#include "db/engine/value_text.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"
#include "db/sql/lexer.h"
#include "db/sql/sql_errors.h"

namespace vov {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fields of exactly their digit counts, each pair split by one non-digit; the text ends after
// the last field or one character later.
bool ReadFields(std::string_view s, const int* digits, int count, int32_t* out) {
  // Worked: "12:30:45" with widths {2,2,2} gives 12, 30 and 45. "12:30:45." also passes, because
  // one trailing non-digit is allowed. "12:30:456" fails, because a digit is left after the last
  // field.
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (pos >= s.size() || IsDigit(s[pos])) return false;
      ++pos;
    }
    int32_t v = 0;
    for (int d = 0; d < digits[i]; ++d, ++pos) {
      if (pos >= s.size() || !IsDigit(s[pos])) return false;
      v = v * 10 + (s[pos] - '0');
    }
    out[i] = v;
  }
  return s.size() - pos <= 1 && (pos == s.size() || !IsDigit(s[pos]));
}

// Fills the format's three slots with the offending text and then the token's line and column.
[[noreturn]] void RaiseAt(int32_t code, std::string_view format, const std::string& what,
                          const Token& at) {
  throw Exception(code, format, {what, int64_t{at.line_num}, int64_t{at.column_num}});
}

}  // namespace

Variant NumberLiteral(const Token& token) {
  Variant v;
  if (token.token_type == TokenType::Int) {
    int64_t i = 0;
    if (ParseIntegerText(token.text, &i)) {
      // Both bounds are strict, so 2147483647 and -2147483647 themselves are stored as 64-bit
      // values; only the values between them are stored as 32-bit.
      if (i > -2147483647 && i < 2147483647) {
        v.SetAsInteger(static_cast<int32_t>(i));
      } else {
        v.SetAsInt64(i);
      }
      return v;
    }
  } else {
    double d = 0;
    if (ParseFloatText(token.text, &d)) {
      v.SetAsDouble(d);
      return v;
    }
  }
  // Reached only when the token's text did not parse, whether it was an integer or a float.
  RaiseAt(err::kInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
          token.text, token);
}

Variant StringLiteral(const Token& token) {
  Variant v;
  v.SetAsWideString(Utf8ToUtf16(token.text));
  v.TryToReduceWideStringToAnsiString();
  return v;
}

bool ReadDateTimeLiteral(Lexer& lexer, Variant* value) {
  const Token& word = lexer.Peek(0);
  const bool date = TokenIsReservedWord(word, ReservedWord::Date);
  const bool time = TokenIsReservedWord(word, ReservedWord::Time);
  const bool stamp = TokenIsReservedWord(word, ReservedWord::Timestamp);
  if (!date && !time && !stamp) return false;

  static constexpr std::string_view kNotString =
      "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d";
  static constexpr std::string_view kBadForm =
      "Token '%s' expected, but '%s' found at line %d, column %d";
  // Peek(1) looks at the token after the keyword without consuming either token.
  const Token& text = lexer.Peek(1);
  if (text.token_type != TokenType::QuotedString) {
    if (date) {
      RaiseAt(err::kDateStringExpected,
              "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
              text.text, text);
    }
    RaiseAt(time ? err::kTimeStringExpected : err::kTimeStampStringExpected, kNotString,
            text.text, text);
  }

  static constexpr int kDate[3] = {4, 2, 2};
  static constexpr int kTime[3] = {2, 2, 2};
  static constexpr int kStamp[6] = {4, 2, 2, 2, 2, 2};
  int32_t f[6] = {0, 0, 0, 0, 0, 0};
  DateTime dt;
  bool ok;
  if (date) {
    ok = ReadFields(text.text, kDate, 3, f) && EncodeDate(f[0], f[1], f[2], &dt.date);
  } else if (time) {
    // Time literals carry no milliseconds, so the fourth argument is always 0.
    ok = ReadFields(text.text, kTime, 3, f) && EncodeTime(f[0], f[1], f[2], 0, &dt.time);
  } else {
    ok = ReadFields(text.text, kStamp, 6, f) && EncodeDate(f[0], f[1], f[2], &dt.date) &&
         EncodeTime(f[3], f[4], f[5], 0, &dt.time);
  }
  if (!ok) {
    const char* form = time ? "HH:MM:SS" : "YYYY-MM-DD";
    const int32_t code =
        date ? err::kDateFormExpected : time ? err::kTimeFormExpected : err::kTimeStampFormExpected;
    throw Exception(code, kBadForm,
                    {std::string(form), text.text, int64_t{text.line_num},
                     int64_t{text.column_num}});
  }

  Variant v;
  if (date) {
    v.SetAsVOVDate(dt.date);
  } else if (time) {
    v.SetAsVOVTime(dt.time);
  } else {
    v.SetAsVOVDateTime(dt);
  }
  *value = std::move(v);
  // The keyword and its quoted text are consumed only after the value is built, so every raise
  // above leaves both tokens unread.
  Token skipped;
  lexer.GetNextToken(skipped);
  lexer.GetNextToken(skipped);
  return true;
}

}  // namespace vov
