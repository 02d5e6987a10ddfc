/*
 * Parses CREATE TABLE [IF NOT EXISTS] into a table reference, field definitions and indexes, and
 * on execution builds the table from them unless it already exists. It also defines MessageOf,
 * which the other DDL statements use to wrap a failure's text into their own error.
 */
#include "db/query/ddl_create_table.h"

#include "db/components/table.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kBlank = 30249;
constexpr int32_t kTrailingToken = 30246;
constexpr int32_t kAlreadyExists = 30247;
constexpr int32_t kCreateFailed = 30248;
constexpr int32_t kNotExpected = 30486;
constexpr int32_t kExistsExpected = 30487;

}  // namespace

std::string MessageOf(const std::exception& e) { return e.what(); }

DDLCreateTable::DDLCreateTable(Lexer& lexer, const StatementEnvironment& environment)
    : DDLTableManipulation(lexer, environment) {
  if (parser_.CommandIsBlank()) DDLParser::Blank(kBlank);
  parser_.Accept("CREATE");
  parser_.Accept("TABLE");
  // Once IF is seen, NOT and EXISTS must both follow, or the parse throws.
  if (parser_.AtWord("IF")) {
    parser_.Next();
    parser_.ExpectWord("NOT", kNotExpected);
    parser_.ExpectWord("EXISTS", kExistsExpected);
    create_if_not_exists_ = true;
  }
  ParseTable();
  ParseElementList();
  if (!parser_.AtEnd()) parser_.Unexpected(kTrailingToken);
}

void DDLCreateTable::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  ReferencedDatabase database(environment_, reference_, "ExternalDb");
  std::unique_ptr<Table> table = database.MakeTable(reference_);
  // The existence check sits outside the try block, so its error reaches the caller unwrapped.
  if (table->Exists()) {
    if (create_if_not_exists_) return;
    throw Exception(kAlreadyExists, "Cannot create table. Table '%s' already exists",
                    {reference_.table_name});
  }
  try {
    // Fields and indexes go into the new table's definitions before CreateTable, which builds the
    // table from them.
    for (int i = 0; i < sql_field_defs_.Count(); ++i)
      ApplySQLFieldDef(sql_field_defs_.Item(i), table->AdvancedFieldDefs().AddFieldDef());
    for (const SQLIndex& index : indexes_)
      table->IndexDefs().AddIndexDef() = AdvIndexDefOfSQLIndex(index, ",");
    table->CreateTable();
  } catch (const std::exception& e) {
    throw Exception(kCreateFailed, "Error creating table: '%s'", {MessageOf(e)});
  }
}

}  // namespace vov
