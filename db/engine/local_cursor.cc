// Opening, closing, table-level operations, indexes and navigation of the local cursor.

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
  if (!table_data_) throw Exception(err::kLockTableDataNil, "Nil pointer occured");
  return table_data_->Lock();
}

void LocalCursor::OpenTableByFieldDefs(const FieldDefs* fields, const IndexDefs* indexes,
                                       const ConstraintDefs* constraints) {
  if (is_open_) return;
  auto lock = database_data_.Lock();
  TableData* table = database_data_.FindTableData(table_name_);
  if (!table) {
    if (!is_design_mode_ || !fields)
      throw Exception(err::kCursorTableNotFound, "Table not found, table name = %s", {table_name_});
    table = &database_data_.FindOrCreateTableData(*this);
    const IndexDefs no_indexes;
    const ConstraintDefs no_constraints;
    table->CreateTable(this, *fields, indexes ? *indexes : no_indexes,
                       constraints ? *constraints : no_constraints);
  }
  OpenTable(*table);
}

void LocalCursor::OpenTable(TableData& table_data) {
  if (is_open_) return;
  auto lock = table_data.Lock();
  table_data_ = &table_data;
  table_data.OpenTable(*this);
  first_position_ = true;
  last_position_ = false;
  current_record_id_ = PageItemID{};
  InternalInitFieldDefs();
  index_defs_.Assign(table_data.IndexManager()->GetIndexDefs());
  record_bitmap_ = std::make_unique<RecordBitmap>();
  is_open_ = true;
}

void LocalCursor::InternalInitFieldDefs() {
  field_defs_.Assign(table_data_->FieldManager()->GetFieldDefs());
  field_defs_.RecalcFieldOffsets();
  InitLayout();
  InternalInitRecord(current_.data(), false);
}

void LocalCursor::CloseTable() {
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
  CloseTable();
  if (TableData* old = database_data_.FindTableData(table_name_)) old->DeleteTable(this, false);
  TableData* table = &database_data_.FindOrCreateTableData(*this);
  if (!table) throw Exception(err::kCreateTableNil, "Pointer is nil");
  table->CreateTable(this, fields, indexes, constraints);
}

void LocalCursor::DeleteTable() {
  auto lock = database_data_.Lock();
  CloseTable();
  TableData* table = database_data_.FindTableData(table_name_);
  if (!table)
    throw Exception(err::kCursorDeleteTableNotFound, "Table '%s' not found", {table_name_});
  const FieldDefs& fields = table->FieldManager()->GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i)
    session_.RemoveSequenceValue(fields.Field(i)->ObjectID());
  table->DeleteTable(this, false);
}

void LocalCursor::EmptyTable() {
  auto lock = database_data_.Lock();
  CloseTable();
  TableData* table = database_data_.FindTableData(table_name_);
  if (!table)
    throw Exception(err::kCursorEmptyTableNotFound, "Table '%s' not found", {table_name_});
  table->EmptyTable(this);
}

void LocalCursor::RenameTable(const std::string& new_table_name) {
  auto lock = database_data_.Lock();
  CloseTable();
  TableData* table = database_data_.FindTableData(table_name_);
  if (!table)
    throw Exception(err::kCursorRenameTableNotFound, "Table '%s' not found", {table_name_});
  if (new_table_name == table_name_)
    throw Exception(err::kRenameIntoItself, "Cannot rename table '%s' into itself", {table_name_});
  // A change of case only is this table's own name; any other holder of the name is another
  // table.
  if (UpperCaseUtf8(new_table_name) != UpperCaseUtf8(table_name_) &&
      database_data_.TableExists(new_table_name))
    throw Exception(err::kTableExists, "Table %s already exists", {new_table_name});
  table->RenameTable(new_table_name, this);
  table_name_ = new_table_name;
}

void LocalCursor::RenameField(const std::string& field_name, const std::string& new_field_name) {
  auto lock = LockTableData();
  table_data_->RenameField(field_name, new_field_name);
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
  const int32_t from = TableFieldNo(source_field_no, direct_access, err::kGetFieldValueFieldNo);
  const int32_t to = dest.TableFieldNo(dest_field_no, direct_access, err::kSetFieldValueFieldNo);
  const FieldDef& source = *field_defs_.Field(from);
  if (IsBlobBaseType(source.BaseType())) {
    dest.table_data_->CopyBLOBValue(current_.data(), from, dest, to);
    return;
  }
  Variant value;
  GetFieldValue(value, from, true);
  dest.SetFieldValue(value, to, true);
}

