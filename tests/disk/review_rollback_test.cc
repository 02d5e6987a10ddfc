// A rollback of added pages that fails at any one of its writes, the header write after the file
// was cut short included: a second rollback releases every page, and so does closing the
// database instead of a second rollback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

using testing::WriteFailures;

constexpr uint16_t kRecord = 10;

// For each nth, a fresh file gets one committed page and four added ones, then a rollback whose
// nth write fails; the loop ends once a rollback completes without reaching nth writes.
TEST(ReviewRollbackTest, EveryFailingWriteOfARollbackThenRetryOrClose) {
  int writes = 0;
  for (int nth = 1;; ++nth) {
    for (bool close_instead : {false, true}) {
      SCOPED_TRACE("write " + std::to_string(nth) + (close_instead ? ", then close" : ""));
      testing::TempDir dir;
      const std::string path = dir.File("rollback.vov");
      int32_t kept = -1;
      std::vector<int32_t> added;
      {
        DiskPageManager pm;
        pm.CreateAndOpenDatabase(path, {}, 4096, 8);
        Page* p = pm.AddPage(0, kRecord);
        kept = p->PageNo();
        pm.PutPage(p);
        pm.ApplyChanges(0);
        for (int i = 0; i < 4; ++i) {
          p = pm.AddPage(0, kRecord);
          added.push_back(p->PageNo());
          pm.PutPage(p);
        }
        // The failure counter is attached only after setup, so counting begins with the rollback's
        // own writes.
        WriteFailures failures(pm.GetDatabaseFile());
        failures.FailNth(nth);
        int32_t code = 0;
        try {
          pm.CancelChanges(0);
        } catch (const Exception& e) {
          code = e.NativeError();
        }
        writes = failures.Writes();
        // No injected failure means the rollback made fewer than nth writes, so every write
        // position has already been failed in an earlier round and the test is done.
        if (failures.Failures() == 0) {
          EXPECT_EQ(code, 0);
          return;  // every write of the rollback has failed once
        }
        EXPECT_NE(code, 0) << "a refused write must be reported";
        // Either a second rollback must release every added page in the page map, or the close
        // below alone must leave them released on disk.
        if (!close_instead) {
          try {
            pm.CancelChanges(0);
          } catch (const Exception& e) {
            ADD_FAILURE() << "second cancel: " << e.what();
          }
          for (int32_t no : added) {
            EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
          }
        }
        pm.CloseDatabase();
      }
      DiskPageManager reopened;
      bool read_only = false, repair = false;
      reopened.OpenDatabase(path, {}, &read_only, &repair, false, true);
      DatabaseFreeSpaceManager& fsm = *reopened.FreeSpaceManager();
      for (int32_t no : added) EXPECT_FALSE(fsm.GetPageUsageFromPFS(no)) << no;
      EXPECT_TRUE(fsm.GetPageUsageFromPFS(kept));
      // The added pages were all taken after kept, so once they are released the last used page
      // falls back to kept.
      EXPECT_EQ(reopened.GetDBHeader().last_used_page_no, kept);
      EXPECT_FALSE(repair);
      // Stops at the first failing round so that one fault is not reported again for every later
      // nth.
      if (::testing::Test::HasFailure()) return;
    }
    // Bounds the loop, which would otherwise never end if a rollback kept reporting failures; the
    // write count of the last round is shown.
    ASSERT_LT(nth, 100) << writes;
  }
}

