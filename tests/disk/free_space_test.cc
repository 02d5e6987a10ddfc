// Free-space maps: system pages, allocation order, growth and shrinking, and consistency of the
// PFS and EAM pages after cuts and regrowth.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

class FreeSpaceTest : public ::testing::Test {
 protected:
  void Create(uint16_t page_size, uint16_t extent) {
    path_ = dir_.File("fsm.vov");
    pm_.CreateAndOpenDatabase(path_, {}, page_size, extent);
  }
  DatabaseFreeSpaceManager& Fsm() { return *pm_.FreeSpaceManager(); }
  DBHeader StoredHeader() {
    DBHeader h;
    h.Decode(testing::ReadAll(path_).data());
    return h;
  }
  std::vector<uint8_t> StoredPage(int32_t page_no) {
    std::vector<uint8_t> all = testing::ReadAll(path_);
    size_t at = static_cast<size_t>(pm_.GetPageOffset(page_no));
    if (all.size() < at + pm_.PageSize()) return std::vector<uint8_t>(pm_.PageSize(), 0xEE);
    return std::vector<uint8_t>(all.begin() + at, all.begin() + at + pm_.PageSize());
  }

  testing::TempDir dir_;
  std::string path_;
  DiskPageManager pm_;
};

TEST_F(FreeSpaceTest, SystemPagesWithDefaultGeometry) {
  Create(4096, 8);
  EXPECT_EQ(Fsm().PFSPagesAddressed(), 32448);
  EXPECT_EQ(Fsm().EAMPagesAddressed(), 129792);
  for (int64_t p : {0, 1, 32448, 64896, 129792, 129793, 259584, 259585}) {
    EXPECT_TRUE(Fsm().IsSystemPage(p)) << p;
  }
  for (int64_t p : {2, 3, 32447, 32449, 129791, 129794, 259586}) {
    EXPECT_FALSE(Fsm().IsSystemPage(p)) << p;
  }
  EXPECT_EQ(Fsm().EAMPageNo(0), 1);
  EXPECT_EQ(Fsm().EAMPageNo(1), 129793);
  EXPECT_EQ(Fsm().PFSPageOf(129794), 129792);
  EXPECT_EQ(Fsm().EAMPageOf(129794), 129793);
  EXPECT_EQ(CodeOf([&] { pm_.GetPage(0, 0, 3, true); }), 30434);
  EXPECT_EQ(CodeOf([&] { pm_.RemovePage(0, 1); }), 30434);
}

TEST_F(FreeSpaceTest, FirstAllocationsAndGrowth) {
  Create(4096, 8);
  EXPECT_EQ(Fsm().GetPage(-1), 2);
  DBHeader h = StoredHeader();
  EXPECT_EQ(h.total_page_count, 6);
  EXPECT_EQ(h.last_used_page_no, 2);
  EXPECT_EQ(testing::ReadAll(path_).size(), 380u + 6 * 4096);
  std::vector<uint8_t> pfs = StoredPage(0);
  EXPECT_EQ(LoadLE<uint16_t>(&pfs[8]), 3);
  EXPECT_EQ(pfs[40], 0b111);
  std::vector<uint8_t> eam = StoredPage(1);
  EXPECT_EQ(LoadLE<uint16_t>(&eam[8]), 2);
  EXPECT_EQ(eam[40] & 3, 1);  // extent 0 has free pages
  EXPECT_EQ(std::string(pfs.begin(), pfs.begin() + 4), "VOVP");

  EXPECT_EQ(Fsm().GetPage(-1), 3);
  EXPECT_EQ(Fsm().GetPage(-1), 4);
  EXPECT_EQ(Fsm().GetPage(-1), 5);
  EXPECT_EQ(StoredHeader().total_page_count, 6);
  EXPECT_EQ(Fsm().GetPage(-1), 6);
  EXPECT_EQ(StoredHeader().total_page_count, 14);  // grew by max(6 div 10, 8)
  EXPECT_EQ(StoredHeader().last_used_page_no, 6);
  EXPECT_EQ(Fsm().GetPage(-1), 7);
  // Extent 0 (pages 0..7) is now full.
  EXPECT_EQ(StoredPage(1)[40] & 3, 3);
}

TEST_F(FreeSpaceTest, FreeingReusesTheLowestPageAndDoubleFreeRaises) {
  Create(4096, 8);
  for (int i = 0; i < 6; ++i) Fsm().GetPage(-1);  // 2..7
  Fsm().FreePage(4);
  EXPECT_FALSE(Fsm().GetPageUsageFromPFS(4));
  EXPECT_EQ(CodeOf([&] { Fsm().FreePage(4); }), 30427);
  EXPECT_EQ(Fsm().GetPage(-1), 4);
  EXPECT_TRUE(Fsm().GetPageUsageFromPFS(4));
  EXPECT_EQ(CodeOf([&] { Fsm().FreePage(100); }), 30430);
}

