// Table and record locks of the sessions of one process: the compatibility of the lock types,
// the bookkeeping of held and covered locks, and the lock file bytes behind them, with the
// failures of the file on the way.

#include "db/disk/table_lock_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/lock_file.h"
#include "db/disk/lock_types.h"
#include "db/disk/table_lock_list.h"
#include "db/platform/byte_io.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/system_files.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using LT = LockType;

TEST(LockTypesTest, CompatibilityIsSymmetricAndXAllowsNothing) {
  for (int a = 0; a < kLockTypeCount; ++a) {
    for (int b = 0; b < kLockTypeCount; ++b) {
      EXPECT_EQ(LocksCompatible(LT(a), LT(b)), LocksCompatible(LT(b), LT(a))) << a << " " << b;
    }
    EXPECT_FALSE(LocksCompatible(LT::X, LT(a)));
    EXPECT_EQ(LocksCompatible(LT::IS, LT(a)), LT(a) != LT::X);
  }
  // The refusals between the middle types.
  EXPECT_FALSE(LocksCompatible(LT::S, LT::RW));
  EXPECT_FALSE(LocksCompatible(LT::SIRW, LT::XIRW));
  EXPECT_FALSE(LocksCompatible(LT::XIRW, LT::XIRW));
  EXPECT_FALSE(LocksCompatible(LT::XIRW, LT::RW));
  EXPECT_FALSE(LocksCompatible(LT::RW, LT::RW));
  EXPECT_TRUE(LocksCompatible(LT::S, LT::XIRW));
  EXPECT_TRUE(LocksCompatible(LT::SIRW, LT::RW));
}

TEST(LockTypesTest, WhichTypeCoversWhich) {
  struct Case {
    LT stronger;
    std::vector<LT> covered;
  };
  const std::vector<Case> cases = {
      {LT::X, {LT::IS, LT::S, LT::SIRW, LT::XIRW, LT::RW, LT::U, LT::X}},
      {LT::XIRW, {LT::IS, LT::S, LT::SIRW, LT::XIRW, LT::U}},
      {LT::RW, {LT::IS, LT::S, LT::SIRW, LT::RW, LT::U}},
      {LT::S, {LT::IS, LT::S, LT::U}},
      {LT::SIRW, {LT::IS, LT::SIRW, LT::U}},
      {LT::IS, {LT::IS, LT::U}},
      {LT::U, {LT::IS, LT::U}},
  };
  for (const Case& c : cases) {
    for (int t = 0; t < kLockTypeCount; ++t) {
      bool expected = std::find(c.covered.begin(), c.covered.end(), LT(t)) != c.covered.end();
      EXPECT_EQ(LockCovers(c.stronger, LT(t)), expected) << int(c.stronger) << " covers " << t;
    }
  }
}

TEST(TableLockListTest, CountsFlagsAndStrongerLocks) {
  TableLockList list;
  list.AddLock(LT::S, 10, true, false);
  list.AddLock(LT::S, 10, false, true);  // only the count rises
  list.AddLock(LT::IS, 10, false, true);
  list.AddLock(LT::XIRW, 20, true, true);
  ASSERT_EQ(list.Entries().size(), 3u);
  EXPECT_EQ(list.Find(LT::S, 10)->count, 2);
  EXPECT_TRUE(list.Find(LT::S, 10)->has_physical_lock);
  EXPECT_TRUE(list.LockExists(LT::XIRW, 20, true));
  EXPECT_FALSE(list.LockExists(LT::XIRW, 20, false));
  EXPECT_FALSE(list.LockExists(LT::XIRW, 10));
  EXPECT_TRUE(list.StrongerLockExists(LT::IS, 10));
  EXPECT_FALSE(list.StrongerLockExists(LT::S, 10));  // itself does not count
  EXPECT_TRUE(list.StrongerLockExists(LT::SIRW, 20));
  EXPECT_FALSE(list.StrongerLockExists(LT::SIRW, 10));
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(1, LT::S));
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(0, LT::X));  // physical already
  list.AddLock(LT::S, 30, false, true);
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(3, LT::XIRW));
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(3, LT::SIRW));  // SIRW does not cover S
  EXPECT_FALSE(list.RemoveLock(LT::S, 30, false));

  EXPECT_FALSE(list.RemoveLock(LT::S, 10, false));   // count 2 → 1
  EXPECT_TRUE(list.RemoveLock(LT::S, 10, false));    // gone, was physical
  EXPECT_FALSE(list.RemoveLock(LT::IS, 10, false));  // gone, was not physical
  list.AddLock(LT::RW, 20, true, false);
  list.AddLock(LT::RW, 20, true, false);
  EXPECT_TRUE(list.RemoveLock(LT::RW, 20, true));  // all holds at once
  EXPECT_FALSE(list.LockExists(LT::RW, 20));
  EXPECT_EQ(CodeOf([&] { list.RemoveLock(LT::RW, 20, false); }), 20202);
  EXPECT_EQ(CodeOf([&] { list.CheckEmpty(); }), 20201);
  EXPECT_TRUE(list.RemoveLock(LT::XIRW, 20, false));
  EXPECT_EQ(CodeOf([&] { list.CheckEmpty(); }), 0);
}

