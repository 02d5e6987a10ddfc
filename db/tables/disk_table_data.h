#pragma once
// One table of a database file: its records and BLOBs in pages of the file, its indexes as
// B-trees in the file, and three internal files: the metadata (definitions and the roots of the
// page directories), the most-updated state (auto-increment values, table state, record count)
// and the lock file through which processes share the table.
//
// In a multi-user database every read runs under a shared table lock and starts from the state
// another process may have stored meanwhile; every change writes the state back.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/internal_file.h"
#include "db/disk/lock_file.h"
#include "db/disk/lock_types.h"
#include "db/tables/disk_blob_manager.h"
#include "db/tables/disk_record_manager.h"
#include "db/engine/table_data.h"
#include "db/memory/temporary_page_manager.h"

namespace vov {

class DiskDatabaseData;

class DiskTableData : public TableData {
 public:
  // The database owns the table and outlives it.
  explicit DiskTableData(DiskDatabaseData& database);
  ~DiskTableData() override;

  void CreateRecordManager() override;
  void ApplyChanges(int32_t session_id, bool in_transaction) override;
  void TransactionEnding(int32_t session_id) override;
  void CancelChanges(int32_t session_id, bool in_transaction) override;
  // Disk records live in the pages: a cancelled batch drops them and reloads the saved state.
  void CancelBatchChanges(int32_t session_id) override;
  void CreateTable(TableCursor* cursor, const FieldDefs& fields, const IndexDefs& indexes,
                   const ConstraintDefs& constraints) override;
  // Frees every page of the table and removes its entry from the table list in one commit.
  void DeleteTable(TableCursor* cursor, bool design_mode) override;
  // Inside a transaction the table stays write-locked for the cursor until the transaction ends.
  void EmptyTable(TableCursor* cursor) override;
  void RepairRecords(TableCursor& cursor) override;
  void EndRecordRepair(TableCursor& cursor) override;
  // Renames the table-list entry in its own commit, under the tables lock.
  void RenameTable(const std::string& new_table_name, TableCursor* cursor) override;
  // The changed definitions reach the metadata file in the same commit as the index pages.
  void RenameField(const std::string& field_name, const std::string& new_field_name) override;
  int32_t AddIndex(const IndexDef& def, TableCursor* cursor) override;
  void DeleteIndex(int32_t index_id, TableCursor* cursor) override;
  void OpenTable(TableCursor& cursor) override { OpenTable(cursor, false); }
  // The cursor joins the table only once its table lock is held: a refused open leaves nothing.
  void OpenTable(TableCursor& cursor, bool exclusive);
  void CloseTable(TableCursor& cursor) override;

  int64_t GetBitmapSize(int32_t session_id) override;
  int64_t RecordIDToBitNo(PageItemID record_id) override;
  PageItemID BitNoToRecordID(int64_t bit_no) override;

  GetRecordResult GetRecordBuffer(TableCursor& cursor, GetRecordMode mode) override;
  bool InsertRecord(TableCursor& cursor) override;
  bool DeleteRecord(TableCursor& cursor) override;
  bool UpdateRecord(TableCursor& cursor) override;
  void InternalSetRecNo(TableCursor& cursor, int64_t rec_no) override;
  int64_t InternalGetRecNo(TableCursor& cursor) override;
  // The count of the state last loaded; GetRecordCount reloads it under a shared lock first.
  int64_t InternalGetRecordCount() override;
  int64_t GetRecordCount(TableCursor& cursor) override;
  bool SharedSearch(TableCursor& cursor, int32_t lock_failure_code,
                    const std::function<bool()>& search) override;
  void ReloadSavedState(int32_t session_id) override;
  // The table state of the stored state last loaded; every commit to the table gives it a new
  // one. Asking whether it still stands is a shared read of the stored state.
  int64_t LoadedState() const override;
  bool StoredStateIs(TableCursor& cursor, int64_t loaded_state) override;
  void Rollback(int32_t session_id) override;

