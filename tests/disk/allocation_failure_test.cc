// Page allocation and release when a write fails or the process dies half way: the maps and the
// header's counts must stay usable, a rollback must give back every page it took, and a commit
// retried after a failed write must finish it. Failed writes are refused by the file as a full
// disk would refuse them, so the engine raises its own write errors. A page manager without an
// open file refuses all of this.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "db/disk/page.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::WriteFailures;

constexpr uint16_t kRecord = 10;

DBHeader StoredHeader(const std::string& path) {
  DBHeader h;
  h.Decode(testing::ReadAll(path).data());
  return h;
}

void Open(DiskPageManager& pm, const std::string& path) {
  bool read_only = false, repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
  EXPECT_FALSE(repair);
}

// The engine's code for a failed write at `position` of `count` bytes, by what it writes; 0 for a
// write of no kind known here.
int32_t WriteErrorCode(DiskPageManager& pm, int64_t position, size_t count) {
  if (position == pm.OffsetToDBHeader()) return 10462;
  if (position < pm.OffsetToFirstPage()) return 0;
  const int64_t in_page = (position - pm.OffsetToFirstPage()) % pm.PageSize();
  if (in_page == 0 && count == pm.PageSize()) return 10469;
  if (in_page == page_header::kState && count == 4) return 20198;
  return 0;
}

// Runs `f`, which must fail on a refused write: it raises `code` with the disk's reason.
void ExpectWriteError(const std::function<void()>& f, int32_t code) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << code;
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), code) << e.Text();
    EXPECT_NE(e.Text().find("Cannot Write to file"), std::string::npos) << e.Text();
    EXPECT_NE(e.Text().find(SystemErrorText(ENOSPC)), std::string::npos) << e.Text();
  }
}

// No byte of the header area is left locked; a held byte answers locked also through the handle
// that holds it.
void ExpectNothingLocked(DiskPageManager& pm) {
  EXPECT_FALSE(pm.GetDatabaseFile().IsRegionLocked(0, pm.OffsetToFirstPage()));
}

// Allocates and frees across `until` and checks that every page handed out is a data page,
// handed out once.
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

// 512-byte pages, one page per extent: PFS page 1 lies at 3776 and EAM page 2 right after it at
// 3777. The file is grown until the next allocation has to grow it past them.
class MapBoundaryTest : public ::testing::Test {
 protected:
  static constexpr int32_t kPFSPage1 = 3776;

  static void SetUpTestSuite() {
    base_dir_ = new testing::TempDir;
    base_ = base_dir_->File("base.vov");
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(base_, {}, 512, 1);
    DatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager();
    for (;;) {
      const DBHeader& h = pm.GetDBHeader();
      const int32_t t = h.total_page_count;
      if (h.last_used_page_no + 1 >= t && t + std::max(t / 10, 1) > kPFSPage1) break;
      fsm.GetPage(-1);
    }
  }
  static void TearDownTestSuite() { delete base_dir_; }

  void SetUp() override {
    path_ = dir_.File("db.vov");
    std::filesystem::copy_file(base_, path_);
  }

  static testing::TempDir* base_dir_;
  static std::string base_;
  testing::TempDir dir_;
  std::string path_;
};

testing::TempDir* MapBoundaryTest::base_dir_ = nullptr;
std::string MapBoundaryTest::base_;

