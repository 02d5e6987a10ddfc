// Reading and changing the records of a disk table: every read of a multi-user database runs
// under a shared lock from the stored state, every change writes the state back.

#include <vector>

#include "db/tables/disk_table_data.h"
#include "db/tables/disk_table_shared_read.h"
#include "db/engine/record_bitmap.h"
#include "db/platform/exception.h"

namespace vov {

void DiskTableData::SynchronizeTemporaryIndexes(TableCursor& cursor) {
  if (index_manager_ && index_manager_->SynchronizeTemporaryIndexes(cursor))
    temporary_pages_->ApplyChanges(cursor.SessionID());
}

void DiskTableData::ThrowLocked(int32_t code) { throw Exception(code, "Table is locked"); }

void DiskTableData::RaiseDamagedIndexPage(int32_t page_no, const std::string& reason) const {
  throw Exception(20153,
                  "Invalid page type. Possible data corruption. Page No: %d of table '%s' is not "
                  "one of its index pages (%s)",
                  {int64_t{page_no}, table_name_, reason});
}

void DiskTableData::RaiseIndexedRecordMissing(int32_t index_page_no, PageItemID record) const {
  throw Exception(20145,
                  "Record not found. Possible data corruption. Page No: %d of table '%s' holds no "
                  "record in slot %d, which an entry of index page %d lists",
                  {int64_t{record.page_no}, table_name_, int64_t{record.page_item_no},
                   int64_t{index_page_no}});
}

void DiskTableData::StartReadRun(int32_t session_id) {
  read_run_.valid = disk_.PageManager().ReadFinishedCommitCount(&read_run_.commit_count);
  read_run_.session_id = session_id;
  read_run_.table_state = Records()->TableState();
  read_run_.record_count = Records()->RecordCount();
}

GetRecordResult DiskTableData::GetRecordBuffer(TableCursor& cursor, GetRecordMode mode) {
  auto lock = Lock();
  try {
    auto read = [&] { return TableData::GetRecordBuffer(cursor, mode); };
    GetRecordResult result = GetRecordResult::Error;
    if (disk_.MultiUser() && ReadInRun(cursor, read, &result)) return result;
    return SharedRead(cursor, 20214, read);
  } catch (const Exception& e) {
    if (e.NativeError() == 20214) return GetRecordResult::Error;
    throw;
  }
}

bool DiskTableData::InsertRecord(TableCursor& cursor) {
  auto lock = Lock();
  return RunRecordChange(cursor, [&] {
    if (!record_manager_) throw Exception(20135, "Nil pointer occured");
    uint8_t* record = cursor.CurrentRecordBuffer();
    if (!record) throw Exception(20136, "Nil pointer occured");
    const int32_t session = cursor.SessionID();
    KeepStateForTransaction(cursor);
    bool continued = false;
    if (disk_.MultiUser()) {
      continued = LoadViewOf(cursor);
      // The cursor numbered the record before this reload, which put the saved counters back:
      // the record's numbers move them on again, or the next insert repeats them.
      field_manager_->ApplyAutoincsToRecordBuffer(nullptr, record);
    }
    blob_manager_->WriteBlobs(session, record);
    const int64_t before = Records()->TableState();
    PageItemID id;
    if (!Records()->AddRecord(session, record, &id)) return false;
    cursor.SetCurrentRecordID(id);
    index_manager_->InsertRecord(cursor);
    index_manager_->AdvanceTemporaryIndexStates(before, Records()->TableState());
    cursor.SetFirstPosition(false);
    cursor.SetLastPosition(false);
    SaveViewOf(cursor, continued);
    ApplyRecordChange(cursor);
    return true;
  });
}

bool DiskTableData::UpdateRecord(TableCursor& cursor) {
  auto lock = Lock();
  return RunRecordChange(cursor, [&] {
    if (!record_manager_) throw Exception(20137, "Nil pointer occured");
    uint8_t* record = cursor.CurrentRecordBuffer();
    if (!record) throw Exception(20139, "Nil pointer occured");
    const int32_t session = cursor.SessionID();
    KeepStateForTransaction(cursor);
    const bool continued = disk_.MultiUser() && LoadViewOf(cursor);
    const PageItemID id = cursor.CurrentRecordID();
    std::vector<uint8_t> old = ScratchRecord();
    if (!ReadStoredRecord(session, id, old.data())) return false;
    const int64_t before = Records()->TableState();
    index_manager_->UpdateRecord(cursor, true);
    blob_manager_->WriteBlobs(session, record);
    if (!Records()->UpdateRecord(session, record, id)) return false;
    index_manager_->UpdateRecord(cursor, false);
    index_manager_->AdvanceTemporaryIndexStates(before, Records()->TableState());
    SaveViewOf(cursor, continued);
    ApplyRecordChange(cursor);
    return true;
  });
}

bool DiskTableData::DeleteRecord(TableCursor& cursor) {
  auto lock = Lock();
  return RunRecordChange(cursor, [&] {
    if (!record_manager_) throw Exception(20138, "Nil pointer occured");
    const int32_t session = cursor.SessionID();
    KeepStateForTransaction(cursor);
    const bool continued = disk_.MultiUser() && LoadViewOf(cursor);
    const PageItemID id = cursor.CurrentRecordID();
    std::vector<uint8_t> stored = ScratchRecord();
    if (!ReadStoredRecord(session, id, stored.data())) return false;
    PageItemID neighbour;
    bool has_neighbour = false;
    {
      CursorPositionSaver saver(cursor);
      has_neighbour = FindNeighbour(cursor, id, stored.data(), &neighbour);
    }
    blob_manager_->DeleteBlobs(session, stored.data());
    index_manager_->DeleteRecord(cursor);
    const int64_t before = Records()->TableState();
    if (!Records()->DeleteRecord(session, id)) return false;
    index_manager_->AdvanceTemporaryIndexStates(before, Records()->TableState());
    SaveViewOf(cursor, continued);
    if (RecordBitmap* bitmap = cursor.Bitmap(); bitmap && bitmap->Active()) {
      bitmap->HideRecord(RecordIDToBitNo(id));
    }
    cursor.SetCurrentRecordID(has_neighbour ? neighbour : id);
    cursor.SetFirstPosition(!has_neighbour);
    cursor.SetLastPosition(false);
    ApplyRecordChange(cursor);
    return true;
  });
}

void DiskTableData::InternalSetRecNo(TableCursor& cursor, int64_t rec_no) {
  auto lock = Lock();
  if (!record_manager_) throw Exception(20135, "Nil pointer occured");
  SharedRead(cursor, 20216, [&] {
    PageItemID id;
    Records()->SetRecNo(cursor.SessionID(), rec_no, &id);
    cursor.SetCurrentRecordID(id);
    return true;
  });
}

int64_t DiskTableData::InternalGetRecNo(TableCursor& cursor) {
  auto lock = Lock();
  if (!record_manager_) throw Exception(20135, "Nil pointer occured");
  return SharedRead(cursor, 20217, [&] {
    int64_t rec_no = -1;
    Records()->GetRecNo(cursor.SessionID(), cursor.CurrentRecordID(), &rec_no);
    return rec_no;
  });
}

int64_t DiskTableData::InternalGetRecordCount() {
  auto lock = Lock();
  if (!record_manager_) throw Exception(20135, "Nil pointer occured");
  return record_manager_->RecordCount();
}

int64_t DiskTableData::GetRecordCount(TableCursor& cursor) {
  auto lock = Lock();
  if (!record_manager_) throw Exception(20135, "Nil pointer occured");
  return SharedRead(cursor, 20218, [&] { return TableData::GetRecordCount(cursor); });
}

bool DiskTableData::SharedSearch(TableCursor& cursor, int32_t lock_failure_code,
                                 const std::function<bool()>& search) {
  auto lock = Lock();
  if (!record_manager_) throw Exception(20135, "Nil pointer occured");
  return SharedRead(cursor, lock_failure_code, search);
}

void DiskTableData::ReloadSavedState(int32_t session_id) {
  auto lock = Lock();
  if (!record_manager_ || !disk_.MultiUser()) return;
  if (view_trusted_ && view_session_ == session_id) return;
  LoadMostUpdated(session_id);
}

int64_t DiskTableData::LoadedState() const {
  return record_manager_ ? record_manager_->TableState() : -1;
}

bool DiskTableData::StoredStateIs(TableCursor& cursor, int64_t loaded_state) {
  auto lock = Lock();
  if (!record_manager_) return false;
  if (!disk_.MultiUser()) return true;  // nobody but this process changes the table
  try {
    return SharedRead(
        cursor, 20214, [&] { return Records()->TableState() == loaded_state; }, false);
  } catch (const Exception&) {
    return false;  // the read that follows says what is wrong
  }
}

bool DiskTableData::LoadViewOf(TableCursor& cursor) {
  const int32_t session = cursor.SessionID();
  if (view_trusted_ && view_session_ == session) {
    view_trusted_ = false;  // until this change has been saved
    return true;
  }
  LoadMostUpdated(session);
  SynchronizeTemporaryIndexes(cursor);
  return false;
}

void DiskTableData::SaveViewOf(const TableCursor& cursor, bool continued) {
  const bool was_trusted = continued && view_session_ == cursor.SessionID();
  view_session_ = cursor.SessionID();
  // The first change of a run stores its state for real: the stored state's page is then among
  // the session's changed pages, and storing it later touches nothing but memory.
  if (!cursor.InTransaction() || !was_trusted) {
    SaveMostUpdated(view_session_);
    view_trusted_ = cursor.InTransaction();
    return;
  }
  // Inside a transaction the session holds the table's write lock until the end: nobody else
  // can commit to it, and only this session reads its own stored state. So the in-memory state
  // is its view until another session of this process loads one, and is stored only then, or
  // when the transaction ends.
  // The bytes are taken now: a later change that fails half way must not reach the store.
  unsaved_view_size_ = SerializeMostUpdated(unsaved_view_);
  view_trusted_ = true;
  view_unsaved_ = true;
  last_used_table_state_ = Records()->TableState();
}

void DiskTableData::SaveUnsavedView() {
  if (!view_unsaved_) return;
  most_updated_file_->WriteFile(view_session_, unsaved_view_.data(), unsaved_view_size_,
                                CompressionAlgorithm::None, 0);
  view_unsaved_ = false;
}

}  // namespace vov
