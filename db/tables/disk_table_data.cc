/*
 * Backs one table with database pages through three files (locks, metadata and most-updated state)
 * and a set of field, index, constraint, record and blob managers. The first cursor to open the
 * table activates it: the table list gives the files' start pages, then metadata is loaded and the
 * managers are built, then the most-updated state is loaded. The last cursor to close saves the
 * state and releases everything. Creating, deleting and renaming change the table list under the
 * tables lock, applying the system session's page changes or cancelling them and reloading the
 * list. In multi-user mode, table and record locks go through the database's lock manager on the
 * locks file.
 */
#include "db/tables/disk_table_data.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_random.h"
#include "db/disk/table_lock_manager.h"
#include "db/tables/disk_database_data.h"
#include "db/engine/constraint_def.h"
#include "db/engine/index_def.h"
#include "db/engine/meta_io.h"
#include "db/engine/record_bitmap.h"
#include "db/engine/record_layout.h"
#include "db/index/btree_index.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"
#include "db/streams/stream.h"

namespace vov {
namespace {

constexpr uint16_t kMetadataPage = static_cast<uint16_t>(PageType::TableMetaData);
constexpr uint16_t kMostUpdatedPage = static_cast<uint16_t>(PageType::TableMostUpdated);
// Attempts made when opening the table and when taking the write lock for emptying it.
constexpr int32_t kOpenLockTries = 50;

// The tables lock, held from construction to the end of the scope unless `take` is false.
class TablesLock {
 public:
  // With take false nothing is locked and the destructor does nothing; Activate uses this when the
  // caller already holds the tables lock.
  TablesLock(DiskDatabaseData& database, bool take) : database_(database), held_(take) {
    if (take) database_.LockTables();
  }
  // Errors of the unlock are swallowed so that an exception already on its way out is not
  // replaced.
  ~TablesLock() {
    if (!held_) return;
    try {
      database_.UnlockTables();
    } catch (...) {
      // The byte is given back with the file at the latest; the error of the work comes first.
    }
  }
  TablesLock(const TablesLock&) = delete;
  TablesLock& operator=(const TablesLock&) = delete;