// A commit that removes pages and fails at any one of its writes: committing again finishes the
// removal, and every page is free afterwards, also after reopening.
TEST(ReviewRollbackTest, EveryFailingWriteOfACommitThatRemovesPagesThenRetry) {
  // Same pattern for a commit of removals: five pages are committed, four are removed, and the
  // commit of the removal fails at its nth write.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    testing::TempDir dir;
    const std::string path = dir.File("remove.vov");
    int32_t kept = -1;
    std::vector<int32_t> removed;
    {
      DiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 4096, 8);
      Page* p = pm.AddPage(0, kRecord);
      kept = p->PageNo();
      pm.PutPage(p);
      for (int i = 0; i < 4; ++i) {
        p = pm.AddPage(0, kRecord);
        removed.push_back(p->PageNo());
        pm.PutPage(p);
      }
      pm.ApplyChanges(0);
      // The removals are committed by the ApplyChanges below, whose writes are the ones being
      // failed.
      for (int32_t no : removed) pm.RemovePage(0, no);
      WriteFailures failures(pm.GetDatabaseFile());
      failures.FailNth(nth);
      const int32_t code = CodeOf([&] { pm.ApplyChanges(0); });
      if (failures.Failures() == 0) {
        EXPECT_EQ(code, 0);
        return;  // every write of the commit has failed once
      }
      EXPECT_NE(code, 0) << "a refused write must be reported";
      // The retry must succeed and finish the removal, with the page map showing every removed
      // page free even before reopening.
      try {
        pm.ApplyChanges(0);
      } catch (const Exception& e) {
        ADD_FAILURE() << "second commit: " << e.what();
      }
      for (int32_t no : removed) EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
    }
    DiskPageManager reopened;
    bool read_only = false, repair = false;
    reopened.OpenDatabase(path, {}, &read_only, &repair, false, true);
    DatabaseFreeSpaceManager& fsm = *reopened.FreeSpaceManager();
    for (int32_t no : removed) EXPECT_FALSE(fsm.GetPageUsageFromPFS(no)) << no;
    EXPECT_TRUE(fsm.GetPageUsageFromPFS(kept));
    EXPECT_EQ(reopened.GetDBHeader().last_used_page_no, kept);
    if (::testing::Test::HasFailure()) return;
    ASSERT_LT(nth, 100);
  }
}

// A commit of changed pages that fails at any one of its writes and is committed again: every
// page holds what was written, also after reopening.
TEST(ReviewRollbackTest, EveryFailingWriteOfACommitThatChangesPagesThenRetry) {
  // Same pattern for a commit of changed pages through Commit(0, true): each page is first
  // committed holding 1, then changed to 10 plus its index.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    testing::TempDir dir;
    const std::string path = dir.File("change.vov");
    std::vector<int32_t> pages;
    {
      DiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 4096, 8);
      for (int i = 0; i < 4; ++i) {
        Page* p = pm.AddPage(0, kRecord);
        pages.push_back(p->PageNo());
        p->Data()[0] = 1;
        p->SetDirty(true);
        pm.PutPage(p);
      }
      pm.ApplyChanges(0);
      for (size_t i = 0; i < pages.size(); ++i) {
        Page* p = pm.GetPage(0, pages[i], kRecord, true);
        // Distinct values per page, 10 to 13, so a page written with another page's image or left
        // at 1 shows up after reopening.
        p->Data()[0] = static_cast<uint8_t>(10 + i);
        p->SetDirty(true);
        pm.PutPage(p);
      }
      WriteFailures failures(pm.GetDatabaseFile());
      failures.FailNth(nth);
      const int32_t code = CodeOf([&] { pm.Commit(0, true); });
      if (failures.Failures() == 0) {
        EXPECT_EQ(code, 0);
        return;
      }
      EXPECT_NE(code, 0) << "a refused write must be reported";
      try {
        pm.Commit(0, true);
      } catch (const Exception& e) {
        ADD_FAILURE() << "second commit: " << e.what();
      }
    }
    // A new manager reads from the file, so the check sees what reached the disk rather than the
    // failed manager's cached pages.
    DiskPageManager reopened;
    bool read_only = false, repair = false;
    reopened.OpenDatabase(path, {}, &read_only, &repair, false, true);
    for (size_t i = 0; i < pages.size(); ++i) {
      Page* p = reopened.GetPage(0, pages[i], kRecord, true);
      EXPECT_EQ(p->Data()[0], 10 + i) << pages[i];
      reopened.PutPage(p);
    }
    if (::testing::Test::HasFailure()) return;
    ASSERT_LT(nth, 100);
  }
}

}  // namespace
}  // namespace vov
