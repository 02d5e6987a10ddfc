#pragma once
// Disk database objects without a disk: files are entries of a FakeDiskWorld that every object
// of one path shares, as real objects share the file. Each file remembers how often it was
// opened and closed, which slots are taken and in which mode it is open; each object keeps its
// tables in memory and counts the commits and rollbacks asked of it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "db/engine/database_data.h"
#include "db/sessions/disk_database.h"
#include "db/engine/table_data.h"

namespace vov::testing {

struct FakeFile {
  bool exists = true;
  bool encrypted = false;
  std::string password;
  bool repair_needed = false;
  int32_t max_session_count = 10;
  int32_t page_size = 8192;  // differs from a session's default, so taking it over shows
  int32_t open_count = 0;
  int32_t close_count = 0;
  bool open = false;
  bool multi_user = false;        // its mode while open
  std::set<int32_t> taken_slots;  // multi-user slots of connected sessions
  int32_t fail_open_code = 0;     // raised by the next open, when not 0
  std::vector<std::string> stored_tables;
  int32_t truncate_count = 0;
  int32_t fail_read_code = 0;  // raised by reading MaxSessionCount, when not 0
};

// The tables of one fake object, in memory, with the transaction calls it received.
class FakeFileData : public DatabaseData {
 public:
  explicit FakeFileData(std::string name) : DatabaseData(std::move(name)) {}
  ~FakeFileData() override;
  TableData* CreateTableData(TableCursor& cursor) override;
  int32_t GetNewObjectId() override { return ++last_object_id_; }
  void Commit(int32_t session_id, bool do_flush_buffers) override;
  void Rollback(int32_t session_id) override;

  std::vector<int32_t> commits;    // session ids, in order
  std::vector<int32_t> rollbacks;  // session ids, in order
  int32_t fail_next_rollback_code = 0;

 private:
  int32_t last_object_id_ = 0;
};

class FakeDiskWorld {
 public:
  // The factory to give a registry; the world must outlive every object it makes.
  DiskDatabaseFactory Factory();
  FakeFile& File(const std::string& canonical_name);

  std::mutex cs;
  std::map<std::string, FakeFile> files;
  std::vector<DiskDatabaseOptions> made;  // settings of every object made, in order
  std::atomic<int32_t> live_objects{0};
  int32_t fail_factory_code = 0;  // the factory raises it, when not 0
};

class FakeDiskDatabase : public DiskDatabase {
 public:
  FakeDiskDatabase(FakeDiskWorld& world, DiskDatabaseOptions settings);
  ~FakeDiskDatabase() override;

  DatabaseData& Data() override { return data_; }
  DiskSessionGrant ConnectSession(const DiskSessionRequest& request) override;
  void DisconnectSession(int32_t session_id) noexcept override;
  std::vector<std::string> GetTablesList() override;
  bool TableExists(const std::string& table_name) override;
  void CreateDatabase() override;
  void TruncateDatabase() override;
  int32_t GetDBFileConnectionsCount() override;
  bool ReadOnly() const override { return settings_.read_only; }
  bool Encrypted() const override;
  const Password& GetPassword() const override { return settings_.password; }
  int32_t PageSize() const override;
  int32_t PageCountInExtent() const override { return settings_.page_count_in_extent; }
  int32_t MaxSessionCount() const override;
  bool SuppressDBHeaderErrors() const override { return suppress_; }
  void SetSuppressDBHeaderErrors(bool suppress) override { suppress_ = suppress; }

 private:
  // Raises what opening the file would: missing file, wrong password, injected failure.
  void Open(FakeFile& file);
  void Close(FakeFile& file);

  FakeDiskWorld& world_;
  DiskDatabaseOptions settings_;
  FakeFileData data_;
  std::vector<int32_t> joined_;  // session ids, one per connected session
  bool suppress_ = false;
};

}  // namespace vov::testing
