// A disk that stays full once a write has failed while the file grows past its maps: every write
// from the failing one on fails, the allocation is retried while the disk is still full, and
// once there is room again allocation and release work, also after reopening.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

using testing::WriteFailures;

constexpr int32_t kPFSPage1 = 3776;  // 512-byte pages, one page per extent

void Open(DiskPageManager& pm, const std::string& path) {
  bool read_only = false, repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
  EXPECT_FALSE(repair);
}

void ExpectAllocationWorksUpTo(DiskPageManager& pm, int32_t until) {
  DatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
  std::set<int32_t> got;
  int32_t last = 0;
  while (last < until) {
    last = fsm.GetPage(-1);
    ASSERT_FALSE(fsm.IsSystemPage(last)) << last;
    ASSERT_TRUE(got.insert(last).second) << "handed out twice: " << last;
  }
  fsm.FreePage(last);
  EXPECT_FALSE(fsm.GetPageUsageFromPFS(last));
  EXPECT_EQ(fsm.GetPage(-1), last);
}

TEST(ReviewAllocationTest, AFullDiskThatStaysFullWhileGrowingPastTheMaps) {
  testing::TempDir dir;
  const std::string base = dir.File("base.vov");
  {
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(base, {}, 512, 1);
    DatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
    for (;;) {
      const DBHeader& h = pm.GetDBHeader();
      const int32_t t = h.total_page_count;
      if (h.last_used_page_no + 1 >= t && t + std::max(t / 10, 1) > kPFSPage1) break;
      fsm.GetPage(-1);
    }
  }
  const std::string path = dir.File("db.vov");
  std::filesystem::copy_file(base, path);
  int writes = 0;
  {
    DiskPageManager pm;
    Open(pm, path);
    WriteFailures counter(pm.GetDatabaseFile());
    pm.FreeSpaceManager()->GetPage(-1);
    writes = counter.Writes();
  }
  ASSERT_GE(writes, 3);
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("full from write " + std::to_string(nth));
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    {
      DiskPageManager pm;
      Open(pm, path);
      {
        WriteFailures failures(pm.GetDatabaseFile());
        failures.FailMatching([](int64_t, size_t) { return true; }, nth, 1000);
        for (int attempt = 0; attempt < 3; ++attempt) {
          EXPECT_NE(CodeOf([&] { pm.FreeSpaceManager()->GetPage(-1); }), 0)
              << "attempt " << attempt;
        }
      }
      ExpectAllocationWorksUpTo(pm, kPFSPage1 + 40);
    }
    DiskPageManager reopened;
    Open(reopened, path);
    ExpectAllocationWorksUpTo(reopened, kPFSPage1 + 80);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace vov
