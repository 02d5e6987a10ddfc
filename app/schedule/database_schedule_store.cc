#include "app/schedule/database_schedule_store.h"

#include "app/schedule/row_conflict.h"

namespace quelmar {
namespace {

constexpr const char* kDatabaseName = "helyi";
constexpr const char* kTableName = "lista";

void ShowList(vov::Table& table, const QString& name) {
  table.SetName(name);
  table.SetDatabaseName(kDatabaseName);
  table.SetTableName(kTableName);
  table.SetInMemory(false);
  table.SetReadOnly(false);
  table.SetExclusive(false);
}

// Gives up an edit after a failure; what the cancel itself raises would hide the failure.
void CancelQuietly(vov::Table& table) {
  try {
    table.Cancel();
  } catch (...) {
  }
}

}  // namespace

DatabaseScheduleStore::DatabaseScheduleStore() {
  database_.SetName("VOVDatabase1");
  database_.SetDatabaseName(kDatabaseName);
  database_.SetSessionName("Default");
  database_.SetMultiUser(true);
  database_.SetExclusive(false);
  database_.SetMaxConnections(10);
  ShowList(table_, "Table1");
  table_.SetIndexFieldNames("ido");
  ShowList(reset_table_, "Query1");
}

DatabaseScheduleStore::~DatabaseScheduleStore() {
  reset_table_.Close();
  table_.Close();
}

void DatabaseScheduleStore::SetDatabaseFileName(const QString& file_name) {
  database_.SetDatabaseFileName(file_name.toStdString());
}

void DatabaseScheduleStore::ExecuteReset() {
  auto& rows = reset_table_;
  try {
    rows.Open();
    // A file that can only be read keeps its marks; the window keeps the day's in memory.
    if (rows.ReadOnly()) return;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      // A row another copy reset (or deleted) meanwhile is read again and looked at once more.
      for (bool retried = false; !rows.IsEmpty() && rows.FieldValues("vege").toString() != "N";
           retried = true) {
        try {
          rows.Edit();
          rows.SetFieldValues("vege", "N");
          rows.Post();
        } catch (const vov::EngineError& e) {
          CancelQuietly(rows);
          if (retried || !ChangedByAnotherCopy(e)) throw;
          rows.Refresh();
        }
      }
    }
  } catch (...) {
    CancelQuietly(rows);
    rows.Close();
    throw;
  }
}

void DatabaseScheduleStore::CloseReset() { reset_table_.Close(); }

}  // namespace quelmar
