/*
 * Parses ALTER TABLE and RENAME TABLE statements into an alter type together with name lists or
 * with field and index definitions, then carries them out on a table made by the referenced
 * database. Renames go straight to the table. ADD, DROP and MODIFY first open and close the table
 * so that its stored definitions load into the restructure lists, then edit those lists, append
 * every parsed index, and rebuild the table with RestructureTable. ExecSQL rethrows any
 * std::exception raised during execution as a single altering error that carries the original
 * message.
 */
#include "db/query/ddl_alter_table.h"

#include <algorithm>

#include "db/components/table.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/query/ddl_create_table.h"

namespace vov {

namespace {

constexpr int32_t kTrailingToken = 30246;
constexpr int32_t kAlterWordExpected = 30252;
constexpr int32_t kAlterWordMissing = 30253;
constexpr int32_t kFieldNotFound = 30259;
constexpr int32_t kAlterBlank = 30261;
constexpr int32_t kAlterFailed = 30265;
constexpr int32_t kRestructureFailed = 30347;
constexpr int32_t kFieldExists = 30351;
constexpr int32_t kToExpected = 30352;
constexpr int32_t kTableNotFound = 30396;
constexpr int32_t kRenameBlank = 30354;
constexpr int32_t kRenameToExpected = 30355;
constexpr int32_t kDropNameExpected = 10406;
constexpr int32_t kDropNameMissing = 10407;
constexpr int32_t kDropListEndExpected = 10408;

// The token's text is left empty at the end of input; the caller chooses the code that tells a
// missing name apart from a wrong token.
[[noreturn]] void DropNameExpected(const DDLParser& parser, int32_t code) {
  const Token& t = parser.Cur();
  throw Exception(code,
                  "Field name expected, but expression '%s...' found at line %d, column %d",
                  {t.token_type == TokenType::None ? std::string() : t.text,
                   int64_t{t.line_num}, int64_t{t.column_num}});
}

// Index field lists are split with SplitFieldList, and names match without regard to case.
bool ListHasName(const std::string& list, const std::string& name) {
  for (const std::string& item : SplitFieldList(list))
    if (SameNameIgnoringCase(item, name)) return true;
  return false;
}

}  // namespace

DDLAlterTable::DDLAlterTable(Lexer& lexer, const StatementEnvironment& environment)
    : DDLTableManipulation(lexer, environment) {
  if (parser_.CommandIsBlank()) DDLParser::Blank(kAlterBlank);
  // These Accept results are not checked; the header asks that the cursor start on ALTER.
  parser_.Accept("ALTER");
  parser_.Accept("TABLE");
  ParseTable();
  if (parser_.Accept("ADD")) {
    alter_type_ = AlterType::Add;
    ParseElementList();
  } else if (parser_.Accept("MODIFY")) {
    alter_type_ = AlterType::Modify;
    ParseElementList();
  } else if (parser_.Accept("DROP")) {
    alter_type_ = AlterType::Drop;
    parser_.Accept("COLUMN");
    // Reads a name, then stops at the end or demands a comma. "DROP a, b" collects a and b, "DROP
    // a b" fails at b, and "DROP a," fails at the end.
    for (;;) {
      if (parser_.AtEnd()) DropNameExpected(parser_, kDropNameMissing);
      if (!TokenIsName(parser_.Cur())) DropNameExpected(parser_, kDropNameExpected);
      drop_column_names_.push_back(NameOfToken(parser_.Cur()));
      parser_.Next();
      if (parser_.AtEnd()) break;
      if (!parser_.AtSymbol(TokenType::Comma)) DropNameExpected(parser_, kDropListEndExpected);
      parser_.Next();
    }
  } else if (parser_.Accept("RENAME")) {
    if (parser_.AtWord("TO")) {
      parser_.Next();
      alter_type_ = AlterType::RenameTable;
      new_table_name_ = parser_.ReadName(30230, "Table name");
    } else {
      alter_type_ = AlterType::RenameColumn;
      // COLUMN counts as a keyword only when TO does not follow, so "RENAME COLUMN TO x" renames a
      // field named COLUMN.
      if (parser_.AtWord("COLUMN") && !parser_.AtWord("TO", 1)) parser_.Next();
      rename_column_old_names_.push_back(parser_.ReadName(30227, "Field name"));
      parser_.ExpectWord("TO", kToExpected);
      rename_column_new_names_.push_back(parser_.ReadName(30227, "Field name"));
    }
  } else {
    // Nothing after the table name and a wrong word after it get different codes.
    const int32_t code = parser_.AtEnd() ? kAlterWordMissing : kAlterWordExpected;
    parser_.Expected(code, "ADD, DROP or MODIFY keyword");
  }
  if (!parser_.AtEnd()) parser_.Unexpected(kTrailingToken);
}

DDLRenameTable::DDLRenameTable(Lexer& lexer, const StatementEnvironment& environment)
    : DDLAlterTable(lexer, environment, RenameOnly{}) {
  if (parser_.CommandIsBlank()) DDLParser::Blank(kRenameBlank);
  parser_.Accept("RENAME");
  // TABLE is skipped on the same terms as COLUMN above, so "RENAME TABLE TO x" renames a table
  // named TABLE.
  if (parser_.AtWord("TABLE") && !parser_.AtWord("TO", 1)) parser_.Next();
  ParseTable();
  parser_.ExpectWord("TO", kRenameToExpected);
  alter_type_ = AlterType::RenameTable;
  new_table_name_ = parser_.ReadName(30230, "Table name");
  if (!parser_.AtEnd()) parser_.Unexpected(kTrailingToken);
}

void DDLAlterTable::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  try {
    ReferencedDatabase database(environment_, reference_, "ExternalDb");
    std::unique_ptr<Table> table = database.MakeTable(reference_);
    Apply(*table);
  } catch (const std::exception& e) {
    throw Exception(kAlterFailed, "Error altering table: '%s'", {MessageOf(e)});
  }
}

