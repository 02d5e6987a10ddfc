/*
 * Checks UPDATE statements run through DmlTest, which makes each statement from its text and
 * returns the number of rows it affected. Parse errors are compared by native code and message.
 * Executed cases are compared by the affected count and by the table read back as "|"-joined rows
 * in stored order. The cases cover WHERE filtering, values computed from the old row, row-valued
 * subquery assignments, conditions on a uniquely indexed column, parameters, undo of a statement
 * that raises part way, and transactions.
 */
#include "db/query/sql_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/components/table.h"
#include "db/platform/exception.h"
#include "db/query/sql_update_support.h"
#include "db/sql/sql_params.h"
#include "tests/query/support/dml_fixture.h"

namespace vov::testing {
namespace {

using Lines = std::vector<std::string>;

class SQLUpdateTest : public DmlTest {};

TEST_F(SQLUpdateTest, SyntaxErrorsNameTheirCodeAndPlace) {
  // A null message accepts any text for that code. Columns are 1-based: in "update ," the comma is
  // the eighth character, so it is at column 8. An early end is placed one past the last
  // character, which is column 7 for "update". In "update t a b" the a is read as the table's
  // alias, as x is in "update t x set", so SET is expected at b.
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  } cases[] = {
      {"update", 30223, "Unexpected end of SQL command found at line 1, column 7"},
      {"update ,", 30217, "Table name expected, but ',' found at line 1, column 8"},
      {"update t", 30223, "Unexpected end of SQL command found at line 1, column 9"},
      {"update t a b", 30220, "Token 'SET' expected, but 'b' found at line 1, column 12"},
      {"update t set", 30223, "Unexpected end of SQL command found at line 1, column 13"},
      {"update t set a", 30223, "Unexpected end of SQL command found at line 1, column 15"},
      {"update t set a 1", 30221, "Token '=' expected, but '1' found at line 1, column 16"},
      {"update t set a = 1 b = 2", 30222,
       "Token ',' expected, but 'b' found at line 1, column 20"},
      {"update t set (a, b c) = (select * from t)", 30494,
       "Token ')' expected, but 'c' found at line 1, column 20"},
      {"update t set (a) 1", 30495, "Token '=' expected, but '1' found at line 1, column 18"},
      {"update t set (a) = (select * from t where a = 1 x)", 30494,
       "Token ')' expected, but 'x' found at line 1, column 49"},
      {"update t set (a) = select", 30495,
       "Token '(' expected, but 'select' found at line 1, column 20"},
      {"update t set a = 1 where", 30118, nullptr},
      {"update t set a = 1 where a = 1 b", 20260,
       "End of SQL command expected, but 'b' found at line 1, column 32"},
  };
  // Table t is made once for all cases, because Parse only builds the statement and never runs it.
  CreateT();
  for (const Case& c : cases) ExpectParseError(c.sql, c.code, c.message);
}

TEST_F(SQLUpdateTest, ResetStatementSetsEveryRowAndCountsThem) {
  // The memory pass makes a second lista in the memory database, which TearDown drops through
  // memory_tables.
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "memory" : "disk");
    CreateLista(in_memory);
    // On an empty table the statement succeeds and counts 0 rows.
    EXPECT_EQ(Run("update lista set vege='N'", in_memory), 0);
    Run("insert into lista values (1, 'egy', 'I'), (2, 'ketto', NULL), (3, 'harom', 'N')",
        in_memory);
    // Every row counts, including the one whose vege was NULL and the one that already held 'N'.
    EXPECT_EQ(Run("update lista set vege='N'", in_memory), 3);
    EXPECT_EQ(Rows("lista", in_memory), (Lines{"1|egy|N", "2|ketto|N", "3|harom|N"}));
  }
}

