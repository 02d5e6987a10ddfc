// The table as an SQL script: CREATE TABLE with its fields and indexes, then one INSERT per
// record. Names are bracketed and texts quoted so that the script runs back into the same table
// whatever the names and values hold.

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "db/components/table.h"
#include "db/engine/date_time.h"
#include "db/engine/field_types.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Thrown when the file cannot be created or written, or when the script stream fails.
constexpr int32_t kCannotCreateFile = 30454;

std::string Bracketed(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    // A closing bracket inside a name is doubled, so a]b becomes [a]]b].
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // A single quote inside a text is doubled, so it's becomes 'it''s'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

bool IsTextType(AdvancedFieldType type) {
  // Guid values count as text here, so they are written quoted.
  return IsStringLikeAdvancedType(type) || type == AdvancedFieldType::Guid;
}

bool IsSizedType(AdvancedFieldType type) {
  // Only these types are followed by a size in parentheses in CREATE TABLE.
  return IsStringLikeAdvancedType(type) || type == AdvancedFieldType::Bytes ||
         type == AdvancedFieldType::VarBytes;
}

bool IsMemoType(AdvancedFieldType type) {
  return type == AdvancedFieldType::Memo || type == AdvancedFieldType::FormattedMemo ||
         type == AdvancedFieldType::WideMemo;
}

const char* CompressionName(CompressionAlgorithm algorithm) {
  switch (algorithm) {
    case CompressionAlgorithm::ZLIB: return "ZLIB";
    case CompressionAlgorithm::BZIP: return "BZIP";
    case CompressionAlgorithm::PPM: return "PPM";
    // Every other algorithm, None included, is written as NONE.
    default: return "NONE";
  }
}

// A default or bound: quoted for texts, as its text otherwise.
std::string BoundText(const Variant& value, AdvancedFieldType type) {
  const std::string text = value.AsAnsiString();
  return IsTextType(type) ? Quoted(text) : text;
}

std::string Formatted(const char* format, int a, int b, int c) {
  char buffer[64];
  // Output longer than the 64-byte buffer is cut, and snprintf keeps the result terminated.
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

std::string ValueText(const Variant& value, AdvancedFieldType type, int32_t field_size) {
  if (value.IsNull()) return "NULL";
  using A = AdvancedFieldType;
  // Texts and memos are written quoted.
  if (IsTextType(type) || IsMemoType(type)) return Quoted(value.AsAnsiString());
  if (type == A::Boolean) return value.AsBoolean() ? "True" : "False";
  if (type == A::Date) {
    int y, m, d;
    DecodeDate(value.AsVOVDate(), &y, &m, &d);
    // Each part is zero-padded, so %.2d writes month 3 as 03.
    return Formatted("'%.4d-%.2d-%.2d'", y, m, d);
  }
  if (type == A::Time) {
    int h, n, s, ms;
    DecodeTime(value.AsVOVTime(), &h, &n, &s, &ms);
    // Milliseconds are dropped, and the time is written through ToDate with an HH24:NN:SS pattern.
    return "ToDate(" + Formatted("'%.2d:%.2d:%.2d'", h, n, s) + ",'HH24:NN:SS')";
  }
  if (type == A::DateTime || type == A::TimeStamp) {
    const DateTime dt = value.AsVOVDateTime();
    int y, m, d, h, n, s, ms;
    DecodeDate(dt.date, &y, &m, &d);
    DecodeTime(dt.time, &h, &n, &s, &ms);
    // Two calls are needed because Formatted takes three numbers. Milliseconds are dropped here
    // too.
    return Formatted("'%.4d-%.2d-%.2d", y, m, d) + Formatted(" %.2d:%.2d:%.2d'", h, n, s);
  }
  if (IsBlobAdvancedType(type) || type == A::Bytes || type == A::VarBytes) {
    // A fixed bytes value is its declared size; the slot may be longer.
    int32_t size = value.DataSize();
    // A 20-byte value of a Bytes field sized 16 writes 16 bytes.
    if (type == A::Bytes && field_size > 0) size = std::min(size, field_size);
    const QByteArray bytes(reinterpret_cast<const char*>(value.pData()), size);
    // Binary values are written as base64 inside MimeToBin.
    return "MimeToBin('" + bytes.toBase64().toStdString() + "')";
  }
  // All other types use their text form, unquoted.
  return value.AsAnsiString();
}

}  // namespace

std::string Table::ExportToSQL() {
  std::ostringstream out;
  ExportToSQL(out);
  return out.str();
}

void Table::ExportToSQLFile(const std::string& file_name) {
  // The file is opened as binary and truncated, so an existing file is replaced and lines end in
  // \n only.
  std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
  if (!out) throw Exception(kCannotCreateFile, "Cannot create file '%s'", {file_name});
  ExportToSQL(out);
  out.flush();
  // Write errors may show in the stream state only after the flush, hence the second check.
  if (!out) throw Exception(kCannotCreateFile, "Cannot write file '%s'", {file_name});
}

void Table::ExportToSQL(std::ostream& out) {
  // Only a closed table can be exported. It is opened here, and close_after closes it on every
  // exit.
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  Open();
  struct CloseAfter {
    Table& table;
    ~CloseAfter() {
      try {
        // A failure while closing is swallowed so that it cannot replace an exception already on
        // its way out.
        table.Close();
      } catch (...) {
      }
    }
  } close_after{*this};
  const ExportToSqlOptions& options = export_to_sql_options_;
  const std::string name = Bracketed(table_name_);
  // The CREATE TABLE part comes from restructure_field_defs_, not from adv_field_defs_.
  const AdvFieldDefs& fields = restructure_field_defs_;
  if (options.structure) {
    if (options.add_drop_table) out << "DROP TABLE " << name << ";\n";
    out << "CREATE TABLE " << name << " (\n";
    for (int i = 0; i < fields.Count(); ++i) {
      const AdvFieldDef& def = fields.Item(i);
      if (i > 0) out << ",\n";
      out << "  " << Bracketed(def.name);
      // String columns are written as VARCHAR, and other types by their advanced type name.
      if (def.data_type == AdvancedFieldType::String) {
        out << " VARCHAR";
      } else {
        out << " " << AdvancedFieldTypeName(def.data_type);
      }
      if (IsSizedType(def.data_type)) out << "(" << def.size << ")";
      if (options.blob_settings && IsBlobAdvancedType(def.data_type)) {
        out << " BLOBBlockSize " << def.blob_block_size << " BLOBCompressionAlgorithm "
            << CompressionName(def.blob_compression_algorithm) << " BLOBCompressionMode "
            << static_cast<int>(def.blob_compression_mode);
      }
      if (!def.default_value.IsNull())
        out << " DEFAULT " << BoundText(def.default_value, def.data_type);
      if (def.required) out << " NOT NULL";
      if (!def.min_value.IsNull()) out << " MINVALUE " << BoundText(def.min_value, def.data_type);
      if (!def.max_value.IsNull()) out << " MAXVALUE " << BoundText(def.max_value, def.data_type);
    }
    AdvIndexDefs& indexes = IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i) {
      const AdvIndexDef& def = indexes.Item(i);
      // Temporary indexes are left out of the script.
      if (def.temporary) continue;
      // Each index is appended after a comma inside the same CREATE TABLE.
      out << ", \n";
      if ((def.options & kIndexPrimary) != 0) {
        out << "  PRIMARY KEY";
      } else if ((def.options & kIndexUnique) != 0) {
        out << "  UNIQUE INDEX";
      } else {
        out << "  INDEX";
      }
      if (!def.name.empty()) out << " " << Bracketed(def.name);
      out << " (";
      const std::vector<std::string> descending = SplitFieldList(def.desc_fields);
      const std::vector<std::string> case_insensitive = SplitFieldList(def.case_ins_fields);
      auto among = [](const std::vector<std::string>& list, const std::string& field) {
        for (const std::string& item : list)
          if (SameNameIgnoringCase(item, field)) return true;
        return false;
      };
      bool first = true;
      for (const std::string& field : SplitFieldList(def.fields)) {
        out << (first ? "" : ", ") << Bracketed(field);
        first = false;
        // A field is DESC when it is listed in desc_fields or when the whole index is descending.
        // NOCASE follows the same rule.
        if (among(descending, field) || (def.options & kIndexDescending) != 0) out << " DESC";
        if (among(case_insensitive, field) || (def.options & kIndexCaseInsensitive) != 0)
          out << " NOCASE";
      }
      out << ")";
    }
    out << "\n);\n";
  }
  if (options.data) {
    const vov::FieldDefs& visible = EngineCursor().VisibleFieldDefs();
    // The INSERT head is built once and repeated for each record. Column names appear only when
    // field_names_in_inserts is set.
    std::string head = "INSERT INTO " + name + " ";
    if (options.field_names_in_inserts) {
      head += "(";
      for (int i = 0; i < visible.DefCount(); ++i)
        head += (i > 0 ? ", " : "") + Bracketed(visible.Field(i)->Name());
      head += ") ";
    }
    head += "values (";
    // The loop moves the table's own cursor from the first record to the end.
    for (First(); !Eof(); Next()) {
      out << head;
      for (int i = 0; i < visible.DefCount(); ++i) {
        Variant value;
        GetFieldValue(value, i, false);
        out << (i > 0 ? ", " : "") << ValueText(value, visible.Field(i)->AdvancedType(),
                                                    visible.Field(i)->FieldSize());
      }
      out << ");\n";
    }
  }
  out << "\n";
  // A stream failure anywhere in the script raises an error.
  if (!out) throw Exception(kCannotCreateFile, "Cannot write the SQL script of table '%s'",
                            {table_name_});
}

}  // namespace vov
