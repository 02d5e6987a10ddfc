/*
 * Text helpers shared by the table commands: type names with sizes, values in the engine's text
 * form, hex bytes, escaping for tab-separated output and the filtering of temporary indexes.
 * Commands build a value's text with ValueText or HexText and pass it through Escaped when it
 * becomes a field of a printed line.
 */
#include "tools/vov/table_text.h"

#include "db/platform/text_utf8.h"

namespace vov::tool {

// The size is added only for the six character and byte base types, and never for a GUID.
std::string FieldTypeText(const FieldDef& field) {
  std::string name = AdvancedFieldTypeName(field.AdvancedType());
  switch (field.BaseType()) {
    case BaseFieldType::Char:
    case BaseFieldType::Varchar:
    case BaseFieldType::WideChar:
    case BaseFieldType::WideVarchar:
    case BaseFieldType::Bytes:
    case BaseFieldType::VarBytes:
      // A GUID is text of a fixed length: its size says nothing.
      if (field.AdvancedType() == AdvancedFieldType::Guid) return name;
      return name + "(" + std::to_string(field.FieldSize()) + ")";
    default:
      return name;
  }
}

bool IsBinaryField(const FieldDef& field) {
  switch (field.BaseType()) {
    case BaseFieldType::Bytes:
    case BaseFieldType::VarBytes:
    case BaseFieldType::Blob:
    case BaseFieldType::BFile:
      return true;
    default:
      return false;
  }
}

// Null gives "", so callers that must show a null differently check IsNull first, as Literal and
// ValueOf do.
std::string ValueText(const Variant& value) { return value.IsNull() ? "" : value.AsAnsiString(); }

std::string HexText(const uint8_t* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  // Puts the high nibble first, so 0xAF gives "af".
  for (size_t i = 0; i < count; ++i) out += {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
  return out;
}

// The pointers point into the cursor's index definitions.
std::vector<const IndexDef*> StoredIndexes(LocalCursor& cursor) {
  std::vector<const IndexDef*> stored;
  const IndexDefs& all = cursor.GetIndexDefs();
  for (int i = 0; i < all.DefCount(); ++i) {
    if (!all.Index(i)->Temporary()) stored.push_back(all.Index(i));
  }
  return stored;
}

// Decodes one code point per step, with DecodeUtf8 moving pos past it.
std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const uint32_t cp = DecodeUtf8(text.data(), text.size(), &pos);
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp >= kInvalidByteBase) {
      for (size_t i = start; i < pos; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        out += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      }
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  // Only the exact text NULL is prefixed, so "null" stays as it is.
  return out == "NULL" ? "\\NULL" : out;
}

}  // namespace vov::tool
