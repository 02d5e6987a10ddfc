/*
 * Serves one table's records through in-memory record buffers: it lays the buffers out, maps
 * visible field numbers to table fields, reads and writes field values, saves and restores
 * positions, and decides whether a record passes the applied key range and filters. InitLayout
 * sizes every buffer from field_defs_. Unless a projection is being set, it also makes the visible
 * field list a copy of all table fields. ApplyProjection replaces that list with chosen fields
 * under aliases, and every non-direct field access goes through TableFieldNo. Changing the range,
 * the filters or the index clears the record bitmap.
 */
#include "db/engine/cursor.h"

#include <cstring>

#include "db/engine/cursor_errors.h"
#include "db/engine/cursor_session.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_errors.h"
#include "db/platform/byte_io.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

// Sizes are 32-bit, and an overflow raises instead of wrapping to a negative buffer size.
int32_t CheckedSum(int32_t a, int32_t b) {
  int32_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    throw Exception(err::kInvalidRecordSize, "Invalid record size");
  return sum;
}

}  // namespace

Cursor::Cursor(CursorSession& session, std::string table_name)
    : session_(session), table_name_(std::move(table_name)) {}

Cursor::~Cursor() = default;

int32_t Cursor::SessionID() const { return session_.SessionID(); }
bool Cursor::InTransaction() const { return session_.InTransaction(); }

void Cursor::InitLayout() {
  // The record buffer holds the m bytes of record data (null bitmap, then values) followed by the
  // bookmark. The key buffer holds the same data followed by a stored PageItemID. For example,
  // with m = 100 both the bookmark and the key's item ID start at offset 100.
  const int32_t m = field_defs_.GetMemoryRecordBufferSize();
  bookmark_offset_ = m;
  key_offset_ = m;
  record_buffer_size_ = CheckedSum(m, kBookmarkSize);
  record_size_ = record_buffer_size_;
  // The calculated-fields offset equals the buffer size, so calculated fields get no bytes in this
  // layout.
  calculated_fields_offset_ = record_buffer_size_;
  key_buffer_size_ = CheckedSum(m, PageItemID::kStoredSize);
  // Field values begin right after the null bitmap.
  field_values_offset_ = field_defs_.NullBitmapSize();
  const auto size = static_cast<size_t>(record_buffer_size_);
  current_.assign(size, 0);
  edit_.assign(size, 0);
  distinct_.assign(size, 0);
  filter_scratch_.assign(size, 0);
  key_buffer_.assign(static_cast<size_t>(key_buffer_size_), 0);
  // While a projection is set, the visible list built by ApplyProjection is kept.
  if (!setting_projection_) {
    visible_field_defs_.Clear();
    for (int i = 0; i < field_defs_.DefCount(); ++i) {
      FieldDef* visible = visible_field_defs_.AddCreated();
      visible->Assign(*field_defs_.Field(i));
      // Each visible field remembers its table field number, which TableFieldNo reads back.
      visible->SetFieldNoReference(i);
    }
  }
}

// Direct access numbers table fields as they are. Otherwise field_no indexes the visible list and
// is mapped. Example: with a projection of table fields 3 and 1, visible field 0 maps to 3. Out of
// range raises with the caller's code.
int32_t Cursor::TableFieldNo(int32_t field_no, bool direct_access, int32_t code) const {
  const int32_t count = direct_access ? field_defs_.DefCount() : visible_field_defs_.DefCount();
  if (field_no < 0 || field_no >= count)
    throw Exception(code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                    {static_cast<int64_t>(field_no), static_cast<int64_t>(count)});
  return direct_access ? field_no : visible_field_defs_.Field(field_no)->FieldNoReference();
}

// Returns false for a null field without copying. A null buffer just tests for a value. The whole
// slot of MemoryDataSize bytes is copied.
bool Cursor::GetFieldData(int32_t field_no, void* buffer, const uint8_t* record_buffer) const {
  const int32_t table_no = TableFieldNo(field_no, false, err::kGetFieldDataFieldNo);
  const FieldDef& f = *field_defs_.Field(table_no);
  if (IsFieldNull(table_no, record_buffer)) return false;
  if (!buffer) return true;
  std::memcpy(buffer, record_buffer + f.MemoryOffset(), static_cast<size_t>(f.MemoryDataSize()));
  return true;
}

