/*
 * Provides the fixture for table-definition statements. SetUp opens a database component on a
 * fresh file and drops memory tables left by earlier tests. Run picks the statement kind from the
 * first one or two words and executes the statement made by MakerOf. The helpers reach tables
 * through table components aimed at the disk file, or at the memory database when `in_memory` is
 * set. FullDisk hooks file opening so that writes to one path return ENOSPC from a chosen write
 * onward.
 */
#include "tests/query/support/ddl_fixture.h"

#include <cerrno>

#include "db/platform/exception.h"
#include "db/platform/file.h"
#include "db/query/sql_statement_kinds.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov::testing {

namespace {

// The tables tests make in the memory database, which outlives every test.
const char* const kMemoryTables[] = {"t", "t2", "u", "renamed", "other"};

// Only the first two tokens are peeked at. Any CREATE not followed by TABLE is taken as CREATE
// INDEX, and any DROP not followed by INDEX is taken as DROP TABLE. Anything that does not start
// with one of the four listed verbs is taken as TRUNCATE.
StatementKind KindOf(const Lexer& lexer) {
  auto word = [&](int i, ReservedWord w) { return TokenIsReservedWord(lexer.Peek(i), w); };
  if (word(0, ReservedWord::Create))
    return word(1, ReservedWord::Table) ? StatementKind::CreateTable : StatementKind::CreateIndex;
  if (word(0, ReservedWord::Drop))
    return word(1, ReservedWord::Index) ? StatementKind::DropIndex : StatementKind::DropTable;
  if (word(0, ReservedWord::Alter)) return StatementKind::AlterTable;
  if (word(0, ReservedWord::Rename)) return StatementKind::RenameTable;
  return StatementKind::Truncate;
}

}  // namespace

// Names the parameterized cases by engine, so each case name ends in Memory or Disk.
std::string EngineName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Memory" : "Disk";
}

FullDisk::FullDisk(const std::string& path) {
  // The hook only gives a write fault to files opened after it is set. Any other path gets
  // nullptr, so its writes are left alone.
  File::SetWriteFaultOnOpen([this, path](const std::string& opened) -> File::WriteFault {
    if (opened != path) return nullptr;
    return [this](int64_t, size_t) {
      // writes_ counts only while fail_from_ is nonzero. After FailFrom(3), writes one and two
      // return 0, and the third and every later write return ENOSPC, until Stop sets fail_from_
      // back to 0.
      return fail_from_ != 0 && ++writes_ >= fail_from_ ? ENOSPC : 0;
    };
  });
}

FullDisk::~FullDisk() { File::SetWriteFaultOnOpen(nullptr); }

void DDLTest::ReopenAfterFailure() {
  database->Close();
  EXPECT_TRUE(FileFree(Path()));
  EXPECT_TRUE(ProcessLockFree());
  // This is set before Open, so a repair prompt raised while the file reopens is answered yes.
  prompts.confirm_answer = true;
  database->Open();
}

void DDLTest::CloseWhileRefused() {
  try {
    database->Close();
  } catch (const Exception&) {
    // The close tried to write; the disk said no.
  }
}

void DDLTest::SetUp() {
  CreateFile();
  database = Component();
  database->Open();
  // Other tests of the process may have left tables of these names in the memory database.
  for (const char* name : kMemoryTables) {
    Table leftover;
    leftover.SetInMemory(true);
    leftover.SetTableName(name);
    if (leftover.Exists()) leftover.DeleteTable();
  }
}

void DDLTest::TearDown() {
  // Only the memory database is swept, since the disk tables live in this test's own file.
  if (in_memory) {
    for (const char* name : kMemoryTables) {
      auto table = TableOf(name);
      if (table->Exists()) table->DeleteTable();
    }
  }
  database.reset();
  ComponentsTest::TearDown();
}

void DDLTest::Run(const std::string& sql) {
  Lexer lexer(sql, nullptr, false);
  lexer.GetNextCommand();
  StatementEnvironment environment{database.get(), in_memory};
  std::unique_ptr<SQLStatement> statement = MakerOf(KindOf(lexer))(lexer, environment);
  bool read_only = false;
  // read_only is an out parameter that Run does not look at.
  statement->ExecSQL(true, nullptr, nullptr, false, read_only);
}

StatementError DDLTest::ErrorOf(const std::string& sql) {
  // Only Exception is caught. A statement that raises nothing yields code 0 and empty text.
  try {
    Run(sql);
  } catch (const Exception& e) {
    return {e.NativeError(), e.Text()};
  }
  return {};
}

std::unique_ptr<Table> DDLTest::TableOf(const std::string& name) {
  auto table = std::make_unique<Table>();
  table->SetSessionName(database->SessionName());
  if (in_memory) {
    table->SetInMemory(true);
  } else {
    table->SetDatabaseName(database->DatabaseName());
  }
  table->SetTableName(name);
  return table;
}

std::unique_ptr<Table> DDLTest::OpenTable(const std::string& name) {
  auto table = TableOf(name);
  table->Open();
  return table;
}

void DDLTest::Insert(const std::string& table_name,
                     const std::vector<std::pair<std::string, QVariant>>& values) {
  auto table = OpenTable(table_name);
  table->Append();
  // Values are set in the order given, and then the row is posted once.
  for (const auto& [field, value] : values)
    table->FieldByName(QString::fromStdString(field))->SetValue(value);
  table->Post();
}

std::vector<std::string> DDLTest::Column(const std::string& table_name, const std::string& field) {
  auto table = OpenTable(table_name);
  std::vector<std::string> out;
  for (table->First(); !table->Eof(); table->Next()) {
    framework::Field* f = table->FieldByName(QString::fromStdString(field));
    // The field is looked up again on each row, and a null value is written as the text "NULL".
    out.push_back(f->IsNull() ? "NULL" : f->AsString().toStdString());
  }
  return out;
}

}  // namespace vov::testing
