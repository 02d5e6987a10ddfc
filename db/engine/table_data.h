#pragma once
// One open table of a database, shared by every cursor of the process that has it open: its
// field, index, constraint and record managers, and the record operations cursors invoke.
// Engines derive from it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/engine/base_constraint_manager.h"
#include "db/engine/database_mutex.h"
#include "db/engine/base_index_manager.h"
#include "db/engine/base_record_manager.h"
#include "db/engine/blob_value_stream.h"
#include "db/engine/field_manager.h"
#include "db/engine/navigation_info.h"
#include "db/engine/table_cursor.h"
#include "db/streams/compression.h"

namespace vov {

class ConstraintDefs;
class DatabaseData;
class FieldDefs;
class IndexDefs;

class TableData : public ConstraintTable {
 public:
  // The database owns the table data and outlives it.
  explicit TableData(DatabaseData& database);
  virtual ~TableData();
  TableData(const TableData&) = delete;
  TableData& operator=(const TableData&) = delete;

  // All tables of a database share the database's one recursive lock.
  std::unique_lock<DatabaseMutex> Lock();

  // Counts the record changes made through this process's cursors: a record a cursor read a
  // moment ago is still this process's latest view of it while the count stands.
  uint64_t ChangeCount() const { return change_count_; }
  void NoteChange() { ++change_count_; }

  virtual void CreateRecordManager() = 0;
  virtual void SetFieldDefs(const FieldDefs& defs);
  virtual void SetIndexDefs(const IndexDefs& defs);
  // 30058 for a constraint type this engine cannot check.
  virtual void SetConstraintDefs(const ConstraintDefs& defs);

  // Commit (or discard) the session's page changes unless it is in a transaction.
  virtual void ApplyChanges(int32_t session_id, bool in_transaction);
  virtual void CancelChanges(int32_t session_id, bool in_transaction);
  // The session's transaction is being committed or rolled back.
  virtual void TransactionEnding(int32_t /*session_id*/) {}
  // Ends a cursor's batch without keeping it. Here records change in place (memory and
  // temporary tables): the pages the indexes took for them stay, or the indexes would lose the
  // entries of records that are still there. An engine whose records live in the pages takes
  // the batch back with them.
  virtual void CancelBatchChanges(int32_t session_id) { ApplyChanges(session_id, false); }

  virtual void CreateTable(TableCursor* cursor, const FieldDefs& fields, const IndexDefs& indexes,
                           const ConstraintDefs& constraints) = 0;
  // 20017 while another cursor has the table open (unless in design mode).
  virtual void DeleteTable(TableCursor* cursor, bool design_mode);
  virtual void EmptyTable(TableCursor* cursor);
  // For a repair: finds the table's records anew from what the file holds, skipping whatever
  // cannot be read, so that reading the table meets no damaged page. What this finds stays
  // uncommitted, for the cursor's session only, until EndRecordRepair drops it again: the file
  // being repaired is never written. Engines that keep no records on pages need nothing.
  virtual void RepairRecords(TableCursor& /*cursor*/) {}
  virtual void EndRecordRepair(TableCursor& /*cursor*/) {}
  // 10150 while another cursor has it open, 30452 for its own name, 30451 when another table
  // of the database has the new name.
  virtual void RenameTable(const std::string& new_table_name, TableCursor* cursor);
  virtual void OpenTable(TableCursor& cursor);
  virtual void CloseTable(TableCursor& cursor);
  // 30343 for an unknown field, 30344 when the new name is taken.
  virtual void RenameField(const std::string& field_name, const std::string& new_field_name);
  virtual int32_t AddIndex(const IndexDef& def, TableCursor* cursor);
  virtual void DeleteIndex(int32_t index_id, TableCursor* cursor);

  // The engine's numbering of record slots for record bitmaps.
  virtual int64_t GetBitmapSize(int32_t session_id) = 0;
  virtual int64_t RecordIDToBitNo(PageItemID record_id) = 0;
  virtual PageItemID BitNoToRecordID(int64_t bit_no) = 0;

  // Moves the cursor to its current, next or prior visible record in its order.
  virtual GetRecordResult GetRecordBuffer(TableCursor& cursor, GetRecordMode mode);
  // False when the record manager could not store the change (nothing is left of it then).
  virtual bool InsertRecord(TableCursor& cursor) = 0;
  virtual bool DeleteRecord(TableCursor& cursor) = 0;
  virtual bool UpdateRecord(TableCursor& cursor) = 0;