TEST_F(FreeSpaceTest, FreeingTheTailShrinksByWholeSteps) {
  Create(4096, 8);
  std::vector<int32_t> pages;
  for (int i = 0; i < 60; ++i) pages.push_back(Fsm().GetPage(-1));
  int32_t total = StoredHeader().total_page_count;
  ASSERT_GE(total, 62);
  for (int i = 59; i >= 10; --i) Fsm().FreePage(pages[static_cast<size_t>(i)]);
  DBHeader h = StoredHeader();
  EXPECT_EQ(h.last_used_page_no, pages[9]);
  EXPECT_LT(h.total_page_count, total);
  EXPECT_GT(h.total_page_count, h.last_used_page_no);
  EXPECT_EQ(testing::ReadAll(path_).size(), 380u + static_cast<size_t>(h.total_page_count) * 4096);
  // Everything still allocates cleanly afterwards.
  for (int i = 0; i < 60; ++i) {
    int32_t p = Fsm().GetPage(-1);
    EXPECT_FALSE(Fsm().IsSystemPage(p));
  }
  pm_.TruncateDatabase();
  h = StoredHeader();
  EXPECT_EQ(h.total_page_count, h.last_used_page_no + 1);
}

// 512-byte pages: D = 472, P = 3776 pages per PFS page; with 3 pages per extent E = 5664, which
// is not a multiple of P, so EAM page 1 stands alone at 5664 with its bit in PFS page 1.
TEST_F(FreeSpaceTest, SmallPagesShrinkBelowAStandaloneEAMPageAndRegrow) {
  Create(512, 3);
  ASSERT_EQ(Fsm().PFSPagesAddressed(), 3776);
  ASSERT_EQ(Fsm().EAMPagesAddressed(), 5664);
  int32_t last = 0;
  while (last < 5700) {
    last = Fsm().GetPage(-1);
    ASSERT_FALSE(Fsm().IsSystemPage(last)) << last;
  }
  EXPECT_EQ(LoadLE<uint16_t>(&StoredPage(3776)[8]), 3);  // PFS page 1
  EXPECT_EQ(LoadLE<uint16_t>(&StoredPage(5664)[8]), 2);  // EAM page 1
  EXPECT_TRUE(Fsm().GetPageUsageFromPFS(5664));
  for (int32_t p = 2; p <= last; ++p) {
    ASSERT_EQ(Fsm().GetPageUsageFromPFS(p), true) << p << " last " << last;
  }
  for (int32_t p = last; p >= 5000; --p) {
    if (!Fsm().IsSystemPage(p)) Fsm().FreePage(p);
  }
  pm_.TruncateDatabase();
  DBHeader h = StoredHeader();
  EXPECT_EQ(h.last_used_page_no, 4999);
  EXPECT_EQ(h.total_page_count, 5000);  // PFS page 1 stays, EAM page 1 is cut
  // Regrow past both cut map pages: they are written afresh and marked without complaint.
  last = 0;
  while (last < 5700) last = Fsm().GetPage(-1);
  EXPECT_EQ(LoadLE<uint16_t>(&StoredPage(3776)[8]), 3);
  EXPECT_EQ(LoadLE<uint16_t>(&StoredPage(5664)[8]), 2);
  EXPECT_TRUE(Fsm().GetPageUsageFromPFS(5664));
  EXPECT_TRUE(Fsm().GetPageUsageFromPFS(3776));
}

TEST_F(FreeSpaceTest, AddedThenCancelledPageIsFreeRemovedThenCancelledStaysUsed) {
  Create(4096, 8);
  Page* kept = pm_.AddPage(0, 10);
  int32_t kept_no = kept->PageNo();
  pm_.PutPage(kept);
  pm_.ApplyChanges(0);
  Page* added = pm_.AddPage(0, 10);
  int32_t added_no = added->PageNo();
  pm_.PutPage(added);
  EXPECT_TRUE(Fsm().GetPageUsageFromPFS(added_no));
  pm_.CancelChanges(0);
  EXPECT_FALSE(Fsm().GetPageUsageFromPFS(added_no));
  pm_.RemovePage(0, kept_no);
  pm_.CancelChanges(0);
  EXPECT_TRUE(Fsm().GetPageUsageFromPFS(kept_no));
  pm_.RemovePage(0, kept_no);
  pm_.ApplyChanges(0);
  EXPECT_FALSE(Fsm().GetPageUsageFromPFS(kept_no));
}

