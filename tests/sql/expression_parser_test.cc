// Expressions parsed from SQL text: precedence, every predicate and function form, the errors
// of bad text, and the bound on nesting.

#include "db/sql/expression_parser.h"

#include <gtest/gtest.h>

#include <chrono>

#include "db/engine/date_time.h"
#include "db/platform/exception.h"
#include "db/sql/expr_errors.h"
#include "db/sql/sql_params.h"
#include "tests/sql/support/expr_builders.h"
#include "tests/sql/support/fake_row.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

// The row every case reads: A = 7, B = 3, N = NULL (integer), S = 'abc', E = NULL (text),
// D = 2024-03-05.
FakeRow& Row() {
  // The row is built once, on the first call, and shared by every test in the file.
  static FakeRow row = [] {
    FakeRow r;
    Variant a, b, s, d;
    a.SetAsInteger(7);
    b.SetAsInteger(3);
    s.SetAsAnsiString("abc");
    int32_t day = 0;
    // EncodeDate writes the day number through its out parameter, which is then stored as a date.
    EncodeDate(2024, 3, 5, &day);
    d.SetAsVOVDate(day);
    // A is stored under the qualified name T.A, yet the cases reach it as A, t.a and [A], and B as
    // b and `B`; lookup therefore ignores case and quoting.
    r.Set("T.A", a);
    r.Set("B", b);
    // N and E are typed nulls, integer and text, so they carry a type even though they hold no
    // value.
    r.Set("N", Variant(BaseFieldType::SignedInt32));
    r.Set("S", s);
    r.Set("E", Variant(BaseFieldType::Varchar));
    r.Set("D", d);
    return r;
  }();
  return row;
}

// The value of `text` parsed as a condition (or a value), and what follows it.
std::string ParseAndRun(const std::string& text, bool condition = true) {
  Lexer lexer(text, nullptr, false);
  // The lexer must be positioned on its first command before the parser reads tokens.
  lexer.GetNextCommand();
  ExpressionParser parser(lexer);
  Expression e(condition ? parser.ParseCondition() : parser.ParseValue());
  std::string rest;
  // Whatever token the parser left unread is appended as " rest:<token>", so the tests can see
  // where the expression ended.
  if (lexer.Peek().token_type != TokenType::None) rest = " rest:" + lexer.Peek().text;
  // Rows are attached after parsing and before evaluation, since names resolve against the row
  // only at that point.
  e.AssignRows(&Row());
  return Show(e.GetValue(true)) + rest;
}

// Returns the engine's native error code, or 0 when parsing and evaluation succeed; only the
// engine's own exceptions are caught.
int32_t ParseError(const std::string& text, std::string* message = nullptr) {
  try {
    ParseAndRun(text);
  } catch (const Exception& e) {
    if (message) *message = e.Text();
    return e.NativeError();
  }
  return 0;
}

struct Case {
  const char* text;
  const char* expected;
};

