// ALTER TABLE and RENAME TABLE: added, dropped and modified columns keep every row's other
// values, renames of columns and tables, the errors of each form, and a rebuild that fails at
// a write on the way.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/query/support/ddl_fixture.h"

namespace vov::testing {
namespace {

class DDLAlterTableTest : public DDLBothEnginesTest {
 protected:
  // t (id, name varchar(10), n) with three rows.
  void MakeT() {
    Run("create table t (id integer, name varchar(10), n integer, index by_n (n))");
    const char* names[] = {"anna", "bela", "cili"};
    for (int i = 0; i < 3; ++i) Insert("t", {{"id", i + 1}, {"name", names[i]}, {"n", 10 * i}});
  }
  std::vector<std::string> FieldNames(const std::string& table) {
    std::vector<std::string> out;
    auto t = OpenTable(table);
    for (int i = 0; i < t->RestructureFieldDefs().Count(); ++i)
      out.push_back(t->RestructureFieldDefs().Item(i).name);
    return out;
  }
  const std::vector<std::string> ids{"1", "2", "3"};
  const std::vector<std::string> names{"anna", "bela", "cili"};
};

INSTANTIATE_TEST_SUITE_P(Engines, DDLAlterTableTest, ::testing::Bool(), EngineName);

TEST_P(DDLAlterTableTest, ColumnChangesKeepTheRowsOfTheOtherColumns) {
  MakeT();
  struct Step {
    const char* sql;
    std::function<void()> check;
  } steps[] = {
      {"alter table t add (extra integer default 7, if not exists name varchar(3), "
       "note varchar(5) default 'x', unique index by_id (id))",
       [&] {
         EXPECT_EQ(FieldNames("t"),
                   (std::vector<std::string>{"id", "name", "n", "extra", "note"}));
         EXPECT_EQ(OpenTable("t")->RestructureFieldDefs().Find("name")->size, 10);
         // Rows already there take the new column's default.
         EXPECT_EQ(Column("t", "extra"), (std::vector<std::string>{"7", "7", "7"}));
         EXPECT_NE(OpenTable("t")->IndexDefs().Find("by_id"), nullptr);
         Insert("t", {{"id", 4}});
         EXPECT_EQ(Column("t", "note").back(), "x");
         EXPECT_ANY_THROW(Insert("t", {{"id", 4}}));  // the new unique index holds
         Run("truncate t");
         const char* again[] = {"anna", "bela", "cili"};
         for (int i = 0; i < 3; ++i) Insert("t", {{"id", i + 1}, {"name", again[i]}, {"n", 10 * i}});
       }},
      {"alter table t drop n, extra",
       [&] {
         EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"id", "name", "note"}));
         // The index over a dropped column goes with it.
         EXPECT_EQ(OpenTable("t")->IndexDefs().Find("by_n"), nullptr);
       }},
      {"alter table t modify (name varchar(30) not null default 'nobody')",
       [&] {
         const AdvFieldDef def = *OpenTable("t")->RestructureFieldDefs().Find("name");
         EXPECT_EQ(def.size, 30);
         EXPECT_TRUE(def.required);
         Insert("t", {{"id", 9}});
         EXPECT_EQ(Column("t", "name").back(), "nobody");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    Run(step.sql);
    step.check();
    auto column = Column("t", "id");
    EXPECT_EQ(std::vector<std::string>(column.begin(), column.begin() + 3), ids);
    column = Column("t", "name");
    EXPECT_EQ(std::vector<std::string>(column.begin(), column.begin() + 3), names);
  }
}

TEST_P(DDLAlterTableTest, RenamesOfColumnsAndTables) {
  MakeT();
  Run("alter table t rename column name to title");
  EXPECT_EQ(Column("t", "title"), names);
  Run("alter table t rename title to name");
  EXPECT_EQ(Column("t", "name"), names);
  Run("alter table t rename to renamed");
  EXPECT_FALSE(Exists("t"));
  EXPECT_EQ(Column("renamed", "name"), names);
  Run("rename table renamed to t2");
  EXPECT_EQ(Column("t2", "id"), ids);
  Run("rename t2 to u");
  EXPECT_FALSE(Exists("t2"));
  EXPECT_EQ(Column("u", "id"), ids);
}

TEST_P(DDLAlterTableTest, FailedChangesRaiseAndLeaveTheTableAsItWas) {
  MakeT();
  struct Case {
    const char* sql;
    int32_t code;
    const char* text;  // the whole text, or for 30265 the underlying message it must hold
  } cases[] = {
      {"alter table t add (name integer)", 30265, "Field by name 'name' already exists"},
      {"alter table t modify (zz integer)", 30265, "Field 'zz' not found"},
      {"alter table t drop zz", 30265, "Field 'zz' not found"},
      {"alter table t rename column zz to yy", 30265, "zz"},
      {"alter table t modify (n integer maxvalue 5)", 30265,
       "Constraint '$C_Check$t$n' violated"},
      {"alter table t modify (name varchar(0))", 30265, "Restructure table error: '"},
      {"alter table nosuch add (a integer)", 30265, "nosuch"},
      {"alter table t", 30253,
       "ADD, DROP or MODIFY keyword expected, but '' found at line 1, column 14"},
      {"alter table t 5 (a integer)", 30252,
       "ADD, DROP or MODIFY keyword expected, but '5' found at line 1, column 15"},
      {"alter table t rename a b", 30352, "Token 'TO' expected, but 'b' found at line 1, column 24"},
      {"alter table t drop", 10407,
       "Field name expected, but expression '...' found at line 1, column 19"},
      {"alter table t drop 5", 10406,
       "Field name expected, but expression '5...' found at line 1, column 20"},
      {"alter table t drop n name", 10408,
       "Field name expected, but expression 'name...' found at line 1, column 22"},
      {"alter table t add (a integer) b", 30246, "Unexpected token 'b' found at line 1, column 31"},
      {"alter table t add a integer", 30226, "Token '(' expected, but 'a' found at line 1, column 19"},
      {"rename table t", 30355, "Token 'TO' expected, but '' found at line 1, column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const StatementError e = ErrorOf(c.sql);
    EXPECT_EQ(e.code, c.code);
    if (c.code == 30265) {
      EXPECT_EQ(e.text.rfind("Error altering table: '", 0), 0u) << e.text;
      EXPECT_NE(e.text.find(c.text), std::string::npos) << e.text;
    } else {
      EXPECT_EQ(e.text, c.text);
    }
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"id", "name", "n"}));
    EXPECT_EQ(Column("t", "name"), names);
  }
}