// Sessions 0 to 3 of one process on two tables with 4-slot lock files.
class TableLockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("locks.vov");
    testing::CreateSystemDatabase(path_, 4);
    conn_ = std::make_unique<testing::SystemFilesConnection>(path_);
    for (auto* file : {&t1_, &t2_}) {
      *file = std::make_unique<TableLocksFile>(&conn_->pm);
      (*file)->OpenFile(testing::CreateLocksFile(conn_->pm, kSlots));
    }
    manager_ = std::make_unique<DatabaseTableLockManager>(kSlots, &conn_->pm);
    manager_->SetUnlockWait(3, 1);
    manager_->SetCommitWait(3, 2);
  }
  void TearDown() override {
    if (HasFailure()) return;
    for (int32_t s = 0; s < kSlots; ++s) {
      EXPECT_TRUE(manager_->SessionLocks(s).Empty()) << "session " << s << " keeps locks";
    }
  }

  bool Lock(int32_t session, LT type, TableLocksFile& file, bool allow = false) {
    return manager_->LockTable(session, type, file, 2, 2, false, allow);
  }
  bool Unlock(int32_t session, LT type, TableLocksFile& file) {
    return manager_->UnlockTable(session, type, file, false, false);
  }
  // Whether the file byte of (type, session) is locked, seen from this process.
  bool ByteHeld(TableLocksFile& file, LT type, int32_t session) {
    return conn_->pm.IsPageByteLocked(file.StartPageNo(),
                                      uint16_t(50 + int(type) * kSlots + session));
  }
  bool GuardFree(TableLocksFile& file) {
    if (!file.LockFile()) return false;
    EXPECT_TRUE(file.UnlockFile());
    return true;
  }
  PageItemID StoredRecord(TableLocksFile& file, int32_t session) {
    uint8_t bytes[6];
    conn_->pm.ReadPageRegion(bytes, file.StartPageNo(), uint16_t(50 + 6 * kSlots + 6 * session), 6);
    return PageItemID::Load(bytes);
  }
  const TableLockEntry* Entry(int32_t session, LT type, TableLocksFile& file) {
    return manager_->SessionLocks(session).Find(type, file.StartPageNo());
  }

  static constexpr int32_t kSlots = 4;
  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<testing::SystemFilesConnection> conn_;
  std::unique_ptr<TableLocksFile> t1_, t2_;
  std::unique_ptr<DatabaseTableLockManager> manager_;
};

TEST_F(TableLockManagerTest, SharedLockRefusesCommitButNotRecordEditing) {
  ASSERT_TRUE(Lock(0, LT::S, *t1_));
  EXPECT_TRUE(ByteHeld(*t1_, LT::S, 0));
  EXPECT_FALSE(Lock(1, LT::RW, *t1_));
  EXPECT_TRUE(Lock(1, LT::SIRW, *t1_));
  EXPECT_TRUE(Lock(2, LT::RW, *t2_));  // another table
  ASSERT_TRUE(Unlock(0, LT::S, *t1_));
  EXPECT_FALSE(ByteHeld(*t1_, LT::S, 0));
  EXPECT_TRUE(Lock(1, LT::RW, *t1_));
  EXPECT_TRUE(GuardFree(*t1_));
  for (auto [s, t, f] : {std::tuple{1, LT::RW, t1_.get()}, std::tuple{1, LT::SIRW, t1_.get()},
                         std::tuple{2, LT::RW, t2_.get()}}) {
    EXPECT_TRUE(Unlock(s, t, *f));
  }
}

