// CREATE INDEX and DROP INDEX: the index lands with its fields, order and case flags and
// serves the table's order, a unique one refuses duplicates, and both statements' errors.

#include <gtest/gtest.h>

#include <string>

#include "tests/query/support/ddl_fixture.h"

namespace vov::testing {
namespace {

class DDLIndexTest : public DDLBothEnginesTest {
 protected:
  // The names differ in case ('Anna' and 'anna') and are not in alphabetical order, so an index on
  // name gives an order different from both insertion order and id order.
  void MakeT() {
    Run("create table t (id integer, name varchar(10))");
    const char* names[] = {"bela", "Anna", "cili", "anna"};
    for (int i = 0; i < 4; ++i) Insert("t", {{"id", i + 1}, {"name", names[i]}});
  }
  // The ids in the order of `index`.
  std::vector<std::string> IdsBy(const std::string& index) {
    // The index is chosen before the table is opened; the loop then reads the rows from First to
    // Eof in that index's order.
    auto table = TableOf("t");
    table->SetIndexName(index);
    table->Open();
    std::vector<std::string> out;
    for (table->First(); !table->Eof(); table->Next())
      out.push_back(table->FieldByName("id")->AsString().toStdString());
    return out;
  }
};

// The bool parameter runs each test twice, and EngineName names each run.
INSTANTIATE_TEST_SUITE_P(Engines, DDLIndexTest, ::testing::Bool(), EngineName);

TEST_P(DDLIndexTest, ACreatedIndexOrdersTheTableAndADroppedOneIsGone) {
  MakeT();
  // desc and nocase apply only to name, so name appears in desc_fields and case_ins_fields, while
  // id appears only in fields.
  Run("create index by_name on t (name desc nocase, id)");
  const AdvIndexDef def = *OpenTable("t")->IndexDefs().Find("by_name");
  EXPECT_EQ(SplitFieldList(def.fields), (std::vector<std::string>{"name", "id"}));
  EXPECT_EQ(SplitFieldList(def.desc_fields), std::vector<std::string>{"name"});
  EXPECT_EQ(SplitFieldList(def.case_ins_fields), std::vector<std::string>{"name"});
  // Ignoring case and descending, cili (3) comes before bela (1). Anna and anna tie on name, so
  // ascending id breaks the tie as 2 then 4, which gives 3, 1, 2, 4.
  EXPECT_EQ(IdsBy("by_name"), (std::vector<std::string>{"3", "1", "2", "4"}));

  Run("create unique index by_id on t (id asc)");
  EXPECT_EQ(IdsBy("by_id"), (std::vector<std::string>{"1", "2", "3", "4"}));
  // Id 2 is already in t, so the unique by_id refuses the new row.
  EXPECT_ANY_THROW(Insert("t", {{"id", 2}, {"name", "x"}}));

  // drop index names the table before the index, as table.index.
  Run("drop index t.by_name");
  EXPECT_EQ(OpenTable("t")->IndexDefs().Find("by_name"), nullptr);
  EXPECT_NE(OpenTable("t")->IndexDefs().Find("by_id"), nullptr);
  // A unique index cannot be made over values that repeat.
  EXPECT_NE(ErrorOf("create unique index u_name on t (name nocase)").code, 0);
  // Under nocase 'Anna' and 'anna' are the same value, so the create fails and no u_name
  // definition is left behind.
  EXPECT_EQ(OpenTable("t")->IndexDefs().Find("u_name"), nullptr);
}

TEST_P(DDLIndexTest, SyntaxErrorsNameTheTokenAndItsPosition) {
  MakeT();
  struct Case {
    const char* sql;
    int32_t code;
    const char* text;
  } cases[] = {
      {"create unique x on t (id)", 30267, "'INDEX' keyword expected, but 'x' found at line 1, column 15"},
      {"create unique", 30268, "'INDEX' keyword expected, but '' found at line 1, column 14"},
      {"create index on t (id)", 30269, "index name expected, but 'on' found at line 1, column 14"},
      {"create index i t (id)", 30270, "'ON' keyword expected, but 't' found at line 1, column 16"},
      {"create index i", 30271, "'ON' keyword expected, but '' found at line 1, column 15"},
      {"create index i on t 5", 30273, "'(' symbol expected, but '5' found at line 1, column 21"},
      {"create index i on t (5)", 30274, "Field name expected, but '5' found at line 1, column 22"},
      {"create index i on t (id name)", 30276,
       "')' or ',' symbol expected, but 'name' found at line 1, column 25"},
      {"drop index by_name", 30498, "Table name expected, but '' found at line 1, column 19"},
      {"drop index t.", 30498, "Table name expected, but '' found at line 1, column 14"},
  };
  // Columns count from 1 and point at the start of the offending token. At the end of the text the
  // token is empty and the column is one past the last character: 'create unique' has 13
  // characters, so the column is 14.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const StatementError e = ErrorOf(c.sql);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
  }
  // None of the failing statements left an index, and MakeT made t with none.
  EXPECT_EQ(OpenTable("t")->IndexDefs().Count(), 0);
}

TEST_F(DDLTest, IndexesOfATableInAnotherFileWithAPassword) {
  CreateFile("other.vov", "titok");
  const std::string file = "'" + Path("other.vov") + "'";
  Run("create table " + file + ".t password 'titok' (a integer)");
  // The file name is quoted, and the table's password goes inside the field list.
  Run("create index by_a on " + file + ".t (a password 'titok')");
  auto other = Component("other.vov", "masik");
  other->SetPassword("titok");
  other->Open();
  auto table = std::make_unique<Table>();
  table->SetDatabaseName("masik");
  table->SetTableName("t");
  table->Open();
  EXPECT_NE(table->IndexDefs().Find("by_a"), nullptr);
  table->Close();
  other->Close();
  // The index is named as file.table.index, followed by the table's password.
  Run("drop index " + file + ".t.by_a password 'titok'");
  other->Open();
  table->Open();
  EXPECT_EQ(table->IndexDefs().Find("by_a"), nullptr);
  table->Close();
  other->Close();
}

}  // namespace
}  // namespace vov::testing
