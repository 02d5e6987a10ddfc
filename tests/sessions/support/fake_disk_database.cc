/*
 * Disk database objects that keep their files as entries of one FakeDiskWorld, looked up by file
 * name in the world's map under the world's mutex, so that every object of one name sees the same
 * FakeFile. For each object, the first session to connect opens the file and fixes its mode, and
 * the last one to disconnect closes it. Each object's FakeFileData keeps its tables in memory and
 * records the session id of every commit and rollback before the base DatabaseData does the work.
 * Injected failure codes on the file and on the file data are raised once and then cleared. The
 * factory code and the read code are raised on every call while they are set.
 */
#include "tests/sessions/support/fake_disk_database.h"

#include <algorithm>

#include "db/memory/memory_table_data.h"
#include "db/platform/exception.h"

namespace vov::testing {

FakeFileData::~FakeFileData() {
  while (!Tables().empty()) RemoveTableData(Tables().front().get());
}

TableData* FakeFileData::CreateTableData(TableCursor& cursor) {
  // The table is built under the data's lock and handed to AddTableData, which keeps it; the
  // pointer returned is that of the kept table.
  auto lock = Lock();
  auto table = std::make_unique<MemoryTableData>(*this, 100, MemoryTableData::BTreeIndexes());
  table->SetTableName(cursor.TableName());
  return &AddTableData(std::move(table));
}

void FakeFileData::Commit(int32_t session_id, bool do_flush_buffers) {
  auto lock = Lock();
  // The id is recorded before the base commit runs, so a commit that throws is still listed.
  commits.push_back(session_id);
  DatabaseData::Commit(session_id, do_flush_buffers);
}

void FakeFileData::Rollback(int32_t session_id) {
  auto lock = Lock();
  rollbacks.push_back(session_id);
  // The code is cleared before it is thrown, so only the next rollback fails; its id is already
  // listed and the base rollback is skipped.
  if (fail_next_rollback_code != 0) {
    const int32_t code = fail_next_rollback_code;
    fail_next_rollback_code = 0;
    throw Exception(code, "Injected rollback failure");
  }
  DatabaseData::Rollback(session_id);
}

DiskDatabaseFactory FakeDiskWorld::Factory() {
  // The lambda holds this, so the world must outlive the registry's use of it. While
  // fail_factory_code is set, every call throws and nothing is added to made. The object itself is
  // built after the lock is released.
  return [this](const DiskDatabaseOptions& settings) -> std::unique_ptr<DiskDatabase> {
    {
      std::lock_guard<std::mutex> lock(cs);
      if (fail_factory_code != 0) throw Exception(fail_factory_code, "Injected factory failure");
      made.push_back(settings);
    }
    return std::make_unique<FakeDiskDatabase>(*this, settings);
  };
}

FakeFile& FakeDiskWorld::File(const std::string& canonical_name) {
  std::lock_guard<std::mutex> lock(cs);
  // operator[] makes a default FakeFile (exists true) the first time a name is used; std::map
  // keeps the reference valid when later entries are inserted.
  return files[canonical_name];
}

FakeDiskDatabase::FakeDiskDatabase(FakeDiskWorld& world, DiskDatabaseOptions settings)
    : world_(world), settings_(std::move(settings)), data_(settings_.database_file_name) {
  // live_objects rises here and falls in the destructor, so it counts objects not yet destroyed.
  ++world_.live_objects;
}

FakeDiskDatabase::~FakeDiskDatabase() { --world_.live_objects; }

void FakeDiskDatabase::Open(FakeFile& file) {
  // The checks run in order: missing file, then the injected code, then the password of an
  // encrypted file. open_count and open change only if all three pass.
  if (!file.exists) throw Exception(30001, "Cannot open database - file not found");
  if (file.fail_open_code != 0) {
    const int32_t code = file.fail_open_code;
    file.fail_open_code = 0;
    throw Exception(code, "Injected open failure");
  }
  if (file.encrypted && file.password != settings_.password.password)
    throw Exception(30445, "Cannot open database - incorrect password");
  ++file.open_count;
  file.open = true;
}

void FakeDiskDatabase::Close(FakeFile& file) {
  ++file.close_count;
  file.open = false;
}

DiskSessionGrant FakeDiskDatabase::ConnectSession(const DiskSessionRequest& request) {
  std::lock_guard<std::mutex> lock(world_.cs);
  FakeFile& file = world_.files[settings_.database_file_name];
  // Slots are given only in multi-user mode: with slots {0, 1} taken the session gets 2, and a
  // single-user session always gets 0. The mode check compares with the file's mode set by this
  // object's first session.
  if (joined_.empty()) {
    Open(file);
    file.multi_user = request.multi_user;
  } else if (file.multi_user != request.multi_user) {
    throw Exception(20235,
                    "Cannot open database in multi-user and signle-user mode at the same time");
  }
  int32_t id = 0;
  if (file.multi_user) {
    while (file.taken_slots.count(id) != 0) ++id;
    file.taken_slots.insert(id);
  }
  joined_.push_back(id);
  return {id, file.repair_needed, file.multi_user};
}

void FakeDiskDatabase::DisconnectSession(int32_t session_id) noexcept {
  std::lock_guard<std::mutex> lock(world_.cs);
  auto it = std::find(joined_.begin(), joined_.end(), session_id);
  // An id that is not joined is ignored, so a second disconnect of the same session changes
  // nothing.
  if (it == joined_.end()) return;
  joined_.erase(it);
  FakeFile& file = world_.files[settings_.database_file_name];
  if (file.multi_user) file.taken_slots.erase(session_id);
  if (joined_.empty()) Close(file);
}

std::vector<std::string> FakeDiskDatabase::GetTablesList() {
  std::lock_guard<std::mutex> lock(world_.cs);
  FakeFile& file = world_.files[settings_.database_file_name];
  // With no session joined, the list is read through a full open and close, so the open errors
  // apply and both counters rise.
  if (joined_.empty()) {
    Open(file);
    Close(file);
  }
  return file.stored_tables;
}

bool FakeDiskDatabase::TableExists(const std::string& table_name) {
  const std::vector<std::string> names = GetTablesList();
  return std::find(names.begin(), names.end(), table_name) != names.end();
}

void FakeDiskDatabase::CreateDatabase() {
  std::lock_guard<std::mutex> lock(world_.cs);
  FakeFile& file = world_.files[settings_.database_file_name];
  if (file.fail_open_code != 0) {
    const int32_t code = file.fail_open_code;
    file.fail_open_code = 0;
    throw Exception(code, "Injected create failure");
  }
  // Creation shares fail_open_code with opening. Replacing the entry resets its counters, slots,
  // tables and mode; the file counts as encrypted exactly when the password is not empty.
  file = FakeFile{};
  file.max_session_count = settings_.max_session_count;
  file.page_size = settings_.page_size;
  file.encrypted = !settings_.password.password.empty();
  file.password = settings_.password.password;
}

void FakeDiskDatabase::TruncateDatabase() {
  std::lock_guard<std::mutex> lock(world_.cs);
  ++world_.files[settings_.database_file_name].truncate_count;
}

int32_t FakeDiskDatabase::GetDBFileConnectionsCount() {
  // Only this object's sessions are counted, and joined_ is read here without the world's lock.
  return static_cast<int32_t>(joined_.size());
}

bool FakeDiskDatabase::Encrypted() const {
  std::lock_guard<std::mutex> lock(world_.cs);
  return world_.files[settings_.database_file_name].encrypted;
}

int32_t FakeDiskDatabase::PageSize() const {
  std::lock_guard<std::mutex> lock(world_.cs);
  return world_.files[settings_.database_file_name].page_size;
}

int32_t FakeDiskDatabase::MaxSessionCount() const {
  std::lock_guard<std::mutex> lock(world_.cs);
  const FakeFile& file = world_.files[settings_.database_file_name];
  // fail_read_code is never cleared, so every read raises it while it is set.
  if (file.fail_read_code != 0) throw Exception(file.fail_read_code, "Injected read failure");
  return file.max_session_count;
}

}  // namespace vov::testing