TEST_F(TableLockManagerTest, XirwAfterSirwOnlyBesideSirwOfOthers) {
  ASSERT_TRUE(Lock(1, LT::SIRW, *t1_));
  EXPECT_FALSE(Lock(0, LT::XIRW, *t1_, false));
  ASSERT_TRUE(Lock(0, LT::XIRW, *t1_, true));
  EXPECT_FALSE(Lock(1, LT::XIRW, *t1_, true));  // A's XIRW conflicts
  ASSERT_TRUE(Unlock(0, LT::XIRW, *t1_));
  EXPECT_FALSE(Lock(2, LT::XIRW, *t1_, false));  // B's SIRW refuses a plain XIRW
  EXPECT_TRUE(Lock(2, LT::XIRW, *t1_, true));
  EXPECT_TRUE(Entry(2, LT::XIRW, *t1_)->is_xirw_after_sirw_allowed);
  EXPECT_TRUE(Unlock(2, LT::XIRW, *t1_));
  EXPECT_TRUE(Unlock(1, LT::SIRW, *t1_));
}

TEST_F(TableLockManagerTest, RepeatedLocksCountAndSirwIsRefusedTwice) {
  ASSERT_TRUE(Lock(0, LT::S, *t1_));
  ASSERT_TRUE(Lock(0, LT::S, *t1_));
  EXPECT_EQ(Entry(0, LT::S, *t1_)->count, 2);
  ASSERT_TRUE(Lock(0, LT::SIRW, *t1_));
  EXPECT_FALSE(Lock(0, LT::SIRW, *t1_));
  EXPECT_TRUE(Unlock(0, LT::S, *t1_));
  EXPECT_TRUE(ByteHeld(*t1_, LT::S, 0));  // one hold left
  EXPECT_TRUE(Unlock(0, LT::S, *t1_));
  EXPECT_FALSE(ByteHeld(*t1_, LT::S, 0));
  EXPECT_TRUE(Unlock(0, LT::SIRW, *t1_));
  EXPECT_TRUE(manager_->UnlockTable(0, LT::S, *t1_, true, false));  // none held, ignored
  EXPECT_EQ(CodeOf([&] { Unlock(0, LT::S, *t1_); }), 20202);
}

// X is the guard itself: every other lock operation on the table waits for it. What its holder
// takes meanwhile is only noted, and reaches the file before the guard is given back.
TEST_F(TableLockManagerTest, LocksUnderXBecomeRealWhenXGoes) {
  ASSERT_TRUE(Lock(0, LT::X, *t1_));
  EXPECT_FALSE(GuardFree(*t1_));
  EXPECT_FALSE(Lock(1, LT::IS, *t1_));
  ASSERT_TRUE(Lock(0, LT::S, *t1_));
  EXPECT_FALSE(Entry(0, LT::S, *t1_)->has_physical_lock);
  EXPECT_FALSE(ByteHeld(*t1_, LT::S, 0));
  ASSERT_TRUE(manager_->LockRecord(0, *t1_, {42, 3}, 2, 2));
  EXPECT_FALSE(Entry(0, LT::U, *t1_)->has_physical_lock);

  ASSERT_TRUE(Unlock(0, LT::X, *t1_));
  EXPECT_TRUE(GuardFree(*t1_));
  EXPECT_TRUE(Entry(0, LT::S, *t1_)->has_physical_lock);
  EXPECT_TRUE(ByteHeld(*t1_, LT::S, 0));
  EXPECT_FALSE(Lock(1, LT::RW, *t1_));
  // The record lock carried its record to the file: another session is refused that record.
  EXPECT_TRUE(Entry(0, LT::U, *t1_)->has_physical_lock);
  EXPECT_EQ(StoredRecord(*t1_, 0), (PageItemID{42, 3}));
  EXPECT_FALSE(manager_->LockRecord(1, *t1_, {42, 3}, 2, 2));
  EXPECT_TRUE(manager_->LockRecord(1, *t1_, {42, 4}, 2, 2));

  EXPECT_TRUE(manager_->UnlockRecord(0, *t1_, {42, 3}));
  EXPECT_TRUE(manager_->UnlockRecord(1, *t1_, {42, 4}));
  EXPECT_TRUE(Unlock(0, LT::S, *t1_));
}