// The writes of the allocation that grows the file past the maps, listed once, then each made
// to fail in turn: the engine raises that write's own error, and whatever the header ends up
// counting, written maps cover it, so allocation and release go on working, also after
// reopening.
TEST_F(MapBoundaryTest, AFailedWriteWhileGrowingPastTheMapsLeavesAllocationWorking) {
  std::vector<int32_t> codes;  // the engine's code for a failure of each write, in order
  int32_t grown_to = 0;
  {
    DiskPageManager pm;
    Open(pm, path_);
    WriteFailures counter(pm.GetDatabaseFile());
    counter.FailMatching([&](int64_t position, size_t count) {
      codes.push_back(WriteErrorCode(pm, position, count));
      return false;
    });
    pm.FreeSpaceManager()->GetPage(-1);
    EXPECT_EQ(counter.Writes(), static_cast<int>(codes.size()));
    EXPECT_EQ(counter.Failures(), 0);
    grown_to = StoredHeader(path_).total_page_count;
  }
  ASSERT_GT(grown_to, kPFSPage1 + 1);
  ASSERT_GE(codes.size(), 3u);
  for (size_t i = 0; i < codes.size(); ++i) ASSERT_NE(codes[i], 0) << "write " << i + 1;
  for (int nth = 1; nth <= static_cast<int>(codes.size()); ++nth) {
    SCOPED_TRACE("failing write " + std::to_string(nth));
    std::filesystem::copy_file(base_, path_, std::filesystem::copy_options::overwrite_existing);
    {
      DiskPageManager pm;
      Open(pm, path_);
      {
        WriteFailures failures(pm.GetDatabaseFile());
        failures.FailNth(nth);
        ExpectWriteError([&] { pm.FreeSpaceManager()->GetPage(-1); }, codes[nth - 1]);
        EXPECT_EQ(failures.Failures(), 1);
      }
      ExpectNothingLocked(pm);
      ExpectAllocationWorksUpTo(pm, kPFSPage1 + 40);
    }
    DiskPageManager reopened;
    Open(reopened, path_);
    ExpectAllocationWorksUpTo(reopened, kPFSPage1 + 80);
  }
}

// The write of the new PFS page itself fails for want of space.
TEST_F(MapBoundaryTest, NoPageCountIsPublishedBeyondAMapPageThatWasNotWritten) {
  const int32_t total_before = StoredHeader(path_).total_page_count;
  DiskPageManager pm;
  Open(pm, path_);
  {
    WriteFailures failures(pm.GetDatabaseFile());
    const int64_t pfs_at = pm.GetPageOffset(kPFSPage1);
    failures.FailMatching([&](int64_t position, size_t) { return position == pfs_at; });
    ExpectWriteError([&] { pm.FreeSpaceManager()->GetPage(-1); }, 10469);
    EXPECT_EQ(failures.Failures(), 1);
  }
  ExpectNothingLocked(pm);
  EXPECT_EQ(StoredHeader(path_).total_page_count, total_before);
  EXPECT_EQ(StoredHeader(path_).write_changes_state, 2);
  Page* p = pm.AddPage(0, kRecord);
  pm.PutPage(p);
  pm.ApplyChanges(0);
  pm.RemovePage(0, p->PageNo());
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 0);
}

// A process that dies right after writing the map bit of the page it allocates, before the
// header counts it, leaves a file that opens clean: the next allocation must take that page
// over, not refuse it for good.
TEST(AllocationCrashTest, DeathAfterTheMapBitWriteLeavesThePageAllocatable) {
  testing::TempDir dir;
  const std::string path = dir.File("crash.vov");
  {
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 4096, 8);
    for (int i = 0; i < 4; ++i) pm.PutPage(pm.AddPage(0, kRecord));  // pages 2 to 5
    pm.ApplyChanges(0);
  }
  ASSERT_EQ(StoredHeader(path).last_used_page_no, 5);
  // The helper ends itself right after its first write to map page 0.
  EXPECT_EQ(testing::RunHelper("alloc_peer", {"die-in-alloc", path, "0"}), 0);
  EXPECT_EQ(StoredHeader(path).last_used_page_no, 5);  // the header never counted page 6

  DiskPageManager pm;
  Open(pm, path);
  std::set<int32_t> got;
  for (int i = 0; i < 4; ++i) {
    Page* p = nullptr;
    ASSERT_EQ(CodeOf([&] { p = pm.AddPage(0, kRecord); }), 0);
    got.insert(p->PageNo());
    pm.PutPage(p);
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(got, (std::set<int32_t>{6, 7, 8, 9}));
  EXPECT_EQ(StoredHeader(path).last_used_page_no, 9);
}

// A new file with one committed page, `kept`, and four more pages that a session has added and
// not committed yet, `added`.
void CreateWithAddedPages(DiskPageManager& pm, const std::string& path, int32_t* kept,
                          std::vector<int32_t>* added) {
  pm.CreateAndOpenDatabase(path, {}, 4096, 8);
  Page* p = pm.AddPage(0, kRecord);
  *kept = p->PageNo();
  pm.PutPage(p);
  pm.ApplyChanges(0);
  for (int i = 0; i < 4; ++i) {
    p = pm.AddPage(0, kRecord);
    added->push_back(p->PageNo());
    pm.PutPage(p);
  }
}

