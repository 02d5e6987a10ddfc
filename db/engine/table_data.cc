/*
 * Holds one table's shared state: its field, index, constraint and record managers and the cursors
 * that have it open, and runs most operations under the database's lock. A cursor reads records
 * through GetRecordBuffer and Navigate, which step through the cursor's index when it has one and
 * through the record manager otherwise, skipping records the cursor's view rejects. Counts and
 * record numbers of a restricted view come from the cursor's bitmap, which BuildBitmap rebuilds
 * whenever the table state has changed since it was built. SetFieldDefs and SetIndexDefs must run
 * before SetConstraintDefs, which links constraints to both. Direct BLOB access throws here, so
 * copying a BLOB value re-encodes it only when the two fields store BLOBs in different forms.
 */
#include "db/engine/table_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "db/engine/constraint_def.h"
#include "db/engine/database_data.h"
#include "db/engine/field_def.h"
#include "db/engine/index.h"
#include "db/engine/index_def.h"
#include "db/engine/record_bitmap.h"
#include "db/engine/table_errors.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/memory_manager.h"

namespace vov {

TableData::TableData(DatabaseData& database) : database_(database) {}

TableData::~TableData() = default;

// Methods that already hold this lock call others that take it again, as SetRecNo does through
// GetRecordCount, so one thread must be able to lock DatabaseMutex more than once.
std::unique_lock<DatabaseMutex> TableData::Lock() { return database_.Lock(); }

// Replaces any previous field manager with a fresh copy of the definitions; each field gets a new
// object number from the database before the offsets are computed.
void TableData::SetFieldDefs(const FieldDefs& defs) {
  field_manager_ = std::make_unique<BaseFieldManager>();
  FieldDefs& own = field_manager_->GetFieldDefs();
  own.Assign(defs);
  for (int i = 0; i < own.DefCount(); ++i) own.Field(i)->SetObjectID(database_.GetNewObjectId());
  field_manager_->RecalcFieldOffsets();
  field_manager_->InitLastAutoIncValues();
}

void TableData::SetIndexDefs(const IndexDefs& defs) {
  // The definitions are created before they are numbered, so the object numbers go to the
  // manager's own copies rather than to the caller's.
  index_manager_ = std::make_unique<BaseIndexManager>(*this, MakeIndexFactory());
  index_manager_->CreateIndexDefs(defs);
  IndexDefs& own = index_manager_->GetIndexDefs();
  for (int i = 0; i < own.DefCount(); ++i) own.Index(i)->SetObjectID(database_.GetNewObjectId());
}

void TableData::SetConstraintDefs(const ConstraintDefs& defs) {
  // Every definition is checked before anything changes, so a rejected set leaves the previous
  // constraint manager in place.
  for (int i = 0; i < defs.DefCount(); ++i) {
    const ConstraintType t = defs.Constraint(i)->Type();
    if (t != ConstraintType::PK && t != ConstraintType::Unique && t != ConstraintType::NotNull &&
        t != ConstraintType::Check)
      throw Exception(err::kConstraintDefsNotImplemented, "Not implemented yet");
  }
  auto manager = std::make_unique<BaseConstraintManager>(*this);
  ConstraintDefs& own = manager->GetConstraintDefs();
  own.Assign(defs);
  for (int i = 0; i < own.DefCount(); ++i) {
    ConstraintDef* c = own.Constraint(i);
    c->SetObjectID(database_.GetNewObjectId());
    // NotNull and Check definitions are handled through the ConstraintDefNotNull type, and PK and
    // Unique definitions through ConstraintDefUnique; both types carry the table name.
    if (c->Type() == ConstraintType::NotNull || c->Type() == ConstraintType::Check)
      static_cast<ConstraintDefNotNull*>(c)->table_name = table_name_;
    else
      static_cast<ConstraintDefUnique*>(c)->table_name = table_name_;
  }
  // Dereferences the field and index managers, so SetFieldDefs and SetIndexDefs must have run;
  // each PK or Unique constraint must name an index that exists, since the lookup below
  // dereferences its result.
  LinkConstraintObjectIds(own, field_manager_->GetFieldDefs(), index_manager_->GetIndexDefs());
  // The checks reach a key's index by its object number.
  for (int i = 0; i < own.DefCount(); ++i) {
    ConstraintDef* c = own.Constraint(i);
    if (c->Type() != ConstraintType::PK && c->Type() != ConstraintType::Unique) continue;
    auto* u = static_cast<ConstraintDefUnique*>(c);
    u->index_object_id =
        index_manager_->GetIndexDefs().GetIndexDefByName(u->index_name)->ObjectID();
  }
  FillConstraintAutoNames(own, table_name_);
  // The new manager replaces the old one only after every step above has succeeded.
  constraint_manager_ = std::move(manager);
}

// Both do nothing here; FindOrCreateIndex calls ApplyChanges after success and CancelChanges on
// failure.
void TableData::ApplyChanges(int32_t, bool) {}
void TableData::CancelChanges(int32_t, bool) {}

// True when any listed cursor other than `cursor` exists; with a null cursor, any open cursor
// counts.
bool TableData::OpenByOtherCursor(const TableCursor* cursor) const {
  return std::any_of(cursor_list_.begin(), cursor_list_.end(),
                     [&](const TableCursor* c) { return c != cursor; });
}

void TableData::DeleteTable(TableCursor* cursor, bool design_mode) {
  auto lock = Lock();
  // Design mode skips the check, so a table open elsewhere can still be deleted then.
  if (!design_mode && OpenByOtherCursor(cursor))
    throw Exception(err::kDeleteTableOpen,
                    "Cannot delete table '%s'. Table is open by another dataset", {table_name_});
}

void TableData::EmptyTable(TableCursor* cursor) {
  auto lock = Lock();
  if (field_manager_) field_manager_->InitLastAutoIncValues();
  // The session passed is -2 when no cursor is given.
  if (index_manager_) index_manager_->EmptyAllIndexes(cursor ? cursor->SessionID() : -2);
}

void TableData::RenameTable(const std::string& new_table_name, TableCursor* cursor) {
  auto lock = Lock();
  if (OpenByOtherCursor(cursor))
    throw Exception(err::kRenameTableOpen,
                    "Cannot rename table '%s'. Table is open by another dataset", {table_name_});
  // Checks run in this order: open elsewhere, same name, then a clash with another table.
  if (new_table_name == table_name_)
    throw Exception(err::kRenameIntoItself, "Cannot rename table '%s' into itself", {table_name_});
  TableData* holder = database_.FindTableData(new_table_name);
  // A name held by this table passes, and so does one differing only in case from the current
  // name: renaming "orders" to "ORDERS" never asks TableExists, so a case-only rename is not
  // refused as an existing table.
  if ((holder && holder != this) ||
      (!holder && UpperCaseUtf8(new_table_name) != UpperCaseUtf8(table_name_) &&
       database_.TableExists(new_table_name)))
    throw Exception(err::kTableExists, "Table %s already exists", {new_table_name});
  table_name_ = new_table_name;
}

void TableData::OpenTable(TableCursor& cursor) {
  auto lock = Lock();
  // Opening with the same cursor twice keeps a single entry, so one CloseTable removes it.
  if (std::find(cursor_list_.begin(), cursor_list_.end(), &cursor) == cursor_list_.end())
    cursor_list_.push_back(&cursor);
}

void TableData::CloseTable(TableCursor& cursor) {
  auto lock = Lock();
  std::erase(cursor_list_, &cursor);
}

void TableData::RenameField(const std::string& field_name, const std::string& new_field_name) {
  auto lock = Lock();
  FieldDefs& fields = field_manager_->GetFieldDefs();
  FieldDef* field = fields.GetFieldDefByName(field_name);
  if (!field) throw Exception(err::kFieldNotFoundRename, "Field '%s' not found", {field_name});
  // Both checks come before any change, so a failed rename leaves the field, its indexes and its
  // constraints untouched.
  if (fields.GetFieldDefByName(new_field_name))
    throw Exception(err::kFieldExistsRename, "Cannot rename field '%s'. Field '%s' already exists",
                    {field_name, new_field_name});
  IndexDefs& indexes = index_manager_->GetIndexDefs();
  // Index and constraint definitions change first; the field itself and the open indexes follow.
  RenameFieldInDefinitions(indexes, constraint_manager_->GetConstraintDefs(), field_name,
                           new_field_name);
  // Open indexes are opened again over the renamed columns: the field must carry its new name.
  field->SetName(new_field_name);
  index_manager_->RenameField(field_name, new_field_name);
}

int32_t TableData::AddIndex(const IndexDef& def, TableCursor* cursor) {
  auto lock = Lock();
  std::unique_ptr<CursorPositionSaver> saver;
  // The saver puts the cursor back where it was on return or on a throw, since building the index
  // may move it.
  if (cursor) saver = std::make_unique<CursorPositionSaver>(*cursor);
  const int32_t id = index_manager_->CreateIndex(cursor, def);
  const IndexDef& added =
      *static_cast<IndexDef*>(index_manager_->GetIndexDefs().GetDefByObjectId(id));
  // Only permanent indexes can yield a constraint; ConstraintFromIndex gives none for an index
  // that implies no constraint.
  if (!added.Temporary()) {
    if (auto constraint = ConstraintFromIndex(added)) {
      constraint->SetObjectID(database_.GetNewObjectId());
      constraint->table_name = table_name_;
      constraint_manager_->GetConstraintDefs().InternalAdd(std::move(constraint));
      // The check finds the key's fields by their object numbers.
      LinkConstraintObjectIds(constraint_manager_->GetConstraintDefs(),
                              field_manager_->GetFieldDefs(), index_manager_->GetIndexDefs());
    }
  }
  return id;
}

void TableData::DeleteIndex(int32_t index_id, TableCursor* cursor) {
  auto lock = Lock();
  const auto* def =
      static_cast<IndexDef*>(index_manager_->GetIndexDefs().GetDefByObjectId(index_id));
  // Temporary indexes have no constraint to delete; the index is dropped even when its definition
  // is not found.
  if (def && !def->Temporary())
    DeleteConstraintForIndexID(constraint_manager_->GetConstraintDefs(), index_id);
  index_manager_->DropIndex(cursor ? cursor->SessionID() : -2, index_id);
}

GetRecordResult TableData::GetRecordBuffer(TableCursor& cursor, GetRecordMode mode) {
  auto lock = Lock();
  // With no records the result is Eof and the cursor's position flags are left as they were.
  if (!record_manager_ || record_manager_->RecordCount() == 0) return GetRecordResult::Eof;
  NavigationInfo info;
  info.index_id = cursor.IndexID();
  info.record_id = cursor.CurrentRecordID();
  info.first_position = cursor.FirstPosition();
  info.last_position = cursor.LastPosition();
  info.record_buffer = cursor.CurrentRecordBuffer();
  info.get_record_mode = mode;
  Navigate(cursor, info);
  // OK stores the new address and clears both end flags; Bof and Eof set the end reached and clear
  // the other; Error leaves the cursor untouched.
  switch (info.get_record_result) {
    case GetRecordResult::OK:
      cursor.SetCurrentRecordID(info.record_id);
      cursor.SetFirstPosition(false);
      cursor.SetLastPosition(false);
      break;
    case GetRecordResult::Bof:
      cursor.SetFirstPosition(true);
      cursor.SetLastPosition(false);
      break;
    case GetRecordResult::Eof:
      cursor.SetLastPosition(true);
      cursor.SetFirstPosition(false);
      break;
    case GetRecordResult::Error:
      break;
  }
  return info.get_record_result;
}

void TableData::Navigate(TableCursor& cursor, NavigationInfo& info) {
  // Repeats the step in the same mode until a record passes the view, the step fails, or the mode
  // is Current, which would return the same record again and again.
  for (;;) {
    if (info.index_id >= 0)
      index_manager_->GetRecordBuffer(cursor.SessionID(), info, cursor.PositionCache());
    else
      record_manager_->GetRecordBuffer(cursor.SessionID(), info);
    if (info.get_record_result != GetRecordResult::OK ||
        info.get_record_mode == GetRecordMode::Current || !cursor.HasRestrictedView() ||
        cursor.StoredRecordPasses(info.record_buffer, info.record_id))
      return;
    // The next step goes on from the rejected record: after a Next from the first position, a
    // rejected first record must not send the scan back to the start.
    info.first_position = info.last_position = false;
  }
}

// Looks for a record next to record `id` that the cursor still shows: Next first, then Prior;
// false when neither direction finds one. `stored` is that record's memory form.
bool TableData::FindNeighbour(TableCursor& cursor, PageItemID id, const uint8_t* stored,
                              PageItemID* neighbour) {
  const auto size = static_cast<size_t>(record_manager_->RecordBufferSize());
  // Distinct applies only on an index; 0 means every passing record counts.
  const int32_t distinct = cursor.IndexID() >= 0 ? cursor.DistinctFieldCount() : 0;
  // A distinct view shows the first record of each value in index order; the deleted record
  // no longer hides the others of its value.
  auto shown_by_distinct = [&](PageItemID candidate, const uint8_t* record) {
    std::vector<uint8_t> before(record, record + size);
    NavigationInfo info;
    info.index_id = cursor.IndexID();
    info.record_id = candidate;
    info.record_buffer = before.data();
    info.get_record_mode = GetRecordMode::Prior;
    IndexPositionCache scan_position;  // the cursor's own stays with its step
    for (;;) {
      index_manager_->GetRecordBuffer(cursor.SessionID(), info, &scan_position);
      // The index ran out before any passing predecessor, so the candidate is the first of its
      // value.
      if (info.get_record_result != GetRecordResult::OK) return true;
      if (info.record_id == id || !cursor.StoredRecordPasses(before.data(), info.record_id))
        continue;
      return index_manager_->OpenIndex(cursor.IndexID())
                 .CompareRecordBuffersByIndex(before.data(), record, distinct) != 0;
    }
  };
  std::vector<uint8_t> scratch(size);
  for (GetRecordMode mode : {GetRecordMode::Next, GetRecordMode::Prior}) {
    // The step starts from the record itself: the cursor's remembered place in the index may
    // belong to a record that held the slot before it.
    std::memcpy(scratch.data(), stored, size);
    NavigationInfo info;
    info.index_id = cursor.IndexID();
    info.record_id = id;
    info.record_buffer = scratch.data();
    info.get_record_mode = mode;
    for (;;) {
      Navigate(cursor, info);
      // A step that returns `id` itself ends that direction.
      if (info.get_record_result != GetRecordResult::OK || info.record_id == id) break;
      if (distinct == 0 || shown_by_distinct(info.record_id, scratch.data())) {
        *neighbour = info.record_id;
        return true;
      }
    }
  }
  return false;
}

// Reads by address from the record manager whatever the cursor's order; it takes no lock, so
// callers must hold it.
bool TableData::ReadStoredRecord(int32_t session_id, PageItemID id, uint8_t* buffer) {
  NavigationInfo info;
  info.get_record_mode = GetRecordMode::Current;
  info.record_id = id;
  info.record_buffer = buffer;
  record_manager_->GetRecordBuffer(session_id, info);
  return info.get_record_result == GetRecordResult::OK;
}

std::vector<uint8_t> TableData::ScratchRecord() const {
  return std::vector<uint8_t>(static_cast<size_t>(record_manager_->RecordBufferSize()));
}

bool TableData::StoredRecordEquals(TableCursor& cursor, const uint8_t* expected) {
  auto lock = Lock();
  std::vector<uint8_t> stored = ScratchRecord();
  // A record that can no longer be read compares as different.
  if (!ReadStoredRecord(cursor.SessionID(), cursor.CurrentRecordID(), stored.data())) return false;
  return field_manager_->CompareRecordBuffers(stored.data(), expected);
}

void TableData::UpdateBitmap(TableCursor& cursor) {
  auto lock = Lock();
  RecordBitmap* bitmap = cursor.Bitmap();
  if (!bitmap || !record_manager_) return;
  // Builds only when there is no active bitmap or the table state moved on since it was built;
  // otherwise the existing bits stand.
  if (bitmap->Active() && !bitmap->Outdated(record_manager_->TableState())) return;
  BuildBitmap(cursor);
}

void TableData::BuildBitmap(TableCursor& cursor) {
  RecordBitmap& bitmap = *cursor.Bitmap();
  const bool index_based = cursor.IndexID() >= 0;
  bitmap.Clear();
  bitmap.SetIndexBased(index_based);
  // An index numbers its records by rank, so the bitmap has one bit per record.
  bitmap.Bits().SetBitCount(index_based ? record_manager_->RecordCount()
                                        : GetBitmapSize(cursor.SessionID()));
  IndexRangeBound start, end;
  if (record_manager_->RecordCount() > 0 && index_based && cursor.KeyRange(&start, &end)) {
    // Only the keys in the range can pass: the scan starts at the first of them, whose rank
    // numbers the bits of those after it.
    std::vector<uint8_t> scratch = ScratchRecord();
    Index& index = index_manager_->OpenIndex(cursor.IndexID());
    std::unique_ptr<IndexSearchState> search = index.CreateSearchInfo();
    PageItemID id;
    int64_t bit = -1;
    // FindRecord must return the range's entries one after another in index order, since every
    // entry after the first takes the next bit.
    for (bool restart = true;
         index.FindRecord(cursor.SessionID(), restart, true, &start, &end, nullptr, &id,
                          search.get());
         restart = false) {
      if (!ReadStoredRecord(cursor.SessionID(), id, scratch.data())) {
        // The bitmap is built under the table's lock, where every entry has its record: one
        // without it is damage, never a record to leave out quietly.
        throw Exception(20145,
                        "Record not found. Possible data corruption. Page No: %d of table '%s' "
                        "holds no record in slot %d, which an index entry lists",
                        {int64_t{id.page_no}, table_name_, int64_t{id.page_item_no}});
      }
      // Only the first entry asks the index for its rank; rank 7 gives bit 6, the next entry bit
      // 7. While the rank lookup yields no rank (bit below zero), each entry asks again.
      bit = bit < 0 ? index.GetRecNoByRecordID(cursor.SessionID(), id, scratch.data()) - 1
                    : bit + 1;
      if (bit < 0 || !cursor.StoredRecordPasses(scratch.data(), id)) continue;
      // The bits grow on demand, so a rank beyond the count read at the start is still recorded.
      if (bit >= bitmap.Bits().BitCount()) bitmap.Bits().SetBitCount(bit + 1);
      bitmap.Bits().SetBit(bit, true);
    }
  } else if (record_manager_->RecordCount() > 0) {
    std::vector<uint8_t> scratch = ScratchRecord();
    NavigationInfo info;
    info.index_id = cursor.IndexID();
    info.first_position = true;
    info.get_record_mode = GetRecordMode::Next;
    info.record_buffer = scratch.data();
    IndexPositionCache scan_position;  // the cursor's own stays where the cursor is
    // `rank` counts every record stepped over, passing or not, so on an index it stays equal to
    // the index position less one: of records ranked 1 to 5, where only 2 and 4 pass, bits 1 and 3
    // are set.
    for (int64_t rank = 0;; ++rank) {
      if (index_based)
        index_manager_->GetRecordBuffer(cursor.SessionID(), info, &scan_position);
      else
        record_manager_->GetRecordBuffer(cursor.SessionID(), info);
      if (info.get_record_result != GetRecordResult::OK) break;
      info.first_position = false;
      if (!cursor.StoredRecordPasses(scratch.data(), info.record_id)) continue;
      const int64_t bit = index_based ? rank : RecordIDToBitNo(info.record_id);
      if (bit >= bitmap.Bits().BitCount()) bitmap.Bits().SetBitCount(bit + 1);
      bitmap.Bits().SetBit(bit, true);
    }
  }
  // The state stored here is what Outdated later compares against.
  bitmap.SetTableState(record_manager_->TableState());
  bitmap.SetActive(true);
}

int64_t TableData::GetRecordCount(TableCursor& cursor) {
  auto lock = Lock();
  // A restricted cursor without a bitmap gets the whole table's count.
  if (cursor.HasRestrictedView() && cursor.Bitmap()) {
    UpdateBitmap(cursor);
    return cursor.Bitmap()->RecordCount();
  }
  return InternalGetRecordCount();
}

void TableData::SetRecNo(TableCursor& cursor, int64_t rec_no) {
  auto lock = Lock();
  const int64_t count = GetRecordCount(cursor);
  // The clamp keeps the number inside the view: with 10 records, 0 becomes 1 and 15 becomes 10.
  if (count <= 0) return;  // nothing to position on: never a read before the first entry
  rec_no = std::clamp<int64_t>(rec_no, 1, count);
  const bool restricted = cursor.HasRestrictedView() && cursor.Bitmap();
  PageItemID id;
  if (cursor.IndexID() >= 0) {
    int64_t rank = rec_no;
    if (restricted) {
      // The view's n-th record is the n-th set bit; on an index, its bit plus one is its rank.
      const int64_t bit = cursor.Bitmap()->BitOfRecNo(rec_no);
      // Each lookup that fails returns without touching the cursor.
      if (bit < 0) return;
      rank = bit + 1;
    }
    if (!index_manager_->OpenIndex(cursor.IndexID())
             .GetRecordIDByRecNo(cursor.SessionID(), rank, &id))
      return;
  } else if (restricted) {
    const int64_t bit = cursor.Bitmap()->BitOfRecNo(rec_no);
    if (bit < 0) return;
    id = BitNoToRecordID(bit);
  } else {
    // Physical order with no restriction lets InternalSetRecNo position the cursor itself.
    InternalSetRecNo(cursor, rec_no);
    cursor.SetFirstPosition(false);
    cursor.SetLastPosition(false);
    return;
  }
  cursor.SetCurrentRecordID(id);
  cursor.SetFirstPosition(false);
  cursor.SetLastPosition(false);
}

int64_t TableData::GetRecNo(TableCursor& cursor) {
  auto lock = Lock();
  // Either end of the view, or an empty one, has no record number: -1.
  if (cursor.FirstPosition() || cursor.LastPosition() || GetRecordCount(cursor) <= 0) return -1;
  const bool restricted = cursor.HasRestrictedView() && cursor.Bitmap();
  if (cursor.IndexID() >= 0) {
    // The rank lookup needs the record's key values, so the stored record is read first.
    std::vector<uint8_t> scratch = ScratchRecord();
    if (!ReadStoredRecord(cursor.SessionID(), cursor.CurrentRecordID(), scratch.data())) return -1;
    const int64_t rank =
        index_manager_->OpenIndex(cursor.IndexID())
            .GetRecNoByRecordID(cursor.SessionID(), cursor.CurrentRecordID(), scratch.data());
    if (rank < 1) return -1;
    // In a restricted view, rank 5 is bit 4, and its number is the count of set bits up to it.
    return restricted ? cursor.Bitmap()->RecNoOfBit(rank - 1) : rank;
  }
  if (restricted) return cursor.Bitmap()->RecNoOfBit(RecordIDToBitNo(cursor.CurrentRecordID()));
  return InternalGetRecNo(cursor);
}

// Always 0 here, whatever the arguments.
int64_t TableData::LastAutoincValue(int32_t, SequenceSession*) { return 0; }

namespace {
// Every direct BLOB read or write in this class ends here with this exception.
[[noreturn]] void NoBlobStorage() {
  throw Exception(err::kBlobStreamBlockSizeZero, "Stream block size = 0 is not allowed");
}
}  // namespace

std::unique_ptr<BLOBValueStream> TableData::InternalCreateBlobStream(TableCursor&, int32_t,
                                                                     BLOBOpenMode) {
  NoBlobStorage();
}
void TableData::WriteBLOBFieldToRecordBuffer(TableCursor&, int32_t, BLOBValueStream&) {
  NoBlobStorage();
}
void TableData::CancelBLOBChanges(TableCursor&) {}
void TableData::GetDirectBlobData(TableCursor&, const uint8_t*, int32_t,
                                  PartialTemporaryBLOBDescriptor*, uint8_t**) {
  NoBlobStorage();
}
void TableData::SetDirectBlobData(TableCursor&, int32_t, const PartialTemporaryBLOBDescriptor&,
                                  const uint8_t*) {
  NoBlobStorage();
}

void TableData::CopyBLOBValue(const uint8_t* source_record, int32_t source_field_no,
                              TableCursor& target, int32_t target_field_no) {
  auto lock = Lock();
  // The source value is read through the target cursor.
  WriteBLOBValue(target, target_field_no, ReadBLOBValue(target, source_record, source_field_no));
}

namespace {

// Only the field's storage settings are filled in; counts and sizes stay at their defaults.
BLOBDescriptor StoredFormOf(const FieldDef& field) {
  BLOBDescriptor form;
  form.block_size = field.BLOBBlockSize();
  form.compression_algorithm = static_cast<CompressionAlgorithm>(field.BLOBCompressionAlgorithm());
  form.compression_mode = field.BLOBCompressionMode();
  return form;
}

bool SameStoredForm(const BLOBDescriptor& a, const BLOBDescriptor& b) {
  return a.block_size == b.block_size && a.compression_algorithm == b.compression_algorithm &&
         a.compression_mode == b.compression_mode;
}

}  // namespace

TableData::StoredBLOBValue TableData::ReadBLOBValue(TableCursor& reader, const uint8_t* record,
                                                    int32_t field_no) {
  auto lock = Lock();
  PartialTemporaryBLOBDescriptor descriptor;
  uint8_t* data = nullptr;
  GetDirectBlobData(reader, record, field_no, &descriptor, &data);
  MemoryBlock block(data);
  StoredBLOBValue value;
  value.form = StoredFormOf(*field_manager_->GetFieldDefs().Field(field_no));
  // A missing or empty value comes back with the field's form and no bytes.
  if (!data || descriptor.compressed_size <= 0) return value;
  value.form.num_blocks = descriptor.num_blocks;
  value.form.uncompressed_size = descriptor.uncompressed_size;
  value.bytes.assign(data, data + descriptor.compressed_size);
  return value;
}

void TableData::WriteBLOBValue(TableCursor& target, int32_t field_no, StoredBLOBValue value) {
  auto lock = Lock();
  const BLOBDescriptor form = StoredFormOf(*field_manager_->GetFieldDefs().Field(field_no));
  // Bytes stored in another form are decoded with their own descriptor and encoded again with this
  // field's, so the descriptor written always matches the bytes.
  if (!value.bytes.empty() && !SameStoredForm(value.form, form)) {
    // Read in the form it was stored in, stored again in this field's.
    if (form.block_size == 0) NoBlobStorage();
    value.form.start_position = 0;
    auto stored = std::make_unique<TemporaryStream>(disable_temp_files_);
    stored->WriteBuffer(value.bytes.data(), static_cast<int64_t>(value.bytes.size()));
    stored->SetPosition(0);
    BLOBValueStream reader(field_no, BLOBOpenMode::Read, value.form, std::move(stored), false);
    std::vector<uint8_t> plain(static_cast<size_t>(reader.Size()));
    reader.ReadBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    BLOBValueStream writer(field_no, BLOBOpenMode::Write, form, nullptr, true);
    writer.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    Stream& out = writer.Stored();
    value.form = writer.Descriptor();
    value.bytes.resize(static_cast<size_t>(out.Size()));
    out.SetPosition(0);
    out.ReadBuffer(value.bytes.data(), out.Size());
  }
  PartialTemporaryBLOBDescriptor descriptor;
  if (!value.bytes.empty()) {
    // The descriptor holds the block count in 32 bits; a larger count throws instead of being
    // truncated.
    if (value.form.num_blocks > std::numeric_limits<int32_t>::max())
      throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)", {value.form.num_blocks});
    descriptor.num_blocks = static_cast<int32_t>(value.form.num_blocks);
    descriptor.uncompressed_size = value.form.uncompressed_size;
    descriptor.compressed_size = static_cast<int64_t>(value.bytes.size());
  }
  // Empty bytes write the default descriptor and a null data pointer.
  SetDirectBlobData(target, field_no, descriptor,
                    value.bytes.empty() ? nullptr : value.bytes.data());
}