  virtual void SetRecNo(TableCursor& cursor, int64_t rec_no);
  virtual int64_t GetRecNo(TableCursor& cursor);
  virtual void InternalSetRecNo(TableCursor& cursor, int64_t rec_no) = 0;
  virtual int64_t InternalGetRecNo(TableCursor& cursor) = 0;
  virtual int64_t InternalGetRecordCount() = 0;
  virtual int64_t LastAutoincValue(int32_t field_no, SequenceSession* session);
  virtual void Rollback(int32_t session_id);

  // BLOB values of the cursor's current buffer; an engine without BLOB storage refuses them.
  virtual std::unique_ptr<BLOBValueStream> InternalCreateBlobStream(TableCursor& cursor,
                                                                    int32_t field_no,
                                                                    BLOBOpenMode mode);
  virtual void WriteBLOBFieldToRecordBuffer(TableCursor& cursor, int32_t field_no,
                                            BLOBValueStream& stream);
  // An edit or insertion that is cancelled: the buffer points to the stored values again.
  virtual void CancelBLOBChanges(TableCursor& cursor);
  // Copies a BLOB value (never its storage) from a record of this table into the buffer of a
  // cursor on this table, in the target field's stored form.
  virtual void CopyBLOBValue(const uint8_t* source_record, int32_t source_field_no,
                             TableCursor& target, int32_t target_field_no);
  // The stored bytes of a value, moved without decompressing: a new block the caller gives
  // back through FreeDirectBlobData (none for a null value). `reader` is the cursor whose
  // session reads the stored value.
  virtual void GetDirectBlobData(TableCursor& reader, const uint8_t* record, int32_t field_no,
                                 PartialTemporaryBLOBDescriptor* descriptor, uint8_t** blob_data);
  // Stored bytes become the field's value in the cursor's buffer; none makes the field null.
  virtual void SetDirectBlobData(TableCursor& cursor, int32_t field_no,
                                 const PartialTemporaryBLOBDescriptor& descriptor,
                                 const uint8_t* blob_data);

  // A BLOB value as one field stores it: its stored bytes (none for null) and the form that
  // reads them.
  struct StoredBLOBValue {
    BLOBDescriptor form;
    std::vector<uint8_t> bytes;
  };
  // Reads a value of a record of this table, under this table's lock.
  StoredBLOBValue ReadBLOBValue(TableCursor& reader, const uint8_t* record, int32_t field_no);
  // Makes a value (of any table) the field's value in the cursor's buffer, under this table's
  // lock, storing it again when this field stores values another way.
  void WriteBLOBValue(TableCursor& target, int32_t field_no, StoredBLOBValue value);

  // Table and record locks between connections (engines shared by processes take them; one
  // process needs none). The lock type ordinals are the stored ones of the lock table.
  virtual bool IsMultiUser() const { return false; }
  virtual bool LockTable(TableCursor& /*cursor*/, int32_t /*lock_type*/, int32_t /*try_count*/,
                         int32_t /*delay_ms*/, bool /*allow_xirw_after_sirw*/) {
    return true;
  }
  virtual bool UnlockTable(TableCursor& /*cursor*/, int32_t /*lock_type*/,
                           bool /*ignore_if_no_lock*/) {
    return true;
  }
  virtual bool LockRecord(TableCursor& /*cursor*/, PageItemID /*id*/, int32_t /*try_count*/,
                          int32_t /*delay_ms*/) {
    return true;
  }
  virtual void UnlockRecord(TableCursor& /*cursor*/, PageItemID /*id*/) {}
  // A search that reads records and indexes directly runs as one read: a table shared with
  // other processes holds its shared lock and starts from the stored state for all of it.
  // `lock_failure_code` is raised when the lock cannot be had.
  virtual bool SharedSearch(TableCursor& /*cursor*/, int32_t /*lock_failure_code*/,
                            const std::function<bool()>& search) {
    return search();
  }
  // Reloads what other processes may have stored since (auto-increment counters, record count)
  // before a record is numbered: older counters would repeat their numbers.
  virtual void ReloadSavedState(int32_t /*session_id*/) {}
  // The table's state as this process last loaded it from where it is stored (0 where only
  // this process keeps the table), and whether the stored state still shows no commit from
  // anyone since: then a record read under that state is still the stored record.
  virtual int64_t LoadedState() const { return 0; }
  virtual bool StoredStateIs(TableCursor& /*cursor*/, int64_t /*loaded_state*/) { return true; }

