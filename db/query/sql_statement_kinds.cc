#include "db/query/sql_statement_kinds.h"

#include "db/query/ddl_alter_table.h"
#include "db/query/ddl_create_table.h"
#include "db/query/ddl_drop_table.h"
#include "db/query/ddl_index.h"

namespace vov {

StatementMaker MakerOf(StatementKind kind) {
  switch (kind) {
    // Each kind returns its statement class's maker here.
    case StatementKind::CreateTable:
      return [](Lexer& l, const StatementEnvironment& e) -> std::unique_ptr<SQLStatement> { return std::make_unique<DDLCreateTable>(l, e); };
    case StatementKind::CreateIndex:
      return [](Lexer& l, const StatementEnvironment& e) -> std::unique_ptr<SQLStatement> { return std::make_unique<DDLCreateIndex>(l, e); };
    case StatementKind::DropTable:
      return [](Lexer& l, const StatementEnvironment& e) -> std::unique_ptr<SQLStatement> { return std::make_unique<DDLDropTable>(l, e); };
    case StatementKind::DropIndex:
      return [](Lexer& l, const StatementEnvironment& e) -> std::unique_ptr<SQLStatement> { return std::make_unique<DDLDropIndex>(l, e); };
    case StatementKind::AlterTable:
      return [](Lexer& l, const StatementEnvironment& e) -> std::unique_ptr<SQLStatement> { return std::make_unique<DDLAlterTable>(l, e); };
    case StatementKind::RenameTable:
      return [](Lexer& l, const StatementEnvironment& e) -> std::unique_ptr<SQLStatement> { return std::make_unique<DDLRenameTable>(l, e); };
    case StatementKind::Truncate:
      return [](Lexer& l, const StatementEnvironment& e) -> std::unique_ptr<SQLStatement> { return std::make_unique<DDLTruncateTable>(l, e); };
    default:
      return nullptr;
  }
}

}  // namespace vov
