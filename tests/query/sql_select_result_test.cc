// What SELECT answers on small tables with NULLs, duplicates and an empty table: projection and
// naming, WHERE, every join, grouping with HAVING, DISTINCT, TOP, ORDER BY, set operations and
// subqueries of every kind.

#include <gtest/gtest.h>

#include "db/platform/exception.h"
#include "tests/query/support/select_fixture.h"

namespace vov::testing {
namespace {

using Rows = std::vector<std::string>;

// Builds three tables afresh for every test. T has a NULL NAME at ID 4 and a NULL GRP at ID 5; U
// has ID 3 twice, an unmatched 6 and a NULL ID; E is empty. Every query therefore meets NULLs,
// duplicates and emptiness.
class SQLSelectResultTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    // Columns are given as a name and a type letter, and the text NULL in a row becomes a NULL
    // value, as the IS NULL cases show.
    MakeTable("T", {"ID:I", "NAME:S", "GRP:I"},
              {{"1", "a", "1"}, {"2", "b", "1"}, {"3", "c", "2"}, {"4", "NULL", "2"},
               {"5", "e", "NULL"}});
    MakeTable("U", {"ID:I", "V:S"},
              {{"1", "x"}, {"3", "y"}, {"3", "z"}, {"6", "w"}, {"NULL", "n"}});
    MakeTable("E", {"ID:I", "W:S"}, {});
  }

  // Each row is its column texts joined by "|", with a NULL shown as NULL.
  struct Case {
    const char* sql;
    Rows rows;  // sorted unless the statement orders them
    bool ordered = false;
  };
  // Rows compare as plain sorted text unless ordered is set, so "10" sorts before "8" and NULL
  // before lowercase letters. A raised Exception is reported with its statement, and the remaining
  // cases still run.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      try {
        EXPECT_EQ(c.ordered ? Run(c.sql).rows : Sorted(c.sql), c.rows) << c.sql;
      } catch (const Exception& e) {
        ADD_FAILURE() << c.sql << ": " << e.Text();
      }
    }
  }
};

// Only the header is compared. A repeated name gets _1, then _2, and a name an alias already took
// is skipped: after ID AS ID_1 the plain ID becomes ID_2.
TEST_F(SQLSelectResultTest, ColumnsAreNamedByAliasAndRepeatsGetANumber) {
  struct Case {
    const char* sql;
    Rows header;
  } cases[] = {
      {"SELECT * FROM T", {"ID", "NAME", "GRP"}},
      {"SELECT NAME, ID FROM T", {"NAME", "ID"}},
      {"SELECT ID AS K, NAME N FROM T", {"K", "N"}},
      {"SELECT ID, ID, ID FROM T", {"ID", "ID_1", "ID_2"}},
      {"SELECT ID AS ID_1, ID FROM T", {"ID_1", "ID_2"}},
      {"SELECT ID, ID_1, ID FROM (SELECT ID, ID AS ID_1 FROM T) S", {"ID", "ID_1", "ID_2"}},
      {"SELECT T.ID, U.ID FROM T JOIN U ON T.ID = U.ID", {"ID", "ID_1"}},
      {"SELECT * FROM T JOIN U ON T.ID = U.ID JOIN E ON E.ID = T.ID",
       {"ID", "NAME", "GRP", "ID_1", "V", "ID_12", "W"}},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Run(c.sql).header, c.header) << c.sql;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.Text();
    }
  }
}

// A comparison with NULL is unknown and drops the row, so NAME <> 'a' loses ID 4 and NOT (GRP = 1)
// loses ID 5. D > 6 keeps IDs 4 and 5, giving 8 and 10, sorted as text.
TEST_F(SQLSelectResultTest, WhereKeepsRowsWhoseConditionIsTrueNotUnknown) {
  Check({
      {"SELECT ID FROM T WHERE ID > 2", {"3", "4", "5"}},
      {"SELECT ID FROM T WHERE NAME <> 'a'", {"2", "3", "5"}},
      {"SELECT ID FROM T WHERE NAME = 'a' OR NAME IS NULL", {"1", "4"}},
      {"SELECT ID FROM T WHERE NOT (GRP = 1)", {"3", "4"}},
      {"SELECT ID FROM T WHERE GRP = 2 AND ID < 4", {"3"}},
      {"SELECT ID FROM E WHERE ID > 0", {}},
      // An alias of the select list stands for its expression.
      {"SELECT ID * 2 AS D FROM T WHERE D > 6", {"10", "8"}},
      // A column of the table wins over an alias of the same name.
      {"SELECT NAME AS ID FROM T WHERE ID = 1", {"a"}},
  });
}