  // The name of an index serving these columns for the cursor's session; without one, a
  // temporary index "TEMPORARY_INDEX_{GUID}" of the session is built (`is_created` true).
  std::string FindOrCreateIndex(TableCursor& cursor, const std::vector<std::string>& field_names,
                                const std::vector<std::string>& asc_desc_list,
                                const std::vector<std::string>& case_sensitivity_list,
                                bool* is_created);
  bool IndexExists(TableCursor& cursor, const std::vector<std::string>& field_names,
                   const std::vector<std::string>& asc_desc_list,
                   const std::vector<std::string>& case_sensitivity_list);
  // Brings the temporary indexes of the session's cursors up to the table's state.
  void RebuildTemporaryIndexes(int32_t session_id);

  // Records visible to the cursor: the bitmap's count for a restricted view.
  virtual int64_t GetRecordCount(TableCursor& cursor);
  // Brings the cursor's bitmap up to date with the table (built again when outdated).
  void UpdateBitmap(TableCursor& cursor);
  // False when the table has no records; otherwise the index decides.
  bool IsUniqueConstraintFailed(int32_t session_id, int32_t index_id, const uint8_t* new_record,
                                const uint8_t* old_record, bool to_insert) override;
  const FieldDefs& ConstraintFieldDefs() const override;
  bool CheckConstraints(int32_t session_id, const uint8_t* new_record, const uint8_t* old_record,
                        bool to_insert, bool raise_exception);
  // Whether the record stored at the cursor's CurrentRecordID is still `expected`, compared
  // field by field (never the bytes a cursor keeps behind the record). False when it is gone.
  bool StoredRecordEquals(TableCursor& cursor, const uint8_t* expected);

  const std::string& TableName() const { return table_name_; }
  void SetTableName(std::string name) { table_name_ = std::move(name); }
  DatabaseData& Database() { return database_; }
  BaseFieldManager* FieldManager() { return field_manager_.get(); }
  BaseIndexManager* IndexManager() { return index_manager_.get(); }
  BaseConstraintManager* ConstraintManager() { return constraint_manager_.get(); }
  BaseRecordManager* RecordManager() { return record_manager_.get(); }
  const std::vector<TableCursor*>& Cursors() const { return cursor_list_; }
  const Compression& BLOBCompression() const { return blob_compression_; }
  bool DisableTempFiles() const { return disable_temp_files_; }

 protected:
  uint64_t change_count_ = 0;
  // Runs one record change (insert, update, delete). When it fails or reports failure outside
  // a transaction and a batch, the session's page changes are discarded: what the change wrote
  // before failing never reaches the next commit.
  template <typename Change>
  bool RunRecordChange(TableCursor& cursor, Change change) {
    const bool own_changes = !cursor.InTransaction() && !cursor.InBatchUpdate();
    bool done = false;
    try {
      done = change();
    } catch (...) {
      if (own_changes) CancelChanges(cursor.SessionID(), false);
      throw;
    }
    if (!done && own_changes) CancelChanges(cursor.SessionID(), false);
    return done;
  }
  // After a record change succeeded: its page changes are committed, unless a transaction or
  // the cursor's batch keeps them pending.
  void ApplyRecordChange(TableCursor& cursor) {
    if (!cursor.InBatchUpdate()) ApplyChanges(cursor.SessionID(), cursor.InTransaction());
  }
  // The index objects of this engine's indexes.
  virtual IndexFactory MakeIndexFactory() = 0;
  bool OpenByOtherCursor(const TableCursor* cursor) const;
  // One step in the cursor's order from the position in `info`, skipping records outside the
  // cursor's view (except for Current).
  void Navigate(TableCursor& cursor, NavigationInfo& info);
  // Reads the record at `id` into `buffer`; false when it no longer exists.
  bool ReadStoredRecord(int32_t session_id, PageItemID id, uint8_t* buffer);
  // Where a cursor goes when its record `id` (`stored`: the record as stored now) is deleted:
  // the record that follows it in the cursor's view (range, filters, distinct), else the one
  // before it. False when there is neither. Runs before the record goes.
  bool FindNeighbour(TableCursor& cursor, PageItemID id, const uint8_t* stored,
                     PageItemID* neighbour);
  std::vector<uint8_t> ScratchRecord() const;
  void BuildBitmap(TableCursor& cursor);

  DatabaseData& database_;
  std::string table_name_;
  Compression blob_compression_;
  bool active_ = false;
  bool is_repairing_ = false;
  bool disable_temp_files_ = false;
  std::unique_ptr<BaseFieldManager> field_manager_;
  std::unique_ptr<BaseConstraintManager> constraint_manager_;
  std::unique_ptr<BaseIndexManager> index_manager_;
  std::unique_ptr<BaseRecordManager> record_manager_;
  std::vector<TableCursor*> cursor_list_;  // not owned
};

}  // namespace vov
