// Mutated scripts through the SQL processor over two small memory tables (and a database file
// for transactions): every input ends in a result or the engine's exception, never a crash or
// a hang. The tables are made afresh for each input, so that no input depends on another.

#include <unistd.h>

#include <QVariant>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/engine/local_cursor.h"
#include "db/framework/database_error.h"
#include "db/platform/exception.h"
#include "db/query/sql_processor.h"

namespace {

using vov::AdvancedFieldType;

// The target's own folder: the database file, and whatever files a script names.
const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("vov_sql_processor_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::unique_ptr<vov::Database> OpenDatabase() {
  const std::filesystem::path& dir = Folder();
  auto database = std::make_unique<vov::Database>();
  database->SetDatabaseName("fuzz");
  database->SetDatabaseFileName((dir / "fuzz.vov").string());
  database->SetSilentMode(true);
  if (!std::filesystem::exists(dir / "fuzz.vov")) database->CreateDatabase();
  database->Open();
  return database;
}

void MakeTable(const std::string& name, bool with_detail) {
  vov::Table table;
  table.SetInMemory(true);
  table.SetTableName(name);
  if (table.Exists()) table.DeleteTable();
  table.AdvancedFieldDefs().Add("ID", AdvancedFieldType::Integer, 0, true);
  if (with_detail) {
    table.AdvancedFieldDefs().Add("T1_ID", AdvancedFieldType::Integer);
    table.AdvancedFieldDefs().Add("AMOUNT", AdvancedFieldType::Double);
  } else {
    table.AdvancedFieldDefs().Add("NAME", AdvancedFieldType::String, 20);
    table.AdvancedFieldDefs().Add("DAY", AdvancedFieldType::Date);
  }
  table.IndexDefs().Add("PK_" + name, "ID", vov::kIndexPrimary | vov::kIndexUnique);
  table.CreateTable();
  table.Open();
  for (int i = 1; i <= 4; ++i) {
    table.Append();
    table.FieldByName("ID")->SetValue(i);
    if (with_detail) {
      table.FieldByName("T1_ID")->SetValue(i % 3);
      if (i != 2) table.FieldByName("AMOUNT")->SetValue(i * 1.5);
    } else if (i != 4) {
      table.FieldByName("NAME")->SetValue(QString("n%1").arg(i % 3));
    }
    table.Post();
  }
  table.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<vov::Database> database = OpenDatabase();
  MakeTable("T1", false);
  MakeTable("T2", true);
  const std::string script(reinterpret_cast<const char*>(data), size);
  // Relative file names of the script resolve in the target's folder; the fuzzer's own paths
  // (corpus, artifacts) need the folder it started in back afterwards.
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(Folder());
  {
    vov::LocalSQLProcessor processor(vov::StatementEnvironment{database.get(), true});
    vov::SQLParam* param = processor.Params().AddCreated();
    param->SetName("id");
    param->SetAsInteger(2);
    processor.PrepareStatement(script);
    try {
      if (vov::LocalCursor* cursor = processor.OpenQuery()) {
        // Walk the result to its end: every row must be readable.
        for (int64_t rows = 0; rows < 100000; ++rows) {
          if (cursor->GetRecordBuffer(vov::GetRecordMode::Next) != vov::GetRecordResult::OK) break;
        }
      }
      if (processor.RowsAffected() < 0) std::abort();
    } catch (const vov::Exception&) {
    } catch (const vov::EngineError&) {
    } catch (const vov::framework::DatabaseError&) {
    }
  }
  // A script may leave its transaction open for the next one; here each input starts clean.
  if (database->InTransaction()) database->Rollback();
  std::filesystem::current_path(started_in);
  return 0;
}