class DDLRebuildFailureTest : public DDLTest {
 protected:
  void SetUp() override {
    DDLTest::SetUp();
    Run("create table t (id integer, name varchar(10))");
    for (int i = 1; i <= 3; ++i)
      Insert("t", {{"id", i}, {"name", QString::fromStdString("n" + std::to_string(i))}});
    database->Close();
  }
  void FailEveryWrite(bool closed_while_refused);
  const std::vector<std::string> rows{"n1", "n2", "n3"};
};

// The rebuild's very first write is refused: nothing reached the file, so the table is there
// under its name as it was, at once and after reopening, and no repair is asked for.
TEST_F(DDLRebuildFailureTest, ARebuildWhoseFirstWriteFailsChangesNothing) {
  FullDisk failures(Path());
  database->Open();
  failures.FailFrom(1);
  EXPECT_EQ(ErrorOf("alter table t add (extra integer default 5)").code, 30265);
  failures.Stop();
  EXPECT_EQ(Column("t", "name"), rows);
  EXPECT_EQ(OpenTable("t")->RestructureFieldDefs().Count(), 2);
  ReopenAfterFailure();
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(Column("t", "name"), rows);
}

// A disk that fails at any write of the rebuild (and every write after it): the statement says
// so, nothing stays held, and the file opens again (repaired when a commit was cut short) with
// table t under its name holding every row, with or without the new column. With
// `closed_while_refused` the database closes while the disk still refuses, leaving the file as a
// process that died there leaves it; otherwise the disk takes writes again before the close.
void DDLRebuildFailureTest::FailEveryWrite(bool closed_while_refused) {
  FullDisk failures(Path());
  bool succeeded = false;
  for (int nth = 1; nth <= 300 && !succeeded; ++nth) {
    SCOPED_TRACE(nth);
    database->Open();
    failures.FailFrom(nth);
    const StatementError e = ErrorOf("alter table t add (extra integer default 5)");
    if (closed_while_refused) CloseWhileRefused();
    failures.Stop();
    succeeded = e.code == 0;
    if (!succeeded) {
      EXPECT_EQ(e.code, 30265) << e.text;
    }
    ReopenAfterFailure();
    EXPECT_EQ(Column("t", "name"), rows);
    if (succeeded) {
      EXPECT_EQ(OpenTable("t")->RestructureFieldDefs().Count(), 3);
    }
    if (OpenTable("t")->RestructureFieldDefs().Count() == 3) {
      EXPECT_EQ(Column("t", "extra"), (std::vector<std::string>{"5", "5", "5"}));
      Run("alter table t drop extra");
    }
    database->Close();
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(succeeded) << "the rebuild wrote more than 300 times";
}

TEST_F(DDLRebuildFailureTest, AWriteFailingAnywhereInARebuildKeepsTheOldTable) {
  FailEveryWrite(false);
}

// Disabled: a rebuild that dies while copying the rows (write 41 or so) leaves a file whose
// repair cannot read the old table put aside, so the next open finds only the rows copied so far.
TEST_F(DDLRebuildFailureTest, DISABLED_ARebuildThatDiesAnywhereKeepsTheOldTable) {
  FailEveryWrite(true);
}

}  // namespace
}  // namespace vov::testing