 private:
  DiskDatabaseData& database_;
  bool held_;
};

}  // namespace

DiskTableData::DiskTableData(DiskDatabaseData& database) : TableData(database), disk_(database) {}

// The cursor list is emptied without unlocking, then Deactivate releases every manager and file.
DiskTableData::~DiskTableData() {
  cursor_list_.clear();
  Deactivate();
}

IndexFactory DiskTableData::MakeIndexFactory() { return BTreeIndexFactory(disk_.PageManager()); }

// Needs at least one field definition. The record manager and the blob manager are both rebuilt on
// each call and share the field manager. The record manager also gets a generator of new table
// states from the page manager.
void DiskTableData::CreateRecordManager() {
  if (!field_manager_ || field_manager_->GetFieldDefs().DefCount() == 0) {
    throw Exception(20128, "Error creating table - no fields were specified");
  }
  DiskPageManager& pages = disk_.PageManager();
  auto records = std::make_unique<DiskRecordManager>(
      pages, *field_manager_, table_id_, [&pages] { return pages.GetNextTableState(5, 100); });
  records->SetTableName(&table_name_);
  records->Init(field_manager_->MemoryRecordSize(), field_manager_->DiskRecordSize());
  record_manager_ = std::move(records);
  blob_manager_ = std::make_unique<DiskBlobManager>(pages, *field_manager_, false);
  blob_manager_->SetOwner(table_id_, &table_name_);
}

// Every change first invalidates the current read run. Inside a transaction the record manager
// reuses its state for that session; outside one, reuse ends.
void DiskTableData::KeepStateForTransaction(const TableCursor& cursor) {
  read_run_.valid = false;  // every change starts here
  if (!record_manager_) return;
  if (cursor.InTransaction())
    Records()->ReuseStateInTransaction(cursor.SessionID());
  else
    Records()->EndStateReuse();
}

void DiskTableData::TransactionEnding(int32_t /*session_id*/) {
  auto lock = Lock();
  if (active_) SaveUnsavedView();
  view_trusted_ = false;
  if (record_manager_) Records()->EndStateReuse();
}

// Inside a transaction only the temporary pages are applied; the shared page manager's changes
// wait for the transaction's end.
void DiskTableData::ApplyChanges(int32_t session_id, bool in_transaction) {
  if (!in_transaction && record_manager_) Records()->EndStateReuse();
  if (!in_transaction) view_trusted_ = false;
  if (!in_transaction) disk_.PageManager().ApplyChanges(session_id);
  if (temporary_pages_) temporary_pages_->ApplyChanges(session_id);
}

// The same split as ApplyChanges, after the record page index has forgotten its full pages.
void DiskTableData::CancelChanges(int32_t session_id, bool in_transaction) {
  // A page the cancelled change added goes back to the free space: no insert may aim at it.
  if (record_manager_) Records()->RecordPageIndex().ForgetFullPages();
  if (!in_transaction && record_manager_) Records()->EndStateReuse();
  if (!in_transaction) view_trusted_ = false;
  if (!in_transaction) disk_.PageManager().CancelChanges(session_id);
  if (temporary_pages_) temporary_pages_->CancelChanges(session_id);
}

// Replaces any earlier temporary page manager; the index manager must already exist.
void DiskTableData::UseTemporaryPages() {
  temporary_pages_ = std::make_unique<TemporaryPageManager>(disable_temp_files_);
  index_manager_->SetTemporaryIndexFactory(BTreeIndexFactory(*temporary_pages_));
}

// Both page managers drop the session's changes. An active table then reloads its state and rolls
// back, and whatever the rollback wrote to temporary pages is applied.
void DiskTableData::CancelBatchChanges(int32_t session_id) {
  auto lock = Lock();
  view_trusted_ = false;
  if (record_manager_) Records()->EndStateReuse();
  disk_.PageManager().CancelChanges(session_id);
  if (temporary_pages_) temporary_pages_->CancelChanges(session_id);
  if (!active_) return;
  LoadMostUpdated(session_id);
  TableData::Rollback(session_id);
  if (temporary_pages_) temporary_pages_->ApplyChanges(session_id);
}

// The block is zeroed and sized (8 × field count + 8) × 4 bytes; for example, 3 fields give (24 +
// 8) × 4 = 128. The field manager writes first and the record manager after it. The returned
// offset is the number of bytes used, which is all that is written.
int32_t DiskTableData::SerializeMostUpdated(std::vector<uint8_t>& block) {
  const int64_t size = (8 * int64_t{field_manager_->GetFieldDefs().DefCount()} + 8) * 4;
  block.assign(static_cast<size_t>(size), 0);
  int64_t offset = 0;
  field_manager_->SaveMostUpdated(block.data(), size, &offset);
  Records()->SaveMostUpdated(block.data(), size, &offset);
  return static_cast<int32_t>(offset);
}

// Written uncompressed. The table state is remembered as the last one used.
void DiskTableData::SaveMostUpdated(int32_t session_id) {
  std::vector<uint8_t> block;
  const int32_t used = SerializeMostUpdated(block);
  most_updated_file_->WriteFile(session_id, block.data(), used, CompressionAlgorithm::None, 0);
  view_unsaved_ = false;
  last_used_table_state_ = Records()->TableState();
}

// An unsaved view is saved first so that reloading the state does not lose it. In multi-user mode
// the read passes that flag on.
void DiskTableData::LoadMostUpdated(int32_t session_id) {
  SaveUnsavedView();
  view_trusted_ = false;
  read_run_.valid = false;  // a read under the lock starts the next run from what it loads
  std::vector<uint8_t>& block = loaded_state_;  // read before every shared read: kept for reuse
  most_updated_file_->ReadAll(session_id, disk_.MultiUser(), &block);
  // The size is taken before the extra byte is appended, so the loaders see only the file's
  // content.
  const auto size = static_cast<int64_t>(block.size());
  block.push_back(0);  // a buffer to point at even when the content is empty
  int64_t offset = 0;
  field_manager_->LoadMostUpdated(block.data(), size, &offset);
  Records()->LoadMostUpdated(block.data(), size, &offset);
  last_used_table_state_ = Records()->TableState();
}

// The field manager writes straight to the stream, and the others write in a fixed order that
// LoadMetadata reads back in: indexes, constraints, records, blobs. The result is stored
// ZLIB-compressed.
void DiskTableData::SaveMetadata(int32_t session_id) {
  MemoryStream stream;
  field_manager_->SaveMetadata(stream);
  MetaWriter writer(stream);
  index_manager_->SaveMetadata(writer);
  constraint_manager_->SaveMetadata(writer);
  Records()->SaveMetadata(writer);
  blob_manager_->SaveMetadata(writer);
  metadata_file_->WriteFile(session_id, stream.Memory(), static_cast<int32_t>(stream.Size()),
                            CompressionAlgorithm::ZLIB, 1);
}

// Rebuilds every manager from the file. The index manager must exist before UseTemporaryPages
// gives it a temporary factory. CreateRecordManager needs the loaded field definitions and also
// creates the blob manager that reads last.
void DiskTableData::LoadMetadata() {
  const std::vector<uint8_t> bytes = metadata_file_->ReadAll(kSystemSessionID);
  MemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.Seek(0, SeekOrigin::Beginning);
  field_manager_ = std::make_unique<BaseFieldManager>();
  field_manager_->LoadMetadata(stream);
  MetaReader reader(stream);
  index_manager_ = std::make_unique<BaseIndexManager>(*this, MakeIndexFactory());
  UseTemporaryPages();
  index_manager_->LoadMetadata(reader);
  constraint_manager_ = std::make_unique<BaseConstraintManager>(*this);
  constraint_manager_->LoadMetadata(reader);
  CreateRecordManager();
  Records()->LoadMetadata(reader);
  blob_manager_->LoadMetadata(reader);
}

// The managers built on the field manager go before it, and the three files go last.
void DiskTableData::Deactivate() noexcept {
  read_run_.valid = false;
  view_unsaved_ = false;
  view_trusted_ = false;
  index_manager_.reset();
  temporary_pages_.reset();
  constraint_manager_.reset();
  blob_manager_.reset();
  record_manager_.reset();
  field_manager_.reset();
  locks_file_.reset();
  metadata_file_.reset();
  most_updated_file_.reset();
  active_ = false;
  exclusive_ = false;
}

// Under the tables lock it creates the three files, sets the definitions, creates the managers,
// page indexes and first state, saves metadata and adds the list entry, all as one commit of the
// system session. Any failure cancels the pages, reloads the table list and deactivates. On
// success the table is deactivated as well, so it is used only after OpenTable.
void DiskTableData::CreateTable(TableCursor* cursor, const FieldDefs& fields,
                                const IndexDefs& indexes, const ConstraintDefs& constraints) {
  auto lock = Lock();
  if (fields.DefCount() == 0) {
    throw Exception(20128, "Error creating table - no fields were specified");
  }
  if (cursor) table_name_ = cursor->TableName();
  table_id_ = disk_.GetNewObjectId();
  DiskPageManager& pages = disk_.PageManager();
  TablesLock tables(disk_, true);
  try {
    locks_file_ = std::make_unique<TableLocksFile>(&pages);
    const int32_t locks_page = locks_file_->CreateFile(disk_.Settings().max_session_count);
    metadata_file_ = std::make_unique<InternalDBTransactedAccessFile>(&pages, kMetadataPage);
    metadata_file_->CreateFile(kSystemSessionID);
    most_updated_file_ = std::make_unique<InternalDBTransactedAccessFile>(&pages, kMostUpdatedPage);
    most_updated_file_->CreateFile(kSystemSessionID);
    SetFieldDefs(fields);
    SetIndexDefs(indexes);
    UseTemporaryPages();
    SetConstraintDefs(constraints);
    CreateRecordManager();
    // The state is set before SaveMostUpdated so that the saved state holds it.
    Records()->SetTableState(pages.GetNextTableState(5, 100));
    SaveMostUpdated(kSystemSessionID);
    Records()->CreateRecordPageIndex(kSystemSessionID);
    if (field_manager_->BlobFieldsPresent()) blob_manager_->CreateBlobPageIndex(kSystemSessionID);
    index_manager_->CreateIndexesByIndexDefs(kSystemSessionID);
    SaveMetadata(kSystemSessionID);
    // The entry records the start pages that Activate later opens.
    disk_.AddTable(table_id_, table_name_, metadata_file_->StartPageNo(),
                   most_updated_file_->StartPageNo(), locks_page);
    pages.ApplyChanges(kSystemSessionID);
  } catch (...) {
    pages.CancelChanges(kSystemSessionID);
    disk_.ReloadTableListAfterCancel();
    Deactivate();
    throw;
  }
  Deactivate();
}

void DiskTableData::OpenTable(TableCursor& cursor, bool exclusive) {
  auto lock = Lock();
  // A change of the table list holds the tables lock, which only the database lock keeps from
  // this process's other threads: its waits keep the database. Other opens wait without it and
  // so check everything again after each sleep, another thread may have closed the table.
  const bool leave_database = !changing_table_list_;
  // An exclusive open takes X, any other IS.
  const LockType type = exclusive ? LockType::X : LockType::IS;
  for (int32_t attempt = 1;; ++attempt) {
    // A non-exclusive open by this process's own cursors refuses an exclusive open at once,
    // without further attempts.
    if (!cursor_list_.empty() && exclusive && !exclusive_) {
      throw Exception(20242,
                      "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
                      {table_name_});
    }
    if (!active_) Activate(cursor, exclusive);
    // The cursor joins only once its lock is held: a refused open leaves nothing behind.
    if (Locks(cursor.SessionID(), type, 1, 0, false)) break;
    if (attempt >= kOpenLockTries) {
      // The activation is undone only when no cursor uses the table.
      if (cursor_list_.empty()) Deactivate();
      if (exclusive) {
        throw Exception(20208,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {table_name_});
      }
      throw Exception(20209, "Cannot open table '%s'. Table is locked", {table_name_});
    }
    const int32_t delay_ms = 50 + static_cast<int32_t>(DiskRandom(50));
    if (leave_database) {
      disk_.SleepUnlocked(delay_ms);
    } else {
      SleepMilliseconds(delay_ms);
    }
  }
  TableData::OpenTable(cursor);
}

// The tables lock is taken unless a change of the table list already holds it. The list gives the
// table id and the start pages of the three files. Metadata is loaded before the state, and
// active_ is set only once both have loaded; any failure deactivates.
void DiskTableData::Activate(TableCursor& cursor, bool exclusive) {
  TablesLock tables(disk_, !changing_table_list_);
  try {
    table_name_ = cursor.TableName();
    int32_t metadata_page = -1, most_updated_page = -1, locks_page = -1;
    disk_.OpenTable(table_name_, &table_id_, &metadata_page, &most_updated_page, &locks_page);
    DiskPageManager& pages = disk_.PageManager();
    locks_file_ = std::make_unique<TableLocksFile>(&pages);
    locks_file_->OpenFile(locks_page);
    metadata_file_ = std::make_unique<InternalDBTransactedAccessFile>(&pages, kMetadataPage);
    metadata_file_->OpenFile(metadata_page);
    most_updated_file_ = std::make_unique<InternalDBTransactedAccessFile>(&pages, kMostUpdatedPage);
    most_updated_file_->OpenFile(most_updated_page);
    LoadMetadata();
    LoadMostUpdated(cursor.SessionID());
    active_ = true;
    exclusive_ = exclusive;
  } catch (...) {
    Deactivate();
    throw;
  }
}

// A cursor that is not in the list is ignored. The unlock uses the mode the table was activated
// in, and the last cursor to close saves the view and deactivates.
void DiskTableData::CloseTable(TableCursor& cursor) {
  auto lock = Lock();
  if (std::find(cursor_list_.begin(), cursor_list_.end(), &cursor) == cursor_list_.end()) return;
  try {
    Unlocks(cursor.SessionID(), exclusive_ ? LockType::X : LockType::IS, true);
  } catch (...) {
    // The cursor leaves whatever the lock file says; its slot's locks go with its session.
  }
  TableData::CloseTable(cursor);
  if (cursor_list_.empty()) {
    SaveUnsavedView();
    Deactivate();
  }
}

// Holds the tables lock throughout, and changing_table_list_ keeps OpenTable and Activate from
// taking it again. The table is opened exclusively, then indexes, BLOB values, records, the lock,
// the three files and the list entry are removed, and everything is applied as one commit of the
// system session.
void DiskTableData::DeleteTable(TableCursor* cursor, bool design_mode) {
  auto lock = Lock();
  TableData::DeleteTable(cursor, design_mode);
  if (!cursor) throw Exception(20129, "Pointer is nil");
  DiskPageManager& pages = disk_.PageManager();
  TablesLock tables(disk_, true);
  changing_table_list_ = true;
  const int32_t session = kSystemSessionID;
  try {
    OpenTable(*cursor, true);
    std::vector<std::vector<uint8_t>> records;
    // Visits every record from the first in one scratch buffer reused for each record, stopping at
    // the first result that is not OK.
    auto walk = [&](const std::function<void(uint8_t*)>& visit) {
      std::vector<uint8_t> scratch = ScratchRecord();
      NavigationInfo info;
      info.first_position = true;
      info.get_record_mode = GetRecordMode::Next;
      info.record_buffer = scratch.data();
      for (;;) {
        record_manager_->GetRecordBuffer(session, info);
        if (info.get_record_result != GetRecordResult::OK) break;
        visit(scratch.data());
      }
    };
    index_manager_->DropAllIndexes(session);
    // A root page only exists when a BLOB page index was created, which CreateTable does only for
    // tables with BLOB fields.
    if (blob_manager_->BlobPageIndex().RootPageNo() > 0) blob_manager_->Delete(session, walk);
    Records()->Delete(session);
    // The exclusive lock goes before the file that holds it.
    Unlocks(cursor->SessionID(), LockType::X, true);
    locks_file_->DeleteFile();
    metadata_file_->DeleteFile(session, metadata_file_->StartPageNo());
    most_updated_file_->DeleteFile(session, most_updated_file_->StartPageNo());
    // The entry leaves the list in the same commit as the pages: no list entry ever names
    // freed pages, and no page of the table stays taken without an entry.
    disk_.RemoveTable(table_name_);
    TableData::CloseTable(*cursor);
    Deactivate();
    pages.ApplyChanges(session);
  } catch (...) {
    changing_table_list_ = false;
    pages.CancelChanges(session);
    disk_.ReloadTableListAfterCancel();
    // A cursor still registered is closed, which unlocks it and deactivates the table if it was
    // the last one.
    if (std::find(cursor_list_.begin(), cursor_list_.end(), cursor) != cursor_list_.end()) {
      CloseTable(*cursor);
    }
    throw;
  }
  changing_table_list_ = false;
}

// Takes the write lock with up to 50 attempts 50 ms apart. In multi-user mode the state is
// reloaded so that other processes' changes count. The changes are applied or cancelled with the
// cursor's transaction mode, and the lock is released only outside a transaction.
void DiskTableData::EmptyTable(TableCursor* cursor) {
  auto lock = Lock();
  if (!cursor) throw Exception(20129, "Pointer is nil");
  const int32_t session = cursor->SessionID();
  // A write lock: inside a transaction it lasts until the transaction ends, so no other
  // connection writes between the emptying and the commit or rollback.
  if (!Locks(session, LockType::RW, kOpenLockTries, 50, false)) {
    throw Exception(20209, "Cannot open table '%s'. Table is locked", {table_name_});
  }
  try {
    if (disk_.MultiUser()) LoadMostUpdated(session);
    TableData::EmptyTable(cursor);
    std::vector<uint8_t> scratch = ScratchRecord();
    // The blob manager walks the records before they are emptied, while its references can still
    // be read from them.
    blob_manager_->Empty(session, [&](const std::function<void(uint8_t*)>& visit) {
      NavigationInfo info;
      info.first_position = true;
      info.get_record_mode = GetRecordMode::Next;
      info.record_buffer = scratch.data();
      for (;;) {
        record_manager_->GetRecordBuffer(session, info);
        if (info.get_record_result != GetRecordResult::OK) break;
        visit(scratch.data());
      }
    });
    const int64_t before = Records()->TableState();
    Records()->Empty(session);
    // The table states from before and after the emptying let the temporary indexes follow the
    // change.
    index_manager_->AdvanceTemporaryIndexStates(before, Records()->TableState());
    SaveMostUpdated(session);
    ApplyChanges(session, cursor->InTransaction());
  } catch (...) {
    CancelChanges(session, cursor->InTransaction());
    if (!cursor->InTransaction()) Unlocks(session, LockType::RW, true);
    throw;
  }
  if (!cursor->InTransaction()) Unlocks(session, LockType::RW, true);
}

// Nothing is applied here. A failure goes straight to EndRecordRepair, which cancels the session's
// changes.
void DiskTableData::RepairRecords(TableCursor& cursor) {
  auto lock = Lock();
  const int32_t session = cursor.SessionID();
  try {
    Records()->RebuildRecordPageIndex(session, table_name_);
    // Reads reload the state: they must find what was found, not what the file says.
    SaveMetadata(session);
    SaveMostUpdated(session);
  } catch (...) {
    EndRecordRepair(cursor);
    throw;
  }
}

void DiskTableData::EndRecordRepair(TableCursor& cursor) {
  auto lock = Lock();
  const int32_t session = cursor.SessionID();
  // Cancelled as outside a transaction, so the shared page manager drops the changes too.
  CancelChanges(session, false);
  // The rebuilt page index is gone with the changes: the file's own comes back.
  try {
    LoadMetadata();
    LoadMostUpdated(session);
  } catch (...) {
    // The table closes next; the one after opens it from the file again.
  }
}

void DiskTableData::RenameTable(const std::string& new_table_name, TableCursor* cursor) {
  auto lock = Lock();
  if (!cursor) throw Exception(20129, "Pointer is nil");
  // The base checks may change table_name_; the old name is kept until the list is renamed, and
  // only a successful commit sets the new one.
  const std::string old_name = table_name_;
  TableData::RenameTable(new_table_name, cursor);  // the checks of this process's cursors
  table_name_ = old_name;
  DiskPageManager& pages = disk_.PageManager();
  try {
    // Declared inside the try, so the tables lock is released before the handler below cancels and
    // reloads the list.
    TablesLock tables(disk_, true);
    changing_table_list_ = true;
    // Opened exclusively, if only for a moment: no other process has the table open, and
    // none opens it before the list names it anew (opening takes the tables lock).
    OpenTable(*cursor, true);
    CloseTable(*cursor);
    disk_.RenameTable(old_name, new_table_name);
    pages.ApplyChanges(kSystemSessionID);
  } catch (...) {
    changing_table_list_ = false;
    table_name_ = old_name;
    pages.CancelChanges(kSystemSessionID);
    disk_.ReloadTableListAfterCancel();
    throw;
  }
  changing_table_list_ = false;
  table_name_ = new_table_name;
}

// After a failed save, reloading the metadata brings the in-memory definitions back in line with
// the file.
void DiskTableData::RenameField(const std::string& field_name, const std::string& new_field_name) {
  auto lock = Lock();
  if (!active_) throw Exception(20135, "Nil pointer occured");
  DiskPageManager& pages = disk_.PageManager();
  TableData::RenameField(field_name, new_field_name);
  try {
    SaveMetadata(kSystemSessionID);
    pages.ApplyChanges(kSystemSessionID);
  } catch (...) {
    pages.CancelChanges(kSystemSessionID);
    LoadMetadata();
    throw;
  }
}

// Metadata is saved only for an index that is not temporary. Without a cursor the system session
// is used outside any transaction.
int32_t DiskTableData::AddIndex(const IndexDef& def, TableCursor* cursor) {
  auto lock = Lock();
  if (!active_) throw Exception(20135, "Nil pointer occured");
  const int32_t session = cursor ? cursor->SessionID() : kSystemSessionID;
  const bool in_transaction = cursor && cursor->InTransaction();
  int32_t id = -1;
  try {
    id = TableData::AddIndex(def, cursor);
    const auto* added = static_cast<IndexDef*>(index_manager_->GetIndexDefs().GetDefByObjectId(id));
    if (added && !added->Temporary()) SaveMetadata(session);
  } catch (...) {
    CancelChanges(session, in_transaction);
    throw;
  }
  ApplyChanges(session, in_transaction);
  return id;
}

void DiskTableData::DeleteIndex(int32_t index_id, TableCursor* cursor) {
  auto lock = Lock();
  if (!active_) throw Exception(20135, "Nil pointer occured");
  const int32_t session = cursor ? cursor->SessionID() : kSystemSessionID;
  const bool in_transaction = cursor && cursor->InTransaction();
  // Looked up before the deletion, since the definition is gone afterwards.
  const auto* def =
      static_cast<IndexDef*>(index_manager_->GetIndexDefs().GetDefByObjectId(index_id));
  const bool stored = def && !def->Temporary();
  try {
    TableData::DeleteIndex(index_id, cursor);
    if (stored) SaveMetadata(session);
  } catch (...) {
    CancelChanges(session, in_transaction);
    throw;
  }
  ApplyChanges(session, in_transaction);
}

// One bit for each record slot up to the last record page; for example, last page 3 with 40
// records per page gives 160. With no record manager or no pages the size is 1.
int64_t DiskTableData::GetBitmapSize(int32_t session_id) {
  if (!record_manager_) return 1;
  const int32_t last = Records()->LastRecordPageNo(session_id);
  if (last < 0) return 1;
  return (int64_t{last} + 1) * Records()->MaxRecordsOnPage();
}

// With 40 records per page, page 2 item 5 gives 2 × 40 + 5 = 85; BitNoToRecordID reverses this as
// 85 / 40 = 2 and 85 % 40 = 5.
int64_t DiskTableData::RecordIDToBitNo(PageItemID record_id) {
  return int64_t{record_id.page_no} * Records()->MaxRecordsOnPage() + record_id.page_item_no;
}

PageItemID DiskTableData::BitNoToRecordID(int64_t bit_no) {
  const int64_t per_page = Records()->MaxRecordsOnPage();
  return PageItemID{static_cast<int32_t>(bit_no / per_page),
                    static_cast<uint16_t>(bit_no % per_page)};
}

// Reloads the state and drops the temporary pages' changes before the base rollback, then applies
// what the rollback wrote to temporary pages.
void DiskTableData::Rollback(int32_t session_id) {
  auto lock = Lock();
  if (!active_) return;
  LoadMostUpdated(session_id);
  if (temporary_pages_) temporary_pages_->CancelChanges(session_id);
  TableData::Rollback(session_id);
  if (temporary_pages_) temporary_pages_->ApplyChanges(session_id);
}

int64_t DiskTableData::LastAutoincValue(int32_t field_no, SequenceSession* session) {
  auto lock = Lock();
  return field_manager_ ? field_manager_->GetLastAutoinc(session, field_no) : 0;
}

bool DiskTableData::IsMultiUser() const { return disk_.MultiUser(); }

bool DiskTableData::Locks(int32_t session_id, LockType type, int32_t try_count, int32_t delay_ms,
                          bool allow_xirw_after_sirw, bool leave_database) {
  // In single-user mode every lock succeeds at once.
  if (!disk_.MultiUser()) return true;
  DatabaseTableLockManager::Sleeper sleep;
  // With leave_database the waits release the database lock while sleeping; otherwise the lock
  // manager's default sleeper is used.
  if (leave_database) sleep = [this](int32_t milliseconds) { disk_.SleepUnlocked(milliseconds); };
  if (!disk_.TableLockManager().LockTable(session_id, type, *locks_file_, try_count, delay_ms,
                                          false, allow_xirw_after_sirw, sleep)) {
    return false;
  }
  DiskTablePagesCacheManager& cache = disk_.PageManager().TablePagesCacheManager();
  // Only S and RW locks are reported to the pages cache manager; other types are not.
  if (type == LockType::S) cache.TableIsSLocked(session_id, table_id_);
  if (type == LockType::RW) cache.TableIsRWLocked(session_id, table_id_);
  return true;
}

bool DiskTableData::IsOpenBy(const TableCursor& cursor) const {
  return std::find(cursor_list_.begin(), cursor_list_.end(), &cursor) != cursor_list_.end();
}

bool DiskTableData::Unlocks(int32_t session_id, LockType type, bool ignore_if_no_lock) {
  if (!disk_.MultiUser()) return true;
  if (!disk_.TableLockManager().UnlockTable(session_id, type, *locks_file_, ignore_if_no_lock,
                                            false)) {
    return false;
  }
  DiskTablePagesCacheManager& cache = disk_.PageManager().TablePagesCacheManager();
  if (type == LockType::S) cache.TableIsSUnlocked(session_id, table_id_);
  if (type == LockType::RW) cache.TableIsRWUnlocked(session_id, table_id_);
  return true;
}

bool DiskTableData::LockTable(TableCursor& cursor, int32_t lock_type, int32_t try_count,
                              int32_t delay_ms, bool allow_xirw_after_sirw) {
  auto lock = Lock();
  return Locks(cursor.SessionID(), static_cast<LockType>(lock_type), try_count, delay_ms,
               allow_xirw_after_sirw);
}

bool DiskTableData::UnlockTable(TableCursor& cursor, int32_t lock_type, bool ignore_if_no_lock) {
  auto lock = Lock();
  return Unlocks(cursor.SessionID(), static_cast<LockType>(lock_type), ignore_if_no_lock);
}

// In single-user mode every record lock succeeds at once.
bool DiskTableData::LockRecord(TableCursor& cursor, PageItemID id, int32_t try_count,
                               int32_t delay_ms) {
  auto lock = Lock();
  if (!disk_.MultiUser()) return true;
  return disk_.TableLockManager().LockRecord(cursor.SessionID(), *locks_file_, id, try_count,
                                             delay_ms);
}

void DiskTableData::UnlockRecord(TableCursor& cursor, PageItemID id) {
  auto lock = Lock();
  if (disk_.MultiUser())
    disk_.TableLockManager().UnlockRecord(cursor.SessionID(), *locks_file_, id);
}

}  // namespace vov
