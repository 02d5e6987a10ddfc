/*
 * Holds one temporary table: a TemporaryRecordManager for its records, a TemporaryPageManager for
 * its index pages, the index manager working on those pages, and a BLOB stream when a field needs
 * one. CreateTable makes the page manager before the definitions, records and BLOB stream, then
 * builds the indexes. Schema and record changes apply page changes at once, unless the cursor is
 * in a transaction. Record IDs, bitmap bits and 1-based record numbers all map onto the record
 * manager's sequential number.
 */
#include "db/memory/temporary_table_data.h"

#include "db/engine/database_data.h"
#include "db/engine/field_def.h"
#include "db/engine/record_bitmap.h"
#include "db/engine/table_errors.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kRecordCountNoRecordManager = 10133;
constexpr int32_t kInsertNoRecordManager = 10134;
constexpr int32_t kInsertNoBuffer = 10135;
constexpr int32_t kSetRecNoNoRecordManager = 10136;
constexpr int32_t kGetRecNoNoRecordManager = 10137;
constexpr int32_t kNoFields = 10132;

}  // namespace

TemporaryTableData::TemporaryTableData(DatabaseData& database, int32_t records_per_page,
                                       int32_t alloc_records_by, IndexFactory index_factory)
    : TableData(database),
      records_per_page_(records_per_page),
      alloc_records_by_(alloc_records_by),
      index_factory_(std::move(index_factory)) {}

TemporaryTableData::~TemporaryTableData() {
  // Cursors still attached lose their claim: their tables are going away.
  cursor_list_.clear();
  // Emptying releases the record and BLOB files. A destructor must not raise, so the failures here
  // are swallowed.
  try {
    EmptyTable(nullptr);
  } catch (...) {
    // Whatever the files say, they go with the table.
  }
  if (index_manager_) {
    try {
      index_manager_->DropAllIndexes(-2);
    } catch (...) {
      // The index objects go with the manager whatever their pages say.
    }
  }
  // The indexes work on the page manager's pages: they go first.
  index_manager_.reset();
  if (page_manager_) {
    try {
      // Page changes still pending are applied before the page manager is destroyed with the
      // table.
      page_manager_->ApplyChanges(-2);
    } catch (...) {
      // The pages are freed with the manager.
    }
  }
}

TemporaryRecordManager* TemporaryTableData::Records() {
  // CreateRecordManager sets record_manager_ to a TemporaryRecordManager, and this cast relies on
  // that.
  return static_cast<TemporaryRecordManager*>(record_manager_.get());
}

void TemporaryTableData::CreateRecordManager() {
  if (!field_manager_ || field_manager_->GetFieldDefs().DefCount() == 0)
    throw Exception(err::kNoFields, "Error creating table - no fields were specified");
  // The record manager takes the storage's memory budget and file factory, so tests can limit it
  // and watch its file.
  auto records = std::make_unique<TemporaryRecordManager>(
      field_manager_->MemoryRecordSize(), records_per_page_, alloc_records_by_, disable_temp_files_,
      storage_.record_memory_budget);
  records->SetFileFactory(storage_.record_file);
  record_manager_ = std::move(records);
}

void TemporaryTableData::ApplyChanges(int32_t session_id, bool in_transaction) {
  // Inside a transaction nothing is applied here.
  if (page_manager_ && !in_transaction) page_manager_->ApplyChanges(session_id);
}

void TemporaryTableData::CancelChanges(int32_t session_id, bool in_transaction) {
  if (page_manager_ && !in_transaction) page_manager_->CancelChanges(session_id);
}

void TemporaryTableData::CreateTable(TableCursor* cursor, const FieldDefs& fields,
                                     const IndexDefs& indexes, const ConstraintDefs& constraints) {
  auto lock = Lock();
  if (fields.DefCount() == 0)
    throw Exception(kNoFields, "Error creating table - no fields were specified");
  if (cursor) table_name_ = cursor->TableName();
  // The old indexes are dropped while the old page manager still holds their pages.
  if (index_manager_) index_manager_->DropAllIndexes(-2);
  index_manager_.reset();
  auto pages =
      std::make_unique<TemporaryPageManager>(disable_temp_files_, storage_.page_memory_budget);
  pages->SetFileFactory(storage_.page_file);
  page_manager_ = std::move(pages);
  SetFieldDefs(fields);
  SetIndexDefs(indexes);
  SetConstraintDefs(constraints);
  CreateRecordManager();
  // Any earlier BLOB stream goes away; a new one is made only when the new fields need it.
  blob_file_.reset();
  if (HasBlobFields()) NewBlobFile();
  const int32_t session = cursor ? cursor->SessionID() : -2;
  index_manager_->CreateIndexesByIndexDefs(session);
  active_ = true;
  // The session and transaction come from the cursor; without a cursor the changes are applied for
  // session -2.
  ApplyChanges(session, cursor && cursor->InTransaction());
}

void TemporaryTableData::DeleteTable(TableCursor* cursor, bool design_mode) {
  auto lock = Lock();
  TableData::DeleteTable(cursor, design_mode);
  // In design mode, with cursors still open, the data stays registered with the database.
  if (design_mode && !cursor_list_.empty()) return;
  database_.RemoveTableData(this);
}