TEST_F(TableLockManagerTest, OneRecordPerSessionAndTable) {
  ASSERT_TRUE(manager_->LockRecord(0, *t1_, {5, 1}, 2, 2));
  ASSERT_TRUE(manager_->LockRecord(1, *t1_, {5, 2}, 2, 2));
  EXPECT_FALSE(manager_->LockRecord(2, *t1_, {5, 1}, 2, 2));
  EXPECT_FALSE(manager_->LockRecord(0, *t1_, {6, 1}, 2, 2));  // its second on this table
  EXPECT_TRUE(manager_->LockRecord(0, *t2_, {6, 1}, 2, 2));   // one on another table
  EXPECT_EQ(StoredRecord(*t1_, 1), (PageItemID{5, 2}));
  EXPECT_TRUE(manager_->UnlockRecord(0, *t1_, {5, 1}));
  EXPECT_FALSE(manager_->UnlockRecord(0, *t1_, {5, 1}));  // none held
  EXPECT_TRUE(manager_->LockRecord(2, *t1_, {5, 1}, 2, 2));
  EXPECT_TRUE(manager_->UnlockRecord(2, *t1_, {5, 1}));
  EXPECT_TRUE(manager_->UnlockRecord(1, *t1_, {5, 2}));
  EXPECT_TRUE(manager_->UnlockRecord(0, *t2_, {6, 1}));
  EXPECT_TRUE(GuardFree(*t1_));
}

// An error inside the guarded step gives the guard back: the table is not left locked for all.
TEST_F(TableLockManagerTest, ErrorUnderTheGuardGivesTheGuardBack) {
  TableLocksFile small(&conn_->pm);
  small.OpenFile(testing::CreateLocksFile(conn_->pm, 2));  // made when there were 2 slots
  EXPECT_EQ(CodeOf([&] { Lock(3, LT::S, small); }), 20200);
  EXPECT_TRUE(GuardFree(small));
  EXPECT_TRUE(manager_->SessionLocks(3).Empty());
  EXPECT_EQ(CodeOf([&] { manager_->LockRecord(3, small, {1, 1}, 2, 2); }), 20200);
  EXPECT_TRUE(GuardFree(small));
}

// A record identifier that cannot be stored leaves neither the record's byte nor the guard
// locked, nor a note of the lock.
TEST_F(TableLockManagerTest, FailedRecordWriteLeavesNothingLocked) {
  ASSERT_TRUE(manager_->LockRecord(1, *t1_, {9, 9}, 2, 2));
  ASSERT_TRUE(manager_->UnlockRecord(1, *t1_, {9, 9}));
  {
    testing::WriteFailures failures(conn_->pm.GetDatabaseFile());
    failures.FailNth(1);
    EXPECT_NE(CodeOf([&] { manager_->LockRecord(1, *t1_, {7, 7}, 2, 2); }), 0);
    EXPECT_EQ(failures.Failures(), 1);
  }
  EXPECT_FALSE(ByteHeld(*t1_, LT::U, 1));
  EXPECT_TRUE(GuardFree(*t1_));
  EXPECT_TRUE(manager_->SessionLocks(1).Empty());
  EXPECT_EQ(StoredRecord(*t1_, 1), (PageItemID{9, 9}));  // what was stored before
  ASSERT_TRUE(manager_->LockRecord(1, *t1_, {7, 7}, 2, 2));
  EXPECT_TRUE(manager_->UnlockRecord(1, *t1_, {7, 7}));
}

