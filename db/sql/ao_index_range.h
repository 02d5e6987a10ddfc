#pragma once
// Index ranges for table operators: the terms of a table's SQL filter that bound the leading
// columns of one of its indexes become the cursor's key range, so that a scan visits only the
// keys in that range instead of every record. The filter stays in force: the range only ever
// holds more rows than the filter accepts, never fewer.

#include "db/engine/local_cursor.h"
#include "db/sql/expression.h"

namespace vov {

// Puts `table` on an index and a range its filter bounds. When the cursor already has an index
// (an order was asked for) only that index is considered, so the order stays. Returns whether
// a range was applied.
bool ApplyIndexRange(LocalCursor& table, CursorExpression& filter);

}  // namespace vov
