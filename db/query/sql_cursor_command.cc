/*
 * Runs a cursor-producing SQL command as a tree of AO operators over the tables it reads, then
 * shapes, copies or orders the result. StatementTables opens one cursor per referenced table
 * through a ReferencedDatabase, and takes and releases shared locks on all of them. ExecSQL
 * rebuilds the tree over fresh tables, runs it under those locks with retries, narrows the result
 * to its output columns, and copies it into an INTO table when asked. ResultDataSet shows a
 * temporary-database table as a dataset that Table::ImportTable can read.
 */
#include "db/query/sql_cursor_command.h"

#include <thread>

#include "db/components/data_set.h"
#include "db/components/database.h"
#include "db/components/table.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/local_session.h"

namespace vov {

namespace {

// Passed to both LockTable and UnlockTable, so the lock released is the kind that was taken.
constexpr int32_t kSharedLockType = 1;  // the whole table is read

// The rows of a result table, as a dataset a table component can import.
class ResultDataSet : public DataSet {
 public:
  ResultDataSet(DatabaseData& database, std::string table_name)
      : database_(database), table_name_(std::move(table_name)) {}
  ~ResultDataSet() override { CloseForDestruction(); }

 protected:
  std::unique_ptr<LocalCursor> CreateHandle() override {
    auto cursor = std::make_unique<LocalCursor>(database_, EngineSession(), table_name_);
    cursor->SetTemporary(true);
    cursor->OpenTableByFieldDefs();
    return cursor;
  }