// A null buffer zeroes the slot and marks the field null.
void Cursor::SetFieldData(int32_t field_no, const void* buffer, uint8_t* record_buffer) const {
  const int32_t table_no = TableFieldNo(field_no, false, err::kSetFieldDataFieldNo);
  const FieldDef& f = *field_defs_.Field(table_no);
  uint8_t* slot = record_buffer + f.MemoryOffset();
  if (!buffer) {
    std::memset(slot, 0, static_cast<size_t>(f.MemoryDataSize()));
    SetFieldNull(true, table_no, record_buffer);
    return;
  }
  std::memcpy(slot, buffer, static_cast<size_t>(f.MemoryDataSize()));
  SetFieldNull(false, table_no, record_buffer);
}

void Cursor::GetFieldValue(Variant& value, int32_t field_no, bool direct_access) const {
  const int32_t table_no =
      TableFieldNo(field_no, direct_access,
                   direct_access ? err::kGetFieldValueDirectFieldNo : err::kGetFieldValueFieldNo);
  const FieldDef& f = *field_defs_.Field(table_no);
  // Always reads the current record, unlike SetFieldValue, which can target another buffer.
  const uint8_t* record = current_.data();
  if (IsFieldNull(table_no, record)) {
    value.SetNull(f.BaseType());
    return;
  }
  const uint8_t* slot = record + f.MemoryOffset();
  if (IsStringBaseType(f.BaseType()))
    value.SetText(f.BaseType(), slot, f.MemoryDataSize());
  else
    value.SetData(slot, f.MemoryDataSize(), f.BaseType(), true);
}