void LocalCursor::InternalInitRecord(uint8_t* record_buffer, bool insert_mode) {
  const int32_t count = field_defs_.DefCount();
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
  id.Store(current_.data() + bookmark_offset_);
  current_[static_cast<size_t>(bookmark_offset_) + PageItemID::kStoredSize] = flag;
}

PageItemID LocalCursor::BookmarkOfCurrentBuffer() const {
  return PageItemID::Load(current_.data() + bookmark_offset_);
}

int64_t LocalCursor::GetRecordCount() {
  auto lock = LockTableData();
  if (IsViewRestricted()) UpToDateBitmap();
  return table_data_->GetRecordCount(*this);
}

void LocalCursor::InternalFirst() {
  first_position_ = true;
  last_position_ = false;
}

void LocalCursor::InternalLast() {
  last_position_ = true;
  first_position_ = false;
}

GetRecordResult LocalCursor::GetRecordBuffer(GetRecordMode mode) {
  auto lock = LockTableData();
  if (table_data_->RecordManager()->RecordCount() == 0) return GetRecordResult::Eof;
  const bool moving = mode != GetRecordMode::Current;
  const bool on_record = !first_position_ && !last_position_;
  if (IsDistinctApplied() && moving && on_record &&
      !ReadRecord(current_record_id_, current_.data()))
    return GetRecordResult::Error;
  GetRecordResult result;
  if (moving && IsViewRestricted()) {
    result = MoveInRestrictedView(mode);
  } else {
    result = table_data_->GetRecordBuffer(*this, mode);
    if (result == GetRecordResult::OK && !moving && IsViewRestricted() &&
        !IsVisible(current_record_id_, current_.data()))
      result = GetRecordResult::Error;
  }
  if (result == GetRecordResult::OK) StoreBookmark(current_record_id_, 0);
  return result;
}

void LocalCursor::SetRecNo(int64_t value) {
  auto lock = LockTableData();
  if (IsViewRestricted()) UpToDateBitmap();
  table_data_->SetRecNo(*this, value);
  if (!first_position_ && !last_position_ && ReadRecord(current_record_id_, current_.data()))
    StoreBookmark(current_record_id_, 0);
}

int64_t LocalCursor::GetRecNo() {
  auto lock = LockTableData();
  if (IsViewRestricted()) UpToDateBitmap();
  return table_data_->GetRecNo(*this);
}

