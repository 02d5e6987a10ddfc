/*
 * DmlTest opens a database component on a fresh file in SetUp. It makes INSERT, UPDATE and DELETE
 * statements from their text through MakerOf, runs them, and reads tables back as text rows.
 * Tables made in the memory database are recorded in memory_tables and dropped in TearDown;
 * otherwise they would stay in that database after the test.
 */
#include "tests/query/support/dml_fixture.h"

#include <gtest/gtest.h>

#include "db/components/table.h"
#include "db/framework/field.h"
#include "db/platform/exception.h"
#include "db/query/sql_statement_kinds.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov::testing {

namespace {

// Only the first token decides, and anything that is neither INSERT nor UPDATE is made as a
// DELETE.
StatementKind KindOf(const Token& first) {
  if (TokenIsReservedWord(first, ReservedWord::Insert)) return StatementKind::Insert;
  if (TokenIsReservedWord(first, ReservedWord::Update)) return StatementKind::Update;
  return StatementKind::Delete;
}

}  // namespace

void DmlTest::SetUp() {
  CreateFile();
  database = Component();
  database->Open();
}

void DmlTest::TearDown() {
  for (const std::string& name : memory_tables) {
    Table t;
    t.SetInMemory(true);
    t.SetTableName(name);
    if (t.Exists()) t.DeleteTable();
  }
  database.reset();
  ComponentsTest::TearDown();
}

int32_t DmlTest::Run(const std::string& sql, bool in_memory, const SQLParams* params) {
  Lexer lexer(sql, params, params == nullptr);
  lexer.GetNextCommand();
  StatementEnvironment environment{database.get(), in_memory};
  // After GetNextCommand, Peek hands KindOf the statement's first token.
  std::unique_ptr<SQLStatement> statement = MakerOf(KindOf(lexer.Peek()))(lexer, environment);
  bool read_only = false;
  statement->ExecSQL(true, nullptr, nullptr, false, read_only);
  // The count is read from the statement after ExecSQL, and the read_only value it reports back is
  // ignored.
  return statement->RowsAffected();
}

void DmlTest::Parse(const std::string& sql) {
  Lexer lexer(sql, nullptr, true);
  lexer.GetNextCommand();
  StatementEnvironment environment{database.get(), false};
  // The statement is made and dropped at once, and it is never executed. Whatever is raised while
  // it is being made is the parse result. It always uses the disk database.
  MakerOf(KindOf(lexer.Peek()))(lexer, environment);
}

std::unique_ptr<Table> DmlTest::OpenTable(const std::string& table, bool in_memory) {
  auto t = std::make_unique<Table>();
  if (in_memory)
    t->SetInMemory(true);
  else
    t->SetDatabaseName(database->DatabaseName());
  t->SetTableName(table);
  t->Open();
  return t;
}

void DmlTest::CreateLista(bool in_memory) {
  Table t;
  if (in_memory) {
    t.SetInMemory(true);
    // The name is recorded before CreateTable, so TearDown looks for the table even if the create
    // raised. A name pushed twice does no harm, because TearDown checks Exists before it drops.
    memory_tables.push_back("lista");
  } else {
    t.SetDatabaseName(database->DatabaseName());
  }
  t.SetTableName("lista");
  // ido is added as a required Integer and carries the unique BY_IDO index, which the update tests
  // use for their constraint cases.
  t.AdvancedFieldDefs().Add("ido", AdvancedFieldType::Integer, 0, true);
  t.AdvancedFieldDefs().Add("nev", AdvancedFieldType::String, 20);
  t.AdvancedFieldDefs().Add("vege", AdvancedFieldType::String, 1);
  t.IndexDefs().Add("BY_IDO", "ido", kIndexUnique);
  t.CreateTable();
}

void DmlTest::CreateT(bool in_memory, const std::string& name) {
  Table t;
  if (in_memory) {
    t.SetInMemory(true);
    memory_tables.push_back(name);
  } else {
    t.SetDatabaseName(database->DatabaseName());
  }
  t.SetTableName(name);
  t.AdvancedFieldDefs().Add("a", AdvancedFieldType::Integer);
  t.AdvancedFieldDefs().Add("b", AdvancedFieldType::Integer);
  t.AdvancedFieldDefs().Add("s", AdvancedFieldType::String, 10);
  t.CreateTable();
}

std::vector<std::string> DmlTest::Rows(const std::string& table, bool in_memory) {
  std::unique_ptr<Table> t = OpenTable(table, in_memory);
  std::vector<std::string> rows;
  for (t->First(); !t->Eof(); t->Next()) {
    std::string row;
    // Fields are joined in table order: a row with a = 1, b null and s = 'x' reads "1|NULL|x".
    for (framework::Field* f : t->Fields()) {
      if (!row.empty()) row += "|";
      const QVariant v = t->FieldValues(f->FieldName());
      row += v.isNull() ? std::string("NULL") : v.toString().toStdString();
    }
    rows.push_back(row);
  }
  return rows;
}

void DmlTest::ExpectParseError(const char* sql, int32_t code, const char* message) {
  try {
    Parse(sql);
    // This is reached only when Parse raised nothing.
    ADD_FAILURE() << sql << " was parsed";
  } catch (const Exception& e) {
    // An exception that is not an Exception passes out of this check.
    EXPECT_EQ(e.NativeError(), code) << sql << ": " << e.Text();
    if (message) {
      EXPECT_EQ(e.Text(), message) << sql;
    }
  }
}

}  // namespace vov::testing