// Reopened, the file holds `kept` as its last page in use and none of `released`.
void ExpectOnlyKeptAfterReopening(const std::string& path, int32_t kept,
                                  const std::vector<int32_t>& released) {
  DiskPageManager reopened;
  Open(reopened, path);
  DatabaseFreeSpaceManager& fsm = *reopened.FreeSpaceManager();
  for (int32_t no : released) EXPECT_FALSE(fsm.GetPageUsageFromPFS(no)) << no;
  EXPECT_TRUE(fsm.GetPageUsageFromPFS(kept));
  EXPECT_EQ(reopened.GetDBHeader().last_used_page_no, kept);
}

// A rollback whose release of one added page fails keeps that page and the ones after it for a
// second rollback: nothing stays taken in the map.
TEST(RollbackFailureTest, ARollbackThatFailsOnceReleasesEveryPageOnTheNextTry) {
  struct Case {
    const char* name;
    // Which write fails, given the four added pages.
    std::function<WriteFailures::Match(DiskPageManager&, const std::vector<int32_t>&)> match;
    int nth;
    int32_t code;  // what the engine raises for that write
  };
  const Case cases[] = {
      {"state of the second page",
       [](DiskPageManager& pm, const std::vector<int32_t>& added) -> WriteFailures::Match {
         int64_t at = pm.GetPageOffset(added[1]) + 4;
         return [at](int64_t position, size_t count) { return position == at && count == 4; };
       },
       1, 20198},
      {"map bit of the second page",
       [](DiskPageManager& pm, const std::vector<int32_t>&) -> WriteFailures::Match {
         int64_t at = pm.GetPageOffset(0);
         return [at](int64_t position, size_t) { return position == at; };
       },
       2, 10469},
      {"header when the last page goes",
       [](DiskPageManager& pm, const std::vector<int32_t>&) -> WriteFailures::Match {
         int64_t at = pm.OffsetToDBHeader();
         return [at](int64_t position, size_t) { return position == at; };
       },
       1, 10462},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("rollback.vov");
    int32_t kept = -1;
    std::vector<int32_t> added;
    {
      DiskPageManager pm;
      CreateWithAddedPages(pm, path, &kept, &added);
      {
        WriteFailures failures(pm.GetDatabaseFile());
        failures.FailMatching(c.match(pm, added), c.nth);
        ExpectWriteError([&] { pm.CancelChanges(0); }, c.code);
        EXPECT_EQ(failures.Failures(), 1);
      }
      ExpectNothingLocked(pm);
      EXPECT_EQ(CodeOf([&] { pm.CancelChanges(0); }), 0);
      for (int32_t no : added) EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
    }
    ExpectOnlyKeptAfterReopening(path, kept, added);
  }
}

