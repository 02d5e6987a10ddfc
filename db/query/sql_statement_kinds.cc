#include "db/query/sql_statement_kinds.h"

#include "db/query/sql_union.h"

namespace vov {

StatementMaker MakerOf(StatementKind kind) {
  switch (kind) {
    // Each kind returns its statement class's maker here.
    case StatementKind::Select: return &MakeSelectStatement;
    default:
      return nullptr;
  }
}

}  // namespace vov