  // A stored value is copied out under a shared table lock, which ends once the stream exists.
  std::unique_ptr<BLOBValueStream> InternalCreateBlobStream(TableCursor& cursor, int32_t field_no,
                                                            BLOBOpenMode mode) override;
  // The stream's stored bytes become the field's new value, written with the record.
  void WriteBLOBFieldToRecordBuffer(TableCursor& cursor, int32_t field_no,
                                    BLOBValueStream& stream) override;

  // Drops the values attached to the cursor's buffer: it points to the stored ones again.
  void CancelBLOBChanges(TableCursor& cursor) override;
  // Attaches a copy of the source record's value (stored or attached) to the target's buffer.
  void CopyBLOBValue(const uint8_t* source_record, int32_t source_field_no, TableCursor& target,
                     int32_t target_field_no) override;
  int64_t LastAutoincValue(int32_t field_no, SequenceSession* session) override;
  // The stored bytes of a value, for a copy that moves them without decompressing: a new block
  // the caller gives back through FreeDirectBlobData (none for a null or empty value). `reader`
  // is the cursor whose session reads the stored value; 20291 when it cannot be read.
  void GetDirectBlobData(TableCursor& reader, const uint8_t* record, int32_t field_no,
                         PartialTemporaryBLOBDescriptor* descriptor,
                         uint8_t** blob_data) override;
  // A copy of the bytes becomes the field's value in the cursor's buffer, written with the
  // record; a compressed size of 0 makes the field null.
  void SetDirectBlobData(TableCursor& cursor, int32_t field_no,
                         const PartialTemporaryBLOBDescriptor& descriptor,
                         const uint8_t* blob_data) override;
  static void FreeDirectBlobData(uint8_t*& blob_data);

  bool IsMultiUser() const override;
  bool LockTable(TableCursor& cursor, int32_t lock_type, int32_t try_count, int32_t delay_ms,
                 bool allow_xirw_after_sirw) override;
  bool UnlockTable(TableCursor& cursor, int32_t lock_type, bool ignore_if_no_lock) override;
  bool LockRecord(TableCursor& cursor, PageItemID id, int32_t try_count, int32_t delay_ms) override;
  void UnlockRecord(TableCursor& cursor, PageItemID id) override;

  // Reads the stored state (another process may have changed it) into the managers.
  void LoadMostUpdated(int32_t session_id);
  // The counters, record count and table state as the stored state holds them; the size used.
  int32_t SerializeMostUpdated(std::vector<uint8_t>& block);
  int32_t TableID() const { return table_id_; }
  DiskRecordManager* Records() { return static_cast<DiskRecordManager*>(record_manager_.get()); }
  DiskBlobManager* Blobs() { return blob_manager_.get(); }

 protected:
  IndexFactory MakeIndexFactory() override;