TEST_F(SQLUpdateTest, WhereChoosesTheRowsAndValuesSeeTheOldRow) {
  // Every value is computed from the row as it was before the update: "a = b, b = a" turns (1, 10)
  // into (10, 1) and (8, NULL) into (NULL, 8). A row-valued SET pairs its targets with the
  // select's columns by position, so (s, a) takes src's name and k. When the select finds no row,
  // as for k = 3, both targets become NULL and all three rows still count.
  struct Case {
    const char* sql;
    int32_t affected;
    Lines after;
  } cases[] = {
      {"update t set a = a + 1 where a > 5", 2, {"1|10|x", "7|20|y", "9|NULL|NULL"}},
      {"update t set a = b, b = a", 3, {"10|1|x", "20|6|y", "NULL|8|NULL"}},
      {"update t x set s = 'z' where x.b is null", 1, {"1|10|x", "6|20|y", "8|NULL|z"}},
      {"update t set s = null, b = b * 2 where s = 'x'", 1, {"1|20|NULL", "6|20|y", "8|NULL|NULL"}},
      {"update t set b = 0 where a > 100", 0, {"1|10|x", "6|20|y", "8|NULL|NULL"}},
      {"update t set (s, a) = (select * from src where k = 2)", 3,
       {"2|10|two", "2|20|two", "2|NULL|two"}},
      {"update t set (s, a) = (select * from src where k = 3)", 3,
       {"NULL|10|NULL", "NULL|20|NULL", "NULL|NULL|NULL"}},
      {"update t set (s, a) = (select upper(name), k * 10 from src where k = 1)", 3,
       {"10|10|ONE", "10|20|ONE", "10|NULL|ONE"}},
      {"update t set b = (select max(k) from src) where a in (select k from src)", 1,
       {"1|2|x", "6|20|y", "8|NULL|NULL"}},
      {"update t set s = (select name from src where src.k = t.a) where a < 5", 1,
       {"1|10|one", "6|20|y", "8|NULL|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Both tables are dropped and rebuilt for each case, so every case starts from the same three
    // rows of t and two rows of src.
    for (const char* table : {"t", "src"}) {
      Table drop;
      drop.SetDatabaseName(database->DatabaseName());
      drop.SetTableName(table);
      if (drop.Exists()) drop.DeleteTable();
    }
    CreateT();
    {
      Table src;
      src.SetDatabaseName(database->DatabaseName());
      src.SetTableName("src");
      // This column order, name then k, is what "select *" pairs with (s, a).
      src.AdvancedFieldDefs().Add("name", AdvancedFieldType::String, 10);
      src.AdvancedFieldDefs().Add("k", AdvancedFieldType::Integer);
      src.CreateTable();
    }
    Run("insert into src values ('one', 1), ('two', 2)");
    Run("insert into t values (1, 10, 'x'), (6, 20, 'y'), (8, null, null)");
    EXPECT_EQ(Run(c.sql), c.affected);
    EXPECT_EQ(Rows("t"), c.after);
  }
}

TEST_F(SQLUpdateTest, ConditionsOnAnIndexedColumnChooseTheSameRows) {
  // ido holds 1 to 4, and only the fourth row has a null nev. A row whose key moves further along
  // the index is still updated once: "ido = ido + 10 where ido > 2" turns 3 and 4 into 13 and 14
  // and counts 2. An empty `after` marks a case that must raise.
  struct Case {
    const char* sql;
    int32_t affected;
    Lines after;
  } cases[] = {
      {"update lista set vege = 'N' where ido = 2", 1, {"1|a|I", "2|b|N", "3|c|I", "4|NULL|I"}},
      {"update lista set vege = 'N' where ido >= 2 and ido < 4", 2,
       {"1|a|I", "2|b|N", "3|c|N", "4|NULL|I"}},
      {"update lista set vege = 'N' where 2 < ido", 2, {"1|a|I", "2|b|I", "3|c|N", "4|NULL|N"}},
      {"update lista set vege = 'N' where ido > 1 and nev = 'c'", 1,
       {"1|a|I", "2|b|I", "3|c|N", "4|NULL|I"}},
      {"update lista set vege = 'N' where ido <= 2 or ido = 4", 3,
       {"1|a|N", "2|b|N", "3|c|I", "4|NULL|N"}},
      {"update lista set vege = 'N' where ido >= 3 and ido <= 1", 0,
       {"1|a|I", "2|b|I", "3|c|I", "4|NULL|I"}},
      {"update lista set vege = 'N' where ido = 2.5", 0, {"1|a|I", "2|b|I", "3|c|I", "4|NULL|I"}},
      {"update lista set ido = ido + 10 where ido > 2", 2,
       {"1|a|I", "2|b|I", "13|c|I", "14|NULL|I"}},
      {"update lista set ido = ido - 1 where ido >= 2 and nev is not null", 0, {}},
  };
  // DmlWriteLockTiming() returns a reference, so the value set here outlasts the test unless it is
  // put back to its default, as happens at the end.
  DmlWriteLockTiming() = WriteLockTiming{1125, 80, 1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Table drop;
    drop.SetDatabaseName(database->DatabaseName());
    drop.SetTableName("lista");
    if (drop.Exists()) drop.DeleteTable();
    CreateLista();
    Run("insert into lista values (1, 'a', 'I'), (2, 'b', 'I'), (3, 'c', 'I'), (4, null, 'I')");
    if (c.after.empty()) {
      // ido 2 would become 1, which another row holds: nothing changes.
      EXPECT_THROW(Run(c.sql), std::exception);
      continue;
    }
    EXPECT_EQ(Run(c.sql), c.affected);
    EXPECT_EQ(Rows("lista"), c.after);
  }
  DmlWriteLockTiming() = WriteLockTiming{};
}

TEST_F(SQLUpdateTest, ParametersReachTheWhereCondition) {
  CreateT();
  Run("insert into t values (1, 10, 'x'), (6, 20, 'y')");
  SQLParams params;
  SQLParam* limit = params.AddCreated();
  limit->SetName("limit");
  limit->SetAsInteger(5);
  SQLParam* text = params.AddCreated();
  text->SetName("text");
  text->SetAsAnsiString("p");
  // Because params is passed, Run hands it to the lexer. With :limit at 5, only the row with a = 6
  // matches, so one row changes.
  EXPECT_EQ(Run("update t set s = :text where a > :limit", false, &params), 1);
  EXPECT_EQ(Rows("t"), (Lines{"1|10|x", "6|20|p"}));
}

TEST_F(SQLUpdateTest, ConstraintViolationLeavesTheTableAsItWas) {
  DmlWriteLockTiming() = WriteLockTiming{1125, 80, 2, 0};
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "memory" : "disk");
    CreateLista(in_memory);
    Run("insert into lista values (1, 'a', 'I'), (2, 'b', 'I'), (3, 'c', 'I')", in_memory);
    // The rows are read once per pass, and every raising case below must leave exactly these rows.
    const Lines before = Rows("lista", in_memory);
    // "ido = ido + 1" raises on the first row because 2 is still held by the second row. "10 / (3
    // - ido)" raises only on the third row, after two rows were already changed, so those changes
    // must be undone as well.
    struct Case {
      const char* sql;
    } cases[] = {
        {"update lista set vege = 'N', ido = 2 where ido = 3"},  // unique
        {"update lista set vege = 'N', ido = null where ido > 1"},  // required
        {"update lista set vege = 'N', ido = ido + 1"},             // unique on the first row
        {"update lista set vege = 'N', ido = 10 / (3 - ido)"},  // fails on the third row
        {"update lista set nincs = 1"},                             // no such column
    };
    for (const Case& c : cases) {
      EXPECT_THROW(Run(c.sql, in_memory), std::exception) << c.sql;
      EXPECT_EQ(Rows("lista", in_memory), before) << c.sql;
    }
  }
  DmlWriteLockTiming() = WriteLockTiming{};
}

TEST_F(SQLUpdateTest, InsideATransactionRollbackUndoesTheChange) {
  CreateLista();
  Run("insert into lista values (1, 'a', 'I'), (2, 'b', 'I')");
  // Inside the transaction the change is already visible to Rows, which reads through a separate
  // table component.
  database->StartTransaction();
  EXPECT_EQ(Run("update lista set vege = 'N'"), 2);
  EXPECT_EQ(Rows("lista"), (Lines{"1|a|N", "2|b|N"}));
  database->Rollback();
  EXPECT_EQ(Rows("lista"), (Lines{"1|a|I", "2|b|I"}));
  database->StartTransaction();
  EXPECT_EQ(Run("update lista set vege = 'N' where ido = 2"), 1);
  // Only the second row's change was committed, so it alone remains.
  database->Commit(false);
  EXPECT_EQ(Rows("lista"), (Lines{"1|a|I", "2|b|N"}));
}

}  // namespace
}  // namespace vov::testing