TEST(ExpressionParser, ValuesAndPrecedence) {
  // A fixed clock makes SYSDATE, NOW and CURRENT_DATE deterministic; EXPECT failures do not abort,
  // so the reset at the end still runs.
  DateFunctionNode::SetClock([] {
    DateTime dt;
    EncodeDate(2024, 1, 31, &dt.date);
    EncodeTime(8, 0, 0, 0, &dt.time);
    return dt;
  });
  // Notable rules here: + binds tighter than ||, a NULL in || adds nothing, integer / truncates,
  // LENGTH of a null text is 0, ROUND halves to even by default, and HALFUP takes -1.5 away from
  // zero to -2.
  const Case cases[] = {
      {"1 + 2 * 3", "INTEGER:7"},
      {"-2 * 3", "INTEGER:-6"},
      {"7 / 2", "INTEGER:3"},
      {"7.0 / 2", "FLOAT:3.5"},
      {"10 - 3 - 2", "INTEGER:5"},
      {"10 - (3 - 2)", "INTEGER:9"},
      {"2 - -3", "INTEGER:5"},
      {"(1 + 2) * 3", "INTEGER:9"},
      {"((((1)))) + 1", "INTEGER:2"},
      {"'a' || NULL || 'b'", "STRING:ab"},
      {"'n=' || 1 + 2", "STRING:n=3"},
      {"A + B", "INTEGER:10"},
      {"t.a * 2 + b", "INTEGER:17"},
      {"[A] - `B`", "INTEGER:4"},
      {"N + 1", "INTEGER:NULL"},
      {"SYSDATE - 1 + 2", "DATETIME:2024-02-01 08:00:00"},
      {"SYSDATE + 1", "DATETIME:2024-02-01 08:00:00"},
      {"NOW", "DATETIME:2024-01-31 08:00:00"},
      {"CURRENT_DATE", "DATE:2024-01-31"},
      {"DATE '2024-03-01' - DATE '2024-02-28'", "DATE:0001-01-02"},
      {"TIMESTAMP '2024-01-02 01:00:00' - TIME '02:00:00'", "DATETIME:2024-01-01 23:00:00"},
      {"D + 1", "DATE:2024-03-06"},
      {"UPPER(S) || LOWER('XY')", "STRING:ABCxy"},
      {"TRIM('  x ') || LTRIM(' y') || RTRIM('z ')", "STRING:xyz"},
      {"LENGTH(S)", "INTEGER:3"},
      {"LENGTH(E)", "INTEGER:0"},
      {"POS('c' IN S)", "INTEGER:3"},
      {"POSITION('b', S)", "INTEGER:2"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "STRING:bcd"},
      {"SUBSTRING('abcdef', 4)", "STRING:def"},
      {"TOSTRING(D, 'DD.MM.YYYY')", "STRING:05.03.2024"},
      {"TOSTRING(D FROM 'YYYY')", "STRING:2024"},
      {"TODATE('05.03.29', 'DD.MM.YY')", "DATE:2029-03-05"},
      {"EXTRACT(MONTH FROM D)", "WORD:3"},
      {"ABS(-3) + SIGN(-9)", "INTEGER:2"},
      {"CEIL(1.2)", "LARGEINT:2"},
      {"FLOOR(-1.2)", "LARGEINT:-2"},
      {"POWER(2, 10)", "FLOAT:1024"},
      {"SQRT(SQR(3))", "FLOAT:3"},
      {"ROUND(2.5)", "LARGEINT:2"},
      {"ROUND(3.5)", "LARGEINT:4"},
      {"ROUND(1.2345, 2)", "FLOAT:1.23"},
      {"ROUND(-1.5, 0, HALFUP)", "FLOAT:-2"},
      {"ROUND(1.01, 1, RNDUP)", "FLOAT:1.1"},
      {"COALESCE(NULL, N, 3)", "INTEGER:3"},
      {"CASE 'a' WHEN 'A' THEN 1 END", "INTEGER:1"},
      {"CASE A WHEN 1 THEN 'one' WHEN 7 THEN 'seven' ELSE 'many' END", "STRING:seven"},
      {"CASE WHEN N > 1 THEN 'x' WHEN A > 1 THEN 'y' END", "STRING:y"},
      {"CASE WHEN N > 1 THEN 'x' ELSE 'z' END", "STRING:z"},
      {"CAST('12' AS INTEGER) + 1", "INTEGER:13"},
      {"CAST(S AS VARCHAR(2))", "STRING:ab"},
      {"MIMETOBIN('aGVsbG8=')", "STRING:hello"},
      {"ROWNUM", "INTEGER:1"},
      {"NULL", "INTEGER:NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // false parses each text as a value rather than a condition.
    EXPECT_EQ(ParseAndRun(c.text, false), c.expected);
  }
  // The default clock is restored so later tests see real time.
  DateFunctionNode::SetClock(nullptr);
}

TEST(ExpressionParser, ConditionsInThreeValuedLogic) {
  // AND is NULL only when no operand is False (N = 1 AND A = 8 is False), and a trailing IS TRUE
  // applies to the whole comparison before it.
  const Case cases[] = {
      {"A = 7", "LOGICAL:True"},
      {"A <> 7", "LOGICAL:False"},
      {"A > B AND B >= 3", "LOGICAL:True"},
      {"A < B OR B <= 2", "LOGICAL:False"},
      {"NOT A = 7", "LOGICAL:False"},
      {"N = 1", "LOGICAL:NULL"},
      {"NOT N = 1", "LOGICAL:NULL"},
      {"N = 1 OR A = 7", "LOGICAL:True"},
      {"N = 1 AND A = 7", "LOGICAL:NULL"},
      {"N = 1 AND A = 8", "LOGICAL:False"},
      {"E = 'N'", "LOGICAL:NULL"},
      {"E <> 'N'", "LOGICAL:NULL"},
      {"(N = 1) IS UNKNOWN", "LOGICAL:True"},
      {"(N = 1) IS NOT UNKNOWN", "LOGICAL:False"},
      {"(N = 1) IS TRUE", "LOGICAL:False"},
      {"(N = 1) IS NOT TRUE", "LOGICAL:True"},
      {"(N = 1) IS FALSE", "LOGICAL:False"},
      {"(N = 1) IS NOT FALSE", "LOGICAL:True"},
      {"(A = 1) IS FALSE", "LOGICAL:True"},
      {"A = 7 IS TRUE", "LOGICAL:True"},
      {"S LIKE 'ab%'", "LOGICAL:True"},
      {"S NOT LIKE 'ab%'", "LOGICAL:False"},
      {"S LIKE 'a_c%'", "LOGICAL:True"},
      {"E LIKE '%'", "LOGICAL:True"},
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", "LOGICAL:True"},
      {"N IS NULL", "LOGICAL:True"},
      {"A IS NOT NULL", "LOGICAL:True"},
      {"A BETWEEN 1 AND 10", "LOGICAL:True"},
      {"A NOT BETWEEN 1 AND 10", "LOGICAL:False"},
      {"A BETWEEN 1 AND NULL", "LOGICAL:NULL"},
      {"A IN (1, 7)", "LOGICAL:True"},
      {"A IN (1, NULL)", "LOGICAL:NULL"},
      {"N IN (1, 2)", "LOGICAL:NULL"},
      {"A NOT IN (1, 2)", "LOGICAL:True"},
      {"(A + 1) * 2 = 16", "LOGICAL:True"},
      {"(A) = 7", "LOGICAL:True"},
      {"((A = 7))", "LOGICAL:True"},
      {"(A = 7) AND (B = 3 OR N = 1)", "LOGICAL:True"},
      {"TRUE", "LOGICAL:True"},
      {"NOT FALSE", "LOGICAL:True"},
      {"A * 2 + B > 100 AND S LIKE 'ab%'", "LOGICAL:False"},
      {"A = 7 ORDER", "LOGICAL:True rest:ORDER"},
      {"A = 7, B", "LOGICAL:True rest:,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAndRun(c.text), c.expected);
  }
}

// Rows of values compare pair by pair: = and <> over every pair, the order operators by the
// first pair that differs; a null pair leaves the answer unknown unless another pair decides.
TEST(ExpressionParser, RowsOfValuesCompareAndAreLookedFor) {
  // A row compared with = or <> is NULL only while no known pair decides: (A, N) = (8, 1) is False
  // because 7 <> 8.
  const Case cases[] = {
      {"(A, B) = (7, 3)", "LOGICAL:True"},
      {"(A, B) = (7, 4)", "LOGICAL:False"},
      {"(A, B) <> (7, 4)", "LOGICAL:True"},
      {"(A, B) <> (7, 3)", "LOGICAL:False"},
      {"(A, N) = (7, 1)", "LOGICAL:NULL"},
      {"(A, N) = (8, 1)", "LOGICAL:False"},
      {"(A, N) <> (8, 1)", "LOGICAL:True"},
      {"(A, N) <> (7, 1)", "LOGICAL:NULL"},
      {"(A, B) < (7, 4)", "LOGICAL:True"},
      {"(A, B) < (8, 0)", "LOGICAL:True"},
      {"(A, B) < (7, 3)", "LOGICAL:False"},
      {"(A, B) <= (7, 3)", "LOGICAL:True"},
      {"(A, B) > (6, 9)", "LOGICAL:True"},
      {"(A, B) >= (7, 3)", "LOGICAL:True"},
      {"(A, B) > (7, 3)", "LOGICAL:False"},
      {"(A, N) < (8, 1)", "LOGICAL:True"},
      {"(A, N) < (7, 1)", "LOGICAL:NULL"},
      {"(N, A) < (1, 9)", "LOGICAL:NULL"},
      {"(A, S, B) = (7, 'abc', 3)", "LOGICAL:True"},
      {"(A + 1, UPPER(S)) = (8, 'ABC')", "LOGICAL:True"},
      {"(A, B) IN ((1, 2), (7, 3))", "LOGICAL:True"},
      {"(A, B) IN ((1, 2), (7, 4))", "LOGICAL:False"},
      {"(A, B) IN ((1, 2), (7, NULL))", "LOGICAL:NULL"},
      {"(A, B) NOT IN ((1, 2), (7, 4))", "LOGICAL:True"},
      {"(A, B) NOT IN ((7, 3))", "LOGICAL:False"},
      {"(A, B) NOT IN ((7, NULL))", "LOGICAL:NULL"},
      {"(A, B) = (7, 3) AND B = 3", "LOGICAL:True"},
      {"NOT (A, B) = (7, 3)", "LOGICAL:False"},
      {"(A, B) = (7, 3) ORDER", "LOGICAL:True rest:ORDER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAndRun(c.text), c.expected);
  }
  struct E {
    const char* text;
    int32_t code;
  };
  // Rows of different lengths share one code; a row used where a single value is expected raises
  // the same code as the token error shown in ErrorsOfBadText, and a SELECT on the right raises
  // the same code as EXISTS there.
  const E errors[] = {
      {"(A, B) = (7, 3, 1)", 10338},
      {"(A, B, S) = (7, 3)", 10338},
      {"(A, B) IN ((7, 3), (1))", 10338},
      {"(A, B)", 30067},
      {"(A, B) LIKE 'x'", 30067},
      {"(A, B) = 7", 30067},
      {"(A, B) IN (7, 3)", 30067},
      {"(A, B = (7, 3))", 30067},
      {"(A, B) = (SELECT 7, 3)", 30069},
  };
  for (const E& c : errors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseError(c.text), c.code);
  }
  std::string message;
  EXPECT_EQ(ParseError("(A, B) = (7, 3, 1)", &message), 10338);
  // The message gives the left length first, then the right.
  EXPECT_EQ(message, "Error - different list lengths. L1 = 2, L2 = 3");
}

TEST(ExpressionParser, ParametersAreConstants) {
  SQLParams params;
  SQLParam* p = params.AddCreated();
  p->SetName("lim");
  p->SetAsInteger(5);
  SQLParam* q = params.AddCreated();
  q->SetName("x");
  q->SetAsAnsiString("abc");
  // The parameters are passed to the lexer, so :lim and ? resolve as the text is read.
  Lexer lexer("A > :lim AND S = ?", &params, false);
  lexer.GetNextCommand();
  Expression e(ExpressionParser(lexer).ParseCondition());
  e.AssignRows(&Row());
  // A > :lim holds, since A is 7 and lim is 5, so the False must come from S = ?.
  EXPECT_EQ(Show(e.GetValue(true)), "LOGICAL:False");
}

TEST(ExpressionParser, ErrorsOfBadText) {
  struct E {
    const char* text;
    int32_t code;
  };
  const E cases[] = {
      {"A IS MAYBE", 30067},
      {"S LIKE 'a' ESCAPE 'xy'", 20294},
      {"POWER(2)", 20267},
      {"ROUND(1, 2, SIDEWAYS)", 30067},
      {"EXTRACT(WEEK FROM D)", 20278},
      {"COALESCE()", 20276},
      {"CAST(A AS BLOB)", 30077},
      {"CAST(A AS NOSUCHTYPE)", 30077},
      {"TODATE(S, 5)", 30067},
      {"UPPER()", 20267},
      {"CASE A WHEN 1 THEN 2", 30067},
      {"CASE WHEN A = 1 2 END", 30067},
      {"A BETWEEN 1 OR 2", 30067},
      {"A IN (1, 2", 30059},
      {"EXISTS (SELECT 1)", 30069},
      {"A > ALL (SELECT 1)", 30069},
      {"LASTAUTOINC(T, ID)", 30069},
      {"A +", 30066},
      {"*", 30066},
      {"Q = 1", 30115},
  };
  for (const E& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseError(c.text), c.code);
  }
  std::string message;
  EXPECT_EQ(ParseError("A IS MAYBE", &message), 30067);
  // The message lists the accepted words and the 1-based position of the bad token: MAYBE starts
  // at column 6 of "A IS MAYBE".
  EXPECT_EQ(message, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 6");
  Lexer empty("  ", nullptr, false);
  empty.AddCommand();
  // A condition and a value made of nothing but blanks raise different codes.
  EXPECT_EQ(CodeOf([&] { ExpressionParser(empty).ParseCondition(); }), 30118);
  EXPECT_EQ(CodeOf([&] { ExpressionParser(empty).ParseValue(); }), 30136);
}

// Each form nests 5000 times. Parentheses, NOT, unary minus and function calls all raise the same
// error instead of recursing until the stack runs out.
TEST(ExpressionParser, DeepNestingRaisesInsteadOfOverflowing) {
  struct Nest {
    const char* open;
    const char* close;
  };
  for (const Nest& n : {Nest{"(", ")"}, Nest{"NOT ", ""}, Nest{"- ", ""}, Nest{"UPPER(", ")"}}) {
    SCOPED_TRACE(n.open);
    std::string text;
    for (int i = 0; i < 5000; ++i) text += n.open;
    text += "1";
    for (int i = 0; i < 5000; ++i) text += n.close;
    EXPECT_EQ(ParseError(text), 30068);
  }
  // Nesting within the bound parses, and parentheses do not make the parser backtrack
  // exponentially.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "(";
  text += "A";
  // Each closing parenthesis is followed by " + 1", so the text evaluates to A + 40 = 47, which is
  // greater than 0.
  for (int i = 0; i < 40; ++i) text += ") + 1";
  text += " > 0";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ParseAndRun(text), "LOGICAL:True");
  // The five-second bound catches exponential backtracking, not ordinary slowness.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ExpressionParser, LongOperatorChainsStayFlat) {
  // Chains of one operator are as long as the text allows; they must not build trees whose
  // evaluation or destruction recurses once per operand.
  struct Chain {
    const char* first;
    const char* step;
    const char* expected;
  };
  // 50000 steps give 0 + 50000 = 50000 and 0 - 50000 = -50000, while repeated * 1 and / 1 leave
  // the first value unchanged.
  const Chain chains[] = {{"0", " + 1", "INTEGER:50000"},
                          {"0", " - 1", "INTEGER:-50000"},
                          {"1", " * 1", "INTEGER:1"},
                          {"8", " / 1", "INTEGER:8"},
                          {"A = 0", " OR A = 0", "LOGICAL:False"},
                          {"'x'", " || 'y'", ""}};
  for (const Chain& c : chains) {
    SCOPED_TRACE(c.step);
    std::string text = c.first;
    for (int i = 0; i < 50000; ++i) text += c.step;
    // Only the OR chain is parsed as a condition; the rest are parsed as values.
    const std::string value = ParseAndRun(text, std::string(c.step) == " OR A = 0");
    // An empty expected value means that only the length is checked: "STRING:x" plus one 'y' per
    // step.
    if (*c.expected) EXPECT_EQ(value, c.expected);
    else EXPECT_EQ(value.size(), std::string("STRING:x").size() + 50000);
  }
}

}  // namespace
}  // namespace vov::testing