// A unit of work that adds pages, taken from the file in batches, and commits them (without
// flush, which writes nothing more), with each of its writes failing in turn. The page committed before keeps its bytes, nothing
// stays locked, a commit that reports success kept every page, and once a failed unit of work is
// rolled back the same connection goes on adding pages, none of them handed out twice.
TEST(BatchedAllocationFailureTest, AFailedWriteOfAUnitOfWorkLosesNothingCommitted) {
  constexpr int kPages = 20;
  testing::TempDir dir;
  const std::string base = dir.File("base.vov");
  const std::string path = dir.File("work.vov");
  int32_t kept = -1;
  {
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(base, {}, 4096, 8);
    Page* p = pm.AddPage(0, kRecord);
    kept = p->PageNo();
    for (uint16_t i = 0; i < pm.PageDataSize(); ++i) p->Data()[i] = static_cast<uint8_t>(i * 7);
    pm.PutPage(p);
    pm.Commit(0, true);
  }
  const auto kept_image = [&](const std::string& file, const DiskPageManager& pm) {
    const std::vector<uint8_t> all = testing::ReadAll(file);
    const auto at = static_cast<std::ptrdiff_t>(pm.GetPageOffset(kept));
    return std::vector<uint8_t>(all.begin() + at, all.begin() + at + pm.PageSize());
  };
  // Adds the unit's pages, each with its own bytes, and commits them.
  const auto unit_of_work = [](DiskPageManager& pm, std::vector<int32_t>* added) {
    for (int i = 0; i < kPages; ++i) {
      Page* p = pm.AddPage(0, kRecord);
      added->push_back(p->PageNo());
      p->Data()[0] = static_cast<uint8_t>(i + 1);
      pm.PutPage(p);
    }
    pm.Commit(0, false);
  };
  int writes = 0;
  std::vector<uint8_t> image;
  {
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    DiskPageManager pm;
    Open(pm, path);
    image = kept_image(path, pm);
    WriteFailures counter(pm.GetDatabaseFile());
    counter.FailMatching([](int64_t, size_t) { return false; });
    std::vector<int32_t> added;
    unit_of_work(pm, &added);
    writes = counter.Writes();
  }
  ASSERT_GT(writes, kPages);
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("failing write " + std::to_string(nth));
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    std::vector<int32_t> added;
    bool failed = false;
    {
      DiskPageManager pm;
      Open(pm, path);
      {
        WriteFailures failures(pm.GetDatabaseFile());
        failures.FailNth(nth);
        try {
          unit_of_work(pm, &added);
        } catch (const Exception& e) {
          failed = true;
          EXPECT_NE(e.Text().find(SystemErrorText(ENOSPC)), std::string::npos) << e.Text();
        }
        EXPECT_EQ(failures.Failures(), 1);
      }
      ExpectNothingLocked(pm);
      if (failed) {
        EXPECT_EQ(CodeOf([&] { pm.CancelChanges(0); }), 0);
        std::set<int32_t> got{kept};
        for (int i = 0; i < kPages; ++i) {
          Page* p = nullptr;
          ASSERT_EQ(CodeOf([&] { p = pm.AddPage(0, kRecord); }), 0);
          EXPECT_FALSE(pm.FreeSpaceManager()->IsSystemPage(p->PageNo())) << p->PageNo();
          EXPECT_TRUE(got.insert(p->PageNo()).second) << "handed out twice: " << p->PageNo();
          pm.PutPage(p);
        }
        EXPECT_EQ(CodeOf([&] { pm.Commit(0, true); }), 0);
      }
      EXPECT_EQ(kept_image(path, pm), image);
    }
    DiskPageManager reopened;
    bool read_only = false, repair = false;
    reopened.OpenDatabase(path, {}, &read_only, &repair, false, true);
    DatabaseFreeSpaceManager& fsm = *reopened.FreeSpaceManager();
    EXPECT_TRUE(fsm.GetPageUsageFromPFS(kept));
    if (!failed) {
      for (int32_t no : added) EXPECT_TRUE(fsm.GetPageUsageFromPFS(no)) << no;
    }
  }
}

// Page managers whose file is not open: never opened, refused by a wrong password, closed again.
class ClosedPageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_.File("locked.vov");
    {
      DiskPageManager creator;
      creator.CreateAndOpenDatabase(path, {"secret", CryptoAlgorithm::Rijndael_128}, 4096, 8);
    }
    bool read_only = false, repair = false;
    ASSERT_EQ(CodeOf([&] {
                wrong_password_.OpenDatabase(path, {"guess", CryptoAlgorithm::Rijndael_128},
                                             &read_only, &repair, false, true);
              }),
              30445);
    closed_.CreateAndOpenDatabase(dir_.File("closed.vov"), {}, 4096, 8);
    closed_.CloseDatabase();
  }

  std::vector<DiskPageManager*> Managers() {
    return {&never_opened_, &wrong_password_, &closed_};
  }

  testing::TempDir dir_;
  DiskPageManager never_opened_;
  DiskPageManager wrong_password_;
  DiskPageManager closed_;
};

