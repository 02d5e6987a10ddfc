#pragma once
// BLOB and memo columns as values: a record holds only a reference to its BLOB, so operators
// read the whole content through the cursor's BLOB stream and write it the same way into the
// tables they fill. Memo content becomes text, wide memo wide text, other BLOBs bytes.

#include <cstdint>

#include "db/engine/local_cursor.h"
#include "db/engine/variant.h"

namespace vov {

// Whether the table field (a number among all the table's fields) keeps its value in a BLOB.
bool IsBlobField(const LocalCursor& cursor, int32_t table_field_no);
// The whole BLOB of the table field in the cursor's current record; null when the field is.
void ReadBlobField(LocalCursor& cursor, int32_t table_field_no, Variant& value);
// The same for another record: its BLOB reference stands in the current record while it is read.
void ReadBlobField(LocalCursor& cursor, int32_t table_field_no, const uint8_t* record,
                   Variant& value);
// Stores `value` (text or bytes) as the BLOB of the table field in the record being inserted
// or edited; a null value leaves the field null.
void WriteBlobField(LocalCursor& cursor, int32_t table_field_no, const Variant& value);

}  // namespace vov
