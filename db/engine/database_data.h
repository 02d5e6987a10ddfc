#pragma once
// One open database of the process: its lock, its open tables, its object numbers. Engines
// derive from it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/engine/database_mutex.h"

namespace vov {

class TableCursor;
class TableData;

class DatabaseData {
 public:
  explicit DatabaseData(std::string database_name) : database_name_(std::move(database_name)) {}
  virtual ~DatabaseData();
  DatabaseData(const DatabaseData&) = delete;
  DatabaseData& operator=(const DatabaseData&) = delete;

  // The one recursive lock of the database and of all its tables.
  std::unique_lock<DatabaseMutex> Lock() { return std::unique_lock<DatabaseMutex>(cs_); }
  // Sleeps without any hold of this thread on the database lock, so that other threads' work
  // on the database goes on while this one waits for another connection; the lock is held as
  // deep as before when this returns. Only for a wait after which the caller checks again
  // whatever another thread may have changed meanwhile.
  void SleepUnlocked(int32_t milliseconds);

  virtual std::vector<std::string> GetTablesList();
  virtual TableData* CreateTableData(TableCursor& cursor) = 0;
  // The open table of the cursor's table name, compared upper-cased; null when none.
  virtual TableData* FindTableData(const std::string& table_name);
  virtual TableData& FindOrCreateTableData(TableCursor& cursor);
  virtual int32_t GetNewObjectId() = 0;
  virtual void Commit(int32_t session_id, bool do_flush_buffers);
  virtual void Rollback(int32_t session_id);
  virtual void FlushBuffers() {}

  bool TableExists(const std::string& table_name);
  // Frees a table data object of this database.
  void RemoveTableData(TableData* table);
  const std::string& DatabaseName() const { return database_name_; }
  int32_t TryCount() const { return try_count_; }
  int32_t DelayMS() const { return delay_ms_; }

 protected:
  TableData& AddTableData(std::unique_ptr<TableData> table);
  const std::vector<std::unique_ptr<TableData>>& Tables() const { return table_data_list_; }

 private:
  DatabaseMutex cs_;
  std::vector<std::unique_ptr<TableData>> table_data_list_;
  std::string database_name_;
  bool read_only_ = false;
  int32_t try_count_ = 20;
  int32_t delay_ms_ = 50;
  bool multi_user_ = false;
};

}  // namespace vov
