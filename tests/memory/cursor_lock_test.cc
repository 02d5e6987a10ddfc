// The table and record locks a cursor takes between connections: every failure of edit, post
// and delete gives back what it took, and a successful edit keeps its locks until its post or
// cancel. The memory table stands in for a shared one, recording the locks it is asked for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/memory/cursor_fixture.h"

namespace vov::testing {
namespace {

constexpr int32_t kSIRW = 2, kXIRW = 3;  // stored lock type ordinals

struct LockLog {
  std::multiset<int32_t> table_locks;   // lock types held
  std::multiset<int32_t> record_locks;  // page numbers held
  bool refuse_record = false;
  int32_t refuse_table = -1;  // a lock type never granted
  int commits = 0;            // page changes committed outside a transaction
  int discards = 0;
};

class LockingTable : public MemoryTableData {
 public:
  LockingTable(DatabaseData& db, LockLog& log, IndexFactory indexes)
      : MemoryTableData(db, MemoryDatabaseData::kAllocRecordsBy, std::move(indexes)), log_(log) {}
  bool IsMultiUser() const override { return true; }
  // Counted, then done: B-tree pages live in the table's page manager.
  void ApplyChanges(int32_t session_id, bool in_transaction) override {
    if (!in_transaction) ++log_.commits;
    MemoryTableData::ApplyChanges(session_id, in_transaction);
  }
  void CancelChanges(int32_t session_id, bool in_transaction) override {
    if (!in_transaction) ++log_.discards;
    MemoryTableData::CancelChanges(session_id, in_transaction);
  }
  bool LockTable(TableCursor&, int32_t type, int32_t, int32_t, bool) override {
    if (type == log_.refuse_table) return false;
    log_.table_locks.insert(type);
    return true;
  }
  bool UnlockTable(TableCursor&, int32_t type, bool ignore_if_no_lock) override {
    auto it = log_.table_locks.find(type);
    if (it == log_.table_locks.end()) return ignore_if_no_lock;
    log_.table_locks.erase(it);
    return true;
  }
  bool LockRecord(TableCursor&, PageItemID id, int32_t, int32_t) override {
    if (log_.refuse_record) return false;
    log_.record_locks.insert(id.page_no);
    return true;
  }
  void UnlockRecord(TableCursor&, PageItemID id) override {
    auto it = log_.record_locks.find(id.page_no);
    if (it != log_.record_locks.end()) log_.record_locks.erase(it);
  }

 private:
  LockLog& log_;
};

class LockingDatabase : public MemoryDatabaseData {
 public:
  LockingDatabase(LockLog& log, IndexKind kind)
      : MemoryDatabaseData(FactoryFor(kind)), log_(log), kind_(kind) {}
  TableData* CreateTableData(TableCursor& cursor) override {
    auto lock = Lock();
    auto table = std::make_unique<LockingTable>(*this, log_, FactoryFor(kind_));
    table->SetTableName(cursor.TableName());
    return &AddTableData(std::move(table));
  }

 private:
  LockLog& log_;
  IndexKind kind_;
};

// Every case runs on model indexes and on B-tree indexes.
class CursorLockTest : public ::testing::TestWithParam<IndexKind> {
 protected:
  CursorLockTest() {
    a = f.Open();
    f.AddIndex(*a, "PK", {"ID"}, true, true);
    for (int id : {1, 2, 3}) EXPECT_EQ(CursorFixture::Insert(*a, {id, "x", 0}), 0);
    b = f.Open();
    EXPECT_TRUE(log.table_locks.empty());
  }
  bool NothingHeld() const { return log.table_locks.empty() && log.record_locks.empty(); }

