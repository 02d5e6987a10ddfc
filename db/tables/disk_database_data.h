#pragma once
// One open database file of the process, shared by every engine session that uses it: it
// creates the file, opens it when the first session connects and closes it when the last one
// leaves, numbers sessions through the sessions file, ends units of work under the lock
// protocol, hands out object identifiers and guards the table list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/engine/database_data.h"
#include "db/engine/table_data.h"  // the base keeps its tables by unique_ptr
#include "db/streams/encryption.h"

namespace vov {

class ActiveSessionsFile;
class DatabaseTableLockManager;
class SystemDirectory;
class TableListFile;

struct DiskDatabaseSettings {
  Password password;
  int32_t max_session_count = 500;  // connection slots of a new file
  uint16_t page_size = 4096;
  uint16_t page_count_in_extent = 8;
  bool read_only = false;
};

class DiskDatabaseData : public DatabaseData {
 public:
  DiskDatabaseData(std::string file_name, DiskDatabaseSettings settings);
  ~DiskDatabaseData() override;

  // Creates the file with its system directory, sessions file and table list; leaves it closed.
  // A file of that name is replaced only once all of them are written.
  void CreateDatabase();

  // Connects a session, opening the file for the first one (whose password must open it).
  // Answers the session's number; `repair_needed` tells what the open found. A connect that
  // fails leaves nothing connected, and the file closed when no other session has it open.
  int32_t ConnectSession(bool multi_user, bool exclusive, bool* repair_needed = nullptr);
  // Rolls the session's uncommitted changes back, then frees its slot; the last one to leave
  // closes the file. A number that is not connected changes nothing and answers false.
  bool DisconnectSession(int32_t session_id);
  bool IsOpen() const { return page_manager_ != nullptr; }
  int32_t ConnectedSessionCount() const { return static_cast<int32_t>(sessions_.size()); }

  TableData* CreateTableData(TableCursor& cursor) override;
  std::vector<std::string> GetTablesList() override;
  int32_t GetNewObjectId() override;
  void Commit(int32_t session_id, bool do_flush_buffers) override;
  void Rollback(int32_t session_id) override;
  void FlushBuffers() override;

  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();
  // The tables lock byte, which keeps table-list changes of processes apart: 20210, 20211.
  void LockTables();
  void UnlockTables();
  void SetTablesLockWait(int32_t try_count, int32_t delay_ms) {
    tables_lock_tries_ = try_count;
    tables_lock_delay_ms_ = delay_ms;
  }
  bool GetSuppressDBHeaderErrors();
  void SetSuppressDBHeaderErrors(bool value);

  // The table list, under the database lock. Each change starts from the stored list and is
  // saved at once under the system session, whose changes the caller applies or cancels while
  // holding the tables lock.
  void AddTable(int32_t table_id, const std::string& table_name, int32_t metadata_file_page_no,
                int32_t most_updated_file_page_no, int32_t locks_file_page_no);
  void OpenTable(const std::string& table_name, int32_t* table_id, int32_t* metadata_file_page_no,
                 int32_t* most_updated_file_page_no, int32_t* locks_file_page_no);
  void RemoveTable(const std::string& table_name);
  void RenameTable(const std::string& table_name, const std::string& new_table_name);
  // After the system session's changes were cancelled: the list as stored, so that a change
  // that failed to commit is not seen as made. Raises nothing; a list that cannot be read
  // stays as it was.
  void ReloadTableListAfterCancel() noexcept;

  // Valid while open.
  DiskPageManager& PageManager() { return *page_manager_; }
  DatabaseTableLockManager& TableLockManager() { return *table_lock_manager_; }
  bool MultiUser() const { return multi_user_; }
  bool ReadOnly() const { return settings_.read_only; }
  bool Encrypted() const { return page_manager_ && page_manager_->Encrypted(); }
  const DiskDatabaseSettings& Settings() const { return settings_; }

 private:
  void Open(bool multi_user, bool exclusive, bool* repair_needed);
  // Frees the open file's objects, the page manager last.
  void Close() noexcept;
  TableListFile& OpenedTableList(int32_t code);

  DiskDatabaseSettings settings_;
  std::unique_ptr<DiskPageManager> page_manager_;
  std::unique_ptr<SystemDirectory> system_dir_;
  std::unique_ptr<ActiveSessionsFile> sessions_file_;
  std::unique_ptr<TableListFile> table_list_;
  std::unique_ptr<DatabaseTableLockManager> table_lock_manager_;
  std::vector<int32_t> sessions_;  // numbers of the connected sessions
  bool multi_user_ = false;
  bool single_user_connected_ = false;  // this process holds the single-user connection
  int32_t tables_lock_tries_ = 4500;
  int32_t tables_lock_delay_ms_ = 20;
};

}  // namespace vov