// U's two rows with ID 3 each pair with T's 3, and U's NULL ID never matches. CROSS JOIN gives 5
// times 5 rows. In the self-join only IDs 1, 2 (GRP 1) and 3, 4 (GRP 2) pair up, since ID 5's NULL
// GRP matches nothing.
TEST_F(SQLSelectResultTest, JoinsPairRowsAndOuterJoinsKeepTheUnmatchedWithNulls) {
  Check({
      {"SELECT T.ID, V FROM T JOIN U ON T.ID = U.ID", {"1|x", "3|y", "3|z"}},
      {"SELECT T.ID, V FROM T INNER JOIN U ON U.ID = T.ID AND V <> 'z'", {"1|x", "3|y"}},
      {"SELECT T.ID, V FROM T, U WHERE T.ID = U.ID", {"1|x", "3|y", "3|z"}},
      {"SELECT V FROM T JOIN U USING (ID)", {"x", "y", "z"}},
      {"SELECT V FROM T NATURAL JOIN U", {"x", "y", "z"}},
      {"SELECT T.ID, V FROM T LEFT JOIN U ON T.ID = U.ID",
       {"1|x", "2|NULL", "3|y", "3|z", "4|NULL", "5|NULL"}},
      {"SELECT T.ID, V FROM T RIGHT OUTER JOIN U ON T.ID = U.ID",
       {"1|x", "3|y", "3|z", "NULL|n", "NULL|w"}},
      {"SELECT T.ID, V FROM T FULL JOIN U ON T.ID = U.ID",
       {"1|x", "2|NULL", "3|y", "3|z", "4|NULL", "5|NULL", "NULL|n", "NULL|w"}},
      // The ON condition of an outer join decides matching, not which rows stay.
      {"SELECT T.ID, V FROM T LEFT JOIN U ON T.ID = U.ID AND V = 'z'",
       {"1|NULL", "2|NULL", "3|z", "4|NULL", "5|NULL"}},
      {"SELECT T.ID, V FROM T LEFT JOIN U ON T.ID = U.ID WHERE V IS NULL",
       {"2|NULL", "4|NULL", "5|NULL"}},
      {"SELECT COUNT(*) FROM T CROSS JOIN U", {"25"}},
      {"SELECT T.ID FROM T CROSS JOIN E", {}},
      {"SELECT T.ID, W FROM T LEFT JOIN E ON T.ID = E.ID",
       {"1|NULL", "2|NULL", "3|NULL", "4|NULL", "5|NULL"}},
      {"SELECT E.ID FROM E JOIN T ON T.ID = E.ID", {}},
      {"SELECT A.ID, B.ID FROM T A JOIN T B ON A.GRP = B.GRP WHERE A.ID < B.ID",
       {"1|2", "3|4"}},
  });
}

