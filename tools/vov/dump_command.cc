// vov dump FILE TABLE [--password P]: the rows as tab-separated text.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/local_blob_stream.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"
#include "tools/vov/command.h"
#include "tools/vov/read_session.h"
#include "tools/vov/table_text.h"

namespace vov::tool {
namespace {

// Printed to stdout on --help and, after the message, for every usage mistake found while parsing.
constexpr const char* kDumpUsage =
    "Usage: vov dump FILE TABLE [--password P]\n"
    "\n"
    "Writes the table's rows in stored order as tab-separated text: a line of field names, then\n"
    "one line per row. A null is NULL; a text that reads NULL is written \\NULL. Inside values\n"
    "backslash, tab, line feed and carriage return are written \\\\ \\t \\n \\r, other control\n"
    "characters and bytes that are no UTF-8 \\xHH. Byte arrays and BLOBs are lower-case hex,\n"
    "memos are text. Reads as one more connection of the file, through a read-only handle; each\n"
    "row is read whole (record and BLOBs) under its own short shared lock, so writers are never\n"
    "held up for the whole dump, each row shows as it was committed, and rows changed meanwhile\n"
    "may show either way.\n"
    "  --password P   the password of an encrypted database\n";

// The whole value of the current row's BLOB field: bytes for binary ones, UTF-8 for memos.
std::string BlobValue(LocalCursor& cursor, int32_t field_no, BaseFieldType type) {
  // The row is read again with its value, which another program may have changed meanwhile.
  LocalBLOBStream* stream =
      cursor.InternalCreateBlobStream(false, false, field_no, BLOBOpenMode::Read);
  // A null stream means the row's value could not be reached. That becomes an engine error naming
  // the field, not an empty value.
  if (!stream) {
    throw Exception(20215, "Cannot read field '%s': the table is locked or the row is gone",
                    {cursor.GetFieldDefs().Field(field_no)->Name()});
  }
  // The buffer is sized from the stream's reported size, then trimmed to what Read actually
  // returned. A negative return leaves the buffer empty.
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  const int64_t read = stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The BLOB is closed before its bytes are used, so no stream stays open when the next field of
  // the row is read.
  cursor.InternalCloseBLOB(field_no);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(read, 0)));
  if (type != BaseFieldType::WideClob) return bytes;
  // Wide memos hold 16-bit units, low byte first: the bytes 0x41 0x00 become u'A'. An odd trailing
  // byte is dropped by the division.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return Utf16ToUtf8(units);
}

std::string FieldText(LocalCursor& cursor, int32_t field_no, const FieldDef& field) {
  Variant value;
  // The value is read first only to see whether it is null. BLOB fields then read their whole
  // content separately through BlobValue.
  cursor.GetFieldValue(value, field_no, true);
  // A null is returned as the bare word NULL, without passing through Escaped.
  if (value.IsNull()) return "NULL";
  if (IsBlobBaseType(field.BaseType())) {
    std::string content = BlobValue(cursor, field_no, field.BaseType());
    if (IsBinaryField(field)) {
      return HexText(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    }
    return Escaped(content);
  }
  if (IsBinaryField(field)) {
    // A fixed binary value is cut to the smaller of the declared field size and the data the
    // variant holds, so HexText reads past neither.
    const size_t size = static_cast<size_t>(std::min(field.FieldSize(), value.DataSize()));
    return HexText(value.pData(), size);
  }
  return Escaped(ValueText(value));
}

}  // namespace

int RunDump(const std::vector<std::string>& raw) {
  // Exactly two positional arguments, FILE and TABLE, are allowed, and --password is the only
  // option that takes a value.
  CommandForm form{"dump", kDumpUsage, 2, 2, "dump needs FILE and TABLE", {"--password"}};
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    ReadSession session(args);
    auto cursor = session.Open(args.positional[1]);
    const FieldDefs& fields = cursor->GetFieldDefs();
    std::string line;
    for (int i = 0; i < fields.DefCount(); ++i) {
      if (i > 0) line += '\t';
      // Field names in the header line are escaped the same way as values, so a tab inside a name
      // cannot split a column.
      line += Escaped(fields.Field(i)->Name());
    }
    std::printf("%s\n", line.c_str());
    cursor->InternalFirst();
    for (;;) {
      // result starts as Error, so if SharedSearch never runs the lambda, the loop ends in the
      // exception below rather than at a false end of table or in an endless loop.
      GetRecordResult result = GetRecordResult::Error;
      // The record and its BLOB values are read under one shared lock of the table: another
      // program's change comes between two rows, never inside one.
      cursor->GetTableData()->SharedSearch(*cursor, 20214, [&] {
        result = cursor->GetRecordBuffer(GetRecordMode::Next);
        // Returning false leaves line as it was. The loop then decides from result alone whether
        // this was the end of the table or an error.
        if (result != GetRecordResult::OK) return false;
        line.clear();
        for (int i = 0; i < fields.DefCount(); ++i) {
          if (i > 0) line += '\t';
          line += FieldText(*cursor, i, *fields.Field(i));
        }
        return true;
      });
      if (result == GetRecordResult::Eof) break;
      if (result != GetRecordResult::OK) {
        throw Exception(20214, "Cannot read the rows of table '%s'. Table is locked",
                        {args.positional[1]});
      }
      // The line is written by its length rather than as a C string, so whatever bytes line holds
      // go out unchanged.
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  });
}

}  // namespace vov::tool