// A page manager without an open file refuses page work with the engine's error instead of
// reaching for maps it does not have.
TEST_F(ClosedPageManagerTest, PageWorkOnAClosedFileRaisesNotOpened) {
  for (DiskPageManager* pm : Managers()) {
    EXPECT_EQ(CodeOf([&] { pm->AddPage(0, kRecord); }), 10459);
    EXPECT_EQ(CodeOf([&] { pm->RemovePage(0, 2); }), 10459);
    EXPECT_EQ(CodeOf([&] { pm->GetPage(0, 2, kRecord, true); }), 10459);
    // Nothing was left behind that a later commit or rollback would trip over.
    EXPECT_EQ(CodeOf([&] { pm->CancelChanges(0); }), 0);
    EXPECT_EQ(CodeOf([&] { pm->ApplyChanges(0); }), 0);
  }
}

// A commit whose page write fails leaves the pages the session added as its own: the rollback
// that follows gives every one of them back, and no image the failed commit wrote is served.
TEST(RollbackFailureTest, ARollbackAfterAFailedCommitReleasesEveryAddedPage) {
  testing::TempDir dir;
  const std::string path = dir.File("commit.vov");
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 4096, 8);
  std::vector<int32_t> added;
  for (int i = 0; i < 4; ++i) {
    Page* p = pm.AddPage(0, kRecord);
    added.push_back(p->PageNo());
    p->Data()[0] = static_cast<uint8_t>(0xA0 + i);
    pm.PutPage(p);
  }
  {
    WriteFailures failures(pm.GetDatabaseFile());
    const int64_t third = pm.GetPageOffset(added[2]);
    failures.FailMatching([third](int64_t position, size_t) { return position == third; });
    ExpectWriteError([&] { pm.ApplyChanges(0); }, 10469);
  }
  EXPECT_EQ(CodeOf([&] { pm.CancelChanges(0); }), 0);
  for (int32_t no : added) EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
  ExpectNothingLocked(pm);
  // The numbers come back to the next session that asks, with fresh pages.
  Page* again = pm.AddPage(0, kRecord);
  EXPECT_NE(std::find(added.begin(), added.end(), again->PageNo()), added.end());
  pm.PutPage(again);
  pm.CancelChanges(0);
}


// A disk that stays full once a write has failed while the file grows past its maps: every write
// from the failing one on fails, the allocation is retried while the disk is still full, and
// once there is room again allocation and release work, also after reopening.
TEST_F(MapBoundaryTest, AFullDiskThatStaysFullWhileGrowingPastTheMaps) {
  int writes = 0;
  {
    DiskPageManager pm;
    Open(pm, path_);
    WriteFailures counter(pm.GetDatabaseFile());
    pm.FreeSpaceManager()->GetPage(-1);
    writes = counter.Writes();
  }
  ASSERT_GE(writes, 3);
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("full from write " + std::to_string(nth));
    std::filesystem::copy_file(base_, path_, std::filesystem::copy_options::overwrite_existing);
    {
      DiskPageManager pm;
      Open(pm, path_);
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
    Open(reopened, path_);
    ExpectAllocationWorksUpTo(reopened, kPFSPage1 + 80);
    if (::testing::Test::HasFailure()) break;
  }
}


// A rollback of added pages that fails at any one of its writes, the header write after the file
// was cut short included: a second rollback releases every page, and so does closing the
// database instead of a second rollback.
TEST(RollbackFailureTest, EveryFailingWriteOfARollbackThenRetryOrClose) {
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
        CreateWithAddedPages(pm, path, &kept, &added);
        WriteFailures failures(pm.GetDatabaseFile());
        failures.FailNth(nth);
        int32_t code = 0;
        try {
          pm.CancelChanges(0);
        } catch (const Exception& e) {
          code = e.NativeError();
        }
        writes = failures.Writes();
        if (failures.Failures() == 0) {
          EXPECT_EQ(code, 0);
          return;  // every write of the rollback has failed once
        }
        EXPECT_NE(code, 0) << "a refused write must be reported";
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
      ExpectOnlyKeptAfterReopening(path, kept, added);
      if (::testing::Test::HasFailure()) return;
    }
    ASSERT_LT(nth, 100) << writes;
  }
}

