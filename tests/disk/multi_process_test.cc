// Two connections in two processes: stale cached pages, the header lock, byte locks, a writer
// killed at random moments, and a handle lost under a held lock.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::HelperProcess;

class MultiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("shared.vov");
    DiskPageManager creator;
    creator.CreateAndOpenDatabase(path_, {}, 4096, 8);
    Page* p = creator.AddPage(0, 10);
    p->Data()[0] = 1;
    page_no_ = p->PageNo();
    creator.PutPage(p);
    creator.ApplyChanges(0);
  }
  void Open(DiskPageManager& pm) {
    bool ro = false;
    pm.OpenDatabase(path_, {}, &ro, &repair_, false, true);
  }
  uint8_t FirstByte(DiskPageManager& pm, bool synchronize) {
    Page* p = pm.GetPage(0, page_no_, 10, synchronize);
    uint8_t b = p->Data()[0];
    pm.PutPage(p);
    return b;
  }

  testing::TempDir dir_;
  std::string path_;
  int32_t page_no_ = -1;
  bool repair_ = false;
};

TEST_F(MultiProcessTest, PageChangedByAnotherProcessIsReloaded) {
  DiskPageManager pm;
  Open(pm);
  EXPECT_EQ(FirstByte(pm, true), 1);
  ASSERT_EQ(testing::RunHelper("disk_peer", {"write", path_, std::to_string(page_no_), "7"}), 0);
  EXPECT_EQ(FirstByte(pm, false), 1);  // no re-check asked for: the cached image
  EXPECT_EQ(FirstByte(pm, true), 7);
  // Unchanged since: the 4-byte state check keeps the image.
  Page* p = pm.GetPage(0, page_no_, 10, true);
  EXPECT_FALSE(p->Reloaded());
  pm.PutPage(p);
}

// A page someone is working on keeps its image: a re-check asked for by another session, or by
// the same session getting it again, must not overwrite bytes its holder has changed but not yet
// marked dirty.
TEST_F(MultiProcessTest, PageInUseIsNotReloadedUnderItsHolder) {
  DiskPageManager pm;
  Open(pm);
  Page* held = pm.GetPage(0, page_no_, 10, true);
  held->Data()[1] = 0x5A;  // work in progress, not yet marked dirty
  ASSERT_EQ(testing::RunHelper("disk_peer", {"write", path_, std::to_string(page_no_), "7"}), 0);
  EXPECT_EQ(CodeOf([&] { pm.PutPage(pm.GetPage(1, page_no_, 10, true)); }), 20090);
  EXPECT_EQ(held->Data()[1], 0x5A);
  Page* again = pm.GetPage(0, page_no_, 10, true);
  EXPECT_EQ(again, held);
  EXPECT_EQ(held->Data()[1], 0x5A);
  pm.PutPage(again);
  pm.PutPage(held);
  EXPECT_EQ(FirstByte(pm, true), 7);  // released: the next re-check sees the other change
}

TEST_F(MultiProcessTest, TrustedTableStateSkipsTheCheck) {
  DiskPageManager pm;
  Open(pm);
  DiskTablePagesCacheManager& tables = pm.TablePagesCacheManager();
  tables.TableIsSLocked(0, 42);
  tables.SetIsMostUpdatedLoaded(0, 42, 5);
  tables.BeginWorkWithTable(0, 42);
  EXPECT_EQ(FirstByte(pm, true), 1);  // stamped with table state 5
  ASSERT_EQ(testing::RunHelper("disk_peer", {"write", path_, std::to_string(page_no_), "8"}), 0);
  EXPECT_EQ(FirstByte(pm, true), 1);  // the lock vouches for the page
  tables.EndWorkWithTable(0);
  tables.TableIsSUnlocked(0, 42);
  EXPECT_EQ(FirstByte(pm, true), 8);
}

TEST_F(MultiProcessTest, HeaderLockHeldByAnotherProcess) {
  DiskPageManager pm;
  Open(pm);
  HelperProcess peer("disk_peer", {"hold-header", path_, "1500"});
  ASSERT_NE(peer.WaitReady(10000), "");
  EXPECT_EQ(CodeOf([&] { pm.GetPageCount(); }), 20236);
  // An open waits for the lock instead of failing.
  DiskPageManager late;
  Open(late);
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(pm.GetPageCount(), 6);
}

TEST_F(MultiProcessTest, ByteLocksConflictBetweenProcesses) {
  DiskPageManager pm;
  Open(pm);
  int64_t offset = pm.GetPageOffset(page_no_) + 100;
  HelperProcess peer("disk_peer", {"lock-byte", path_, std::to_string(offset), "800"});
  ASSERT_NE(peer.WaitReady(10000), "");
  EXPECT_TRUE(pm.GetDatabaseFile().IsByteLocked(offset));
  EXPECT_TRUE(pm.GetDatabaseFile().IsRegionLocked(offset - 10, 20));
  EXPECT_FALSE(pm.GetDatabaseFile().IsByteLocked(offset + 1));
  EXPECT_FALSE(pm.LockPageByte(page_no_, 100));
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_TRUE(pm.LockPageByte(page_no_, 100));
  EXPECT_TRUE(pm.UnlockPageByte(page_no_, 100));
}

