// vov import FILE TABLE IN.csv: appends the records of a CSV file to a table, making the table
// first when it is missing. The header line names the fields.

#include <QByteArray>
#include <fstream>
#include <sstream>

#include "db/components/table.h"
#include "db/platform/exception.h"
#include "tools/vov/command.h"
#include "tools/vov/table_transfer.h"

namespace vov::tool {
namespace {

// These are the engine error codes thrown for a CSV file that cannot be read or is malformed. Both
// end with exit status 1 through the caller.
constexpr int32_t kCannotRead = 30455;
constexpr int32_t kBadCsv = 30457;

constexpr const char* kImportUsage =
    "Usage: vov import FILE TABLE IN.csv [--password P]\n"
    "\n"
    "Appends the records of IN.csv to TABLE in one transaction: all of them or, on the first\n"
    "record that cannot be stored, none. The header line names the fields; an empty field is\n"
    "NULL, binary values are Base64. A missing table is made with a field per column: Integer,\n"
    "Largeint or Double when every value of the column is such a number, else a String as long\n"
    "as its longest value. The table is taken alone while records go in: one that another\n"
    "connection has open is refused.\n"
    "  --password P   the password of an encrypted database\n";

// The types go from narrowest to widest, and ColumnDef only ever moves a column further down this
// list.
enum class Guess { Integer, Largeint, Double, String };

// The narrowest field type that takes every value of the column.
AdvFieldDef ColumnDef(const QString& name, const std::vector<QStringList>& rows, int column) {
  Guess guess = Guess::Integer;
  int longest = 1;
  for (const QStringList& row : rows) {
    // Empty fields and short rows are skipped, so they never widen the type. A column with only
    // empty values stays Integer.
    if (column >= row.size() || row[column].isEmpty()) continue;
    const QString& text = row[column];
    // The length is counted in UTF-8 bytes: "quote \"x\"" plus a line break plus "second line"
    // makes 21, and so VARCHAR(21).
    longest = std::max(longest, static_cast<int>(text.toUtf8().size()));
    bool ok = false;
    // A failed test falls through to the next one, so a single value can move the guess several
    // steps. "2.5" fails toInt and toLongLong and stops at Double; "alpha" goes all the way to
    // String.
    if (guess == Guess::Integer) {
      text.toInt(&ok);
      if (!ok) guess = Guess::Largeint;
    }
    if (guess == Guess::Largeint) {
      text.toLongLong(&ok);
      if (!ok) guess = Guess::Double;
    }
    if (guess == Guess::Double) {
      text.toDouble(&ok);
      if (!ok) guess = Guess::String;
    }
  }
  AdvFieldDef def;
  def.name = name.toStdString();
  switch (guess) {
    case Guess::Integer: def.data_type = AdvancedFieldType::Integer; break;
    case Guess::Largeint: def.data_type = AdvancedFieldType::Largeint; break;
    case Guess::Double: def.data_type = AdvancedFieldType::Double; break;
    case Guess::String:
      def.data_type = AdvancedFieldType::String;
      // Only a String column carries a size. The numeric types take none.
      def.size = longest;
      break;
  }
  return def;
}

// Writes one CSV field into the current record. Empty text clears the field to NULL, the same way
// the export writes a NULL.
void SetFromCsv(framework::Field& field, const QString& text) {
  if (text.isEmpty()) {
    field.Clear();
    return;
  }
  using K = framework::FieldKind;
  switch (field.DataType()) {
    case K::Bytes:
    case K::VarBytes:
    case K::Blob:
      field.SetValue(QByteArray::fromBase64(text.toLatin1()));
      break;
    case K::Boolean:
      // Only "true" in any letter case, or "1", is true. Any other text, such as "yes", stores
      // false.
      field.SetValue(text.compare("true", Qt::CaseInsensitive) == 0 || text == "1");
      break;
    default:
      // Every other kind is converted by the field's SetAsString. An exception thrown from it
      // inside the append loop ends the import through the catch below.
      field.SetAsString(text);
  }
}

}  // namespace

int RunImport(const std::vector<std::string>& raw) {
  CommandForm form{"import", kImportUsage, 3, 3, "import needs FILE, TABLE and IN.csv",
                   {"--password"}};
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    const std::string& csv_name = args.positional[2];
    // The whole file is read into memory in binary mode, so the CSV reader sees the bytes as
    // stored, including line breaks inside quoted fields.
    std::ifstream in(csv_name, std::ios::binary);
    if (!in) throw Exception(kCannotRead, "Cannot read file '%s'", {csv_name});
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    size_t pos = 0;
    QStringList header;
    // A first record made of one empty field, that is a blank first line, counts as no header at
    // all.
    if (!ReadCsvRecord(text, pos, header) || (header.size() == 1 && header[0].isEmpty()))
      throw Exception(kBadCsv, "File '%s' has no header line", {csv_name});
    std::vector<QStringList> rows;
    for (QStringList row; ReadCsvRecord(text, pos, row);) {
      if (row.size() == 1 && row[0].isEmpty()) continue;  // a blank line
      // Every record is checked before the database is opened, so a mismatch leaves no table made.
      // Under the header "N,X", the record "2" stops the import as record 2, with 1 field where
      // the header names 2.
      if (row.size() != header.size())
        throw Exception(kBadCsv, "File '%s', record %d: %d fields where the header names %d",
                        {csv_name, static_cast<int32_t>(rows.size() + 1),
                         static_cast<int32_t>(row.size()), static_cast<int32_t>(header.size())});
      rows.push_back(std::move(row));
    }

    auto database = OpenComponent(args);
    Table table;
    table.SetName("vov");
    table.SetDatabaseName(database->DatabaseName());
    table.SetTableName(args.positional[1]);
    bool created = false;
    // Only a missing table is made, with one field per header column typed from all the rows.
    // created remembers this, so that a failure later can delete the table again.
    if (!table.Exists()) {
      for (int c = 0; c < header.size(); ++c)
        table.AdvancedFieldDefs().AddFieldDef() = ColumnDef(header[c], rows, c);
      table.CreateTable();
      created = true;
    }
    // Exclusive mode is set before Open, so the table is taken alone for the whole import.
    table.SetExclusive(true);
    table.Open();
    std::vector<framework::Field*> fields;
    for (const QString& name : header) {
      // Fields are looked up by the header's names, so the CSV columns may come in any order and
      // need not cover every field. A name with no matching field stops the import before the
      // transaction starts.
      framework::Field* field = table.FindField(name);
      if (field == nullptr)
        throw Exception(kBadCsv, "Table '%s' has no field '%s'",
                        {args.positional[1], name.toStdString()});
      fields.push_back(field);
    }
    ProgressBar bar("Importing " + Printable(args.positional[1]));
    database->StartTransaction();
    size_t done = 0;
    try {
      for (const QStringList& row : rows) {
        table.Append();
        // row[i] is in range: every kept row was checked to have exactly as many fields as the
        // header, and fields has one entry per header name.
        for (size_t i = 0; i < fields.size(); ++i) SetFromCsv(*fields[i], row[static_cast<int>(i)]);
        table.Post();
        // rows cannot be empty here, because with no rows the loop never runs. Two of four stored
        // shows 50.
        bar.Show(static_cast<int>(100 * ++done / rows.size()));
      }
      database->Commit(true);
    } catch (...) {
      // Nothing of a failed import stays: neither records nor a table made for it.
      try {
        // The cleanup runs in order: cancel the pending append, roll back, close, then drop a
        // table made for this import. Errors during cleanup are swallowed, so the exception
        // rethrown is the original one.
        if (table.Active()) table.Cancel();
        database->Rollback();
        table.Close();
        if (created) table.DeleteTable();
      } catch (...) {
      }
      bar.Done();
      // done counts the records already posted, so done + 1 names the one that failed. With
      // records 1 and 2 posted, "three" is record 3.
      std::fprintf(stderr, "vov import: record %zu of '%s' was not stored\n", done + 1,
                   Printable(csv_name).c_str());
      throw;
    }
    bar.Done();
    table.Close();
    // The count is the number of records read from the file, which on success all went in; blank
    // lines are not counted.
    std::printf("%zu record%s imported into %s\n", rows.size(), rows.size() == 1 ? "" : "s",
                Printable(args.positional[1]).c_str());
    return 0;
  });
}

}  // namespace vov::tool