// The records under a temporary index may have changed back: rebuild before the next use.
void TableData::Rollback(int32_t session_id) { RebuildTemporaryIndexes(session_id); }

namespace {

// Fills 128 random bits into the usual GUID text, with the version nibble forced to 4 and the top
// variant bits to binary 10. The generator is seeded once and shared by every call.
std::string NewGuidText() {
  static std::mt19937_64 generator(std::random_device{}());
  const uint64_t a = generator(), b = generator();
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF),
                static_cast<unsigned>((a & 0x0FFF) | 0x4000),
                static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

}  // namespace

std::string TableData::FindOrCreateIndex(TableCursor& cursor,
                                         const std::vector<std::string>& field_names,
                                         const std::vector<std::string>& asc_desc_list,
                                         const std::vector<std::string>& case_sensitivity_list,
                                         bool* is_created) {
  auto lock = Lock();
  CursorPositionSaver saver(cursor);
  // The cursor's batch keeps its page changes pending until it ends, as a transaction does: the
  // index must neither commit them early nor throw them away when it fails.
  const bool keep_pending = cursor.InTransaction() || cursor.InBatchUpdate();
  *is_created = false;
  IndexDefs& defs = index_manager_->GetIndexDefs();
  // Any existing index matching the fields, orders and case settings for this session is reused as
  // it is.
  int32_t id = defs.FindIndex(&field_names, &asc_desc_list, &case_sensitivity_list,
                              cursor.SessionID(), field_manager_->GetFieldDefs());
  try {
    if (id < 0) {
      IndexDef def;
      std::string name;
      // Names are drawn again until none of the table's indexes already has one.
      do {
        name = "TEMPORARY_INDEX_" + NewGuidText();
      } while (defs.GetIndexDefByName(name));
      def.SetName(name);
      def.SetIndexType(IndexType::BTree);
      def.AssignByNames(field_names, asc_desc_list, case_sensitivity_list);
      def.SetTemporary(true);
      def.SetSessionID(cursor.SessionID());
      id = index_manager_->CreateIndex(&cursor, def);
      // The temporary index remembers the table state it was built at.
      index_manager_->SetTemporaryIndexState(id, record_manager_->TableState());
      *is_created = true;
    }
    const IndexDef* found = static_cast<IndexDef*>(defs.GetDefByObjectId(id));
    if (!found) throw Exception(10324, "Cannot find index by ID = %d", {static_cast<int64_t>(id)});
    const std::string name = found->Name();
    ApplyChanges(cursor.SessionID(), keep_pending);
    return name;
  } catch (...) {
    CancelChanges(cursor.SessionID(), keep_pending);
    throw;
  }
}

