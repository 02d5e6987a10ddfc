/*
 * Resolves expression column references against a cursor's table and reads column values from
 * either a record buffer handed in or the cursor's current record. FindColumn yields a table field
 * number, and ColumnType, ColumnSize and ReadColumn all index the cursor's field definitions with
 * that number. ReadColumn links fixed-size values and terminated text to the record's bytes, and
 * reads BLOB values through a LocalCursor.
 */
#include "db/sql/cursor_row_source.h"

#include <cstring>
#include <vector>

#include "db/engine/record_layout.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/blob_values.h"
#include "db/sql/expr_errors.h"

namespace vov {

int32_t CursorRowSource::FindColumn(const std::string& table, const std::string& name) const {
  // A qualifier must match the alias when one is set, else the table name, ignoring case; on a
  // mismatch no field is searched.
  if (!table.empty() && !SameNameIgnoringCase(table, alias_.empty() ? cursor_.TableName() : alias_))
    return -1;
  const FieldDefs& fields = cursor_.GetFieldDefs();
  for (int32_t i = 0; i < fields.DefCount(); ++i)
    if (SameNameIgnoringCase(fields.Field(i)->Name(), name)) return i;
  const FieldDefs& visible = cursor_.VisibleFieldDefs();
  for (int32_t i = 0; i < visible.DefCount(); ++i)
    if (SameNameIgnoringCase(visible.Field(i)->Name(), name))
      return visible.Field(i)->FieldNoReference();
  return -1;
}

AdvancedFieldType CursorRowSource::ColumnType(int32_t column) const {
  return cursor_.GetFieldDefs().Field(column)->AdvancedType();
}

int32_t CursorRowSource::ColumnSize(int32_t column) const {
  return cursor_.GetFieldDefs().Field(column)->FieldSize();
}

void CursorRowSource::ReadColumn(int32_t column, Variant& value) {
  const FieldDef& f = *cursor_.GetFieldDefs().Field(column);
  // A record set through SetRecord takes precedence over the current record.
  const uint8_t* record = record_ ? record_ : cursor_.CurrentRecordBuffer();
  const BaseFieldType type = f.BaseType();
  if (IsFieldNull(column, record)) {
    value.Clear(type);
    return;
  }
  const uint8_t* slot = record + f.MemoryOffset();
  const int32_t size = f.MemoryDataSize();
  if (IsBlobBaseType(type)) {
    // The content is read through the cursor's BLOB stream.
    auto* local = dynamic_cast<LocalCursor*>(&cursor_);
    if (local == nullptr)
      throw Exception(err::kUnsupportedDataType, "Unsupported data type '%s'",
                      {AdvancedFieldTypeName(f.AdvancedType())});
    ReadBlobField(*local, column, record, value);
    return;
  }
  if (!IsStringBaseType(type)) {
    value.SetData(slot, size, type, false);
    return;
  }
  // Text whose terminator lies inside the slot is linked as it stands; an empty text is null.
  int32_t bytes = -1;
  if (IsWideStringBaseType(type)) {
    // Scans in two-byte units, so for wide "ab" ('a',0,'b',0,0,0) bytes becomes 6, terminator
    // included.
    for (int32_t i = 0; i + 1 < size; i += 2)
      if (slot[i] == 0 && slot[i + 1] == 0) {
        bytes = i + 2;
        break;
      }
  } else if (const void* end = std::memchr(slot, 0, static_cast<size_t>(size))) {
    bytes = static_cast<int32_t>(static_cast<const uint8_t*>(end) - slot) + 1;
  }
  // Only text with at least one character before its terminator is linked; narrow "ab\0" gives
  // bytes 3 and is linked with 3 bytes.
  if (bytes > 0 && bytes > (IsWideStringBaseType(type) ? 2 : 1))
    value.SetData(slot, bytes, type, false);
  else
    value.SetText(type, slot, size);
}

}  // namespace vov
