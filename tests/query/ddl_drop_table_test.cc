// DROP TABLE and TRUNCATE: a missing table is no error for DROP, TRUNCATE keeps the definition
// and removes every row, tables of another file, and the statements' errors.

#include <gtest/gtest.h>

#include <string>

#include "tests/query/support/ddl_fixture.h"

namespace vov::testing {
namespace {

class DDLDropTableTest : public DDLBothEnginesTest {};

INSTANTIATE_TEST_SUITE_P(Engines, DDLDropTableTest, ::testing::Bool(), EngineName);

TEST_P(DDLDropTableTest, DropRemovesATableAndAMissingOneIsNoError) {
  for (const char* drop : {"drop table t", "drop table if exists t"}) {
    SCOPED_TRACE(drop);
    Run("create table t (a integer)");
    Insert("t", {{"a", 1}});
    Run(drop);
    EXPECT_FALSE(Exists("t"));
    EXPECT_EQ(ErrorOf(drop).code, 0);  // again, now that it is missing
    // The name is free for a new table.
    Run("create table t (b varchar(3))");
    EXPECT_EQ(Column("t", "b").size(), 0u);
    Run("drop table t");
  }
}

TEST_P(DDLDropTableTest, TruncateKeepsTheDefinitionAndRemovesEveryRow) {
  Run("create table t (id autoinc, a integer not null, index by_a (a))");
  for (int i = 0; i < 5; ++i) Insert("t", {{"a", i}});
  Run("truncate table t");
  EXPECT_TRUE(Column("t", "a").empty());
  auto table = OpenTable("t");
  EXPECT_EQ(table->RestructureFieldDefs().Count(), 2);
  EXPECT_TRUE(table->RestructureFieldDefs().Find("a")->required);
  EXPECT_NE(table->IndexDefs().Find("by_a"), nullptr);
  table->Close();
  Insert("t", {{"a", 7}});
  Run("truncate t");  // TABLE may be left out
  EXPECT_TRUE(Column("t", "a").empty());
}

TEST_P(DDLDropTableTest, ErrorsOfDropAndTruncate) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* text;  // the whole text, or the start of a wrapped one
  } cases[] = {
      {"truncate table t", 30491, "Error truncating table: '"},
      {"drop table if t", 30485, "Token 'EXISTS' expected, but 't' found at line 1, column 15"},
      {"drop table", 30230, "Table name expected, but '' found at line 1, column 11"},
      {"drop table t x y", 30246, "Unexpected token 'y' found at line 1, column 16"},
      {"truncate table t, u", 30246, "Unexpected token ',' found at line 1, column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const StatementError e = ErrorOf(c.sql);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text.rfind(c.text, 0), 0u) << e.text;
  }
}

TEST_F(DDLTest, DropAndTruncateReachATableInAnotherFile) {
  CreateFile("other.vov");
  const std::string table = "'" + Path("other.vov") + "'.t";
  Run("create table " + table + " (a integer)");
  Run("create table t (a integer)");
  Run("truncate " + table);
  Run("drop table " + table);
  EXPECT_TRUE(Exists("t"));
  auto other = Component("other.vov", "masik");
  other->Open();
  EXPECT_FALSE(other->TableExists("t"));
  other->Close();
}

}  // namespace
}  // namespace vov::testing