 private:
  DatabaseData& database_;
  std::string table_name_;
};

LocalSession& SessionOf(Database& database) {
  auto* local = dynamic_cast<LocalSession*>(database.Handle().get());
  // A handle that is not a LocalSession raises 10308.
  if (!local) throw Exception(10308, "Nil pointer occured");
  return *local;
}

}  // namespace

struct StatementTables::Entry {
  std::unique_ptr<ReferencedDatabase> database;
  std::unique_ptr<LocalCursor> table;
  bool locked = false;
};

StatementTables::StatementTables() = default;
StatementTables::~StatementTables() { Clear(); }

// Unlocks, then drops entries newest first, swallowing every failure, so the destructor and
// ExecSQL always end with an empty list.
void StatementTables::Clear() noexcept {
  try {
    Unlock();
  } catch (...) {
    // The locks go with the tables' cursors.
  }
  while (!entries_.empty()) {
    try {
      // The cursor closes in its own step, so if that fails the entry and its database reference
      // are still removed.
      entries_.back()->table.reset();
    } catch (...) {
      // A table that fails to close is dropped all the same.
    }
    try {
      entries_.pop_back();
    } catch (...) {
    }
  }
}

LocalCursor& StatementTables::Open(const StatementEnvironment& environment,
                                   const SQLTableReference& reference) {
  // Entries are held by unique_ptr, so the returned cursor reference stays valid as entries_
  // grows.
  auto entry = std::make_unique<Entry>();
  entry->database = std::make_unique<ReferencedDatabase>(environment, reference, "TEMP_DB");
  Database& database = entry->database->Get();
  LocalSession& session = SessionOf(database);
  const bool in_memory = reference.in_memory || environment.in_memory;
  DatabaseData* data = in_memory ? &DatabaseRegistry::Instance().MemoryDatabase()
                                 : session.GetDatabaseData();
  if (!data) throw Exception(10308, "Nil pointer occured");
  auto cursor = std::make_unique<LocalCursor>(*data, session, reference.table_name);
  cursor->SetInMemory(in_memory);
  // Memory tables stay writable even when the database is read-only.
  cursor->SetReadOnly(!in_memory && database.ReadOnly());
  cursor->OpenTableByFieldDefs();
  entry->table = std::move(cursor);
  entries_.push_back(std::move(entry));
  return *entries_.back()->table;
}

// Stops at the first table that does not lock, leaving the earlier ones locked and marked; the
// caller must Unlock before retrying.
bool StatementTables::Lock() {
  for (auto& entry : entries_) {
    LocalCursor* cursor = entry->table.get();
    TableData* data = cursor->GetTableData();
    if (!data) return false;
    if (!data->LockTable(*cursor, kSharedLockType, 2, 20, true)) return false;
    entry->locked = true;
  }
  return true;
}

bool StatementTables::Unlock() {
  bool all = true;
  for (auto& entry : entries_) {
    // Only marked entries are released, and the mark is cleared even when release fails, so a
    // second Unlock does nothing.
    if (!entry->locked) continue;
    LocalCursor* cursor = entry->table.get();
    TableData* data = cursor->GetTableData();
    if (data && !data->UnlockTable(*cursor, kSharedLockType, false)) all = false;
    entry->locked = false;
  }
  return all;
}

SQLCursorCommand::~SQLCursorCommand() {
  // The tree reads the tables: it goes first.
  root_ao_.reset();
  tables_.Clear();
}

AOResultStore SQLCursorCommand::ResultStore() const {
  return {&DatabaseRegistry::Instance().TemporaryDatabase(), &SessionOf(*environment_.database)};
}

LocalCursor* SQLCursorCommand::GetResultCursor() {
  return root_ao_ ? root_ao_->ResultDataset() : nullptr;
}

void SQLCursorCommand::ExecSQL(bool is_root, LocalCursor* /*parent_cursor*/,
                               AO* parent_query_ao, bool request_live, bool& read_only) {
  rows_affected_ = 0;
  root_ao_.reset();
  tables_.Clear();
  // A copy into a table is made from a result of its own, never from a live base table.
  const bool live = request_live && into_table_.empty();
  // The tree opens its tables through tables_, so the old tree and tables must be dropped first,
  // as above.
  root_ao_ = BuildAOTree(tables_, live, parent_query_ao, false);
  // INTO MEMORY IMMEDIATE: the root fills the memory table itself, which replaces one of that
  // name; a table operator has no result table of its own and is copied as usual.
  const bool immediate = into_immediate_ && !into_table_.empty() && !root_ao_->IsAOTable() &&
                         (into_memory_ || environment_.in_memory);
  if (immediate) {
    Table target;
    target.SetSessionName(environment_.database->SessionName());
    target.SetInMemory(true);
    target.SetTableName(into_table_);
    if (target.Exists()) target.DeleteTable();
    root_ao_->SetResultTable(
        {&DatabaseRegistry::Instance().MemoryDatabase(), &SessionOf(*environment_.database)},
        true, into_table_);
  }
  RunLocked(is_root, parent_query_ao);
  LocalCursor* result = root_ao_->ResultDataset();
  if (is_root) {
    // Read-only unless live was asked for, there is no INTO and the root is a table operator; only
    // a root call sets it.
    read_only = !live || !root_ao_->IsAOTable();
    if (result) result->SetReadOnly(read_only);
  }
  if (root_ao_->IsAOTable() && result) {
    // A live result shows the select list's columns of the base table.
    std::vector<std::string> names, aliases;
    for (int32_t f : root_ao_->OutputColumns()) {
      const FieldLink& link = root_ao_->Link(f);
      names.push_back(link.field_name);
      aliases.push_back(link.display_name.empty() ? link.field_name : link.display_name);
    }
    // Projects only when the select list differs in size from the table. Example: a five-column
    // table with SELECT a, b gives two names and a projection; SELECT * gives five and none.
    if (!names.empty() && static_cast<int32_t>(names.size()) != root_ao_->FieldCount())
      result->ApplyProjection(names, aliases);
  } else if (root_ao_->IsMaterialized() && result) {
    // A result table also stores the columns it is ordered by; it shows only the output
    // columns, under their display names.
    std::vector<std::string> names, aliases;
    const FieldDefs& stored = result->GetFieldDefs();
    for (int32_t f : root_ao_->OutputColumns()) {
      const FieldLink& link = root_ao_->Link(f);
      if (link.dataset != result || link.field_no < 0 || link.field_no >= stored.DefCount())
        continue;
      names.push_back(stored.Field(link.field_no)->Name());
      aliases.push_back(link.display_name.empty() ? names.back() : link.display_name);
    }
    if (!names.empty()) result->ApplyProjection(names, aliases);
  }
  // The copy runs only when the root reports no named result table of its own.
  if (!into_table_.empty() && result && !root_ao_->ResultTableNamed()) CopyInto(*result);
}

void SQLCursorCommand::RunLocked(bool is_root, AO* parent_query_ao) {
  bool locked = false;
  // Example: with 3 attempts there are at most three Lock calls, each failure followed by a full
  // Unlock and a pause, the last one too; with 0 attempts nothing is tried and 20225 is raised.
  for (int32_t attempt = 0; attempt < lock_retry_.attempts && !locked; ++attempt) {
    locked = tables_.Lock();
    if (locked) break;
    if (!tables_.Unlock()) throw Exception(20226, "Cannot unlock table");
    std::this_thread::sleep_for(lock_retry_.pause);
  }
  if (!locked) throw Exception(20225, "Table is locked");
  try {
    root_ao_->Execute(is_root, parent_query_ao);
  } catch (...) {
    // The unlock result is ignored here so the run's own exception is the one that propagates.
    tables_.Unlock();
    throw;
  }
  if (!tables_.Unlock()) throw Exception(20227, "Cannot unlock table");
}

void SQLCursorCommand::CopyInto(LocalCursor& result) {
  Database& database = *environment_.database;
  Table target;
  target.SetSessionName(database.SessionName());
  if (into_memory_ || environment_.in_memory) {
    target.SetInMemory(true);
  } else {
    target.SetDatabaseName(database.DatabaseName());
  }
  target.SetTableName(into_table_);
  std::string log;
  bool copied = false;
  try {
    // INTO an existing table replaces it.
    if (target.Exists()) target.DeleteTable();
    // The source reads the result from the temporary database by the result cursor's table name.
    ResultDataSet source(DatabaseRegistry::Instance().TemporaryDatabase(), result.TableName());
    source.SetSessionName(database.SessionName());
    source.SetDatabaseName(database.DatabaseName());
    copied = target.ImportTable(source, log);
  } catch (const Exception& e) {
    // The exception's text joins the import log and is reported through 10403.
    log += e.Text();
  }
  if (!copied)
    throw Exception(10403, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
}

void SQLCursorCommand::ApplyOrderBy(AO& ao, const std::vector<SortSpecification>& sorts) {
  if (sorts.empty()) return;
  std::string names, descending;
  const std::vector<int32_t> output = ao.OutputColumns();
  for (const SortSpecification& sort : sorts) {
    std::string column = sort.column_name;
    const bool number = sort.table_name.empty() && !column.empty() &&
                        column.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      // More than nine digits counts as -1 without parsing, so std::stoll cannot overflow and the
      // message shows -1. Example: ORDER BY 2 with three output columns takes the second column's
      // display name, else its field name.
      const int64_t n = column.size() > 9 ? -1 : std::stoll(column);
      if (n < 1 || n > static_cast<int64_t>(output.size()))
        throw Exception(20243, "Invalid field number in ORDER BY clause: %d",
                        {column.size() > 9 ? int64_t{-1} : n});
      const FieldLink& link = ao.Link(output[static_cast<size_t>(n - 1)]);
      column = link.display_name.empty() ? link.field_name : link.display_name;
    }
    std::vector<int32_t> found;
    // A position is looked up with no table name; the error quotes the column as written.
    if (ao.FieldExists(column, number ? std::string() : sort.table_name, false, &found) == 0)
      throw Exception(30195, "Column '%s' from ORDER BY clause not found", {sort.column_name});
    const std::string name = ao.Link(found.front()).field_name;
    // Each name ends with ';'. Example: ORDER BY a, b DESC gives "a;b;" and descending "b;".
    names += name + ";";
    if (sort.descending) descending += name + ";";
  }
  ao.SetIndex(names, descending, "");
}

}  // namespace vov
