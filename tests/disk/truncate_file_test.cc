// Cutting pages off the end of the file from a connection whose header copy is old: the cut must
// count from the header another process left, under the header lock.

#include <gtest/gtest.h>

#include <chrono>

#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

DBHeader StoredHeader(const std::string& path) {
  DBHeader h;
  h.Decode(testing::ReadAll(path).data());
  return h;
}

TEST(TruncateFileTest, CountsFromTheHeaderAnotherProcessLeft) {
  testing::TempDir dir;
  const std::string path = dir.File("shared.vov");
  {
    DiskPageManager creator;
    creator.CreateAndOpenDatabase(path, {}, 4096, 8);
    creator.PutPage(creator.AddPage(0, 10));
    creator.ApplyChanges(0);
  }
  DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
  ASSERT_EQ(pm.GetDBHeader().total_page_count, 6);

  ASSERT_EQ(testing::RunHelper("alloc_peer", {"grow", path, "20"}), 0);
  const DBHeader grown = StoredHeader(path);
  ASSERT_EQ(grown.last_used_page_no, 22);
  ASSERT_GT(grown.total_page_count, grown.last_used_page_no + 1);

  pm.TruncateFile(1);
  const DBHeader cut = StoredHeader(path);
  EXPECT_EQ(cut.total_page_count, grown.total_page_count - 1);
  EXPECT_EQ(cut.last_used_page_no, grown.last_used_page_no);
  EXPECT_EQ(testing::ReadAll(path).size(),
            static_cast<size_t>(pm.OffsetToFirstPage() + int64_t{cut.total_page_count} * 4096));
  pm.CloseDatabase();

  DiskPageManager reopened;
  EXPECT_EQ(CodeOf([&] { reopened.OpenDatabase(path, {}, &read_only, &repair, false, true); }), 0);
  EXPECT_FALSE(repair);
  EXPECT_EQ(CodeOf([&] { reopened.PutPage(reopened.GetPage(0, 22, 10, true)); }), 0);
}

// The lock is taken, not assumed: while another process holds it, the cut writes nothing.
TEST(TruncateFileTest, WaitsForTheHeaderLockAnotherProcessHolds) {
  testing::TempDir dir;
  const std::string path = dir.File("held.vov");
  {
    DiskPageManager creator;
    creator.CreateAndOpenDatabase(path, {}, 4096, 8);
    creator.PutPage(creator.AddPage(0, 10));
    creator.ApplyChanges(0);
  }
  DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
  constexpr int kHoldMS = 600;
  testing::HelperProcess holder("disk_peer", {"hold-header", path, std::to_string(kHoldMS)});
  ASSERT_EQ(holder.WaitReady(10000), "ready");
  const auto held_since = std::chrono::steady_clock::now();
  std::chrono::milliseconds first_write_after{-1};
  pm.GetDatabaseFile().SetIoObserver([&](File::IoEvent, const void*, int64_t, size_t) {
    if (first_write_after.count() >= 0) return;
    first_write_after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - held_since);
  });
  pm.TruncateFile(1);
  pm.GetDatabaseFile().SetIoObserver(nullptr);
  EXPECT_EQ(holder.Wait(), 0);
  // The holder took the lock before it said ready and keeps it kHoldMS after.
  EXPECT_GE(first_write_after.count(), kHoldMS / 2);
  EXPECT_EQ(StoredHeader(path).total_page_count, 5);
}

}  // namespace
}  // namespace vov
