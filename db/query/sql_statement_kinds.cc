#include "db/query/sql_statement_kinds.h"

namespace vov {

StatementMaker MakerOf(StatementKind kind) {
  switch (kind) {
    // Each kind returns its statement class's maker here.
    default:
      return nullptr;
  }
}

}  // namespace vov
