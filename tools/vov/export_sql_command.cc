// vov export-sql FILE [-o OUT]: the whole database as an SQL script that makes it again.

#include <cstdio>

#include "db/components/table.h"
#include "tools/vov/command.h"
#include "tools/vov/table_transfer.h"

namespace vov::tool {
namespace {

// Printed to stdout on --help and, after the message, for every usage mistake.
constexpr const char* kExportSqlUsage =
    "Usage: vov export-sql FILE [-o OUT] [--password P]\n"
    "\n"
    "Writes every table of the database, in the order they were created, as an SQL script:\n"
    "CREATE TABLE with its fields and indexes, then one INSERT per record.\n"
    "  -o, --output OUT\n"
    "                 the file to write (standard output by default)\n"
    "  --password P   the password of an encrypted database\n";

}  // namespace

int RunExportSql(const std::vector<std::string>& raw) {
  CommandForm form{"export-sql", kExportSqlUsage, 1, 1, "export-sql needs exactly one FILE",
                   {"--output", "--password"}};
  return RunCommand(form, WithLongOutput(raw), [](const ParsedArgs& args) {
    auto database = OpenComponent(args);
    std::vector<std::string> names;
    // GetTablesList fills names. Each table then gets its own Table component, bound to the opened
    // database by name, and its script is written in list order.
    database->GetTablesList(names);
    Output out(args);
    ProgressBar bar("Exporting");
    for (size_t i = 0; i < names.size(); ++i) {
      Table table;
      table.SetName("vov");
      table.SetDatabaseName(database->DatabaseName());
      table.SetTableName(names[i]);
      out.Write(table.ExportToSQL());
      // Progress is shown after each table: with 4 tables it reads 25, 50, 75, 100. An empty list
      // never reaches the division.
      bar.Show(static_cast<int>(100 * (i + 1) / names.size()));
    }
    bar.Done();
    out.Finish();
    return 0;
  });
}

}  // namespace vov::tool
