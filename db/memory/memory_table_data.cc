/*
 * Keeps a memory table's records in a slot-array record manager and its index pages in a page
 * manager of its own, with indexes built by the factory the table was given. Each record change
 * runs under the table lock and in a fixed order: check that the stored record exists, change the
 * indexes and the record, undo both if either step fails, and only then hand BLOB blocks over or
 * retire them. After that it advances the temporary index states from the old table state to the
 * new one, updates the cursor's bitmap and commits the session's index page changes. Structural
 * calls (create, empty, add or drop index) commit or cancel page changes the same way.
 */
#include "db/memory/memory_table_data.h"

#include <cstring>

#include "db/engine/constraint_def.h"
#include "db/engine/database_data.h"
#include "db/engine/field_def.h"
#include "db/engine/record_bitmap.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_errors.h"
#include "db/index/btree_index.h"
#include "db/platform/exception.h"

namespace vov {

MemoryTableData::MemoryTableData(DatabaseData& database, int32_t alloc_records_by,
                                 IndexFactory index_factory)
    : TableData(database),
      alloc_records_by_(alloc_records_by),
      index_factory_(std::move(index_factory)) {
  // Temporary files are turned off for this table.
  disable_temp_files_ = true;
}

MemoryTableData::~MemoryTableData() {
  // Cursors still attached lose their claim: their tables are going away.
  cursor_list_.clear();
  // Stored blocks are freed before the retired ones and before the indexes are dropped; no record
  // is read after this point.
  for (const uint8_t* block : stored_blocks_)
    MemoryManager::Instance().FreeMem(const_cast<uint8_t*>(block));
  stored_blocks_.clear();
  FreeRetiredBlocks();
  if (index_manager_) {
    try {
      // With no cursor, -2 is the session used for table-level work here.
      index_manager_->DropAllIndexes(-2);
    } catch (...) {
      // The index objects go with the manager whatever their pages say.
    }
  }
  // The indexes work on the page manager's pages: they go before it.
  index_manager_.reset();
  try {
    page_manager_->ApplyChanges(-2);
  } catch (...) {
    // The pages are freed with the manager.
  }
}

void MemoryTableData::ApplyChanges(int32_t session_id, bool in_transaction) {
  // Inside a transaction the session's page changes are left pending.
  if (!in_transaction) page_manager_->ApplyChanges(session_id);
}

void MemoryTableData::CancelChanges(int32_t session_id, bool in_transaction) {
  if (!in_transaction) page_manager_->CancelChanges(session_id);
}

MemoryRecordManager* MemoryTableData::Records() {
  return static_cast<MemoryRecordManager*>(record_manager_.get());
}

void MemoryTableData::CreateRecordManager() {
  // The record size comes from the field definitions, so SetFieldDefs must run before this.
  const int32_t size = field_manager_ ? field_manager_->MemoryRecordSize() : 0;
  if (!field_manager_ || field_manager_->GetFieldDefs().DefCount() == 0)
    throw Exception(err::kNoFields, "Error creating table - no fields were specified");
  // The old manager is released before the new one is allocated.
  record_manager_.reset();
  record_manager_ = std::make_unique<MemoryRecordManager>(size, alloc_records_by_);
}

void MemoryTableData::SetConstraintDefs(const ConstraintDefs& defs) {
  // Only PK, Unique, NotNull and Check are accepted. Any other type throws before the base class
  // sees the list, so a rejected list leaves the table's constraints as they were.
  for (int i = 0; i < defs.DefCount(); ++i) {
    const ConstraintType t = defs.Constraint(i)->Type();
    if (t != ConstraintType::PK && t != ConstraintType::Unique && t != ConstraintType::NotNull &&
        t != ConstraintType::Check)
      throw Exception(err::kMemoryConstraintNotImplemented, "Not implemented yet");
  }
  TableData::SetConstraintDefs(defs);
}

void MemoryTableData::CreateTable(TableCursor* cursor, const FieldDefs& fields,
                                  const IndexDefs& indexes, const ConstraintDefs& constraints) {
  auto lock = Lock();
  if (fields.DefCount() == 0)
    throw Exception(err::kMemoryNoFields, "Error creating table - no fields were specified");
  if (cursor) table_name_ = cursor->TableName();
  // The order matters: fields give the record size, and the index definitions must be set before
  // CreateIndexesByIndexDefs builds them.
  SetFieldDefs(fields);
  SetIndexDefs(indexes);
  SetConstraintDefs(constraints);
  CreateRecordManager();
  index_manager_->CreateIndexesByIndexDefs(cursor ? cursor->SessionID() : -2);
  // The table is marked active only after records and indexes both exist.
  active_ = true;
  if (cursor) ApplyChanges(cursor->SessionID(), cursor->InTransaction());
}

void MemoryTableData::DeleteTable(TableCursor* cursor, bool design_mode) {
  auto lock = Lock();
  TableData::DeleteTable(cursor, design_mode);
  // In design mode with cursors still attached, the object is kept. Otherwise the database frees
  // it here.
  if (design_mode && !cursor_list_.empty()) return;
  database_.RemoveTableData(this);
}

void MemoryTableData::EmptyTable(TableCursor* cursor) {
  auto lock = Lock();
  FreeRetiredBlocks();
  TableData::EmptyTable(cursor);
  if (!record_manager_) return;
  // Each record is walked from the first position with Next, and its BLOB fields are cleared so
  // their blocks are released before the slots go.
  if (record_manager_->RecordCount() > 0 && HasBlobFields()) {
    std::vector<uint8_t> scratch = ScratchRecord();
    NavigationInfo info;
    info.first_position = true;
    info.get_record_mode = GetRecordMode::Next;
    info.record_buffer = scratch.data();
    for (;;) {
      record_manager_->GetRecordBuffer(-2, info);
      if (info.get_record_result != GetRecordResult::OK) break;
      ClearBLOBFieldsInRecordBuffer(scratch.data());
    }
  }
  const int64_t state_before = record_manager_->TableState();
  record_manager_->Empty(-2);
  // Emptied with the records, the temporary indexes reflect the empty table.
  index_manager_->AdvanceTemporaryIndexStates(state_before, record_manager_->TableState());
  // Index pages emptied under session -2 are committed before the cursor's own session is applied.
  page_manager_->ApplyChanges(-2);
  // The indexes were emptied in the cursor's session.
  if (cursor) ApplyChanges(cursor->SessionID(), cursor->InTransaction());
}

int32_t MemoryTableData::AddIndex(const IndexDef& def, TableCursor* cursor) {
  auto lock = Lock();
  const int32_t session = cursor ? cursor->SessionID() : -2;
  const bool in_transaction = cursor && cursor->InTransaction();
  int32_t id = -1;
  try {
    // If the base call throws, the session's index page changes are discarded and the exception
    // passes on. On success they are committed.
    id = TableData::AddIndex(def, cursor);
  } catch (...) {
    CancelChanges(session, in_transaction);
    throw;
  }
  ApplyChanges(session, in_transaction);
  return id;
}

void MemoryTableData::DeleteIndex(int32_t index_id, TableCursor* cursor) {
  auto lock = Lock();
  const int32_t session = cursor ? cursor->SessionID() : -2;
  const bool in_transaction = cursor && cursor->InTransaction();
  try {
    TableData::DeleteIndex(index_id, cursor);
  } catch (...) {
    CancelChanges(session, in_transaction);
    throw;
  }
  ApplyChanges(session, in_transaction);
}

IndexFactory MemoryTableData::BTreeIndexes() {
  return BTreeIndexFactory([](TableData& table) -> vov::PageManager& {
    // The index reaches its pages through the table it belongs to, so this fails for any table
    // that is not a memory table.
    auto* memory_table = dynamic_cast<MemoryTableData*>(&table);
    if (memory_table == nullptr) throw Exception(20045, "Pointer is nil");
    return *memory_table->PageManager();
  });
}

void MemoryTableData::OpenTable(TableCursor& cursor) {
  auto lock = Lock();
  table_name_ = cursor.TableName();
  TableData::OpenTable(cursor);
}

void MemoryTableData::CloseTable(TableCursor& cursor) {
  auto lock = Lock();
  TableData::CloseTable(cursor);
  FreeRetiredBlocks();
}

int64_t MemoryTableData::GetBitmapSize(int32_t) {
  return record_manager_ ? record_manager_->RecordCount() : 0;
}

PageItemID MemoryTableData::BitNoToRecordID(int64_t bit_no) {
  // A bit number is the record's slot: bit 7 maps to page_no 7, item 0, the inverse of
  // RecordIDToBitNo.
  return PageItemID{static_cast<int32_t>(bit_no), 0};
}

void MemoryTableData::ShowOrHide(TableCursor& cursor, PageItemID id, const uint8_t* record) {
  RecordBitmap* bitmap = cursor.Bitmap();
  // Without an active bitmap there is nothing to show or hide.
  if (!bitmap || !bitmap->Active()) return;
  if (cursor.PassesRangeAndFilters(record))
    bitmap->ShowRecord(RecordIDToBitNo(id));
  else
    bitmap->HideRecord(RecordIDToBitNo(id));
}

bool MemoryTableData::InsertRecord(TableCursor& cursor) {
  auto lock = Lock();
  return RunRecordChange(cursor, [&] {
    FreeRetiredBlocks();
    if (!record_manager_) throw Exception(err::kNilRecordManagerInsert, "Nil pointer occured");
    uint8_t* record = cursor.CurrentRecordBuffer();
    if (!record) throw Exception(err::kNilBufferInsert, "Nil pointer occured");
    // A new record has no stored version, so every block another stored record owns is copied.
    CopySharedBlocks(record, nullptr);
    const int64_t state_before = Records()->TableState();
    PageItemID id;
    // When the record manager refuses the record, nothing has changed yet and false is returned.
    if (!Records()->AddRecord(cursor.SessionID(), record, &id)) return false;
    const PageItemID previous = cursor.CurrentRecordID();
    cursor.SetCurrentRecordID(id);
    try {
      index_manager_->InsertRecord(cursor);
    } catch (...) {
      // Every index is as it was; the record goes too, so nothing of the insert remains.
      Records()->DeleteRecord(cursor.SessionID(), id);
      cursor.SetCurrentRecordID(previous);
      throw;
    }
    // Blocks become stored ones only once the record and every index hold the insert, so a failed
    // insert leaves them with the edit.
    AdoptBlocks(record);
    index_manager_->AdvanceTemporaryIndexStates(state_before, Records()->TableState());
    ShowOrHide(cursor, id, record);
    cursor.SetFirstPosition(false);
    cursor.SetLastPosition(false);
    ApplyRecordChange(cursor);
    return true;
  });
}

bool MemoryTableData::UpdateRecord(TableCursor& cursor) {
  auto lock = Lock();
  return RunRecordChange(cursor, [&] {
    FreeRetiredBlocks();
    if (!record_manager_) throw Exception(err::kNilRecordManagerUpdate, "Nil pointer occured");
    uint8_t* record = cursor.CurrentRecordBuffer();
    if (!record) throw Exception(err::kNilBufferUpdate, "Nil pointer occured");
    const int32_t session = cursor.SessionID();
    const PageItemID id = cursor.CurrentRecordID();
    std::vector<uint8_t> old = ScratchRecord();
    // Deleted by another cursor: the update has nothing to change.
    if (!ReadStoredRecord(session, id, old.data())) return false;
    CopySharedBlocks(record, old.data());
    const int64_t state_before = Records()->TableState();
    // The indexes are changed in two phases around the record write: true before it, false after
    // it. A refused record write undoes the first phase.
    index_manager_->UpdateRecord(cursor, true);
    if (!Records()->UpdateRecord(session, record, id)) {
      index_manager_->UndoUpdateRecord(cursor, true);
      return false;
    }
    try {
      index_manager_->UpdateRecord(cursor, false);
    } catch (...) {
      Records()->UpdateRecord(session, old.data(), id);
      index_manager_->UndoUpdateRecord(cursor, true);
      throw;
    }
    // Blocks that old has and the new record no longer refers to are retired only after both the
    // record and the indexes succeeded.
    RetireDroppedBlocks(old.data(), record);
    AdoptBlocks(record);
    index_manager_->AdvanceTemporaryIndexStates(state_before, Records()->TableState());
    ShowOrHide(cursor, id, record);
    ApplyRecordChange(cursor);
    return true;
  });
}

bool MemoryTableData::DeleteRecord(TableCursor& cursor) {
  auto lock = Lock();
  return RunRecordChange(cursor, [&] {
    FreeRetiredBlocks();
    if (!record_manager_) throw Exception(err::kNilRecordManagerDelete, "Nil pointer occured");
    const int32_t session = cursor.SessionID();
    const PageItemID id = cursor.CurrentRecordID();
    std::vector<uint8_t> stored = ScratchRecord();
    if (!ReadStoredRecord(session, id, stored.data())) return false;
    PageItemID neighbour;
    // The neighbour is looked up before the delete, while the stored record can still be read.
    const bool has_neighbour = FindNeighbour(cursor, id, stored.data(), &neighbour);
    index_manager_->DeleteRecord(cursor);
    const int64_t state_before = Records()->TableState();
    if (!Records()->DeleteRecord(session, id)) {
      // The indexes were cleared first, so a refused delete puts the record back into them.
      index_manager_->InsertRecord(cursor);
      return false;
    }
    RetireDroppedBlocks(stored.data(), nullptr);
    index_manager_->AdvanceTemporaryIndexStates(state_before, Records()->TableState());
    if (RecordBitmap* bitmap = cursor.Bitmap(); bitmap && bitmap->Active()) {
      // The bitmap follows the new table state only if it was in step before the delete and the
      // cursor has no distinct fields.
      const bool was_current = bitmap->TableState() == state_before;
      bitmap->HideRecord(RecordIDToBitNo(id));
      if (was_current && bitmap->Active() && cursor.DistinctFieldCount() == 0)
        bitmap->SetTableState(Records()->TableState());
    }
    // The cursor moves to the neighbour. With no neighbour it falls back to the first position.
    if (has_neighbour) {
      cursor.SetCurrentRecordID(neighbour);
      cursor.SetFirstPosition(false);
      cursor.SetLastPosition(false);
    } else {
      cursor.SetFirstPosition(true);
      cursor.SetLastPosition(false);
    }
    ApplyRecordChange(cursor);
    return true;
  });
}

void MemoryTableData::InternalSetRecNo(TableCursor& cursor, int64_t rec_no) {
  if (!record_manager_) throw Exception(err::kNilRecordManagerSetRecNo, "Nil pointer occured");
  const int64_t slot = Records()->SlotOfRecNo(rec_no);
  // A negative slot, meaning no such record number, leaves the cursor where it was.
  if (slot >= 0) cursor.SetCurrentRecordID(PageItemID{static_cast<int32_t>(slot), 0});
}

int64_t MemoryTableData::InternalGetRecNo(TableCursor& cursor) {
  if (!record_manager_) throw Exception(err::kNilRecordManagerGetRecNo, "Nil pointer occured");
  // The record number is looked up from the slot held in page_no.
  return Records()->RecNoOfSlot(cursor.CurrentRecordID().page_no);
}

int64_t MemoryTableData::InternalGetRecordCount() {
  if (!record_manager_) throw Exception(err::kNilRecordManagerCount, "Nil pointer occured");
  return record_manager_->RecordCount();
}

int64_t MemoryTableData::LastAutoincValue(int32_t field_no, SequenceSession* session) {
  return field_manager_->GetLastAutoinc(session, field_no);
}

}  // namespace vov
