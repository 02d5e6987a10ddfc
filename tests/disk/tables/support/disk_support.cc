// The disk layer's test helpers (failing writes, files, helper programs), built into the disk
// tables tests as well.
#include "tests/disk/support/disk_test_util.cc"
#include "tests/disk/support/write_failure.cc"
#include "tests/index/support/memory_page_manager.cc"
