/*
 * Sets up the database, table and query components behind the file-based schedule and runs its
 * reset query. The constructor only assigns names and options; connecting waits for ExecuteReset
 * or for the table being opened.
 */
#include "app/schedule/database_schedule_store.h"

namespace quelmar {
namespace {

constexpr const char* kDatabaseName = "helyi";
constexpr const char* kTableName = "lista";
constexpr const char* kResetStatement = "update lista set vege='N'";

// Common setup for a table on `lista`: kept in the file, writable and shared.
void ShowList(vov::Table& table, const QString& name) {
  table.SetName(name);
  table.SetDatabaseName(kDatabaseName);
  table.SetTableName(kTableName);
  table.SetInMemory(false);
  table.SetReadOnly(false);
  table.SetExclusive(false);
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
  query_.SetName("Query1");
  query_.SetDatabaseName(kDatabaseName);
  query_.SetRequestLive(true);
  // Query1 holds only this statement; ExecSQL runs it unchanged at each reset.
  query_.SetSQL(kResetStatement);
}

DatabaseScheduleStore::~DatabaseScheduleStore() {
  query_.Close();
  table_.Close();
}

void DatabaseScheduleStore::SetDatabaseFileName(const QString& file_name) {
  database_.SetDatabaseFileName(file_name.toStdString());
}

void DatabaseScheduleStore::ExecuteReset() {
  // Connecting first tells whether the file can be written at all.
  database_.Open();
  if (database_.ReadOnly()) return;
  query_.ExecSQL();
}

void DatabaseScheduleStore::CloseReset() { query_.Close(); }

}  // namespace quelmar
