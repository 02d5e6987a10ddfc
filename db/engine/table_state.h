#pragma once
// Table states: stamps that cursors compare to decide whether a cached position, a record
// bitmap or a temporary index still reflects the table. They come from one counter for the
// whole process that only increases, so a value once seen is never handed out again: not
// after a rollback, not for a table emptied or created anew.

#include <cstdint>

namespace vov {

// A stamp above every one handed out before, in any table of the process.
int64_t NextTableState();

}  // namespace vov
