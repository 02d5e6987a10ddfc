#include "db/query/sql_statement_kinds.h"

#include "db/query/sql_transaction.h"

namespace vov {

StatementMaker MakerOf(StatementKind kind) {
  switch (kind) {
    // Each kind returns its statement class's maker here.
    case StatementKind::StartTransaction: return MakeStartTransaction;
    case StatementKind::Commit: return MakeCommit;
    case StatementKind::Rollback: return MakeRollback;
    default:
      return nullptr;
  }
}

}  // namespace vov
