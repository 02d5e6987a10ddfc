// vov schema FILE [TABLE] [--password P]: fields, indexes and constraints of each table.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "db/engine/constraint_def.h"
#include "db/engine/table_data.h"
#include "db/platform/collation.h"
#include "tools/vov/command.h"
#include "tools/vov/read_session.h"
#include "tools/vov/table_text.h"

namespace vov::tool {
namespace {

// Given to the command frame as the help text of schema.
constexpr const char* kSchemaUsage =
    "Usage: vov schema FILE [TABLE] [--password P]\n"
    "\n"
    "Shows each table (or the one named): its fields with types, sizes and defaults, its\n"
    "indexes with their fields and options, and its constraints. Reads as one more connection\n"
    "of the file, through a read-only handle.\n"
    "  --password P   the password of an encrypted database\n";

// Texts in quotes (a quote doubled), so that a default of spaces or of "NULL" shows as such.
std::string Literal(const Variant& value) {
  if (value.IsNull()) return "NULL";
  // Byte arrays and BLOBs show their stored bytes as hex in x'…', so the bytes 0x0A 0xFF give
  // x'0aff'.
  if (value.IsBlobDataType() || value.DataType() == BaseFieldType::Bytes ||
      value.DataType() == BaseFieldType::VarBytes) {
    return "x'" + HexText(value.pData(), static_cast<size_t>(value.DataSize())) + "'";
  }
  std::string text = Printable(ValueText(value));
  // Numbers, dates and other types that are not strings stay bare in the engine's text form. Only
  // string types get quotes.
  if (!value.IsStringDataType()) return text;
  std::string quoted = "'";
  // A quote inside the text is doubled, so O'Neil becomes 'O''Neil'.
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// A DEFAULT clause is added only when the default is not null. A field without a default therefore
// shows just its name and type text.
std::string FieldLine(const FieldDef& field) {
  std::string line = Printable(field.Name()) + " " + FieldTypeText(field);
  if (!field.DefaultValue().IsNull()) line += " DEFAULT " + Literal(field.DefaultValue());
  return line;
}

// Lists the columns in index order, each with its own DESC and CASE-INSENSITIVE flags, then
// PRIMARY and UNIQUE after the parenthesis. An index that is both shows both, as in "ix (ido DESC,
// kod) PRIMARY UNIQUE".
std::string IndexLine(const IndexDef& index) {
  std::string line = Printable(index.Name()) + " (";
  for (int i = 0; i < index.ColumnCount(); ++i) {
    const IndexColumn& column = index.Column(i);
    if (i > 0) line += ", ";
    line += Printable(column.field_name);
    if (column.descending) line += " DESC";
    if (column.case_insensitive) line += " CASE-INSENSITIVE";
  }
  line += ")";
  if (index.Primary()) line += " PRIMARY";
  if (index.Unique()) line += " UNIQUE";
  return line;
}

// The static casts rely on Type() naming the concrete subclass. Primary keys and unique
// constraints list their columns and then the index that backs them. FK leaves the switch and gets
// the bare "FOREIGN KEY" text at the end, with no columns.
std::string ConstraintLine(const ConstraintDef& constraint) {
  std::string line = Printable(constraint.Name()) + " ";
  switch (constraint.Type()) {
    case ConstraintType::PK:
    case ConstraintType::Unique: {
      const auto& unique = static_cast<const ConstraintDefUnique&>(constraint);
      line += constraint.Type() == ConstraintType::PK ? "PRIMARY KEY (" : "UNIQUE (";
      for (size_t i = 0; i < unique.columns.size(); ++i) {
        line += (i > 0 ? ", " : "") + Printable(unique.columns[i].column_name);
      }
      return line + ") INDEX " + Printable(unique.index_name);
    }
    case ConstraintType::NotNull:
      return line + "NOT NULL (" +
             Printable(static_cast<const ConstraintDefNotNull&>(constraint).column_name) + ")";
    case ConstraintType::Check: {
      const auto& check = static_cast<const ConstraintDefCheck&>(constraint);
      line += "CHECK (" + Printable(check.column_name) + ")";
      if (!check.min_value.IsNull()) line += " MIN " + Literal(check.min_value);
      if (!check.max_value.IsNull()) line += " MAX " + Literal(check.max_value);
      return line;
    }
    case ConstraintType::FK:
      break;
  }
  return line + "FOREIGN KEY";
}

// An empty section still prints its title with "(none)", so a table without constraints can be
// told from a missing section.
void PrintSection(const char* title, const std::vector<std::string>& lines) {
  std::printf("  %s:\n", title);
  if (lines.empty()) std::printf("    (none)\n");
  for (const std::string& line : lines) std::printf("    %s\n", line.c_str());
}

// All three lists are built before anything is printed. A table that cannot be opened therefore
// raises before its "Table" line appears. Indexes come through StoredIndexes, so a session's
// temporary ones are not shown.
void PrintTable(ReadSession& session, const std::string& name) {
  auto cursor = session.Open(name);
  std::vector<std::string> fields, indexes, constraints;
  const FieldDefs& field_defs = cursor->GetFieldDefs();
  for (int i = 0; i < field_defs.DefCount(); ++i) fields.push_back(FieldLine(*field_defs.Field(i)));
  for (const IndexDef* index : StoredIndexes(*cursor)) indexes.push_back(IndexLine(*index));
  ConstraintDefs& constraint_defs =
      cursor->GetTableData()->ConstraintManager()->GetConstraintDefs();
  for (int i = 0; i < constraint_defs.DefCount(); ++i) {
    constraints.push_back(ConstraintLine(*constraint_defs.Constraint(i)));
  }
  std::printf("Table %s\n", Printable(name).c_str());
  PrintSection("Fields", fields);
  PrintSection("Indexes", indexes);
  PrintSection("Constraints", constraints);
}

}  // namespace

// Takes one or two positionals, and --password takes a value. With no TABLE, every table of the
// session is printed, with a blank line between tables.
int RunSchema(const std::vector<std::string>& raw) {
  CommandForm form{"schema",      kSchemaUsage, 1, 2, "schema needs FILE and at most one TABLE",
                   {"--password"}};
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    ReadSession session(args);
    std::vector<std::string> names = session.Tables();
    if (args.positional.size() == 2) {
      // Shown as stored; one that is not stored is reported by the open.
      const std::string& wanted = args.positional[1];
      auto stored = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return SameNameIgnoringCase(name, wanted);
      });
      // A name that matches ignoring case is shown as stored: asking for LISTA prints "Table
      // lista". A name that is not stored is passed on as typed, so the open in PrintTable reports
      // it.
      names = {stored == names.end() ? wanted : *stored};
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) std::printf("\n");
      PrintTable(session, names[i]);
    }
    return 0;
  });
}

}  // namespace vov::tool
