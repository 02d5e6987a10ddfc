/*
 * Tests DELETE run through the DmlTest fixture. The cases cover parse errors with their codes and
 * positions, which rows a WHERE chooses in both disk and in-memory tables, the same checks on
 * lista, and undo by a transaction rollback. Each line from Rows is one row's values joined by
 * '|', with NULL for a null value.
 */
#include "db/query/sql_delete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/components/table.h"
#include "db/platform/exception.h"
#include "tests/query/support/dml_fixture.h"

namespace vov::testing {
namespace {

using Lines = std::vector<std::string>;

class SQLDeleteTest : public DmlTest {};

// Columns count from 1, so in 'delete t' the t is at column 8. In 'delete from t x y', x is taken
// as the table's alias, so y is the token that should not be there.
TEST_F(SQLDeleteTest, SyntaxErrorsNameTheirCodeAndPlace) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  } cases[] = {
      {"delete", 30224, "Unexpected end of SQL command found at line 1, column 7"},
      {"delete t", 30184, "Token 'FROM' expected, but 't' found at line 1, column 8"},
      {"delete from", 30180, "Table name expected, but '' found at line 1, column 12"},
      {"delete from ,", 30180, "Table name expected, but ',' found at line 1, column 13"},
      {"delete from t where", 30118, nullptr},
      {"delete from t where a = 1 b", 20260,
       "End of SQL command expected, but 'b' found at line 1, column 27"},
      {"delete from t x y", 20260,
       "End of SQL command expected, but 'y' found at line 1, column 17"},
  };
  for (const Case& c : cases) ExpectParseError(c.sql, c.code, c.message);
}

TEST_F(SQLDeleteTest, DeletesTheRowsTheConditionChooses) {
  struct Case {
    const char* sql;
    int32_t affected;
    Lines left;
  } cases[] = {
      {"delete from t", 4, {}},
      {"delete from t where a > 5", 2, {"1|10|x", "5|NULL|z"}},
      {"delete from t where b is null", 1, {"1|10|x", "6|20|y", "8|30|NULL"}},
      {"delete from t where s = 'nincs'", 0, {"1|10|x", "6|20|y", "5|NULL|z", "8|30|NULL"}},
      {"delete from t x where x.a = 1 or x.s is null", 2, {"6|20|y", "5|NULL|z"}},
  };
  // Every case runs against a disk table and then against an in-memory one.
  for (bool in_memory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + (in_memory ? " (memory)" : ""));
      CreateT(in_memory);
      Run("insert into t values (1, 10, 'x'), (6, 20, 'y'), (5, null, 'z'), (8, 30, null)",
          in_memory);
      EXPECT_EQ(Run(c.sql, in_memory), c.affected);
      EXPECT_EQ(Rows("t", in_memory), c.left);
      EXPECT_EQ(Run(c.sql, in_memory), 0);  // nothing left to choose
      // The table is dropped after each case so that the next CreateT starts from nothing. A
      // memory table is reached through SetInMemory, and a disk table through the database's name.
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

TEST_F(SQLDeleteTest, ConditionsOnAnIndexedColumnChooseTheSameRows) {
  struct Case {
    const char* sql;
    int32_t affected;
    Lines left;
  } cases[] = {
      {"delete from lista where ido = 2", 1, {"1|a|I", "3|c|I", "4|d|I"}},
      {"delete from lista where ido > 1 and ido <= 3", 2, {"1|a|I", "4|d|I"}},
      {"delete from lista where 3 <= ido and nev = 'd'", 1, {"1|a|I", "2|b|I", "3|c|I"}},
      {"delete from lista where ido < 0", 0, {"1|a|I", "2|b|I", "3|c|I", "4|d|I"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Table drop;
    drop.SetDatabaseName(database->DatabaseName());
    drop.SetTableName("lista");
    // lista is dropped if it exists and made again, so each case starts from the same four rows.
    if (drop.Exists()) drop.DeleteTable();
    CreateLista();
    Run("insert into lista values (1, 'a', 'I'), (2, 'b', 'I'), (3, 'c', 'I'), (4, 'd', 'I')");
    // The literal may stand on either side: 3 <= ido together with nev = 'd' chooses only the row
    // with 4.
    EXPECT_EQ(Run(c.sql), c.affected);
    EXPECT_EQ(Rows("lista"), c.left);
  }
}

TEST_F(SQLDeleteTest, InsideATransactionRollbackBringsTheRowsBack) {
  CreateT();
  Run("insert into t values (1, 10, 'x'), (6, 20, 'y')");
  database->StartTransaction();
  // The delete inside the transaction is already visible before the rollback.
  EXPECT_EQ(Run("delete from t where a = 6"), 1);
  EXPECT_EQ(Rows("t"), Lines{"1|10|x"});
  database->Rollback();
  EXPECT_EQ(Rows("t"), (Lines{"1|10|x", "6|20|y"}));
}

}  // namespace
}  // namespace vov::testing
