// vov export FILE TABLE [--format csv|sql] [-o OUT]: a table as CSV text (a header line with
// the field names, then one line per record) or as an SQL script that makes it again.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdio>

#include "db/components/table.h"
#include "tools/vov/command.h"
#include "tools/vov/table_transfer.h"

namespace vov::tool {
namespace {

// Printed to stdout on --help and, after the message, for every usage mistake, including a bad
// --format value raised from the body.
constexpr const char* kExportUsage =
    "Usage: vov export FILE TABLE [--format csv|sql] [-o OUT] [--password P]\n"
    "\n"
    "Writes the records of TABLE. As CSV (the default): a header line with the field names,\n"
    "then one line per record; NULL is an empty field, binary values are Base64, dates and\n"
    "times ISO 8601. As SQL: a script of CREATE TABLE and one INSERT per record.\n"
    "Reads as one more connection of the file; a table another connection holds alone is\n"
    "refused.\n"
    "  --format F     csv or sql\n"
    "  -o, --output OUT\n"
    "                 the file to write (standard output by default)\n"
    "  --password P   the password of an encrypted database\n";

// Gives the CSV text of one field. Floats and currency use 17 significant digits, so a double
// printed this way reads back as the same value: for example, 0.1 comes out as
// 0.10000000000000001.
QString CsvText(const framework::Field& field) {
  // A NULL and an empty string both become an empty field, and the import reads every empty field
  // back as NULL.
  if (field.IsNull()) return QString();
  const QVariant value = field.Value();
  using K = framework::FieldKind;
  switch (field.DataType()) {
    case K::Bytes:
    case K::VarBytes:
    case K::Blob:
      return QString::fromLatin1(value.toByteArray().toBase64());
    case K::Date:
      return value.toDate().toString(Qt::ISODate);
    case K::Time:
      return value.toTime().toString("HH:mm:ss.zzz");
    case K::DateTime:
      return value.toDateTime().toString("yyyy-MM-ddTHH:mm:ss.zzz");
    case K::Float:
    case K::Currency:
      return QString::number(value.toDouble(), 'g', 17);
    case K::Boolean:
      return value.toBool() ? "true" : "false";
    default:
      return value.toString();
  }
}

}  // namespace

int RunExport(const std::vector<std::string>& raw) {
  CommandForm form{"export", kExportUsage, 2, 2, "export needs FILE and TABLE",
                   {"--format", "--output", "--password"}};
  // WithLongOutput(raw) is parsed instead of raw. Only --output is among the known options, while
  // the usage text also offers -o.
  return RunCommand(form, WithLongOutput(raw), [](const ParsedArgs& args) {
    std::string format = "csv";
    if (auto it = args.options.find("--format"); it != args.options.end()) format = it->second;
    // The format is checked inside the body, so a mistake here prints only the message with exit
    // status 2, before the database is opened.
    if (format != "csv" && format != "sql")
      throw UsageError{"--format must be csv or sql, not '" + format + "'"};
    auto database = OpenComponent(args);
    Table table;
    table.SetName("vov");
    table.SetDatabaseName(database->DatabaseName());
    table.SetTableName(args.positional[1]);
    Output out(args);
    // For SQL, the component builds the whole script itself; the table is not opened here.
    if (format == "sql") {
      out.Write(table.ExportToSQL());
      out.Finish();
      return 0;
    }
    table.Open();
    std::vector<framework::Field*> fields;
    std::string line;
    for (framework::Field* field : table.Fields()) {
      // Calculated fields are left out of both the header and the records, and fields keeps the
      // same order, so column i of every line belongs to fields[i].
      if (field->Calculated()) continue;
      line += (fields.empty() ? "" : ",") + CsvField(field->FieldName());
      fields.push_back(field);
    }
    out.Write(line + "\n");
    ProgressBar bar("Exporting " + Printable(args.positional[1]));
    // RecordCount is read once. Here max(total, 1) keeps an empty table from dividing by zero, and
    // 100LL keeps the product out of int overflow: done 3 of total 4 shows 75.
    const int total = table.RecordCount();
    int done = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      line.clear();
      for (size_t i = 0; i < fields.size(); ++i)
        line += (i == 0 ? "" : ",") + CsvField(CsvText(*fields[i]));
      out.Write(line + "\n");
      bar.Show(static_cast<int>(100LL * ++done / std::max(total, 1)));
    }
    bar.Done();
    table.Close();
    out.Finish();
    return 0;
  });
}

}  // namespace vov::tool