int LocalCursor::CompareRecordsOrder(PageItemID id1, PageItemID id2) {
  auto lock = LockTableData();
  if (index_id_ >= 0) {
    std::vector<uint8_t> r1 = AllocateRecordBuffer(), r2 = AllocateRecordBuffer();
    if (!ReadRecord(id1, r1.data())) return -1;
    if (!ReadRecord(id2, r2.data())) return 1;
    Index& index = CurrentIndex();
    const int c =
        index.CompareRecordBuffersByIndex(r1.data(), r2.data(), index.Def().ColumnCount());
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (id1.page_no != id2.page_no) return id1.page_no < id2.page_no ? -1 : 1;
  if (id1.page_item_no != id2.page_item_no) return id1.page_item_no < id2.page_item_no ? -1 : 1;
  return 0;
}

RecordBitmap& LocalCursor::UpToDateBitmap() {
  RecordBitmap& bitmap = *record_bitmap_;
  const bool current =
      bitmap.Active() && !bitmap.Outdated(table_data_->RecordManager()->TableState());
  if (!current) {
    table_data_->UpdateBitmap(*this);
    if (IsDistinctApplied()) ApplyDistinctToBitmap(bitmap);
  }
  return bitmap;
}

void LocalCursor::ApplyDistinctToBitmap(RecordBitmap& bitmap) {
  if (index_id_ < 0) return;
  Index& index = CurrentIndex();
  std::vector<uint8_t> previous = AllocateRecordBuffer(), record = AllocateRecordBuffer();
  bool has_previous = false;
  for (int64_t bit = bitmap.Bits().Find(true, true, 0); bit >= 0;
       bit = bitmap.Bits().Find(false, true, bit)) {
    if (!ReadRecord(RecordOfBit(bit), record.data())) continue;
    if (has_previous && index.CompareRecordBuffersByIndex(previous.data(), record.data(),
                                                          distinct_field_count_) == 0) {
      bitmap.Bits().SetBit(bit, false);
      continue;
    }
    previous.swap(record);
    has_previous = true;
  }
}

PageItemID LocalCursor::RecordOfBit(int64_t bit) {
  if (!record_bitmap_->IndexBased()) return table_data_->BitNoToRecordID(bit);
  PageItemID id;
  if (!CurrentIndex().GetRecordIDByRecNo(SessionID(), bit + 1, &id)) return PageItemID{};
  return id;
}

int64_t LocalCursor::BitOfRecord(PageItemID id, const uint8_t* record) {
  if (!record_bitmap_->IndexBased()) return table_data_->RecordIDToBitNo(id);
  const int64_t rank = CurrentIndex().GetRecNoByRecordID(SessionID(), id, record);
  return rank < 1 ? -1 : rank - 1;
}

int64_t LocalCursor::ClosestBit(bool go_forward) {
  // The index continues from the copy's key when the record itself is gone.
  std::vector<uint8_t> copy(current_.begin(), current_.begin() + bookmark_offset_);
  NavigationInfo info;
  info.index_id = index_id_;
  info.record_id = current_record_id_;
  info.record_buffer = copy.data();
  info.get_record_mode = go_forward ? GetRecordMode::Next : GetRecordMode::Prior;
  table_data_->IndexManager()->GetRecordBuffer(SessionID(), info);
  if (info.get_record_result != GetRecordResult::OK) return -1;
  return BitOfRecord(info.record_id, copy.data());
}

bool LocalCursor::IsVisible(PageItemID id, const uint8_t* record) {
  if (!PassesRange(record) || !PassesFilters(record, id)) return false;
  if (!IsDistinctApplied()) return true;
  RecordBitmap& bitmap = UpToDateBitmap();
  const int64_t bit = BitOfRecord(id, record);
  return bit >= 0 && bit < bitmap.Bits().BitCount() && bitmap.Bits().GetBit(bit);
}

GetRecordResult LocalCursor::MoveInRestrictedView(GetRecordMode mode) {
  RecordBitmap& bitmap = UpToDateBitmap();
  const bool forward = mode == GetRecordMode::Next;
  auto ran_off = [&] {
    first_position_ = !forward;
    last_position_ = forward;
    return forward ? GetRecordResult::Eof : GetRecordResult::Bof;
  };
  int64_t bit = -1;
  if ((forward && last_position_) || (!forward && first_position_)) return ran_off();
  if (first_position_ || last_position_) {
    bit = bitmap.Bits().Find(true, forward, 0);
  } else {
    std::vector<uint8_t> stored = AllocateRecordBuffer();
    const bool exists = ReadRecord(current_record_id_, stored.data());
    const int64_t at =
        exists || !bitmap.IndexBased() ? BitOfRecord(current_record_id_, stored.data()) : -1;
    if (at >= 0) {
      bit = bitmap.Bits().Find(false, forward, at);
    } else {
      const int64_t closest = ClosestBit(forward);
      if (closest >= 0 && closest < bitmap.Bits().BitCount())
        bit = bitmap.Bits().GetBit(closest) ? closest : bitmap.Bits().Find(false, forward, closest);
    }
  }
  if (bit < 0) return ran_off();
  const PageItemID id = RecordOfBit(bit);
  if (!ReadRecord(id, current_.data())) return GetRecordResult::Error;
  current_record_id_ = id;
  first_position_ = last_position_ = false;
  return GetRecordResult::OK;
}

void LocalCursor::ApplyDistinct(const std::vector<std::string>& field_names,
                                const std::vector<std::string>& asc_desc_list,
                                const std::vector<std::string>& case_sensitivity_list) {
  auto lock = LockTableData();
  bool created = false;
  const std::string name =
      FindOrCreateIndex(field_names, asc_desc_list, case_sensitivity_list, &created);
  SetIndexName(name);
  distinct_field_count_ = static_cast<int32_t>(field_names.size());
  ClearRecordBitmap();
}

void LocalCursor::ActivateFilters(const std::string& filter_text, bool case_insensitive,
                                  bool partial_key) {
  if (!expression_builder_)
    throw Exception(err::kNoExpressionBuilder, "Filter expressions are not available");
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
