// The syntax of SELECT and of query expressions: each malformed clause raises its own code with
// the token found and its position, and each well-formed one is read whole.

#include <gtest/gtest.h>

#include "db/platform/exception.h"
#include "db/query/sql_union.h"
#include "db/sql/lexer.h"
#include "tests/query/support/select_fixture.h"

namespace vov::testing {
namespace {

using SQLSelectSyntaxTest = SelectTest;

TEST_F(SQLSelectSyntaxTest, EachMalformedClauseRaisesItsCodeAndPosition) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  } cases[] = {
      {"SELECT", 30164, "Field list expected, but '' found at line 1, column 7"},
      {"SELECT FROM t", 30164, "Field list expected, but 'FROM' found at line 1, column 8"},
      {"SELECT a,\n FROM t", 30163, "Field name expected, but 'FROM' found at line 2, column 2"},
      {"SELECT a, * FROM t", 30160, "Expression expected, but '*' found at line 1, column 11"},
      {"SELECT TOP x a FROM t", 30158, "Integer expected, but 'x' found at line 1, column 12"},
      {"SELECT TOP 1, x a FROM t", 30159, "Integer expected, but 'x' found at line 1, column 15"},
      {"SELECT a AS , FROM t", 30162,
       "Field pseudonym expected, but ',' found at line 1, column 13"},
      {"SELECT a INTO , FROM t", 30165, "Table name expected, but ',' found at line 1, column 15"},
      {"SELECT a INTO f., FROM t", 30166,
       "Table name expected, but ',' found at line 1, column 17"},
      {"SELECT a b", 30184, "Token 'FROM' expected, but '' found at line 1, column 11"},
      {"SELECT a FROM", 30180, "Table name expected, but '' found at line 1, column 14"},
      {"SELECT a FROM t,", 30182, "Table name expected, but '' found at line 1, column 17"},
      {"SELECT a FROM (,)", 30179, "Field name expected, but ',' found at line 1, column 16"},
      {"SELECT a FROM t LEFT u", 30175,
       "Token 'JOIN' expected, but 'u' found at line 1, column 22"},
      {"SELECT a FROM t CROSS u", 30175,
       "Token 'JOIN' expected, but 'u' found at line 1, column 23"},
      {"SELECT a FROM t JOIN ,", 30176, "Table name expected, but ',' found at line 1, column 22"},
      {"SELECT a FROM t JOIN u USING a", 30167,
       "Token '(' expected, but 'a' found at line 1, column 30"},
      {"SELECT a FROM t GROUP a", 30185, "Token 'BY' expected, but 'a' found at line 1, column 23"},
      {"SELECT a FROM t GROUP BY a+1", 10409,
       "Field name expected, but expression 'a...' found at line 1, column 26"},
      {"SELECT a FROM t GROUP BY 1", 10409,
       "Field name expected, but expression '1...' found at line 1, column 26"},
      {"SELECT a FROM t GROUP BY a, 1", 10410, "Unexpected token '1' found at line 1, column 29"},
      {"SELECT a FROM t ORDER a", 30188, "Token 'BY' expected, but 'a' found at line 1, column 23"},
      {"SELECT a FROM t ORDER BY", 30191,
       "Sort specification expected, but '' found at line 1, column 25"},
      {"SELECT a FROM t ORDER BY a,", 30190,
       "Sort specification expected, but '' found at line 1, column 28"},
      {"SELECT a FROM t ORDER BY +", 30187,
       "Field name expected, but '+' found at line 1, column 26"},
      {"UPDATE t SET a = 1", 30194,
       "Token 'SELECT' expected, but 'UPDATE' found at line 1, column 1"},
      {"SELECT a FROM t UNION CORRESPONDING BY a", 30193,
       "Token '(' expected, but 'a' found at line 1, column 40"},
      {"SELECT a INTO x FROM t UNION SELECT a FROM t", 20272,
       "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... "
       "union select ...) instead"},
      {"SELECT a FROM t UNION SELECT a INTO x FROM t", 20272,
       "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... "
       "union select ...) instead"},
  };
  for (const Case& c : cases) {
    try {
      Prepare(c.sql);
      ADD_FAILURE() << c.sql << " was read";
    } catch (const Exception& e) {
      // Different clauses fail with different codes even for the same message. Both "Table name
      // expected" and "Token 'JOIN' expected" appear under several codes.
      EXPECT_EQ(e.NativeError(), c.code) << c.sql;
      EXPECT_EQ(e.Text(), c.message) << c.sql;
    }
  }
}

// Each statement is read by SQLUnion straight from a lexer. It must use up the whole first command
// and leave no token, or the test reports the token it stopped on.
TEST_F(SQLSelectSyntaxTest, WellFormedStatementsAreReadToTheirEnd) {
  const char* cases[] = {
      "SELECT * FROM t",
      "SELECT ALL a, b AS x, c y, [d e] FROM t",
      "SELECT DISTINCT TOP 5, 2 t.*, a + 1 AS n FROM t AS u WHERE a > 1 GROUP BY a, t.b "
      "HAVING COUNT(*) > 1 ORDER BY 1 DESC, t.b ASC",
      "SELECT a INTO MEMORY IMMEDIATE x FROM t",
      "SELECT a INTO 'other.vov'.x FROM t",
      "SELECT * FROM t CROSS JOIN u NATURAL LEFT OUTER JOIN v FULL JOIN w ON t.a = w.a "
      "RIGHT JOIN x USING (a, b) INNER JOIN y ON y.a = t.a",
      "SELECT * FROM (t JOIN u ON t.a = u.a) z, (SELECT a FROM v) AS s",
      "(SELECT a FROM t) UNION ALL CORRESPONDING BY (a) SELECT a FROM u MINUS SELECT a FROM v "
      "INTERSECT ALL SELECT a FROM w ORDER BY 1",
      "SELECT a FROM t WHERE a IN (SELECT b FROM u) AND EXISTS (SELECT * FROM v WHERE v.a = t.a)",
  };
  for (const char* sql : cases) {
    // The appended "; next" is a second command. A reader that ran past the semicolon, or stopped
    // before it, would not leave the lexer at None.
    const std::string text = std::string(sql) + "; next";
    Lexer lexer(text, nullptr, false);
    // Moves the lexer onto the first command, which ends at the semicolon.
    lexer.GetNextCommand();
    try {
      SQLUnion statement(lexer, Environment());
      EXPECT_EQ(lexer.Peek().token_type, TokenType::None) << sql << " stopped at "
                                                          << lexer.Peek().text;
    } catch (const Exception& e) {
      ADD_FAILURE() << sql << ": " << e.Text();
    }
  }
}

}  // namespace
}  // namespace vov::testing