// Pages are taken in the map at once; work that never reaches a commit must give them back when
// the database closes, or they stay taken for good. A page still in use is given back too.
TEST_F(FreeSpaceTest, ClosingWithUncommittedAddedPagesGivesThemBack) {
  Create(4096, 8);
  Page* kept = pm_.AddPage(0, 10);
  int32_t kept_no = kept->PageNo();
  pm_.PutPage(kept);
  pm_.ApplyChanges(0);
  Page* dropped = pm_.AddPage(0, 10);
  int32_t dropped_no = dropped->PageNo();
  pm_.PutPage(dropped);
  Page* in_use = pm_.AddPage(1, 10);
  int32_t in_use_no = in_use->PageNo();
  pm_.CloseDatabase();
  DiskPageManager reopened;
  bool ro = false, repair = false;
  reopened.OpenDatabase(path_, {}, &ro, &repair, false, true);
  EXPECT_FALSE(repair);
  DatabaseFreeSpaceManager& fsm = *reopened.FreeSpaceManager();
  EXPECT_TRUE(fsm.GetPageUsageFromPFS(kept_no));
  EXPECT_FALSE(fsm.GetPageUsageFromPFS(dropped_no));
  EXPECT_FALSE(fsm.GetPageUsageFromPFS(in_use_no));
  EXPECT_EQ(reopened.GetDBHeader().last_used_page_no, kept_no);
}

// A unit of work that adds many pages: the file must not pay a header and a map write for each
// of them, and however the work ends, the file keeps taken exactly the pages it committed, with
// none taken ahead of need left behind.
TEST(UnitOfWorkPagesTest, ManyAddedPagesCostAboutOneWriteEachAndTheRestIsGivenBack) {
  enum class End { Commit, Cancel, Close };
  struct Case {
    const char* name;
    int pages;
    End end;
  };
  const Case cases[] = {
      {"one page committed", 1, End::Commit},       {"three pages committed", 3, End::Commit},
      {"200 pages committed", 200, End::Commit},    {"70 pages rolled back", 70, End::Cancel},
      {"70 pages left at closing", 70, End::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("work.vov");
    int32_t kept = -1;
    std::vector<int32_t> added;
    int writes = 0;
    {
      DiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 4096, 8);
      Page* p = pm.AddPage(0, 10);
      kept = p->PageNo();
      pm.PutPage(p);
      pm.Commit(0, true);
      {
        testing::WriteFailures counter(pm.GetDatabaseFile());
        counter.FailMatching([](int64_t, size_t) { return false; });
        for (int i = 0; i < c.pages; ++i) {
          p = pm.AddPage(0, 10);
          added.push_back(p->PageNo());
          pm.PutPage(p);
        }
        if (c.end == End::Commit) pm.Commit(0, true);
        if (c.end == End::Cancel) pm.CancelChanges(0);
        writes = counter.Writes();
      }
      if (c.end == End::Close) pm.CloseDatabase();
    }
    std::set<int32_t> distinct(added.begin(), added.end());
    ASSERT_EQ(distinct.size(), added.size());
    EXPECT_EQ(distinct.count(kept), 0u);
    if (c.pages >= 100) {
      // Each page's image, written once by the commit, plus little more.
      EXPECT_LT(writes, c.pages + c.pages / 2) << writes;
    }
    DiskPageManager reopened;
    bool read_only = false, repair = false;
    reopened.OpenDatabase(path, {}, &read_only, &repair, false, true);
    EXPECT_FALSE(repair);
    DatabaseFreeSpaceManager& fsm = *reopened.FreeSpaceManager();
    std::set<int32_t> committed{kept};
    if (c.end == End::Commit) committed.insert(added.begin(), added.end());
    const DBHeader& h = reopened.GetDBHeader();
    EXPECT_EQ(h.last_used_page_no, *committed.rbegin());
    for (int32_t no : added) EXPECT_FALSE(fsm.IsSystemPage(no)) << no;
    for (int32_t q = 2; q < h.total_page_count; ++q) {
      if (fsm.IsSystemPage(q)) continue;
      EXPECT_EQ(fsm.GetPageUsageFromPFS(q), committed.count(q) == 1) << "page " << q;
    }
  }
}

// A map page whose own PFS bit is clear (a cut that died before its header write, or damage)
// is still never handed out: giving it away would let data overwrite the map.
TEST_F(FreeSpaceTest, MapPageWithAClearedBitIsNeverHandedOut) {
  Create(4096, 8);
  for (int i = 0; i < 4; ++i) Fsm().GetPage(-1);  // pages 2 to 5
  std::vector<uint8_t> pfs = StoredPage(0);
  ASSERT_EQ(pfs[40], 0x3F);
  testing::PatchBytes(path_, pm_.GetPageOffset(0) + 40, {0x3D});  // EAM page 1 looks free
  for (int i = 0; i < 20; ++i) {
    int32_t got = Fsm().GetPage(-1);
    EXPECT_FALSE(Fsm().IsSystemPage(got)) << got;
  }
}

TEST_F(FreeSpaceTest, DamagedMapPageTypeIsReported) {
  Create(4096, 8);
  Fsm().GetPage(-1);
  testing::PatchBytes(path_, pm_.GetPageOffset(1) + 8, {7, 0});  // EAM page now claims type 7
  EXPECT_EQ(CodeOf([&] { Fsm().GetPage(-1); }), 30423);
}

}  // namespace
}  // namespace vov