 private:
  // With `leave_database` the waits sleep without the database lock; only for a caller whose
  // table stays open meanwhile (a cursor of it is open) and who reads the table's state after.
  bool Locks(int32_t session_id, LockType type, int32_t try_count, int32_t delay_ms,
             bool allow_xirw_after_sirw, bool leave_database = false);
  // Whether the cursor is one of the open cursors of this table.
  bool IsOpenBy(const TableCursor& cursor) const;
  bool Unlocks(int32_t session_id, LockType type, bool ignore_if_no_lock);
  // Loads the stored table for its first cursor.
  void Activate(TableCursor& cursor, bool exclusive);
  // The field's value in `record` (attached, or stored and read by `reader`'s session); empty
  // for a null field.
  StoredBlob ValueOf(TableCursor& reader, const uint8_t* record, int32_t field_no);
  // How the field's values are stored; 20149 for a block size of 0.
  BLOBDescriptor DescriptorOf(int32_t field_no) const;
  void SaveMostUpdated(int32_t session_id);
  void SaveMetadata(int32_t session_id);
  void LoadMetadata();
  void CreateManagers();
  // Frees the managers and the file objects (the last cursor left, or the table is gone).
  void Deactivate() noexcept;
  // Runs a read under a shared table lock in a multi-user database, from the stored state.
  // (disk_table_shared_read.h) `synchronize_temporary_indexes` false: the read uses no index.
  template <typename Read>
  auto SharedRead(TableCursor& cursor, int32_t code, Read read,
                  bool synchronize_temporary_indexes = true);
  // A read of a session that has made a read under the shared lock since the last commit of any
  // connection: it runs without the lock, as if it still held it, and is kept only when no
  // commit began or ended meanwhile. False, with the cursor where it was, when the read must be
  // made under the lock. (disk_table_shared_read.h)
  template <typename Read, typename Result>
  bool ReadInRun(TableCursor& cursor, Read read, Result* result);
  // Runs `read`; a damaged page of one of the table's indexes raises 20153 naming the page and
  // the table, an index entry whose record is gone 20145 naming the record's page and the
  // table. (disk_table_shared_read.h)
  template <typename Read>
  auto NamingDamagedPages(Read& read);
  [[noreturn]] void RaiseDamagedIndexPage(int32_t page_no, const std::string& reason) const;
  [[noreturn]] void RaiseIndexedRecordMissing(int32_t index_page_no, PageItemID record) const;
  // After a read under the shared lock, while still holding it: later reads of the session may
  // run without the lock as long as the file shows no commit since.
  void StartReadRun(int32_t session_id);
  // A fresh page manager of this process for the temporary indexes: they are never kept in the
  // shared file, where other processes would see pages of indexes they know nothing of.
  void UseTemporaryPages();
  // Changes inside a transaction share the state their first one took; see DiskRecordManager.
  void KeepStateForTransaction(const TableCursor& cursor);
  // Before a change: the stored state as the cursor's session sees it, unless the in-memory
  // state is that view already (true then; see SaveViewOf).
  bool LoadViewOf(TableCursor& cursor);
  // After a change: stores the state the change left, or inside a transaction keeps it as the
  // session's view, to be stored by SaveUnsavedView.
  // `continued`: what LoadViewOf answered for this change.
  void SaveViewOf(const TableCursor& cursor, bool continued);
  // Stores a view kept in memory into its session's state; before any load, and before the
  // transaction ends or the table closes.
  void SaveUnsavedView();
  // Rebuilds the temporary indexes built from records another process has changed since.
  void SynchronizeTemporaryIndexes(TableCursor& cursor);
  void ThrowLocked(int32_t code);

  DiskDatabaseData& disk_;
  int32_t table_id_ = 0;
  std::unique_ptr<TableLocksFile> locks_file_;
  std::unique_ptr<InternalDBTransactedAccessFile> metadata_file_;
  std::unique_ptr<InternalDBTransactedAccessFile> most_updated_file_;
  std::unique_ptr<DiskBlobManager> blob_manager_;
  std::unique_ptr<TemporaryPageManager> temporary_pages_;  // the temporary indexes' pages
  bool exclusive_ = false;
  bool changing_table_list_ = false;
  int64_t last_used_table_state_ = -1;
  // The in-memory state (counters, record count, table state) is the view of `view_session_`,
  // trusted without a reload while that session's transaction keeps its write lock.
  int32_t view_session_ = -100;
  bool view_trusted_ = false;
  bool view_unsaved_ = false;  // the view of `view_session_` differs from what it stored
  std::vector<uint8_t> unsaved_view_;  // that view, as the stored state's bytes
  int32_t unsaved_view_size_ = 0;
  std::vector<uint8_t> loaded_state_;  // the stored state's bytes as last loaded
  // The last read a session made under the shared lock: the file's commit counter and the
  // state it loaded, as they stood then.
  struct ReadRun {
    bool valid = false;
    int32_t session_id = -100;
    int32_t commit_count = 0;
    int64_t table_state = 0;
    int64_t record_count = 0;
  };
  ReadRun read_run_;
  std::vector<uint8_t> run_record_;  // the cursor's record before a read in a run
};

}  // namespace vov
