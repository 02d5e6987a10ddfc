/*
 * Tests INSERT through the DmlTest fixture, on disk and in-memory tables. The cases cover parse
 * errors with their codes and positions, how values map to listed or positional columns, type
 * conversion and truncation, and failures that leave no rows. They also check rollback inside a
 * transaction, parameters, and INSERT ... SELECT, including its column-count check and a copy into
 * a memory table. Row lines are the values joined by '|', with NULL for a null value.
 */
#include "db/query/sql_insert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/components/table.h"
#include "db/platform/exception.h"
#include "db/sql/sql_params.h"
#include "tests/query/support/dml_fixture.h"

namespace vov::testing {
namespace {

using Lines = std::vector<std::string>;

class SQLInsertTest : public DmlTest {};

// The count check reports where the failing row's '(' starts: in '... values (1, 2), (3)' the
// second row begins at column 37. In the last case x is an alias, so y is the token that should
// not be there.
TEST_F(SQLInsertTest, SyntaxErrorsNameTheirCodeAndPlace) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  } cases[] = {
      {"insert", 30203, "Unexpected end of SQL command found at line 1, column 7"},
      {"insert t", 30206, "Token 'INTO' expected, but 't' found at line 1, column 8"},
      {"insert into", 30213, "Unexpected end of SQL command found at line 1, column 12"},
      {"insert into ,", 30207, "Table name expected, but ',' found at line 1, column 13"},
      {"insert into f.,", 30208, "Table name expected, but ',' found at line 1, column 15"},
      {"insert into t (1) values (1)", 2156,
       "Field name expected, but '1' found at line 1, column 16"},
      {"insert into t (a b) values (1)", 30212,
       "')' or ',' symbol expected, but 'b' found at line 1, column 18"},
      {"insert into t (a, , b) values (1)", 2156,
       "Field name expected, but ',' found at line 1, column 19"},
      {"insert into t values", 30213, "Unexpected end of SQL command found at line 1, column 21"},
      {"insert into t values 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {"insert into t values (1 2)", 30212,
       "')' or ',' symbol expected, but '2' found at line 1, column 25"},
      {"insert into t values (1, )", 30357, "Error parsing parameter ')' at line 1, column 26"},
      {"insert into t values (1) (2)", 30212,
       "')' or ',' symbol expected, but '(' found at line 1, column 26"},
      {"insert into t (a, b) values (1)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at "
       "line 1, column 29"},
      {"insert into t (a, b) values (1, 2), (3)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at "
       "line 1, column 37"},
      {"insert into t (select * from u where a = 1 x)", 20256,
       "Missing symbol ')' at line 1, column 44"},
      {"insert into t select * from u x y", 20260,
       "End of SQL command expected, but 'y' found at line 1, column 33"},
  };
  for (const Case& c : cases) ExpectParseError(c.sql, c.code, c.message);
}

// Brackets and backticks quote column names, and a short value list fills the columns in order,
// leaving the rest null. A string longer than s keeps its first ten characters. ' 12 ' is stored
// as 12, 2.0 as 2, and 3 as '3'.
TEST_F(SQLInsertTest, ValuesGoToTheListedColumnsOrInOrder) {
  struct Case {
    const char* sql;
    int32_t affected;
    Lines rows;
  } cases[] = {
      {"insert into t values (1, 2, 'x')", 1, {"1|2|x"}},
      {"insert into t (s, a) values ('x', 1), ('y', 2)", 2, {"1|NULL|x", "2|NULL|y"}},
      {"insert into t ([b], `a`) values (1 + 1, null)", 1, {"NULL|2|NULL"}},
      {"insert into t values (7)", 1, {"7|NULL|NULL"}},
      {"insert into t values (1, 2, 'abcdefghijklm')", 1, {"1|2|abcdefghij"}},
      {"insert into t values (' 12 ', 2.0, 3)", 1, {"12|2|3"}},
  };
  for (bool in_memory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + (in_memory ? " (memory)" : ""));
      CreateT(in_memory);
      EXPECT_EQ(Run(c.sql, in_memory), c.affected);
      EXPECT_EQ(Rows("t", in_memory), c.rows);
      OpenTable("t", in_memory)->Close();
      Table drop;
      if (in_memory)
        drop.SetInMemory(true);
      else
        drop.SetDatabaseName(database->DatabaseName());
      drop.SetTableName("t");
      drop.DeleteTable();
    }
  }
}

TEST_F(SQLInsertTest, ValuesThatCannotBeStoredRaise) {
  struct Case {
    const char* sql;
  } cases[] = {
      {"insert into t values ('abc')"},          // no number
      {"insert into t (a, nincs) values (1, 2)"},  // no such column
      {"insert into t values (1, 2, 3, 4)"},     // more values than columns
      {"insert into t values (a)"},              // a value names no column
  };
  CreateT();
  for (const Case& c : cases) {
    // Every case must throw and leave t empty.
    EXPECT_THROW(Run(c.sql), std::exception) << c.sql;
    EXPECT_EQ(Rows("t"), Lines{}) << c.sql;
  }
}

