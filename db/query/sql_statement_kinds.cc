#include "db/query/sql_statement_kinds.h"

#include "db/query/ddl_alter_table.h"
#include "db/query/ddl_create_table.h"
#include "db/query/ddl_drop_table.h"
#include "db/query/ddl_index.h"
#include "db/query/sql_delete.h"
#include "db/query/sql_insert.h"
#include "db/query/sql_transaction.h"
#include "db/query/sql_union.h"
#include "db/query/sql_update.h"

namespace vov {

namespace {

template <typename Statement>
std::unique_ptr<SQLStatement> Make(Lexer& lexer, const StatementEnvironment& environment) {
  return std::make_unique<Statement>(lexer, environment);
}

}  // namespace

StatementMaker MakerOf(StatementKind kind) {
  switch (kind) {
    case StatementKind::Select: return &MakeSelectStatement;
    case StatementKind::Insert: return &SQLInsert::Make;
    case StatementKind::Update: return &SQLUpdate::Make;
    case StatementKind::Delete: return &SQLDelete::Make;
    case StatementKind::CreateTable: return &Make<DDLCreateTable>;
    case StatementKind::CreateIndex: return &Make<DDLCreateIndex>;
    case StatementKind::DropTable: return &Make<DDLDropTable>;
    case StatementKind::DropIndex: return &Make<DDLDropIndex>;
    case StatementKind::AlterTable: return &Make<DDLAlterTable>;
    case StatementKind::RenameTable: return &Make<DDLRenameTable>;
    case StatementKind::Truncate: return &Make<DDLTruncateTable>;
    case StatementKind::StartTransaction: return &MakeStartTransaction;
    case StatementKind::Commit: return &MakeCommit;
    case StatementKind::Rollback: return &MakeRollback;
  }
  return nullptr;
}

}  // namespace vov