// The NULL GRP of ID 5 forms a group of its own. Group 1 sums 1 + 2 = 3 and group 2 sums 3 + 4 =
// 7, where COUNT(NAME) skips the NULL name. Aggregates over empty E still give one row, but
// grouping E gives none.
TEST_F(SQLSelectResultTest, GroupingAggregatesEachGroupAndHavingFiltersGroups) {
  Check({
      {"SELECT GRP, COUNT(*), SUM(ID) FROM T GROUP BY GRP", {"1|2|3", "2|2|7", "NULL|1|5"}},
      {"SELECT GRP, COUNT(NAME) FROM T GROUP BY GRP", {"1|2", "2|1", "NULL|1"}},
      {"SELECT GRP, MIN(NAME), MAX(ID) FROM T GROUP BY GRP HAVING COUNT(*) > 1",
       {"1|a|2", "2|c|4"}},
      {"SELECT GRP, COUNT(*) AS C FROM T GROUP BY GRP HAVING C = 1", {"NULL|1"}},
      {"SELECT COUNT(*), MAX(ID) FROM T", {"5|5"}},
      {"SELECT COUNT(*), MAX(ID) FROM E", {"0|NULL"}},
      {"SELECT W FROM E GROUP BY W", {}},
      // HAVING without GROUP BY: the whole input is one group.
      {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 3", {"5"}},
      {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 10", {}},
      {"SELECT V, COUNT(*) FROM T JOIN U ON T.ID = U.ID GROUP BY V", {"x|1", "y|1", "z|1"}},
      {"SELECT T.ID, COUNT(*) FROM T JOIN U ON T.ID = U.ID GROUP BY T.ID", {"1|1", "3|2"}},
  });
}

// A NULL orders lowest: first when sorting ascending by NAME, last under GRP DESC. DISTINCT keeps
// a single NULL.
TEST_F(SQLSelectResultTest, DistinctTopAndOrderBy) {
  Check({
      {"SELECT DISTINCT GRP FROM T", {"1", "2", "NULL"}},
      {"SELECT DISTINCT U.ID FROM U", {"1", "3", "6", "NULL"}},
      {"SELECT ID FROM T ORDER BY ID DESC", {"5", "4", "3", "2", "1"}, true},
      {"SELECT ID, NAME FROM T ORDER BY 2, 1", {"4|NULL", "1|a", "2|b", "3|c", "5|e"}, true},
      {"SELECT NAME FROM T ORDER BY ID DESC", {"e", "NULL", "c", "b", "a"}, true},
      {"SELECT ID AS K FROM T ORDER BY K DESC", {"5", "4", "3", "2", "1"}, true},
      {"SELECT GRP, ID FROM T ORDER BY GRP DESC, ID",
       {"2|3", "2|4", "1|1", "1|2", "NULL|5"}, true},
      {"SELECT TOP 2 ID FROM T ORDER BY ID DESC", {"5", "4"}, true},
      {"SELECT TOP 2, 3 ID FROM T ORDER BY ID", {"3", "4"}, true},
      {"SELECT TOP 0 ID FROM T", {}},
      {"SELECT TOP 10 ID FROM E", {}},
  });
}

// ORDER BY numbers must lie between 1 and the number of select columns, here 2. An unknown column
// is named only in ORDER BY; elsewhere the error names the clause it sits in.
TEST_F(SQLSelectResultTest, ConditionsAndOrdersOnColumnsThatAreNotThereAreRefused) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  } cases[] = {
      {"SELECT ID, NAME FROM T ORDER BY 0", 20243, "Invalid field number in ORDER BY clause: 0"},
      {"SELECT ID, NAME FROM T ORDER BY 3", 20243, "Invalid field number in ORDER BY clause: 3"},
      {"SELECT ID FROM T ORDER BY NOPE", 30195, "Column 'NOPE' from ORDER BY clause not found"},
      {"SELECT ID FROM T WHERE NOPE = 1", 30144, "Search condition is not applicable"},
      {"SELECT ID FROM T WHERE ID IN (SELECT ID FROM U WHERE NOPE = 1)", 30144,
       "Search condition is not applicable"},
      {"SELECT GRP FROM T GROUP BY GRP HAVING NOPE > 1", 20244,
       "'Having' condition is not applicable"},
      {"SELECT T.ID FROM T JOIN U ON T.ID = U.ID AND NOPE = 1", 20270,
       "ON condition for JOIN is not applicable"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf(c.sql), std::make_pair(c.code, std::string(c.message))) << c.sql;
}

TEST_F(SQLSelectResultTest, SetOperationsWithAndWithoutAllAndByName) {
  // UNION ALL keeps all 5 + 5 rows. EXCEPT ALL removes one copy per match: U's 1, 3, 3, 6, NULL
  // less T's single 1 and 3 leaves 3, 6, NULL. In the last case the WHERE filters only U, down to
  // 6, while the ORDER BY sorts the whole union.
  Check({
      {"SELECT ID FROM T UNION SELECT ID FROM U", {"1", "2", "3", "4", "5", "6", "NULL"}},
      {"SELECT ID FROM T UNION ALL SELECT ID FROM U",
       {"1", "1", "2", "3", "3", "3", "4", "5", "6", "NULL"}},
      {"SELECT ID FROM T EXCEPT SELECT ID FROM U", {"2", "4", "5"}},
      {"SELECT ID FROM T MINUS SELECT ID FROM U", {"2", "4", "5"}},
      {"SELECT ID FROM U INTERSECT SELECT ID FROM T", {"1", "3"}},
      {"SELECT ID FROM U EXCEPT ALL SELECT ID FROM T", {"3", "6", "NULL"}},
      {"SELECT ID FROM T EXCEPT SELECT ID FROM E", {"1", "2", "3", "4", "5"}},
      {"SELECT ID FROM T INTERSECT SELECT ID FROM E", {}},
      // INTERSECT binds tighter than UNION.
      {"SELECT ID FROM E UNION SELECT ID FROM T INTERSECT SELECT ID FROM U", {"1", "3"}},
      {"(SELECT ID FROM E UNION SELECT ID FROM T) EXCEPT SELECT ID FROM U", {"2", "4", "5"}},
      {"SELECT ID, NAME FROM T UNION CORRESPONDING SELECT V, ID FROM U",
       {"1", "2", "3", "4", "5", "6", "NULL"}},
      {"SELECT ID, GRP FROM T UNION CORRESPONDING BY (ID) SELECT ID, V FROM U",
       {"1", "2", "3", "4", "5", "6", "NULL"}},
      // The last SELECT's ORDER BY orders the whole.
      {"SELECT ID FROM T UNION SELECT ID FROM U WHERE ID > 3 ORDER BY ID DESC",
       {"6", "5", "4", "3", "2", "1"}, true},
  });
}

// Scalar subqueries and ANY ignore U's NULL ID: MIN gives 1, and > ANY over 1, 3, 6 keeps 2 to 5.
// NOT IN excludes the NULL here, since the row-value test shows that a NULL in the list leaves no
// row. In the GRP case IDs 1 and 3 share GRP with the next ID. ID 5 has no next row, so its
// subquery is empty and nothing matches.
TEST_F(SQLSelectResultTest, SubqueriesOfEveryKind) {
  Check({
      {"SELECT ID FROM T WHERE ID = (SELECT MIN(ID) FROM U)", {"1"}},
      {"SELECT ID, (SELECT MAX(ID) FROM U) FROM T WHERE ID < 3", {"1|6", "2|6"}},
      {"SELECT ID, (SELECT COUNT(*) FROM U WHERE U.ID = T.ID) FROM T",
       {"1|1", "2|0", "3|2", "4|0", "5|0"}},
      {"SELECT ID FROM T WHERE ID IN (SELECT ID FROM U)", {"1", "3"}},
      {"SELECT ID FROM T WHERE ID NOT IN (SELECT ID FROM U WHERE ID IS NOT NULL)",
       {"2", "4", "5"}},
      {"SELECT ID FROM T WHERE ID IN (SELECT ID FROM E)", {}},
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.ID = T.ID)", {"1", "3"}},
      {"SELECT ID FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE U.ID = T.ID)",
       {"2", "4", "5"}},
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM E)", {}},
      {"SELECT ID FROM T WHERE ID >= ALL (SELECT ID FROM T)", {"5"}},
      {"SELECT ID FROM T WHERE ID > ANY (SELECT ID FROM U WHERE ID IS NOT NULL)",
       {"2", "3", "4", "5"}},
      {"SELECT ID FROM T WHERE ID = SOME (SELECT ID FROM U WHERE V > 'x')", {"3"}},
      {"SELECT ID FROM T WHERE GRP = (SELECT GRP FROM T AS I WHERE I.ID = T.ID + 1)",
       {"1", "3"}},
      {"SELECT S.N FROM (SELECT NAME AS N, ID FROM T WHERE ID < 3) S ORDER BY N", {"a", "b"},
       true},
      {"SELECT COUNT(*) FROM (SELECT ID FROM T UNION SELECT ID FROM U) AS A", {"7"}},
      {"SELECT X.ID, V FROM (SELECT ID FROM T WHERE GRP = 2) X JOIN U ON X.ID = U.ID",
       {"3|y", "3|z"}},
  });
}


