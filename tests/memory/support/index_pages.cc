// The in-memory page manager of the index tests, built into the memory tests too: their
// B-tree indexes keep their pages in it.
#include "tests/index/support/memory_page_manager.cc"  // NOLINT(bugprone-suspicious-include)