// A statement's rows are stored all or none: the third row repeats id 1, so the rows 2 and 3
// before it are taken back as well.
TEST_F(SQLInsertTest, AFailingRowTakesTheWholeStatementBack) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "memory" : "disk");
    CreateLista(in_memory);
    Run("insert into lista values (1, 'a', 'I')", in_memory);
    struct Case {
      const char* sql;
    } cases[] = {
        {"insert into lista values (2, 'b', 'I'), (3, 'c', 'I'), (1, 'd', 'I')"},  // unique
        {"insert into lista values (2, 'b', 'I'), (3, 'c', 'I'), (null, 'd', 'I')"},  // required
        {"insert into lista (nev) values ('b')"},
    };
    for (const Case& c : cases) {
      EXPECT_THROW(Run(c.sql, in_memory), std::exception) << c.sql;
      EXPECT_EQ(Rows("lista", in_memory), Lines{"1|a|I"}) << c.sql;
    }
    // The statement after a failed one starts clean.
    EXPECT_EQ(Run("insert into lista values (2, 'b', 'I')", in_memory), 1);
    EXPECT_EQ(Rows("lista", in_memory), (Lines{"1|a|I", "2|b|I"}));
  }
}

TEST_F(SQLInsertTest, InsideATransactionRowsStayUntilRollback) {
  CreateLista();
  database->StartTransaction();
  EXPECT_EQ(Run("insert into lista values (1, 'a', 'I'), (2, 'b', 'I')"), 2);
  EXPECT_EQ(Rows("lista").size(), 2u);
  database->Rollback();
  EXPECT_EQ(Rows("lista"), Lines{});
  database->StartTransaction();
  Run("insert into lista values (1, 'a', 'I')");
  database->Commit(true);
  EXPECT_EQ(Rows("lista"), Lines{"1|a|I"});
}

// :none has a name but no value, so s stores NULL, and ':a + 1' computes 5.
TEST_F(SQLInsertTest, ParametersGiveValuesAndAnUnsetOneStoresNull) {
  CreateT();
  SQLParams params;
  SQLParam* a = params.AddCreated();
  a->SetName("a");
  a->SetAsInteger(4);
  SQLParam* none = params.AddCreated();
  none->SetName("none");
  EXPECT_EQ(Run("insert into t (a, s) values (:a, 'p')", false, &params), 1);
  EXPECT_EQ(Run("insert into t (a, s) values (:a + 1, :none)", false, &params), 1);
  EXPECT_EQ(Rows("t"), (Lines{"4|NULL|p", "5|NULL|NULL"}));
}

// Columns are matched by position: (b, a, s) receives u's a, b and s in that order. Copying u into
// itself adds only the two rows that were there before, so u ends with four. In the group case
// only s = 'y' passes the HAVING, so count 1 goes into a.
TEST_F(SQLInsertTest, SelectedRowsGoToTheListedColumnsInOrder) {
  struct Case {
    const char* sql;
    int32_t affected;
    Lines rows;
  } cases[] = {
      {"insert into t select * from u", 2, {"1|10|x", "2|20|y"}},
      {"insert into t (select * from u where a > 1)", 1, {"2|20|y"}},
      {"insert into t (b, a, s) select * from u", 2, {"10|1|x", "20|2|y"}},
      {"insert into t select * from u where a > 5", 0, {}},
      {"insert into u select * from u", 2, {}},
      // Anything a SELECT may say: computed columns, a listed subset, an order.
      {"insert into t (a, b, s) select a + 100, b * 2, s || s from u order by a desc", 2,
       {"102|40|yy", "101|20|xx"}},
      {"insert into t (s, a) select s, count(*) from u group by s having s > 'x'", 1,
       {"1|NULL|y"}},
      {"insert into t select * from u where b = (select max(b) from u)", 1, {"2|20|y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    CreateT(false, "t");
    CreateT(false, "u");
    Run("insert into u values (1, 10, 'x'), (2, 20, 'y')");
    EXPECT_EQ(Run(c.sql), c.affected);
    // The case that copies into u checks u instead of t.
    if (std::string(c.sql).find("into u") == std::string::npos) {
      EXPECT_EQ(Rows("t"), c.rows);
    } else {
      EXPECT_EQ(Rows("u"), (Lines{"1|10|x", "2|20|y", "1|10|x", "2|20|y"}));
    }
    for (const char* name : {"t", "u"}) {
      Table drop;
      drop.SetDatabaseName(database->DatabaseName());
      drop.SetTableName(name);
      drop.DeleteTable();
    }
  }
}

TEST_F(SQLInsertTest, SelectWithAColumnListOfAnotherCountRaises) {
  CreateT(false, "t");
  CreateT(false, "u");
  Run("insert into u values (1, 10, 'x')");
  try {
    Run("insert into t (a, b) select * from u");
    ADD_FAILURE() << "inserted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), 20259);
    // '2 <> 3' is two listed names against three selected columns, and column 22 is where select
    // starts.
    EXPECT_EQ(e.Text(),
              "Number of field names does not equal the number of field values: 2 <> 3. Found "
              "at line 1, column 22");
  }
  EXPECT_EQ(Rows("t"), Lines{});
}

TEST_F(SQLInsertTest, SelectIntoAMemoryTableAndAFailingCopyLeavesNothing) {
  CreateT(false, "u");
  CreateLista(true);
  Run("insert into u values (1, 10, 'x'), (2, 20, 'y'), (1, 30, 'z')");
  // The memory prefix sends the rows to the in-memory lista. b < 30 chooses the rows with ids 1
  // and 2, even though u itself holds id 1 twice.
  EXPECT_EQ(Run("insert into memory lista select * from u where b < 30"), 2);
  EXPECT_EQ(Rows("lista", true), (Lines{"1|10|x", "2|20|y"}));
  // Both rows that b > 10 chooses carry ids already in lista, so the copy fails and lista is left
  // as it was.
  EXPECT_THROW(Run("insert into memory lista select * from u where b > 10"), std::exception);
  EXPECT_EQ(Rows("lista", true), (Lines{"1|10|x", "2|20|y"}));
}

}  // namespace
}  // namespace vov::testing