// A row of values against a subquery's row or rows; SQLite gives the same rows for these.
TEST_F(SQLSelectResultTest, RowsOfValuesAgainstSubqueries) {
  // Row values compare column by column: (GRP, ID) < (2, 4) holds for (1, 1), (1, 2) and (2, 3),
  // while ID 5's NULL GRP is unknown. Without the filter, the NOT IN meets (NULL, 1), which leaves
  // every row unknown. (ID, GRP) <> (1, 1) keeps ID 5 because its ID already differs.
  Check({
      {"SELECT ID FROM T WHERE (ID, NAME) IN (SELECT ID, V FROM U)", {}},
      {"SELECT ID FROM T WHERE (ID, GRP) IN (SELECT ID, ID FROM U)", {"1"}},
      {"SELECT ID FROM T WHERE (GRP, ID) IN (SELECT 1, ID FROM U)", {"1"}},
      {"SELECT ID FROM T WHERE (ID, ID + 1) IN (SELECT ID, ID + 1 FROM U)", {"1", "3"}},
      {"SELECT ID FROM T WHERE (ID, 1) NOT IN (SELECT ID, 1 FROM U WHERE ID IS NOT NULL)",
       {"2", "4", "5"}},
      {"SELECT ID FROM T WHERE (ID, 1) NOT IN (SELECT ID, 1 FROM U)", {}},
      {"SELECT ID FROM T WHERE (ID, 'y') IN (SELECT ID, V FROM U)", {"3"}},
      {"SELECT ID FROM T WHERE (ID, NAME) IN (SELECT ID, NAME FROM T WHERE GRP = 2)", {"3"}},
      {"SELECT ID FROM T WHERE (ID, GRP) = (SELECT MIN(ID), 1 FROM U)", {"1"}},
      {"SELECT ID FROM T WHERE (ID, GRP) <> (SELECT MIN(ID), 1 FROM U)", {"2", "3", "4", "5"}},
      {"SELECT ID FROM T WHERE (GRP, ID) < (SELECT 2, 4 FROM U WHERE ID = 1)",
       {"1", "2", "3"}},
      {"SELECT ID FROM T WHERE (GRP, ID) >= (SELECT 2, 4 FROM U WHERE ID = 1)", {"4"}},
      {"SELECT ID FROM T WHERE (ID, GRP) = (SELECT ID, 1 FROM E)", {}},
      {"SELECT ID FROM T WHERE (ID, GRP) IN (SELECT ID, 2 FROM U WHERE U.ID = T.ID)", {"3"}},
      {"SELECT ID FROM T WHERE (ID, GRP) = (SELECT MAX(ID), 2 FROM U WHERE U.ID <= T.ID)",
       {"3"}},
  });
}

