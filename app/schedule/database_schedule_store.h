#pragma once

#include <QString>

#include "app/schedule/schedule_store.h"
#include "db/components/database.h"
#include "db/components/table.h"
#include "db/query/query.h"

namespace quelmar {

// The schedule kept in the database file: `VOVDatabase1` names the file (database `helyi`,
// multi-user, at most 10 connections for a file it would make), `Table1` shows `lista` in the
// order of its index on `ido`. Nothing connects until the first reset or open, and a missing
// file is refused, never made.
class DatabaseScheduleStore : public ScheduleStore {
 public:
  DatabaseScheduleStore();
  ~DatabaseScheduleStore() override;

  void SetDatabaseFileName(const QString& file_name) override;
  vov::framework::DataSet& Table() override { return table_; }
  // Runs `Query1`: "update lista set vege='N'" marks every row due in one batch. A file that
  // can only be read keeps its marks (the window keeps the day's in memory).
  void ExecuteReset() override;
  void CloseReset() override;

  vov::Database& Database() { return database_; }
  vov::Table& Table1() { return table_; }
  vov::Query& Query1() { return query_; }

 private:
  // Declared first, so that the tables using it close before it goes.
  vov::Database database_;
  vov::Table table_;
  vov::Query query_;
};

}  // namespace quelmar