// A commit that removes pages and fails at any one of its writes: a failure before the commit
// stands is reported and committing again finishes the removal, every page free afterwards, also
// after reopening; a failure while releasing the pages after it stood leaves them taken, never
// free while something might still list them.
TEST(CommitFailureTest, EveryFailingWriteOfACommitThatRemovesPagesThenRetry) {
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    testing::TempDir dir;
    const std::string path = dir.File("remove.vov");
    int32_t kept = -1;
    std::vector<int32_t> removed;
    bool released_after_commit = false;
    {
      DiskPageManager pm;
      CreateWithAddedPages(pm, path, &kept, &removed);
      pm.ApplyChanges(0);
      for (int32_t no : removed) pm.RemovePage(0, no);
      WriteFailures failures(pm.GetDatabaseFile());
      failures.FailNth(nth);
      const int32_t code = CodeOf([&] { pm.ApplyChanges(0); });
      if (failures.Failures() == 0) {
        EXPECT_EQ(code, 0);
        return;  // every write of the commit has failed once
      }
      if (code != 0) {
        // Refused before the commit stood: a second commit does the whole of it.
        try {
          pm.ApplyChanges(0);
        } catch (const Exception& e) {
          ADD_FAILURE() << "second commit: " << e.what();
        }
        for (int32_t no : removed)
          EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
      } else {
        // Refused while releasing the removed pages after the commit stood: the commit is done
        // and says so; a page not released stays taken, and nothing is left pending.
        EXPECT_FALSE(pm.HasChanges(0));
        released_after_commit = true;
      }
    }
    // The failed commit may have left its marker for repair: only the pages are checked.
    DiskPageManager reopened;
    bool read_only = false, repair = false;
    reopened.OpenDatabase(path, {}, &read_only, &repair, false, true);
    DatabaseFreeSpaceManager& fsm = *reopened.FreeSpaceManager();
    if (!released_after_commit) {
      for (int32_t no : removed) EXPECT_FALSE(fsm.GetPageUsageFromPFS(no)) << no;
      EXPECT_EQ(reopened.GetDBHeader().last_used_page_no, kept);
    }
    EXPECT_TRUE(fsm.GetPageUsageFromPFS(kept));
    EXPECT_FALSE(repair) << "a commit that stood needs no repair";
    if (::testing::Test::HasFailure()) return;
    ASSERT_LT(nth, 100);
  }
}

// Four record pages committed holding 1, then changed to 10, 11, 12, 13 and not yet committed.
std::vector<int32_t> CommitFourPagesThenChangeThem(DiskPageManager& pm,
                                                   const std::string& path) {
  std::vector<int32_t> pages;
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
    p->Data()[0] = static_cast<uint8_t>(10 + i);
    p->SetDirty(true);
    pm.PutPage(p);
  }
  return pages;
}