void TemporaryTableData::EmptyTable(TableCursor* cursor) {
  auto lock = Lock();
  // The new stream is had first: a table with BLOB fields always has one.
  std::unique_ptr<Stream> old_blob_file = std::move(blob_file_);
  try {
    if (field_manager_ && HasBlobFields()) NewBlobFile();
  } catch (...) {
    // Making the new stream failed: the old stream is put back and nothing has been emptied.
    blob_file_ = std::move(old_blob_file);
    throw;
  }
  old_blob_file.reset();
  TableData::EmptyTable(cursor);
  if (record_manager_) {
    // The states before and after emptying are passed on so that the temporary indexes move to the
    // new state together with the records.
    const int64_t state_before = record_manager_->TableState();
    record_manager_->Empty(-2);
    if (index_manager_)
      index_manager_->AdvanceTemporaryIndexStates(state_before, record_manager_->TableState());
  }
  // Page changes from emptying are applied at once for session -2.
  if (page_manager_) page_manager_->ApplyChanges(-2);
}

void TemporaryTableData::OpenTable(TableCursor& cursor) {
  auto lock = Lock();
  table_name_ = cursor.TableName();
  TableData::OpenTable(cursor);
}

int32_t TemporaryTableData::AddIndex(const IndexDef& def, TableCursor* cursor) {
  auto lock = Lock();
  const int32_t session = cursor ? cursor->SessionID() : -2;
  const bool in_transaction = cursor && cursor->InTransaction();
  try {
    const int32_t id = TableData::AddIndex(def, cursor);
    ApplyChanges(session, in_transaction);
    return id;
  } catch (...) {
    // A failed index change discards its page changes before the error propagates.
    CancelChanges(session, in_transaction);
    throw;
  }
}

void TemporaryTableData::DeleteIndex(int32_t index_id, TableCursor* cursor) {
  auto lock = Lock();
  const int32_t session = cursor ? cursor->SessionID() : -2;
  const bool in_transaction = cursor && cursor->InTransaction();
  try {
    TableData::DeleteIndex(index_id, cursor);
    ApplyChanges(session, in_transaction);
  } catch (...) {
    CancelChanges(session, in_transaction);
    throw;
  }
}

int64_t TemporaryTableData::GetBitmapSize(int32_t) {
  return record_manager_ ? record_manager_->RecordCount() : 0;
}

int64_t TemporaryTableData::RecordIDToBitNo(PageItemID record_id) {
  return TemporaryRecordManager::RecordNoOf(record_id);
}

PageItemID TemporaryTableData::BitNoToRecordID(int64_t bit_no) {
  return TemporaryRecordManager::RecordIDOf(bit_no);
}

void TemporaryTableData::ShowOrHide(TableCursor& cursor, PageItemID id, const uint8_t* record) {
  RecordBitmap* bitmap = cursor.Bitmap();
  if (!bitmap || !bitmap->Active()) return;
  if (cursor.PassesRangeAndFilters(record))
    bitmap->ShowRecord(RecordIDToBitNo(id));
  else
    bitmap->HideRecord(RecordIDToBitNo(id));
}

bool TemporaryTableData::InsertRecord(TableCursor& cursor) {
  auto lock = Lock();
  return RunRecordChange(cursor, [&] {
    if (!record_manager_) throw Exception(kInsertNoRecordManager, "Nil pointer occured");
    uint8_t* record = cursor.CurrentRecordBuffer();
    if (!record) throw Exception(kInsertNoBuffer, "Nil pointer occured");
    const int64_t state_before = Records()->TableState();
    PageItemID id;
    // A record manager that declines the record makes the insert return false, with nothing
    // changed.
    if (!Records()->AddRecord(cursor.SessionID(), record, &id)) return false;
    const PageItemID previous = cursor.CurrentRecordID();
    cursor.SetCurrentRecordID(id);
    try {
      index_manager_->InsertRecord(cursor);
      ApplyChanges(cursor.SessionID(), cursor.InTransaction());
    } catch (...) {
      // The record goes again; the index pages it touched are discarded by the caller.
      Records()->DropLastRecord();
      cursor.SetCurrentRecordID(previous);
      throw;
    }
    // Only once the indexes hold the record do they move to the record manager's new state.
    index_manager_->AdvanceTemporaryIndexStates(state_before, Records()->TableState());
    // A cursor with an active bitmap shows the new record only when it passes the cursor's range
    // and filters.
    ShowOrHide(cursor, id, record);
    cursor.SetFirstPosition(false);
    cursor.SetLastPosition(false);
    return true;
  });
}

void TemporaryTableData::InternalSetRecNo(TableCursor& cursor, int64_t rec_no) {
  if (!record_manager_) throw Exception(kSetRecNoNoRecordManager, "Nil pointer occured");
  // Numbers are 1-based, so 0 and 1 both reach the first record; rec_no 10 gives record 9.
  cursor.SetCurrentRecordID(TemporaryRecordManager::RecordIDOf(rec_no < 2 ? 0 : rec_no - 1));
}

int64_t TemporaryTableData::InternalGetRecNo(TableCursor& cursor) {
  if (!record_manager_) throw Exception(kGetRecNoNoRecordManager, "Nil pointer occured");
  // The inverse of InternalSetRecNo: record 9 reports 10.
  return TemporaryRecordManager::RecordNoOf(cursor.CurrentRecordID()) + 1;
}

int64_t TemporaryTableData::InternalGetRecordCount() {
  if (!record_manager_) throw Exception(kRecordCountNoRecordManager, "Nil pointer occured");
  return record_manager_->RecordCount();
}

}  // namespace vov