// An unlock the file refuses keeps its note, so the bookkeeping never claims less than the file.
TEST_F(TableLockManagerTest, RefusedUnlockKeepsItsEntry) {
  ASSERT_TRUE(Lock(0, LT::S, *t1_));
  ASSERT_TRUE(Lock(0, LT::S, *t1_));
  ASSERT_TRUE(t1_->UnlockTable(0, LT::S));  // the byte went behind the manager's back
  EXPECT_EQ(CodeOf([&] { manager_->UnlockTable(0, LT::S, *t1_, false, true); }), 20204);
  const TableLockEntry* kept = Entry(0, LT::S, *t1_);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->count, 2);
  EXPECT_TRUE(kept->has_physical_lock);
  EXPECT_TRUE(GuardFree(*t1_));

  ASSERT_TRUE(manager_->LockRecord(0, *t1_, {3, 3}, 2, 2));
  ASSERT_TRUE(t1_->UnlockRecord(0, {3, 3}));
  EXPECT_EQ(CodeOf([&] { manager_->UnlockRecord(0, *t1_, {3, 3}); }), 20206);
  EXPECT_NE(Entry(0, LT::U, *t1_), nullptr);

  ASSERT_TRUE(t1_->LockTable(0, LT::S));
  ASSERT_TRUE(t1_->LockRecord(0, {3, 3}));
  EXPECT_TRUE(manager_->UnlockTable(0, LT::S, *t1_, false, true));
  EXPECT_TRUE(manager_->UnlockRecord(0, *t1_, {3, 3}));
}

TEST_F(TableLockManagerTest, CommitTakesRwOnEveryChangedTableOrNone) {
  ASSERT_TRUE(Lock(0, LT::XIRW, *t1_));
  ASSERT_TRUE(Lock(0, LT::XIRW, *t2_));
  ASSERT_TRUE(Lock(1, LT::S, *t2_));  // a reader of the second table
  EXPECT_FALSE(manager_->AddRWLocksBeforeCommit(0));
  EXPECT_EQ(Entry(0, LT::RW, *t1_), nullptr);
  EXPECT_FALSE(ByteHeld(*t1_, LT::RW, 0));
  ASSERT_TRUE(Unlock(1, LT::S, *t2_));

  ASSERT_TRUE(manager_->AddRWLocksBeforeCommit(0));
  EXPECT_TRUE(ByteHeld(*t1_, LT::RW, 0));
  EXPECT_TRUE(ByteHeld(*t2_, LT::RW, 0));
  EXPECT_FALSE(Lock(1, LT::S, *t1_));
  ASSERT_TRUE(manager_->ClearTransactionLocks(0));
  EXPECT_TRUE(manager_->SessionLocks(0).Empty());
  for (auto* file : {t1_.get(), t2_.get()}) {
    EXPECT_FALSE(ByteHeld(*file, LT::RW, 0));
    EXPECT_FALSE(ByteHeld(*file, LT::XIRW, 0));
  }
}

// After the transaction a record still being edited keeps its table marked SIRW, and its lock,
// noted under the transaction's XIRW, reaches the file with its record.
TEST_F(TableLockManagerTest, EndOfTransactionKeepsTheRecordBeingEdited) {
  ASSERT_TRUE(Lock(0, LT::XIRW, *t1_));
  ASSERT_TRUE(manager_->LockRecord(0, *t1_, {77, 1}, 2, 2));
  EXPECT_FALSE(Entry(0, LT::U, *t1_)->has_physical_lock);
  ASSERT_TRUE(manager_->ClearTransactionLocks(0));
  EXPECT_EQ(Entry(0, LT::XIRW, *t1_), nullptr);
  EXPECT_TRUE(ByteHeld(*t1_, LT::SIRW, 0));
  EXPECT_TRUE(ByteHeld(*t1_, LT::U, 0));
  EXPECT_EQ(StoredRecord(*t1_, 0), (PageItemID{77, 1}));
  EXPECT_FALSE(manager_->LockRecord(1, *t1_, {77, 1}, 2, 2));
  EXPECT_TRUE(Lock(1, LT::XIRW, *t1_, true));  // beside SIRW, when the asker allows it
  EXPECT_TRUE(Unlock(1, LT::XIRW, *t1_));
  EXPECT_TRUE(manager_->UnlockRecord(0, *t1_, {77, 1}));
  EXPECT_TRUE(Unlock(0, LT::SIRW, *t1_));
}