TEST_F(MultiProcessTest, WriterKilledAtRandomMomentsNeverLeavesAnUnreportedTornCommit) {
  std::mt19937 random(12345);
  int clean = 0, reported = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<int32_t> pages;
    {
      HelperProcess writer("disk_peer", {"commit-loop", path_, "5"});
      std::string ready = writer.WaitReady(20000);
      ASSERT_NE(ready, "") << "round " << round;
      std::istringstream in(ready.substr(5));
      for (int32_t no; in >> no;) pages.push_back(no);
      ::usleep(static_cast<useconds_t>(random() % 30000));
      writer.Kill(SIGKILL);
      EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
    }
    DiskPageManager pm;
    bool ro = false, repair = false;
    ASSERT_EQ(CodeOf([&] { pm.OpenDatabase(path_, {}, &ro, &repair, false, true); }), 0);
    if (repair) {
      ++reported;
      pm.CloseDatabase();
      testing::PatchBytes(path_, 42, {2});  // what a repair would leave
      continue;
    }
    ++clean;
    int first = -1;
    for (int32_t no : pages) {
      Page* p = pm.GetPage(0, no, 10, true);
      for (int i = 0; i < p->DataSize(); ++i) {
        if (first < 0) first = p->Data()[i];
        ASSERT_EQ(p->Data()[i], first) << "page " << no << " byte " << i << " round " << round;
      }
      pm.PutPage(p);
    }
  }
  EXPECT_EQ(clean + reported, 60);
  std::printf("clean reopens %d, repair reported %d\n", clean, reported);
}

// Another process grows and shrinks the file all the time: every open here must see a header
// and a file that agree, and a kill at any moment must leave a file that opens (clean or
// reported for repair), never one refused as damaged.
TEST_F(MultiProcessTest, OpensWhileAnotherProcessGrowsAndShrinksTheFile) {
  std::mt19937 random(777);
  int opens = 0;
  for (int round = 0; round < 30; ++round) {
    HelperProcess churn("disk_peer", {"churn-loop", path_, "12"});
    ASSERT_NE(churn.WaitReady(20000), "") << "round " << round;
    for (int i = 0; i < 40; ++i, ++opens) {
      DiskPageManager pm;
      bool ro = false, repair = false;
      ASSERT_EQ(CodeOf([&] { pm.OpenDatabase(path_, {}, &ro, &repair, false, true); }), 0)
          << "round " << round;
    }
    ::usleep(static_cast<useconds_t>(random() % 20000));
    churn.Kill(SIGKILL);
    EXPECT_EQ(churn.Wait(), 128 + SIGKILL);
    DiskPageManager pm;
    bool ro = false, repair = false;
    ASSERT_EQ(CodeOf([&] { pm.OpenDatabase(path_, {}, &ro, &repair, false, true); }), 0)
        << "after the kill of round " << round;
    if (repair) {
      pm.CloseDatabase();
      testing::PatchBytes(path_, 42, {2});  // what a repair would leave
    }
  }
  EXPECT_EQ(opens, 1200);
}

// Processes taking object identifiers at the same time never get the same one, and together
// they leave the stored counter at the number handed out.
TEST_F(MultiProcessTest, ObjectIdsTakenByRacingProcessesAreUnique) {
  const int kPerProcess = 300;
  std::vector<std::string> outs = {dir_.File("ids0.txt"), dir_.File("ids1.txt"),
                                   dir_.File("ids2.txt")};
  {
    std::vector<std::unique_ptr<HelperProcess>> takers;
    for (const std::string& out : outs) {
      takers.push_back(std::make_unique<HelperProcess>(
          "disk_peer",
          std::vector<std::string>{"object-ids", path_, std::to_string(kPerProcess), out}));
    }
    for (auto& taker : takers) EXPECT_EQ(taker->Wait(), 0);
  }
  std::set<int32_t> seen;
  size_t total = 0;
  for (const std::string& out : outs) {
    std::vector<uint8_t> bytes = testing::ReadAll(out);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (int32_t id; in >> id; ++total) seen.insert(id);
  }
  EXPECT_EQ(total, outs.size() * kPerProcess);
  EXPECT_EQ(seen.size(), total);
  DiskPageManager pm;
  Open(pm);
  EXPECT_EQ(pm.PeekLastObjectID(), static_cast<int32_t>(total));
}

TEST_F(MultiProcessTest, LostHandleIsReopenedButLostLocksRaise) {
  DiskPageManager pm;
  Open(pm);
  // Reads may be copies from the file's mapping, which outlives the descriptor, so the handle
  // is found gone by the first read through the system or by the first lock at the latest, and
  // opened again: no lock was held.
  ::close(pm.GetDatabaseFile().NativeHandle());
  pm.ReadDBHeader();
  EXPECT_EQ(FirstByte(pm, true), 1);
  ASSERT_TRUE(pm.LockDBHeader());
  EXPECT_EQ(FirstByte(pm, true), 1);
  // Lost with a lock held: the unlock finds it, and from then on everything raises.
  ::close(pm.GetDatabaseFile().NativeHandle());
  EXPECT_EQ(CodeOf([&] { pm.UnlockDBHeader(); }), 30375);
  EXPECT_EQ(CodeOf([&] { pm.ReadDBHeader(); }), 30375);
  EXPECT_EQ(CodeOf([&] { pm.LockDBHeader(); }), 30375);
  pm.CloseDatabase();
  Open(pm);
  EXPECT_TRUE(pm.LockDBHeader());
  EXPECT_TRUE(pm.UnlockDBHeader());
}

}  // namespace
}  // namespace vov
