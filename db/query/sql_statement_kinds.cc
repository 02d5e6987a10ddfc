#include "db/query/sql_statement_kinds.h"

#include "db/query/sql_delete.h"
#include "db/query/sql_insert.h"
#include "db/query/sql_update.h"

namespace vov {

StatementMaker MakerOf(StatementKind kind) {
  switch (kind) {
    // Each kind returns its statement class's maker here.
    case StatementKind::Insert: return &SQLInsert::Make;
    case StatementKind::Update: return &SQLUpdate::Make;
    case StatementKind::Delete: return &SQLDelete::Make;
    default:
      return nullptr;
  }
}

}  // namespace vov