// A rollback gives back the transaction's write locks even when the SIRW mark of an edited
// record cannot be had, and says so.
TEST_F(TableLockManagerTest, RollbackReleasesWriteLocksWhenTheSirwMarkFails) {
  ASSERT_TRUE(Lock(0, LT::XIRW, *t1_));
  ASSERT_TRUE(Lock(0, LT::RW, *t1_));
  ASSERT_TRUE(manager_->LockRecord(0, *t2_, {1, 1}, 2, 2));
  ASSERT_TRUE(Lock(1, LT::XIRW, *t2_));  // refuses the SIRW mark
  EXPECT_FALSE(manager_->ClearTransactionLocks(0));
  EXPECT_EQ(Entry(0, LT::XIRW, *t1_), nullptr);
  EXPECT_EQ(Entry(0, LT::RW, *t1_), nullptr);
  EXPECT_FALSE(ByteHeld(*t1_, LT::XIRW, 0));
  EXPECT_FALSE(ByteHeld(*t1_, LT::RW, 0));
  EXPECT_TRUE(Lock(2, LT::RW, *t1_));
  EXPECT_TRUE(Unlock(2, LT::RW, *t1_));
  EXPECT_TRUE(Unlock(1, LT::XIRW, *t2_));
  EXPECT_TRUE(manager_->UnlockRecord(0, *t2_, {1, 1}));
}

// A write lock the file will not give back is reported, and the others still go.
TEST_F(TableLockManagerTest, RollbackReportsAWriteLockItCannotRelease) {
  ASSERT_TRUE(Lock(0, LT::XIRW, *t1_));
  ASSERT_TRUE(Lock(0, LT::XIRW, *t2_));
  ASSERT_TRUE(t1_->UnlockTable(0, LT::XIRW));  // behind the manager's back
  EXPECT_EQ(CodeOf([&] { manager_->ClearTransactionLocks(0); }), 20204);
  EXPECT_EQ(Entry(0, LT::XIRW, *t2_), nullptr);
  EXPECT_FALSE(ByteHeld(*t2_, LT::XIRW, 0));
  EXPECT_NE(Entry(0, LT::XIRW, *t1_), nullptr);
  ASSERT_TRUE(t1_->LockTable(0, LT::XIRW));
  EXPECT_TRUE(manager_->ClearTransactionLocks(0));
}

// A thread waiting for a lock sleeps outside the bookkeeping lock, so the thread that holds the
// table can give it back meanwhile.
TEST_F(TableLockManagerTest, WaitingThreadLetsTheHolderUnlock) {
  ASSERT_TRUE(Lock(0, LT::X, *t1_));
  std::atomic<bool> got{false};
  TableLocksFile file(&conn_->pm);
  file.OpenFile(t1_->StartPageNo());
  // Everything the waiter does with the file it does under the bookkeeping lock.
  std::thread waiter([&] { got = manager_->LockTable(1, LT::S, file, 2000, 4, false, false); });
  SleepMilliseconds(30);
  EXPECT_FALSE(got);
  EXPECT_TRUE(Unlock(0, LT::X, *t1_));
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(Unlock(1, LT::S, *t1_));
}

TEST(TableLockManagerExclusiveTest, ExclusiveDatabaseNeedsNoLocks) {
  testing::TempDir dir;
  const std::string path = dir.File("alone.vov");
  testing::CreateSystemDatabase(path, 2);
  testing::SystemFilesConnection alone(path, true, true);
  DatabaseTableLockManager manager(2, &alone.pm);
  TableLocksFile file(&alone.pm);
  file.OpenFile(testing::CreateLocksFile(alone.pm, 2));
  EXPECT_TRUE(manager.LockTable(0, LT::X, file, 1, 1, false, false));
  EXPECT_TRUE(manager.LockTable(1, LT::X, file, 1, 1, false, false));
  EXPECT_TRUE(manager.SessionLocks(0).Empty());
  EXPECT_TRUE(file.LockFile());
  EXPECT_TRUE(file.UnlockFile());
  EXPECT_TRUE(manager.UnlockTable(0, LT::X, file, false, false));
}

}  // namespace
}  // namespace vov
