/*
 * Process-wide table stamps from one atomic counter; the first call returns 1.
 */
#include "db/engine/table_state.h"

#include <atomic>

namespace vov {

int64_t NextTableState() {
  static std::atomic<int64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace vov