// Comparing with = against several rows gives 20247, and a single-value comparison against two
// columns gives 20246. Row values of different lengths give 10338 with both lengths. A row value
// with IN needs a subquery, so a plain list fails to parse at column 38.
TEST_F(SQLSelectResultTest, SubqueriesOfTheWrongShapeAreRefused) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  } cases[] = {
      {"SELECT ID FROM T WHERE ID = (SELECT ID FROM U)", 20247, "Subquery must have only one row"},
      {"SELECT (SELECT ID FROM U) FROM T", 20247, "Subquery must have only one row"},
      {"SELECT ID FROM T WHERE ID = (SELECT ID, V FROM U)", 20246,
       "Subquery must have only one result field, but subquery's FieldCount=2"},
      {"SELECT ID FROM T WHERE ID IN (SELECT ID, V FROM U)", 20246,
       "Subquery must have only one result field, but subquery's FieldCount=2"},
      {"SELECT ID FROM T WHERE (ID, GRP) = (SELECT ID, 1 FROM U)", 20247,
       "Subquery must have only one row"},
      {"SELECT ID FROM T WHERE (ID, GRP) = (SELECT ID FROM U WHERE ID = 1)", 10338,
       "Error - different list lengths. L1 = 2, L2 = 1"},
      {"SELECT ID FROM T WHERE (ID, GRP) IN (SELECT ID, V, ID FROM U)", 10338,
       "Error - different list lengths. L1 = 2, L2 = 3"},
      {"SELECT ID FROM T WHERE (ID, GRP) IN (1, 2)", 30067,
       "Token '(' expected, but '1' found at line 1, column 38"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.sql), std::make_pair(c.code, std::string(c.message))) << c.sql;
  }
}