void Cursor::SetFieldValue(const Variant& value, int32_t field_no, bool direct_access,
                           uint8_t* record_buffer) {
  const int32_t table_no =
      TableFieldNo(field_no, direct_access,
                   direct_access ? err::kSetFieldValueDirectFieldNo : err::kSetFieldValueFieldNo);
  const FieldDef& f = *field_defs_.Field(table_no);
  uint8_t* record = record_buffer ? record_buffer : current_.data();
  uint8_t* slot = record + f.MemoryOffset();
  const auto size = static_cast<size_t>(f.MemoryDataSize());
  // Only the null bit is set; the slot's bytes stay as they were.
  if (value.IsNull()) {
    SetFieldNull(true, table_no, record);
    return;
  }
  // Converted first: a value that does not convert raises and leaves the slot as it was. A
  // value of the field's own type needs no converted copy.
  const BaseFieldType type = f.BaseType();
  Variant converted;
  const Variant* v = &value;
  if (value.DataType() != type) {
    converted = value;
    converted.Cast(type);
    v = &converted;
  }
  // Wide text is stored as little-endian 16-bit units, at most size / 2 - 1 of them, so a zero
  // terminator always fits. Example: an 8-byte slot keeps 3 units.
  if (IsWideStringBaseType(type)) {
    const std::u16string text = v->AsWideString();
    size_t units = std::min(text.size(), size / 2 - 1);
    // When the cut leaves a high surrogate last, it is dropped so a surrogate pair is never split.
    if (units > 0 && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
      --units;
    std::memset(slot, 0, size);
    for (size_t i = 0; i < units; ++i) StoreLE<uint16_t>(slot + 2 * i, text[i]);
  } else if (IsStringBaseType(type)) {
    const auto* text = reinterpret_cast<const char*>(v->pData());
    const std::string_view view(text, text ? strnlen(text, static_cast<size_t>(v->DataSize())) : 0);
    const size_t length = Utf8CutLength(view, size - 1);
    std::memcpy(slot, view.data(), length);
    std::memset(slot + length, 0, size - length);
  } else {
    // Other types copy the smaller of the slot and the data size and zero-pad the remainder.
    const size_t length = v->IsNull() ? 0 : std::min(size, static_cast<size_t>(v->DataSize()));
    if (length > 0) std::memcpy(slot, v->pData(), length);
    std::memset(slot + length, 0, size - length);
  }
  SetFieldNull(false, table_no, record);
}

// Example: a slot holding "AB", a zero and "xy" becomes "AB" followed only by zeros. Null string
// fields are zeroed entirely.
void Cursor::ClearStringFieldsGarbage(uint8_t* record_buffer) const {
  for (int i = 0; i < field_defs_.DefCount(); ++i) {
    const FieldDef& f = *field_defs_.Field(i);
    if (!IsStringBaseType(f.BaseType()) && !IsWideStringBaseType(f.BaseType())) continue;
    uint8_t* slot = record_buffer + f.MemoryOffset();
    const auto size = static_cast<size_t>(f.MemoryDataSize());
    if (IsFieldNull(i, record_buffer)) {
      std::memset(slot, 0, size);
      continue;
    }
    const size_t unit = IsWideStringBaseType(f.BaseType()) ? 2 : 1;
    size_t end = 0;
    // Wide fields scan in 2-byte units, and their terminator is a zero unit.
    while (end + unit <= size && !(slot[end] == 0 && (unit == 1 || slot[end + 1] == 0)))
      end += unit;
    if (end < size) std::memset(slot + end, 0, size - end);
  }
}

std::vector<uint8_t> Cursor::AllocateRecordBuffer() const {
  return std::vector<uint8_t>(static_cast<size_t>(record_buffer_size_), 0);
}

std::vector<uint8_t> Cursor::AllocateKeyRecordBuffer() const {
  return std::vector<uint8_t>(static_cast<size_t>(key_buffer_size_));
}

void Cursor::InternalInitKeyBuffer(uint8_t* record_buffer) {
  // The whole key buffer, item ID bytes included, is zeroed before InternalInitRecord runs.
  std::memset(record_buffer, 0, static_cast<size_t>(key_buffer_size_));
  InternalInitRecord(record_buffer, false);
}

CursorPosition Cursor::SavePosition() const {
  return CursorPosition{first_position_, last_position_, current_record_id_};
}

void Cursor::RestorePosition(const CursorPosition& position) {
  first_position_ = position.first_position;
  last_position_ = position.last_position;
  current_record_id_ = position.record_id;
}

// Layout: the first-position flag byte, the last-position flag byte, then the stored record ID
// from offset 2; LoadPosition reads the same layout.
void Cursor::StorePosition(const CursorPosition& position, uint8_t* out) {
  out[0] = position.first_position ? 1 : 0;
  out[1] = position.last_position ? 1 : 0;
  position.record_id.Store(out + 2);
}

CursorPosition Cursor::LoadPosition(const uint8_t* in) {
  return CursorPosition{in[0] != 0, in[1] != 0, PageItemID::Load(in + 2)};
}

void Cursor::ClearRecordBitmap() {
  // The bitmap may be absent, in which case nothing happens.
  if (record_bitmap_) record_bitmap_->Clear();
}

void Cursor::DisableRecordBitmap() { ClearRecordBitmap(); }

bool Cursor::PassesRange(const uint8_t* record) {
  // Without an applied range, or with no index selected, every record passes.
  if (!range_applied_ || index_id_ < 0) return true;
  if (range_start_key_field_count_ > 0) {
    // Only the first range_start_key_field_count_ key fields are compared, so a partial key bounds
    // the range. An equal record fails only when the start is exclusive.
    const int c = CompareWithKey(record, range_start_.data(), range_start_key_field_count_);
    if (c < 0 || (c == 0 && range_start_exclusive_)) return false;
  }
  if (range_end_key_field_count_ > 0) {
    const int c = CompareWithKey(record, range_end_.data(), range_end_key_field_count_);
    if (c > 0 || (c == 0 && range_end_exclusive_)) return false;
  }
  return true;
}

bool Cursor::PassesFilters(const uint8_t* record, PageItemID id) {
  // The filters run in order: the expression filter, the SQL filter, then the callback.
  if (filter_expression_ && !filter_expression_->Evaluate(record)) return false;
  if (sql_filter_expression_ && !sql_filter_expression_->Evaluate(record)) return false;
  if (!filter_record_) return true;
  // The callback gets a whole cursor buffer: the record and its bookmark.
  const auto m = static_cast<size_t>(bookmark_offset_);
  std::memcpy(filter_scratch_.data(), record, m);
  id.Store(filter_scratch_.data() + m);
  filter_scratch_[m + PageItemID::kStoredSize] = 0;
  return filter_record_(filter_scratch_.data());
}

bool Cursor::PassesRangeAndFilters(const uint8_t* record) {
  // A record with no stored ID yet is filtered with a default PageItemID.
  return PassesRange(record) && PassesFilters(record, PageItemID{});
}

bool Cursor::StoredRecordPasses(const uint8_t* record, PageItemID record_id) {
  return PassesRange(record) && PassesFilters(record, record_id);
}

void Cursor::ApplyRange(const uint8_t* start_buffer, const uint8_t* end_buffer,
                        int32_t start_key_field_count, int32_t end_key_field_count,
                        bool start_exclusive, bool end_exclusive) {
  // Whole key buffers are copied. A null buffer or a count of 0 or less leaves that side zeroed,
  // with a field count of 0, which means no bound there.
  const auto size = static_cast<size_t>(key_buffer_size_);
  range_start_.assign(size, 0);
  range_end_.assign(size, 0);
  if (start_buffer && start_key_field_count > 0)
    std::memcpy(range_start_.data(), start_buffer, size);
  if (end_buffer && end_key_field_count > 0) std::memcpy(range_end_.data(), end_buffer, size);
  range_start_key_field_count_ = start_buffer ? std::max(start_key_field_count, 0) : 0;
  range_end_key_field_count_ = end_buffer ? std::max(end_key_field_count, 0) : 0;
  range_start_exclusive_ = start_exclusive;
  range_end_exclusive_ = end_exclusive;
  range_applied_ = true;
  ClearRecordBitmap();
}

// Returns false when no range or index applies. A missing bound becomes GreaterEqual or LowerEqual
// with a null key and zero fields, leaving that side open.
bool Cursor::KeyRange(IndexRangeBound* start, IndexRangeBound* end) const {
  if (!range_applied_ || index_id_ < 0) return false;
  *start = {SearchCondition::GreaterEqual, nullptr, 0, false};
  *end = {SearchCondition::LowerEqual, nullptr, 0, false};
  if (range_start_key_field_count_ > 0)
    *start = {range_start_exclusive_ ? SearchCondition::Greater : SearchCondition::GreaterEqual,
              range_start_.data(), range_start_key_field_count_, false};
  if (range_end_key_field_count_ > 0)
    *end = {range_end_exclusive_ ? SearchCondition::Lower : SearchCondition::LowerEqual,
            range_end_.data(), range_end_key_field_count_, false};
  return true;
}

void Cursor::ResetRange() {
  range_applied_ = false;
  range_start_.clear();
  range_end_.clear();
  range_start_key_field_count_ = range_end_key_field_count_ = 0;
  range_start_exclusive_ = range_end_exclusive_ = false;
  ClearRecordBitmap();
}

void Cursor::SetSQLFilter(std::shared_ptr<ScanExpression> filter) {
  sql_filter_expression_ = std::move(filter);
  ClearRecordBitmap();
}

void Cursor::SetFilterRecord(std::function<bool(const uint8_t*)> filter) {
  filter_record_ = std::move(filter);
  ClearRecordBitmap();
}

void Cursor::ApplyProjection(const std::vector<std::string>& field_names,
                             const std::vector<std::string>& aliases) {
  // Every name is resolved before the visible list changes, so a bad name leaves the previous
  // projection in place.
  if (field_names.size() != aliases.size())
    throw Exception(
        err::kProjectionListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
        {static_cast<int64_t>(field_names.size()), static_cast<int64_t>(aliases.size())});
  if (field_names.empty())
    throw Exception(err::kProjectionEmpty, "No fields were specified while setting projection");
  std::vector<int32_t> numbers;
  for (const std::string& name : field_names) {
    const int n = field_defs_.GetDefNumberByName(name);
    if (n < 0) throw Exception(err::kProjectionFieldNotFound, "Cannot find field %s", {name});
    numbers.push_back(n);
  }
  setting_projection_ = true;
  visible_field_defs_.Clear();
  for (size_t i = 0; i < numbers.size(); ++i) {
    FieldDef* visible = visible_field_defs_.AddCreated();
    visible->Assign(*field_defs_.Field(numbers[i]));
    visible->SetFieldNoReference(numbers[i]);
    // Each field takes its alias, or its own name when the alias is empty. A name already used by
    // an earlier visible field gets "_1", "_2" and so on: projecting A twice gives A and A_1.
    const std::string base = aliases[i].empty() ? visible->Name() : aliases[i];
    std::string name = base;
    for (int suffix = 1; visible_field_defs_.GetDefNumberByName(name) >= 0 &&
                         visible_field_defs_.GetDefNumberByName(name) != static_cast<int>(i);
         ++suffix)
      name = base + "_" + std::to_string(suffix);
    visible->SetName(name);
  }
}

void Cursor::SetIndexName(const std::string& name) {
  // An empty or unknown name selects no index (-1), and that also turns off range checks in
  // PassesRange and KeyRange.
  const IndexDef* def = name.empty() ? nullptr : index_defs_.GetIndexDefByName(name);
  index_name_ = def ? def->Name() : std::string();
  index_id_ = def ? def->ObjectID() : -1;
  key_field_count_ = 0;
  ClearRecordBitmap();
}

}  // namespace vov
