// vov tables FILE [--password P]: one line per table: name, record count, indexes.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vov/command.h"
#include "tools/vov/read_session.h"
#include "tools/vov/table_text.h"

namespace vov::tool {
namespace {

constexpr const char* kTablesUsage =
    "Usage: vov tables FILE [--password P]\n"
    "\n"
    "Lists the tables in the order they were created: name, number of records and the names of\n"
    "the indexes. Reads as one more connection of the file, through a read-only handle.\n"
    "  --password P   the password of an encrypted database\n";

// Columns line up by characters, not bytes: a UTF-8 continuation byte takes no place.
size_t DisplayWidth(const std::string& text) {
  // Counts only bytes that do not start with the bits 10, so "é" (two bytes) has width 1.
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

std::string Padded(const std::string& text, size_t width) {
  const size_t have = DisplayWidth(text);
  // Text wider than the column is returned whole, not cut.
  return have >= width ? text : text + std::string(width - have, ' ');
}

// Rows are collected first so the name column's width is known before any line is printed.
struct Row {
  std::string name;
  int64_t records;
  std::string indexes;
};

}  // namespace

int RunTables(const std::vector<std::string>& raw) {
  CommandForm form{"tables", kTablesUsage, 1, 1, "tables needs exactly one FILE", {"--password"}};
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    ReadSession session(args);
    std::vector<Row> rows;
    // Starting at 5 keeps the "Table" header aligned even when every name is shorter or there are
    // no tables.
    size_t width = 5;  // "Table"
    for (const std::string& name : session.Tables()) {
      auto cursor = session.Open(name);
      Row row{Printable(name), cursor->GetRecordCount(), ""};
      std::string indexes;
      for (const IndexDef* index : StoredIndexes(*cursor)) {
        if (!indexes.empty()) indexes += ", ";
        indexes += Printable(index->Name());
      }
      // A table without stored indexes shows "-" so the column is never blank.
      row.indexes = indexes.empty() ? std::string("-") : std::move(indexes);
      width = std::max(width, DisplayWidth(row.name));
      rows.push_back(std::move(row));
    }
    // Record counts are right-aligned in 10 characters; a longer count pushes the Indexes column
    // to the right on that line only.
    std::printf("%s  %10s  %s\n", Padded("Table", width).c_str(), "Records", "Indexes");
    for (const Row& row : rows) {
      std::printf("%s  %10" PRId64 "  %s\n", Padded(row.name, width).c_str(), row.records,
                  row.indexes.c_str());
    }
    // Prints "1 table" but "0 tables" and "2 tables".
    std::printf("%zu table%s\n", rows.size(), rows.size() == 1 ? "" : "s");
    return 0;
  });
}

}  // namespace vov::tool
