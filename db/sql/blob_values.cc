/*
 * Turns BLOB and memo fields into whole values and back. Reads open the cursor's BLOB stream by
 * table field number, close it whether or not the read fails, and trim the terminators from memo
 * text. Reading another record's BLOB places that record's reference in the cursor's current
 * record for the duration of the read, then restores the original. Writes turn the value into
 * bytes and replace the BLOB content through a stream that is opened by visible field number.
 */
#include "db/sql/blob_values.h"

#include <cstring>
#include <string>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/local_blob_stream.h"
#include "db/engine/record_layout.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kBlobFieldNotVisible = 10310;
constexpr int32_t kBlobLocked = 20003;

// BLOB streams are opened by visible field number.
int32_t VisibleNo(const LocalCursor& cursor, int32_t table_field_no) {
  const FieldDefs& visible = cursor.VisibleFieldDefs();
  for (int32_t i = 0; i < visible.DefCount(); ++i)
    if (visible.Field(i)->FieldNoReference() == table_field_no) return i;
  const FieldDef& f = *cursor.GetFieldDefs().Field(table_field_no);
  throw Exception(kBlobFieldNotVisible,
                  "Cannot access hidden field: table name = %s, field name = %s, display name = "
                  "%s, FieldNo = %d",
                  {cursor.TableName(), f.Name(), f.Name(), int64_t{table_field_no}});
}

// Memo content is text of the memo's own kind; any other BLOB is bytes.
BaseFieldType ValueType(const LocalCursor& cursor, int32_t table_field_no) {
  const BaseFieldType type = cursor.GetFieldDefs().Field(table_field_no)->BaseType();
  return (type == BaseFieldType::Clob || type == BaseFieldType::WideClob) ? type
                                                                          : BaseFieldType::Blob;
}

}  // namespace

bool IsBlobField(const LocalCursor& cursor, int32_t table_field_no) {
  return IsBlobBaseType(cursor.GetFieldDefs().Field(table_field_no)->BaseType());
}

void ReadBlobField(LocalCursor& cursor, int32_t table_field_no, Variant& value) {
  const BaseFieldType value_type = ValueType(cursor, table_field_no);
  // A null field gets a null value of the proper kind without opening any stream.
  if (IsFieldNull(table_field_no, cursor.CurrentRecordBuffer())) {
    value.SetNull(value_type);
    return;
  }
  // By table field number: a projection may hide the field from the result, not from a filter.
  LocalBLOBStream* stream = cursor.InternalCreateBlobStream(false, false, table_field_no,
                                                            BLOBOpenMode::Read, false, true);
  // A stream that cannot be created is reported as a locked table.
  if (stream == nullptr) throw Exception(kBlobLocked, "Table is locked");
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
  try {
    stream->SetPosition(0);
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (...) {
    cursor.InternalCloseBLOBStream(*stream);
    throw;
  }
  cursor.InternalCloseBLOBStream(*stream);
  // A text stored with its terminator ends there.
  if (value_type == BaseFieldType::Clob) {
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  } else if (value_type == BaseFieldType::WideClob) {
    // A wide memo drops any odd trailing byte, then trailing zero byte pairs, so only whole
    // two-byte characters remain.
    if (bytes.size() % 2) bytes.pop_back();
    while (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0)
      bytes.resize(bytes.size() - 2);
  }
  value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), value_type, true);
}

void ReadBlobField(LocalCursor& cursor, int32_t table_field_no, const uint8_t* record,
                   Variant& value) {
  uint8_t* current = cursor.CurrentRecordBuffer();
  // A record that is already current is read directly, with no swap.
  if (record == current) return ReadBlobField(cursor, table_field_no, value);
  if (IsFieldNull(table_field_no, record)) {
    value.SetNull(ValueType(cursor, table_field_no));
    return;
  }
  // Only the reference is swapped in: the null flags and the rest of the record stay.
  const FieldDef& f = *cursor.GetFieldDefs().Field(table_field_no);
  // The current record's reference slot and null flag are saved before the other record's
  // reference is copied in. They are put back even if the read throws, so the current record stays
  // unchanged.
  uint8_t* slot = current + f.MemoryOffset();
  const auto size = static_cast<size_t>(f.MemoryDataSize());
  std::vector<uint8_t> saved(slot, slot + size);
  const bool was_null = IsFieldNull(table_field_no, current);
  std::memcpy(slot, record + f.MemoryOffset(), size);
  SetFieldNull(false, table_field_no, current);
  auto restore = [&] {
    std::memcpy(slot, saved.data(), size);
    SetFieldNull(was_null, table_field_no, current);
  };
  try {
    ReadBlobField(cursor, table_field_no, value);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void WriteBlobField(LocalCursor& cursor, int32_t table_field_no, const Variant& value) {
  // Nothing is written for a null, so the field keeps whatever the record already holds.
  if (value.IsNull()) return;
  std::string bytes;
  if (value.IsWideStringDataType()) {
    // Wide text is stored as two bytes per character, low byte first: for example, 'A' (0x0041)
    // becomes 0x41 0x00.
    for (char16_t c : value.AsWideString()) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  } else if (value.IsStringDataType()) {
    bytes = value.AsAnsiString();
  } else {
    bytes.assign(reinterpret_cast<const char*>(value.pData()),
                 static_cast<size_t>(value.DataSize()));
  }
  const int32_t visible_no = VisibleNo(cursor, table_field_no);
  LocalBLOBStream* stream =
      cursor.InternalCreateBlobStream(true, false, visible_no, BLOBOpenMode::Write, false);
  if (stream == nullptr) throw Exception(kBlobLocked, "Table is locked");
  try {
    // The size is set to zero first, so shorter new content replaces the old content fully rather
    // than leaving its tail.
    stream->SetSize(0);
    if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (...) {
    // On a failed write the BLOB is closed before the error is rethrown, as it is after a
    // successful write.
    cursor.InternalCloseBLOB(visible_no);
    throw;
  }
  cursor.InternalCloseBLOB(visible_no);
}

}  // namespace vov