void DDLAlterTable::Apply(Table& table) {
  // Opening a table of the memory database that is not there would make it.
  if (!table.Exists())
    throw Exception(kTableNotFound, "Table '%s' not exists.", {reference_.table_name});
  // Renames return before the rebuild, so any parsed indexes are not used for them.
  switch (alter_type_) {
    case AlterType::RenameTable:
      table.RenameTable(new_table_name_);
      return;
    case AlterType::RenameColumn:
      // The parser fills the old and new lists in pairs, so both have the same length.
      for (size_t i = 0; i < rename_column_old_names_.size(); ++i)
        table.RenameField(rename_column_old_names_[i], rename_column_new_names_[i]);
      return;
    default:
      break;
  }
  // Opening reads the stored definitions into the restructure lists.
  table.Open();
  // The definitions that Open loaded are used below, after Close, as the starting point of the
  // rebuild.
  table.Close();
  // A memory table is described by these when the rebuild opens it again.
  table.AdvancedFieldDefs().Assign(table.RestructureFieldDefs());
  // alter_type_ is Add, Drop or Modify at this point, so exactly one of these runs.
  if (alter_type_ == AlterType::Add) ApplyAdd(table);
  if (alter_type_ == AlterType::Drop) ApplyDrop(table);
  if (alter_type_ == AlterType::Modify) ApplyModify(table);
  // Parsed indexes are appended after the field edits, whatever the alter type.
  for (const SQLIndex& index : indexes_)
    table.RestructureIndexDefs().AddIndexDef() = AdvIndexDefOfSQLIndex(index, ",");
  std::string log;
  // On failure, log holds the rebuild's own message, which is passed on in the error.
  if (!table.RestructureTable(log))
    throw Exception(kRestructureFailed, "Restructure table error: '%s'", {log});
}

void DDLAlterTable::ApplyAdd(Table& table) {
  AdvFieldDefs& fields = table.RestructureFieldDefs();
  for (int i = 0; i < sql_field_defs_.Count(); ++i) {
    const SQLFieldDef& def = sql_field_defs_.Item(i);
    if (fields.Find(def.field_name) != nullptr) {
      // IF NOT EXISTS on a column skips it when the field is already there, instead of failing the
      // statement.
      if (def.create_if_not_exists) continue;
      throw Exception(kFieldExists, "Field by name '%s' already exists", {def.field_name});
    }
    ApplySQLFieldDef(def, fields.AddFieldDef());
  }
}

void DDLAlterTable::ApplyDrop(Table& table) {
  AdvIndexDefs& indexes = table.RestructureIndexDefs();
  // Walks the indexes from the end, so deleting one does not shift any that are still to be
  // checked.
  for (const std::string& name : drop_column_names_) {
    table.RestructureFieldDefs().DeleteFieldDef(name);
    // An index over a dropped column cannot be rebuilt: it goes with the column.
    for (int i = indexes.Count() - 1; i >= 0; --i)
      if (ListHasName(indexes.Item(i).fields, name))
        indexes.DeleteIndexDef(indexes.Item(i).name);
  }
}

void DDLAlterTable::ApplyModify(Table& table) {
  AdvFieldDefs& fields = table.RestructureFieldDefs();
  for (int i = 0; i < sql_field_defs_.Count(); ++i) {
    const SQLFieldDef& def = sql_field_defs_.Item(i);
    AdvFieldDef* field = fields.Find(def.field_name);
    if (field == nullptr)
      throw Exception(kFieldNotFound, "Field '%s' not found", {def.field_name});
    // ApplySQLFieldDef overwrites the name with the statement's spelling; restoring it keeps the
    // stored name.
    const std::string stored_name = field->name;
    ApplySQLFieldDef(def, *field);
    field->name = stored_name;
  }
}

}  // namespace vov
