#include "db/sql/ao_table_expr.h"

namespace vov {

AOTableExpr::AOTableExpr(std::unique_ptr<AO> child) {
  left_ao_ = std::move(child);
  LinkChildColumns(left_ao_.get(), true);
}

void AOTableExpr::SetTopRowCount(int64_t first_row_no, int64_t top_row_count) {
  AO::SetTopRowCount(first_row_no, top_row_count);
}

void AOSQLTopRowCount::SetTopRowCount(int64_t first_row_no, int64_t top_row_count) {
  // The stage itself counts the rows; a child with an order or DISTINCT ignores the call.
  top_row_count_ = top_row_count;
  first_row_no_ = first_row_no < 0 ? 1 : first_row_no;
}

}  // namespace vov
