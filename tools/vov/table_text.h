#pragma once
// Text forms the table commands share: type names with their sizes, values as text, the
// indexes a table stores.

#include <string>
#include <string_view>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/engine/variant.h"

namespace vov::tool {

// The type's own name, with the size where the type has one: "STRING(20)", "INTEGER".
std::string FieldTypeText(const FieldDef& field);
// Binary values (byte arrays and BLOBs other than memos) are shown as hex.
bool IsBinaryField(const FieldDef& field);
// A value of a non-binary type in the engine's fixed text form ("2024-01-31", "1.5", "True");
// null gives "".
std::string ValueText(const Variant& value);
// A value as one field of a tab-separated line: backslash, tab, line feed and carriage return
// as \\ \t \n \r, other control characters and bytes that are no UTF-8 as \xHH, and a text
// that reads NULL as \NULL. Nothing in it can end a field or a line, or steer the terminal.
std::string Escaped(std::string_view text);
// Two lower-case hex digits per byte.
std::string HexText(const uint8_t* bytes, size_t count);
// The indexes the table keeps in the file (a session's temporary ones left out).
std::vector<const IndexDef*> StoredIndexes(LocalCursor& cursor);

}  // namespace vov::tool