// A record holds only a reference to its BLOB: what reaches a result, a condition or a function
// is the content, also through a sorted or combined result table.
TEST_F(SQLSelectResultTest, BlobAndMemoContentReachesResultsAndExpressions) {
  // B is a BLOB column and M a memo column, both filled from the given texts. SUBSTRING(M FROM 6)
  // of memo one starts at the sixth character, the o after the space, giving one.
  MakeTable("BL", {"ID:I", "B:B", "M:M"},
            {{"1", "bytes1", "memo one"}, {"2", "NULL", "NULL"}, {"3", "bytes3", "memo three"}});
  Check({
      {"SELECT ID, B, M FROM BL", {"1|bytes1|memo one", "2|NULL|NULL", "3|bytes3|memo three"}},
      {"SELECT B, M FROM BL ORDER BY ID DESC",
       {"bytes3|memo three", "NULL|NULL", "bytes1|memo one"}, true},
      {"SELECT B FROM BL UNION ALL SELECT B FROM BL WHERE ID = 1",
       {"NULL", "bytes1", "bytes1", "bytes3"}},
      {"SELECT S.M FROM (SELECT ID, M FROM BL WHERE ID < 3) S", {"NULL", "memo one"}},
      {"SELECT ID, M FROM BL WHERE M = 'memo one'", {"1|memo one"}},
      {"SELECT ID FROM BL WHERE M LIKE 'memo t%'", {"3"}},
      {"SELECT ID FROM BL WHERE M IS NULL", {"2"}},
      {"SELECT UPPER(M) FROM BL", {"MEMO ONE", "MEMO THREE", "NULL"}},
      {"SELECT M || '!' FROM BL", {"!", "memo one!", "memo three!"}},
      {"SELECT SUBSTRING(M FROM 6) FROM BL", {"NULL", "one", "three"}},
      {"SELECT LENGTH(M) FROM BL", {"0", "10", "8"}},
  });
  // A live result filters the base table itself; the projection hides M, the filter reads it.
  EXPECT_EQ(Run("SELECT ID FROM BL WHERE M LIKE 'memo%'", true).rows, (Rows{"1", "3"}));
  // Passing true asks for a live result, which reads BL itself.
  EXPECT_EQ(Run("SELECT ID, B FROM BL WHERE M = 'memo three'", true).rows, (Rows{"3|bytes3"}));
}


// A NULL is an integer constant; a CASE or COALESCE of nothing but NULLs is one too, so the
// column still has a type its result table can hold.
TEST_F(SQLSelectResultTest, ColumnsOfNothingButNullsStillHaveAType) {
  // Every value here is NULL, yet each column must still get a type in the result table. The ORDER
  // BY X, ID case sorts on that NULL column before ID.
  Check({
      {"SELECT NULL FROM T WHERE ID < 3", {"NULL", "NULL"}},
      {"SELECT ID, NULL AS X FROM T WHERE ID < 3 ORDER BY X, ID", {"1|NULL", "2|NULL"}, true},
      {"SELECT CASE WHEN ID > 1 THEN NULL ELSE NULL END FROM T WHERE ID < 3", {"NULL", "NULL"}},
      {"SELECT CASE ID WHEN 1 THEN NULL END FROM T WHERE ID < 3", {"NULL", "NULL"}},
      {"SELECT COALESCE(NULL, NULL) FROM T WHERE ID < 3", {"NULL", "NULL"}},
      {"SELECT CASE WHEN ID > 1 THEN NULL ELSE 'x' END FROM T WHERE ID < 3", {"NULL", "x"}},
      {"SELECT DISTINCT COALESCE(NULL, NULL) FROM T", {"NULL"}},
  });
}

}  // namespace
}  // namespace vov::testing