  LockLog log;
  CursorFixture f{false, std::make_unique<LockingDatabase>(log, GetParam())};
  std::unique_ptr<LocalCursor> a, b;
};

INSTANTIATE_TEST_SUITE_P(Indexes, CursorLockTest,
                         ::testing::Values(IndexKind::Model, IndexKind::BTree),
                         IndexKindName<::testing::TestParamInfo<IndexKind>>);

TEST_P(CursorLockTest, SuccessfulEditKeepsItsLocksUntilPostOrCancel) {
  ASSERT_TRUE(CursorFixture::GoTo(*a, 2));
  a->InternalEdit();
  ASSERT_EQ(a->ErrorCode(), 0);
  EXPECT_EQ(log.table_locks, (std::multiset<int32_t>{kSIRW}));
  EXPECT_EQ(log.record_locks.size(), 1u);
  a->InternalCancel(false);
  EXPECT_TRUE(NothingHeld());
  a->InternalEdit();
  CursorFixture::Fill(*a, {2, "y", 0});
  a->InternalPost(false);
  ASSERT_EQ(a->ErrorCode(), 0);
  EXPECT_TRUE(NothingHeld());
  // Inside a transaction the table lock is the transaction's to give back.
  f.session.in_transaction = true;
  a->InternalEdit();
  EXPECT_EQ(log.table_locks, (std::multiset<int32_t>{kXIRW}));
  a->InternalCancel(false);
  EXPECT_EQ(log.table_locks, (std::multiset<int32_t>{kXIRW}));
  EXPECT_TRUE(log.record_locks.empty());
}

TEST_P(CursorLockTest, FailedEditsGiveBackWhatTheyTook) {
  ASSERT_TRUE(CursorFixture::GoTo(*a, 2));
  log.refuse_record = true;
  a->InternalEdit();
  EXPECT_EQ(a->ErrorCode(), kRecordLockFailed);
  EXPECT_TRUE(NothingHeld());
  log.refuse_record = false;
  log.refuse_table = kSIRW;
  a->InternalEdit();
  EXPECT_EQ(a->ErrorCode(), kTableLockFailed);
  EXPECT_TRUE(NothingHeld());
  log.refuse_table = -1;
  // The stored record changed since it was read (-4), or is gone (-6).
  ASSERT_TRUE(CursorFixture::GoTo(*b, 2));
  b->InternalEdit();
  CursorFixture::Fill(*b, {2, "changed", 0});
  b->InternalPost(false);
  ASSERT_EQ(b->ErrorCode(), 0);
  a->InternalEdit();
  EXPECT_EQ(a->ErrorCode(), kRecordChanged);
  EXPECT_TRUE(NothingHeld());
  b->InternalDelete();
  ASSERT_EQ(b->ErrorCode(), 0);
  a->InternalEdit();
  EXPECT_EQ(a->ErrorCode(), kRecordToUpdateGone);
  EXPECT_TRUE(NothingHeld());
}

TEST_P(CursorLockTest, FailedPostsGiveBackWhatTheyTook) {
  // A duplicate key (-8): the post's own lock goes, the edit keeps its locks for a retry.
  ASSERT_TRUE(CursorFixture::GoTo(*a, 2));
  a->InternalEdit();
  CursorFixture::Fill(*a, {1, "dup", 0});
  a->InternalPost(false);
  ASSERT_EQ(a->ErrorCode(), kPostError);
  EXPECT_EQ(log.table_locks, (std::multiset<int32_t>{kSIRW}));
  EXPECT_EQ(log.record_locks.size(), 1u);
  a->InternalCancel(false);
  EXPECT_TRUE(NothingHeld());
  // The record changed under the edit (-4) or went (-6): everything goes.
  for (bool delete_it : {false, true}) {
    ASSERT_TRUE(CursorFixture::GoTo(*a, 3));
    ASSERT_TRUE(CursorFixture::GoTo(*b, 3));
    a->InternalEdit();
    ASSERT_EQ(a->ErrorCode(), 0);
    if (delete_it) {
      b->InternalDelete();
    } else {
      b->InternalEdit();
      CursorFixture::Fill(*b, {3, "other", 0});
      b->InternalPost(false);
    }
    CursorFixture::Fill(*a, {3, "mine", 0});
    a->InternalPost(false);
    EXPECT_EQ(a->ErrorCode(), delete_it ? kRecordToUpdateGone : kRecordChanged);
    EXPECT_TRUE(NothingHeld());
  }
  // An insert refused by a constraint holds nothing either.
  EXPECT_EQ(CursorFixture::Insert(*a, {1, "dup", 0}), kPostError);
  EXPECT_TRUE(NothingHeld());
}

TEST_P(CursorLockTest, FailedDeletesGiveBackWhatTheyTook) {
  ASSERT_TRUE(CursorFixture::GoTo(*a, 2));
  log.refuse_record = true;
  a->InternalDelete();
  EXPECT_EQ(a->ErrorCode(), kRecordLockFailed);
  EXPECT_TRUE(NothingHeld());
  log.refuse_record = false;
  ASSERT_TRUE(CursorFixture::GoTo(*b, 2));
  b->InternalEdit();
  CursorFixture::Fill(*b, {2, "changed", 0});
  b->InternalPost(false);
  a->InternalDelete();
  EXPECT_EQ(a->ErrorCode(), kDeletedRecordChanged);
  EXPECT_TRUE(NothingHeld());
  b->InternalDelete();
  a->InternalDelete();
  EXPECT_EQ(a->ErrorCode(), kRecordToDeleteGone);
  EXPECT_TRUE(NothingHeld());
  ASSERT_TRUE(CursorFixture::GoTo(*a, 3));
  a->InternalDelete();
  EXPECT_EQ(a->ErrorCode(), 0);
  EXPECT_TRUE(NothingHeld());
  EXPECT_EQ(a->GetRecordCount(), 1);
}

TEST_P(CursorLockTest, BatchedChangesAreCommittedTogether) {
  const int before = log.commits;
  a->BeginBatchUpdate();
  for (int id = 10; id < 110; ++id) ASSERT_EQ(CursorFixture::Insert(*a, {id, "b", 0}), 0);
  ASSERT_TRUE(CursorFixture::GoTo(*a, 10));
  a->InternalDelete();
  EXPECT_EQ(log.commits, before);
  a->EndBatchUpdate();
  EXPECT_EQ(log.commits, before + 1);
  EXPECT_EQ(a->GetRecordCount(), 102);
  // Outside a batch every change commits on its own.
  EXPECT_EQ(CursorFixture::Insert(*a, {200, "single", 0}), 0);
  EXPECT_EQ(log.commits, before + 2);
  // A memory table's batch given up keeps its pages: its records are already in place.
  const int discards = log.discards;
  a->BeginBatchUpdate();
  a->CancelBatchUpdate();
  EXPECT_EQ(log.discards, discards);
  EXPECT_EQ(log.commits, before + 3);
  EXPECT_FALSE(a->InBatchUpdate());
}

// A temporary index made in the middle of a batch is the cursor's own business: the batch's
// record changes stay pending, whether the index is made, found again or refused.
TEST_P(CursorLockTest, FindOrCreateIndexInABatchNeitherCommitsNorDropsIt) {
  a->BeginBatchUpdate();
  for (int id = 10; id < 40; ++id)
    ASSERT_EQ(CursorFixture::Insert(*a, {id, "n" + std::to_string(id % 7), 0}), 0);
  const int commits = log.commits, discards = log.discards;
  bool created = false;
  const std::string name = a->FindOrCreateIndex({"NAME"}, {"ASC"}, {"CASE"}, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(a->FindOrCreateIndex({"NAME"}, {"ASC"}, {"CASE"}, &created), name);
  EXPECT_FALSE(created);
  EXPECT_THROW(a->FindOrCreateIndex({"NO_SUCH_FIELD"}, {"ASC"}, {"CASE"}, &created), Exception);
  EXPECT_EQ(log.commits, commits);
  EXPECT_EQ(log.discards, discards);
  EXPECT_TRUE(a->InBatchUpdate());
  a->EndBatchUpdate();
  EXPECT_EQ(log.commits, commits + 1);
  EXPECT_EQ(log.discards, discards);
  // Every record of the batch is in every order, the temporary one included.
  for (const std::string& order : {std::string("PK"), name}) {
    auto reader = f.Open(order);
    EXPECT_EQ(CursorFixture::Ids(*reader).size(), 33u) << order;
    EXPECT_EQ(CursorFixture::IdsBackward(*reader).size(), 33u) << order;
  }
}

// A memory table's record changes are in effect as soon as they are made, so a batch given up
// cannot take back the index pages they use: records and indexes must still agree.
TEST_P(CursorLockTest, CancelledBatchLeavesRecordsAndIndexesAgreeing) {
  a->BeginBatchUpdate();
  for (int id = 10; id < 400; ++id) ASSERT_EQ(CursorFixture::Insert(*a, {id, "c", 0}), 0);
  a->CancelBatchUpdate();
  auto physical = f.Open();
  auto by_pk = f.Open("PK");
  const size_t stored = CursorFixture::Ids(*physical).size();
  EXPECT_EQ(CursorFixture::Ids(*by_pk).size(), stored);
  EXPECT_EQ(CursorFixture::IdsBackward(*by_pk).size(), stored);
  // The table goes on working in index order.
  EXPECT_EQ(CursorFixture::Insert(*by_pk, {1000, "after", 0}), 0);
  EXPECT_EQ(CursorFixture::Ids(*by_pk).size(), stored + 1);
}

}  // namespace
}  // namespace vov::testing
