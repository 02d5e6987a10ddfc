/*
 * Parses DROP TABLE and TRUNCATE TABLE into a table reference. On execution, DROP deletes the
 * table only when it exists and TRUNCATE empties it. A std::exception from either is rethrown
 * under the statement's own code together with the original message.
 */
#include "db/query/ddl_drop_table.h"

#include "db/components/table.h"
#include "db/platform/exception.h"
#include "db/query/ddl_create_table.h"

namespace vov {

namespace {

constexpr int32_t kTrailingToken = 30246;
constexpr int32_t kDropFailed = 30250;
constexpr int32_t kDropBlank = 30251;
constexpr int32_t kDropExistsExpected = 30485;
constexpr int32_t kTruncateFailed = 30491;

}  // namespace

DDLDropTable::DDLDropTable(Lexer& lexer, const StatementEnvironment& environment)
    : DDLTableManipulation(lexer, environment) {
  if (parser_.CommandIsBlank()) DDLParser::Blank(kDropBlank);
  parser_.Accept("DROP");
  parser_.Accept("TABLE");
  // "IF" alone, or before "." or PASSWORD, is a table's name.
  if (parser_.AtWord("IF") && parser_.Cur(1).token_type != TokenType::None &&
      parser_.Cur(1).token_type != TokenType::Dot && !parser_.AtWord("PASSWORD", 1)) {
    parser_.Next();
    parser_.ExpectWord("EXISTS", kDropExistsExpected);
  }
  ParseTable();
  if (!parser_.AtEnd()) parser_.Unexpected(kTrailingToken);
}

void DDLDropTable::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  try {
    ReferencedDatabase database(environment_, reference_, "ExternalDb");
    std::unique_ptr<Table> table = database.MakeTable(reference_);
    if (table->Exists()) table->DeleteTable();
  } catch (const std::exception& e) {
    throw Exception(kDropFailed, "Error dropping table: '%s'", {MessageOf(e)});
  }
}

DDLTruncateTable::DDLTruncateTable(Lexer& lexer, const StatementEnvironment& environment)
    : DDLTableManipulation(lexer, environment) {
  if (parser_.CommandIsBlank()) DDLParser::Blank(kTruncateFailed);
  parser_.Accept("TRUNCATE");
  // TABLE is skipped only when a name follows, so "TRUNCATE TABLE" alone truncates a table named
  // TABLE.
  if (parser_.AtWord("TABLE") && !parser_.AtEnd() && TokenIsName(parser_.Cur(1))) parser_.Next();
  ParseTable();
  if (!parser_.AtEnd()) parser_.Unexpected(kTrailingToken);
}

void DDLTruncateTable::ExecSQL(bool, LocalCursor*, AO*, bool, bool&) {
  rows_affected_ = 0;
  try {
    ReferencedDatabase database(environment_, reference_, "ExternalDb");
    std::unique_ptr<Table> table = database.MakeTable(reference_);
    // There is no existence check here; what happens for a missing table is left to EmptyTable.
    table->EmptyTable();
  } catch (const std::exception& e) {
    throw Exception(kTruncateFailed, "Error truncating table: '%s'", {MessageOf(e)});
  }
}

}  // namespace vov
