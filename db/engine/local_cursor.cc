// Opening, closing, table-level operations, indexes and field copies of the local cursor.

#include "db/engine/local_cursor.h"

#include <cstring>

#include "db/engine/cursor_errors.h"
#include "db/engine/cursor_session.h"
#include "db/engine/database_data.h"
#include "db/engine/local_blob_stream.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_data.h"
#include "db/engine/table_errors.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

LocalCursor::LocalCursor(DatabaseData& database, CursorSession& session, std::string table_name)
    : Cursor(session, std::move(table_name)), database_data_(database) {}

LocalCursor::~LocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // Closing on destruction must not throw; the table data forgets the cursor either way.
  }
}

std::unique_lock<std::recursive_mutex> LocalCursor::LockTableData() {
  // Fails when the cursor has no table data (closed or never opened); otherwise the returned lock
  // guards the table data until it goes out of scope.
  if (!table_data_) throw Exception(err::kLockTableDataNil, "Nil pointer occured");
  return table_data_->Lock();
}

void LocalCursor::OpenTableByFieldDefs(const FieldDefs* fields, const IndexDefs* indexes,
                                       const ConstraintDefs* constraints) {
  // An open cursor does nothing, so any fields, indexes and constraints passed then are ignored.
  // The database lock spans the lookup and any creation below.
  if (is_open_) return;
  auto lock = database_data_.Lock();
  TableData* table = database_data_.FindTableData(table_name_);
  // Without an object and without design-mode fields, the table must be in the file and gets an
  // object. Without an object in design mode, a new table is made from the fields. An existing
  // object is opened as it stands.
  if (!table && (!is_design_mode_ || !fields)) {
    // A table stored in a file has no object until a cursor opens it.
    if (!database_data_.TableExists(table_name_))
      throw Exception(err::kCursorTableNotFound, "Table not found, table name = %s", {table_name_});
    table = &database_data_.FindOrCreateTableData(*this);
  } else if (!table) {
    table = &database_data_.FindOrCreateTableData(*this);
    // Missing index or constraint definitions become empty sets for the creation.
    const IndexDefs no_indexes;
    const ConstraintDefs no_constraints;
    table->CreateTable(this, *fields, indexes ? *indexes : no_indexes,
                       constraints ? *constraints : no_constraints);
  }
  OpenTable(*table);
}

void LocalCursor::OpenTable(TableData& table_data) {
  if (is_open_) return;
  // Under the table's lock the cursor registers with the table data, then starts before the first
  // record with no current record.
  auto lock = table_data.Lock();
  table_data_ = &table_data;
  table_data.OpenTable(*this);
  first_position_ = true;
  last_position_ = false;
  current_record_id_ = PageItemID{};
  // This needs table_data_, set above; is_open_ is set only once the definitions and a fresh
  // bitmap are in place.
  InternalInitFieldDefs();
  index_defs_.Assign(table_data.IndexManager()->GetIndexDefs());
  record_bitmap_ = std::make_unique<RecordBitmap>();
  is_open_ = true;
}

void LocalCursor::InternalInitFieldDefs() {
  // Offsets and layout are rebuilt first. The current record is then reset to all nulls without
  // insert mode, so no default values are applied.
  field_defs_.Assign(table_data_->FieldManager()->GetFieldDefs());
  field_defs_.RecalcFieldOffsets();
  InitLayout();
  InternalInitRecord(current_.data(), false);
}

void LocalCursor::CloseTable() {
  // A closed cursor returns at once. Streams are dropped and pending BLOB changes cancelled while
  // table_data_ is still set; it is cleared before the table data forgets the cursor.
  if (!table_data_) return;
  auto lock = database_data_.Lock();
  ClearBLOBStreams(false);
  if (inserting_ || editing_) table_data_->CancelBLOBChanges(*this);
  inserting_ = editing_ = false;
  TableData* table = table_data_;
  table_data_ = nullptr;
  is_open_ = false;
  table->CloseTable(*this);
  // A table made in design mode that lives only in memory goes with its last cursor.
  if (is_design_mode_ && (in_memory_ || temporary_)) table->DeleteTable(this, true);
  // View state goes with the close: a reopened cursor has no filter, index or distinct fields
  // until they are set again.
  record_bitmap_.reset();
  filter_expression_.reset();
  index_defs_.Clear();
  index_id_ = -1;
  index_name_.clear();
  distinct_field_count_ = 0;
}

void LocalCursor::CreateTable(const FieldDefs& fields, const IndexDefs& indexes,
                              const ConstraintDefs& constraints) {
  auto lock = database_data_.Lock();
  // An object already holding the name is replaced. A table in the file is deleted through it, and
  // an object whose table is gone from the file is only taken off the list.
  CloseTable();
  if (TableData* old = database_data_.FindTableData(table_name_)) {
    // A deleted stored table leaves its object behind, with nothing in the file to delete.
    if (database_data_.TableExists(table_name_)) {
      old->DeleteTable(this, false);
    } else {
      database_data_.RemoveTableData(old);
    }
  }
  TableData* table = &database_data_.FindOrCreateTableData(*this);
  if (!table) throw Exception(err::kCreateTableNil, "Pointer is nil");
  table->CreateTable(this, fields, indexes, constraints);
}

