/*
 * Keeps the database's list of open tables and runs every list operation under the one recursive
 * database lock, so methods that call each other on the same thread, such as TableExists through
 * GetTablesList, lock again without blocking. Names match after both sides are upper-cased; commit
 * and rollback visit every open table for one session.
 */
#include "db/engine/database_data.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/engine/table_data.h"
#include "db/platform/collation.h"

namespace vov {

DatabaseData::~DatabaseData() = default;

void DatabaseData::SleepUnlocked(int32_t milliseconds) {
  // Lets go of every hold this thread has (three nested Lock calls give 3) and takes back exactly
  // as many after the sleep.
  const int32_t held = cs_.ReleaseAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  cs_.Reacquire(held);
}

std::vector<std::string> DatabaseData::GetTablesList() {
  auto lock = Lock();
  std::vector<std::string> names;
  for (const auto& t : table_data_list_) names.push_back(t->TableName());
  return names;
}

TableData* DatabaseData::FindTableData(const std::string& table_name) {
  auto lock = Lock();
  const std::string upper = UpperCaseUtf8(table_name);
  for (const auto& t : table_data_list_)
    if (UpperCaseUtf8(t->TableName()) == upper) return t.get();
  return nullptr;
}

TableData& DatabaseData::FindOrCreateTableData(TableCursor& cursor) {
  auto lock = Lock();
  // The lock spans both the lookup and the creation, so no other thread can open the same table in
  // between.
  if (TableData* t = FindTableData(cursor.TableName())) return *t;
  return *CreateTableData(cursor);
}

void DatabaseData::Commit(int32_t session_id, bool) {
  auto lock = Lock();
  for (const auto& t : table_data_list_) t->ApplyChanges(session_id, false);
}

void DatabaseData::Rollback(int32_t session_id) {
  auto lock = Lock();
  for (const auto& t : table_data_list_) {
    t->NoteChange();
    t->CancelChanges(session_id, false);
  }
  // Every table cancels the session's changes before any table rolls back.
  for (const auto& t : table_data_list_) t->Rollback(session_id);
}

bool DatabaseData::TableExists(const std::string& table_name) {
  auto lock = Lock();
  const std::string upper = UpperCaseUtf8(table_name);
  for (const std::string& name : GetTablesList())
    if (UpperCaseUtf8(name) == upper) return true;
  return false;
}

TableData& DatabaseData::AddTableData(std::unique_ptr<TableData> table) {
  auto lock = Lock();
  table_data_list_.push_back(std::move(table));
  // The reference stays valid while the table remains listed, because growing the vector moves
  // only the owning pointers.
  return *table_data_list_.back();
}

void DatabaseData::RemoveTableData(TableData* table) {
  auto lock = Lock();
  // Moved out first: the destructor may call back into the list.
  auto it = std::find_if(table_data_list_.begin(), table_data_list_.end(),
                         [&](const auto& t) { return t.get() == table; });
  if (it == table_data_list_.end()) return;
  std::unique_ptr<TableData> doomed = std::move(*it);
  // The table is destroyed at return, after the erase and while the lock, declared earlier, is
  // still held.
  table_data_list_.erase(it);
}

}  // namespace vov
