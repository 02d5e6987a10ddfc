/*
 * Parses and runs CREATE [UNIQUE] INDEX and DROP INDEX. Each constructor walks the lexer's current
 * command with a DDLParser and stores what it reads: an SQLIndex or an index name, plus a table
 * reference. Any token left over raises an error. ExecSQL then opens the referenced table through
 * ReferencedDatabase and adds or deletes the index, reporting zero rows affected. Execution uses
 * only what the constructor stored.
 */
#include "db/query/ddl_index.h"

#include "db/components/table.h"
#include "db/platform/exception.h"
#include "db/query/ddl_table_manipulation.h"

namespace vov {

namespace {

constexpr int32_t kTrailingToken = 30246;
constexpr int32_t kCreateIndexBlank = 30266;
constexpr int32_t kIndexWordExpected = 30267;
constexpr int32_t kIndexWordMissing = 30268;
constexpr int32_t kIndexNameExpected = 30269;
constexpr int32_t kOnExpected = 30270;
constexpr int32_t kOnMissing = 30271;
constexpr int32_t kDropIndexTableExpected = 30498;

}  // namespace

DDLCreateIndex::DDLCreateIndex(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  DDLParser parser(lexer);
  // Blank throws, so an empty command never reaches the keyword checks.
  if (parser.CommandIsBlank()) DDLParser::Blank(kCreateIndexBlank);
  parser.Accept("CREATE");
  if (parser.Accept("UNIQUE")) index_.unique = true;
  // End of command and a wrong word get different codes, so the error tells a truncated statement
  // from a misspelt one.
  if (!parser.AtWord("INDEX"))
    parser.Expected(parser.AtEnd() ? kIndexWordMissing : kIndexWordExpected, "'INDEX' keyword");
  parser.Next();
  // ON is refused as a name, so "CREATE INDEX ON t" reports a missing index name instead of taking
  // ON as the name.
  if (!TokenIsName(parser.Cur()) || parser.AtWord("ON"))
    parser.Expected(kIndexNameExpected, "index name");
  index_.index_name = NameOfToken(parser.Cur());
  parser.Next();
  if (!parser.AtWord("ON")) parser.Expected(parser.AtEnd() ? kOnMissing : kOnExpected, "'ON' keyword");
  parser.Next();
  // ParseTableReference reads the same lexer, and the parser peeks through that lexer, so parsing
  // carries on from just after the table reference.
  reference_ = ParseTableReference(lexer, TableReferenceCodes{});
  into_memory_ = reference_.in_memory;
  // Passing the reference's password lets PASSWORD 'pw' appear inside the column list; one given
  // there replaces any from the table reference.
  index_.index_fields = ParseIndexColumns(parser, &reference_.password);
  if (!parser.AtEnd()) parser.Unexpected(kTrailingToken);
}

void DDLCreateIndex::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  ReferencedDatabase database(environment_, reference_, "ExternalDb");
  std::unique_ptr<Table> table = database.MakeTable(reference_);
  // For example, (a DESC, b NOCASE) gives fields "a;b", descending fields "a" and case-insensitive
  // fields "b".
  const AdvIndexDef def = AdvIndexDefOfSQLIndex(index_, ";");
  table->AddIndex(def.name, def.fields, def.options, def.desc_fields, def.case_ins_fields);
}

DDLDropIndex::DDLDropIndex(Lexer& lexer, const StatementEnvironment& environment)
    : SQLStatement(lexer, environment) {
  DDLParser parser(lexer);
  if (parser.CommandIsBlank()) DDLParser::Blank(kDropIndexTableExpected);
  parser.Accept("DROP");
  parser.Accept("INDEX");
  // MEMORY is a keyword only when a name follows it, so in "DROP INDEX MEMORY.ix" a dot follows
  // and MEMORY is read as the table name.
  if (parser.AtWord("MEMORY") && TokenIsName(parser.Cur(1))) {
    reference_.in_memory = true;
    parser.Next();
  }
  std::vector<std::string> names;
  names.push_back(parser.ReadName(kDropIndexTableExpected, "Table name"));
  // At most three dotted names are read.
  while (names.size() < 3 && parser.AtSymbol(TokenType::Dot)) {
    parser.Next();
    names.push_back(parser.ReadName(kDropIndexTableExpected, "Table name"));
  }
  // A lone name has no index part, so it is rejected.
  if (names.size() < 2) parser.Expected(kDropIndexTableExpected, "Table name");
  if (names.size() == 3) reference_.database_file_name = names[0];
  // For "db.t.ix" the names are {db, t, ix}: file db, table t, index ix. For "t.ix" only the table
  // and index are set.
  reference_.table_name = names[names.size() - 2];
  index_name_ = names.back();
  if (parser.Accept("PASSWORD")) {
    if (parser.Cur().token_type != TokenType::QuotedString &&
        parser.Cur().token_type != TokenType::Parameter)
      parser.Expected(30238, "Quoted password");
    reference_.password = NameOfToken(parser.Cur());
    parser.Next();
  }
  into_memory_ = reference_.in_memory;
  if (!parser.AtEnd()) parser.Unexpected(kTrailingToken);
}

void DDLDropIndex::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  ReferencedDatabase database(environment_, reference_, "ExternalDb");
  database.MakeTable(reference_)->DeleteIndex(index_name_);
}

}  // namespace vov