bool TableData::IndexExists(TableCursor& cursor, const std::vector<std::string>& field_names,
                            const std::vector<std::string>& asc_desc_list,
                            const std::vector<std::string>& case_sensitivity_list) {
  auto lock = Lock();
  return index_manager_->GetIndexDefs().IsIndexExists(&field_names, &asc_desc_list,
                                                      &case_sensitivity_list, cursor.SessionID(),
                                                      field_manager_->GetFieldDefs());
}

void TableData::RebuildTemporaryIndexes(int32_t session_id) {
  // A table without an index manager has no temporary indexes to rebuild.
  auto lock = Lock();
  if (!index_manager_) return;
  // Only cursors of that session take part; each synchronizes the temporary indexes through
  // itself.
  for (TableCursor* c : cursor_list_)
    if (c->SessionID() == session_id) index_manager_->SynchronizeTemporaryIndexes(*c);
}

bool TableData::IsUniqueConstraintFailed(int32_t session_id, int32_t index_id,
                                         const uint8_t* new_record, const uint8_t* old_record,
                                         bool to_insert) {
  auto lock = Lock();
  // An empty table cannot conflict, so the index is not consulted.
  if (!record_manager_ || record_manager_->RecordCount() == 0) return false;
  Index& index = index_manager_->OpenIndex(index_id);
  // An insert checks the new record alone; an update checks it against the record it replaces.
  return to_insert ? !index.CanInsertRecord(session_id, new_record)
                   : !index.CanUpdateRecord(session_id, old_record, new_record);
}

const FieldDefs& TableData::ConstraintFieldDefs() const { return field_manager_->GetFieldDefs(); }

bool TableData::CheckConstraints(int32_t session_id, const uint8_t* new_record,
                                 const uint8_t* old_record, bool to_insert, bool raise_exception) {
  auto lock = Lock();
  // A table without a constraint manager passes every record.
  if (!constraint_manager_) return true;
  return constraint_manager_->CheckConstraints(session_id, new_record, old_record, to_insert,
                                               raise_exception);
}

}  // namespace vov