// A commit of changed pages that fails at any one of its writes and is committed again: every
// page holds what was written, also after reopening.
TEST(CommitFailureTest, EveryFailingWriteOfACommitThatChangesPagesThenRetry) {
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    testing::TempDir dir;
    const std::string path = dir.File("change.vov");
    std::vector<int32_t> pages;
    {
      DiskPageManager pm;
      pages = CommitFourPagesThenChangeThem(pm, path);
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

// A commit of changed pages refused at any one of its writes is undone at once: the file holds
// every page as it was with no commit marked as running, for this page manager after the
// rollback and for the next open.
TEST(CommitFailureTest, EveryFailingWriteOfACommitThatChangesPagesThenCancel) {
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    testing::TempDir dir;
    const std::string path = dir.File("undo.vov");
    std::vector<int32_t> pages;
    {
      DiskPageManager pm;
      pages = CommitFourPagesThenChangeThem(pm, path);
      WriteFailures failures(pm.GetDatabaseFile());
      failures.FailNth(nth);
      const int32_t code = CodeOf([&] { pm.Commit(0, true); });
      if (failures.Failures() == 0) {
        EXPECT_EQ(code, 0);
        return;  // every write of the commit has failed once
      }
      EXPECT_NE(code, 0) << "a refused write must be reported";
      pm.CancelChanges(0);
      EXPECT_EQ(StoredHeader(path).write_changes_state, kWriteChangesDone);
      for (int32_t no : pages) {
        Page* p = pm.GetPage(0, no, kRecord, true);
        EXPECT_EQ(p->Data()[0], 1) << no;
        pm.PutPage(p);
      }
    }
    DiskPageManager reopened;
    bool read_only = false, repair = false;
    reopened.OpenDatabase(path, {}, &read_only, &repair, false, true);
    EXPECT_FALSE(repair);
    for (int32_t no : pages) {
      Page* p = reopened.GetPage(0, no, kRecord, true);
      EXPECT_EQ(p->Data()[0], 1) << no;
      reopened.PutPage(p);
    }
    if (::testing::Test::HasFailure()) return;
    ASSERT_LT(nth, 100);
  }
}

// One call of a page manager, by its name.
struct Operation {
  const char* name;
  std::function<bool(DiskPageManager&)> run;  // false: answered no
  bool nothing_to_do = false;                 // may end quietly: there is no work to refuse
};

// Every operation of a page manager whose file is not open raises the engine's error or answers
// no; none reaches for a file, a map or a header it does not have.
TEST_F(ClosedPageManagerTest, EveryOperationOnAClosedFileIsRefused) {
  uint8_t buffer[64] = {};
  const Operation operations[] = {
      {"ExtendFile", [](DiskPageManager& pm) { return pm.ExtendFile(3), true; }},
      {"TruncateFile", [](DiskPageManager& pm) { return pm.TruncateFile(1), true; }},
      {"TruncateDatabase", [](DiskPageManager& pm) { return pm.TruncateDatabase(), true; }},
      {"GetNextObjectID", [](DiskPageManager& pm) { return pm.GetNextObjectID(1, 1), true; }},
      {"InitObjectID", [](DiskPageManager& pm) { return pm.InitObjectID(1, 1), true; }},
      {"PeekLastObjectID", [](DiskPageManager& pm) { return pm.PeekLastObjectID(), true; }},
      {"ReadDBHeader", [](DiskPageManager& pm) { return pm.ReadDBHeader(), true; }},
      {"WriteDBHeader", [](DiskPageManager& pm) { return pm.WriteDBHeader(false), true; }},
      {"ReadCryptoHeader", [](DiskPageManager& pm) { return pm.ReadCryptoHeader(), true; }},
      {"WriteCryptoHeader", [](DiskPageManager& pm) { return pm.WriteCryptoHeader(), true; }},
      {"ReadLockedBytes", [](DiskPageManager& pm) { return pm.ReadLockedBytes(), true; }},
      {"WriteLockedBytes", [](DiskPageManager& pm) { return pm.WriteLockedBytes(), true; }},
      {"LockDBHeader", [](DiskPageManager& pm) { return pm.LockDBHeader(); }},
      {"LockFreeSpaceManager", [](DiskPageManager& pm) { return pm.LockFreeSpaceManager(); }},
      {"LockTables", [](DiskPageManager& pm) { return pm.LockTables(); }},
      {"LockLastObjectID", [](DiskPageManager& pm) { return pm.LockLastObjectID(); }},
      {"LockPageByte", [](DiskPageManager& pm) { return pm.LockPageByte(0, 1); }},
      {"IsPageRegionLocked", [](DiskPageManager& pm) { return !pm.IsPageRegionLocked(0, 1, 2); }},
      {"ReadPageRegion",
       [&](DiskPageManager& pm) { return pm.ReadPageRegion(buffer, 0, 0, 40), true; }},
      {"WritePageRegion",
       [&](DiskPageManager& pm) { return pm.WritePageRegion(buffer, 0, 0, 40), true; }},
      {"InternalWritePageState",
       [](DiskPageManager& pm) { return pm.InternalWritePageState(0, 5), true; }},
      {"CheckPagesInFile", [](DiskPageManager& pm) { return pm.CheckPagesInFile(), true; }},
      {"Commit", [](DiskPageManager& pm) { return pm.Commit(0, true), true; }, true},
      {"AddPage then Commit",
       [](DiskPageManager& pm) {
         try {
           pm.AddPage(0, kRecord);
         } catch (const Exception&) {
         }
         return pm.Commit(0, true), true;
       },
       true},
  };
  for (DiskPageManager* pm : Managers()) {
    for (const Operation& op : operations) {
      bool answered = true;
      const int32_t code = CodeOf([&] { answered = op.run(*pm); });
      if (!op.nothing_to_do) {
        EXPECT_TRUE(code != 0 || !answered) << op.name << " did something on a closed file";
      }
    }
  }
}

}  // namespace
}  // namespace vov