TableData* LocalCursor::StoredTableData(int32_t not_found_code) {
  if (TableData* table = database_data_.FindTableData(table_name_)) return table;
  // A table stored in a file has no object until something asks for it.
  if (!database_data_.TableExists(table_name_))
    throw Exception(not_found_code, "Table '%s' not found", {table_name_});
  return &database_data_.FindOrCreateTableData(*this);
}

void LocalCursor::DeleteTable() {
  auto lock = database_data_.Lock();
  CloseTable();
  StoredTableData(err::kCursorDeleteTableNotFound);
  // The field definitions (for the sequences) are the open table's.
  OpenTableByFieldDefs();
  // The pointer is kept because CloseTable clears table_data_. The session's sequence value of
  // each field is dropped before the table goes.
  TableData* table = table_data_;
  const FieldDefs& fields = GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i)
    session_.RemoveSequenceValue(fields.Field(i)->ObjectID());
  CloseTable();
  table->DeleteTable(this, false);
  // A stored table's object outlives its deletion; left in the list it would stand for a
  // table of that name that is no longer there (a rename onto the name would be refused).
  if (database_data_.FindTableData(table_name_) == table && !database_data_.TableExists(table_name_))
    database_data_.RemoveTableData(table);
}

void LocalCursor::EmptyTable() {
  auto lock = database_data_.Lock();
  CloseTable();
  StoredTableData(err::kCursorEmptyTableNotFound);
  // A stored table's pages are reached only while it is open.
  OpenTableByFieldDefs();
  // The change is noted before the pages are emptied. On failure the cursor is closed before the
  // error propagates, so it ends closed either way.
  try {
    table_data_->NoteChange();
    table_data_->EmptyTable(this);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

void LocalCursor::RenameTable(const std::string& new_table_name) {
  auto lock = database_data_.Lock();
  CloseTable();
  TableData* table = StoredTableData(err::kCursorRenameTableNotFound);
  // The exact name is refused: 'orders' to 'orders' throws. 'orders' to 'ORDERS' skips the
  // existence check below.
  if (new_table_name == table_name_)
    throw Exception(err::kRenameIntoItself, "Cannot rename table '%s' into itself", {table_name_});
  // A change of case only is this table's own name; any other holder of the name is another
  // table.
  if (UpperCaseUtf8(new_table_name) != UpperCaseUtf8(table_name_) &&
      database_data_.TableExists(new_table_name))
    throw Exception(err::kTableExists, "Table %s already exists", {new_table_name});
  table->RenameTable(new_table_name, this);
  // The cursor takes the new name only after the table data renamed the table, so a throwing
  // rename leaves it unchanged.
  table_name_ = new_table_name;
}

void LocalCursor::RenameField(const std::string& field_name, const std::string& new_field_name) {
  auto lock = LockTableData();
  table_data_->RenameField(field_name, new_field_name);
  // Field definitions are reloaded so the new name shows, and the cached index definitions are
  // refreshed.
  InternalInitFieldDefs();
  GetIndexDefs();
}

const IndexDefs& LocalCursor::GetIndexDefs() {
  auto lock = LockTableData();
  index_defs_.Assign(table_data_->IndexManager()->GetIndexDefs());
  return index_defs_;
}

void LocalCursor::AddIndex(const IndexDef& def) {
  auto lock = LockTableData();
  if (table_data_->IndexManager()->GetIndexDefs().GetIndexDefByName(def.Name()))
    throw Exception(err::kIndexExistsAdd, "Cannot create index '%s'. Index already exists",
                    {def.Name()});
  table_data_->AddIndex(def, this);
  GetIndexDefs();
}

void LocalCursor::DeleteIndex(const std::string& name) {
  auto lock = LockTableData();
  const IndexDef* def = table_data_->IndexManager()->GetIndexDefs().GetIndexDefByName(name);
  if (!def)
    throw Exception(err::kIndexNotFoundDelete, "Cannot delete index '%s'. Index not found", {name});
  // The id is read before deletion. When it is the cursor's active index, the cursor first drops
  // to no index.
  const int32_t id = def->ObjectID();
  if (id == index_id_) SetIndexName("");
  table_data_->DeleteIndex(id, this);
  GetIndexDefs();
}

void LocalCursor::DeleteAllIndexes() {
  auto lock = LockTableData();
  SetIndexName("");
  const IndexDefs& defs = table_data_->IndexManager()->GetIndexDefs();
  while (defs.DefCount() > 0) table_data_->DeleteIndex(defs.Index(0)->ObjectID(), this);
  GetIndexDefs();
}

namespace {

// Names of visible fields become the table fields they show.
std::vector<std::string> TableFieldNames(const FieldDefs& visible, const FieldDefs& table,
                                         const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    // A name that is no visible field, or whose table field number is out of range, passes through
    // unchanged. A visible field referring to table field 3 becomes that table field's name.
    const FieldDef* f = visible.GetFieldDefByName(name);
    out.push_back(f && f->FieldNoReference() >= 0 && f->FieldNoReference() < table.DefCount()
                      ? table.Field(f->FieldNoReference())->Name()
                      : name);
  }
  return out;
}

}  // namespace

std::string LocalCursor::FindOrCreateIndex(const std::vector<std::string>& field_names,
                                           const std::vector<std::string>& asc_desc_list,
                                           const std::vector<std::string>& case_sensitivity_list,
                                           bool* is_created) {
  auto lock = LockTableData();
  // The index is looked up or created by table field names, then the cached index definitions are
  // refreshed to include any new one.
  const std::string name = table_data_->FindOrCreateIndex(
      *this, TableFieldNames(visible_field_defs_, field_defs_, field_names), asc_desc_list,
      case_sensitivity_list, is_created);
  GetIndexDefs();
  return name;
}

bool LocalCursor::IndexExists(const std::vector<std::string>& field_names,
                              const std::vector<std::string>& asc_desc_list,
                              const std::vector<std::string>& case_sensitivity_list) {
  auto lock = LockTableData();
  return table_data_->IndexExists(*this,
                                  TableFieldNames(visible_field_defs_, field_defs_, field_names),
                                  asc_desc_list, case_sensitivity_list);
}

void LocalCursor::CopyFieldValue(int32_t source_field_no, bool direct_access, int32_t dest_field_no,
                                 LocalCursor& dest) {
  auto lock = LockTableData();
  // Each number is resolved among its own cursor's fields, with the error code for a read or a
  // write.
  const int32_t from = TableFieldNo(source_field_no, direct_access, err::kGetFieldValueFieldNo);
  const int32_t to = dest.TableFieldNo(dest_field_no, direct_access, err::kSetFieldValueFieldNo);
  const FieldDef& source = *field_defs_.Field(from);
  if (IsBlobBaseType(source.BaseType())) {
    // A BLOB is copied by the destination's table data from this record's buffer, never through a
    // Variant.
    dest.table_data_->CopyBLOBValue(current_.data(), from, dest, to);
    return;
  }
  Variant value;
  GetFieldValue(value, from, true);
  dest.SetFieldValue(value, to, true);
}

void LocalCursor::InternalInitRecord(uint8_t* record_buffer, bool insert_mode) {
  const int32_t count = field_defs_.DefCount();
  // Bytes before the bookmark are zeroed and every field marked null. Defaults apply only to an
  // insert into a non-temporary table, and only the current buffer puts the cursor into inserting
  // state.
  std::memset(record_buffer, 0, static_cast<size_t>(bookmark_offset_));
  for (int32_t i = 0; i < count; ++i) SetFieldNull(true, i, record_buffer);
  if (insert_mode && !temporary_ && table_data_)
    table_data_->FieldManager()->ApplyDefaultValuesToRecordBuffer(&session_, record_buffer);
  if (insert_mode && record_buffer == current_.data()) {
    inserting_ = true;
    editing_ = false;
  }
}

Index& LocalCursor::CurrentIndex() { return table_data_->IndexManager()->OpenIndex(index_id_); }

int LocalCursor::CompareWithKey(const uint8_t* record, const uint8_t* key, int32_t field_count) {
  return CurrentIndex().CompareRecordBuffersByIndex(record, key, field_count);
}

bool LocalCursor::ReadRecord(PageItemID id, uint8_t* buffer) {
  NavigationInfo info;
  info.get_record_mode = GetRecordMode::Current;
  info.record_id = id;
  info.record_buffer = buffer;
  table_data_->RecordManager()->GetRecordBuffer(SessionID(), info);
  return info.get_record_result == GetRecordResult::OK;
}

void LocalCursor::StoreBookmark(PageItemID id, uint8_t flag) {
  // The bookmark slot holds the id's stored bytes, then one flag byte.
  id.Store(current_.data() + bookmark_offset_);
  current_[static_cast<size_t>(bookmark_offset_) + PageItemID::kStoredSize] = flag;
}

PageItemID LocalCursor::BookmarkOfCurrentBuffer() const {
  return PageItemID::Load(current_.data() + bookmark_offset_);
}

void LocalCursor::ActivateFilters(const std::string& filter_text, bool case_insensitive,
                                  bool partial_key) {
  if (!expression_builder_)
    throw Exception(err::kNoExpressionBuilder, "Filter expressions are not available");
  // The filter is rebuilt from its text, and the restricted view's bitmap is cleared because the
  // visible records may change.
  filter_expression_ = expression_builder_->BuildFilter(filter_text, case_insensitive, partial_key);
  ClearRecordBitmap();
}

void LocalCursor::DeactivateFilters() {
  filter_expression_.reset();
  ClearRecordBitmap();
}

int64_t LocalCursor::LastAutoincValue(int32_t field_no) {
  auto lock = LockTableData();
  return table_data_->LastAutoincValue(field_no, &session_);
}

}  // namespace vov
