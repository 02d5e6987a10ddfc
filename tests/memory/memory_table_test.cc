// Memory table data: record operations with their index upkeep, all-or-nothing failures,
// renaming, record numbers, bitmaps and index building, through model indexes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "db/memory/memory_table_data.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

// Every case runs on model indexes and on B-tree indexes.
class MemoryTableTest : public ::testing::TestWithParam<IndexKind> {
 protected:
  void SetUp() override { IndexFailureInjector::Reset(); }
  void TearDown() override { IndexFailureInjector::Reset(); }

  // The IDs of the records in the order of an index, as a cursor reads them.
  std::vector<int32_t> IndexOrder(int32_t index_id) {
    auto c = f.NewCursor();
    c->index_id = index_id;
    std::vector<int32_t> ids;
    c->GoFirst();
    while (f.table().GetRecordBuffer(*c, GetRecordMode::Next) == GetRecordResult::OK)
      ids.push_back(*f.Read(c->CurrentRecordBuffer()).id);
    f.table().CloseTable(*c);
    return ids;
  }
  // The IDs of the stored records in physical order.
  std::vector<int32_t> StoredIds() {
    auto c = f.NewCursor();
    std::vector<int32_t> ids;
    c->GoFirst();
    while (f.table().GetRecordBuffer(*c, GetRecordMode::Next) == GetRecordResult::OK)
      ids.push_back(*f.Read(c->CurrentRecordBuffer()).id);
    f.table().CloseTable(*c);
    return ids;
  }

  MemoryTableFixture f{false, "T", GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Indexes, MemoryTableTest,
                         ::testing::Values(IndexKind::Model, IndexKind::BTree),
                         [](const auto& info) {
                           return info.param == IndexKind::Model ? "Model" : "BTree";
                         });

TEST_P(MemoryTableTest, IndexesFollowInsertUpdateDelete) {
  auto c = f.NewCursor();
  const int32_t by_name = f.AddIndex("BY_NAME", "NAME", false, c.get());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.Insert(*c, {i, std::string(1, char('e' - i)), 0}));
  EXPECT_EQ(IndexOrder(by_name), (std::vector<int32_t>{4, 3, 2, 1, 0}));

  // Record 4 ("a") becomes "z": it moves to the end.
  c->At(PageItemID{4, 0});
  ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
  c->BeginEdit();
  f.Fill(*c, {4, "z", 0});
  ASSERT_TRUE(f.table().UpdateRecord(*c));
  EXPECT_EQ(IndexOrder(by_name), (std::vector<int32_t>{3, 2, 1, 0, 4}));

  c->At(PageItemID{1, 0});
  ASSERT_TRUE(f.table().DeleteRecord(*c));
  EXPECT_EQ(IndexOrder(by_name), (std::vector<int32_t>{3, 2, 0, 4}));

  // Reading in index order walks the same way, both directions.
  c->index_id = by_name;
  std::vector<int32_t> forward, backward;
  c->GoFirst();
  while (f.table().GetRecordBuffer(*c, GetRecordMode::Next) == GetRecordResult::OK)
    forward.push_back(*f.Read(c->CurrentRecordBuffer()).id);
  c->GoLast();
  while (f.table().GetRecordBuffer(*c, GetRecordMode::Prior) == GetRecordResult::OK)
    backward.insert(backward.begin(), *f.Read(c->CurrentRecordBuffer()).id);
  EXPECT_EQ(forward, (std::vector<int32_t>{3, 2, 0, 4}));
  EXPECT_EQ(backward, forward);
}

// The N-th index change fails, for every N an operation reaches: what the operation did before
// is undone, and the next successful operation commits nothing of it.
TEST(MemoryTableFailureTest, FailedOperationLeavesNothingBehind) {
  enum Kind { kInsert, kUpdate, kDelete };
  for (Kind kind : {kInsert, kUpdate, kDelete}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << "operation " << kind << " failing at change " << n);
      MemoryTableFixture f(false);
      auto c = f.NewCursor();
      const int32_t by_name = f.AddIndex("BY_NAME", "NAME", false, c.get());
      const int32_t by_id = f.AddIndex("BY_ID", "ID", false, c.get());
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Insert(*c, {i, std::string(1, char('a' + i)), 0}));
      auto order = [&](int32_t index) {
        std::vector<std::pair<int32_t, std::string>> v;
        for (const auto& e : ModelIndex::Entries(&f.table(), index)) {
          const Row r = f.Read(e.record.data());
          v.emplace_back(*r.id, r.name);
        }
        return v;
      };
      auto stored = [&] {
        std::vector<std::pair<int32_t, std::string>> v;
        auto r = f.NewCursor();
        while (f.table().GetRecordBuffer(*r, GetRecordMode::Next) == GetRecordResult::OK) {
          const Row row = f.Read(r->CurrentRecordBuffer());
          v.emplace_back(*row.id, row.name);
        }
        f.table().CloseTable(*r);
        return v;
      };
      const auto names = order(by_name), ids = order(by_id), records = stored();
      c->At(PageItemID{1, 0});
      ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
      c->BeginEdit();
      IndexFailureInjector::Reset(n);
      const int32_t code = ErrorCode([&] {
        if (kind == kInsert) f.Insert(*c, {9, "q", 0});
        if (kind == kUpdate) {
          f.Fill(*c, {7, "x", 0});
          f.table().UpdateRecord(*c);
        }
        if (kind == kDelete) f.table().DeleteRecord(*c);
      });
      IndexFailureInjector::Reset();
      if (code == 0) break;  // the operation needs fewer than n changes
      EXPECT_EQ(code, 30999);
      EXPECT_EQ(order(by_name), names);
      EXPECT_EQ(order(by_id), ids);
      EXPECT_EQ(stored(), records);
      EXPECT_EQ(f.table().InternalGetRecordCount(), 3);
      // The next operation succeeds and brings nothing of the failed one with it.
      ASSERT_TRUE(f.Insert(*c, {20, "m", 0}));
      auto after = records;
      after.emplace_back(20, "m");
      EXPECT_EQ(stored(), after);
      EXPECT_EQ(order(by_id).size(), 4u);
      EXPECT_EQ(order(by_name).size(), 4u);
      ASSERT_LT(n, 10) << "the failure never stopped";
    }
  }
}

// What a record change asks of the session's page changes: a commit after success (unless in
// a transaction), a discard after failure (unless in a transaction or a batch).
TEST(MemoryTableCommitTest, FailureDiscardsSuccessCommits) {
  class CountingTable : public MemoryTableData {
   public:
    using MemoryTableData::MemoryTableData;
    void ApplyChanges(int32_t, bool in_transaction) override { applied += !in_transaction; }
    void CancelChanges(int32_t, bool) override { ++cancelled; }
    int applied = 0, cancelled = 0;
  };
  MemoryTableFixture f(false);
  CountingTable t(f.database, 10, ModelIndexFactory());
  TestCursor c("COUNTED", f.RecordSize());
  t.CreateTable(&c, f.fields, f.indexes, f.constraints);
  t.OpenTable(c);
  IndexDef def;
  def.SetName("BY_ID");
  def.AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  t.AddIndex(def, &c);
  auto insert = [&](int32_t id) {
    t.FieldManager()->InitRecordBuffer(c.CurrentRecordBuffer());
    StoreLE<int32_t>(
        c.CurrentRecordBuffer() + t.FieldManager()->GetFieldDefs().Field(kId)->MemoryOffset(), id);
    SetFieldNull(false, kId, c.CurrentRecordBuffer());
    c.inserting = true;
    return t.InsertRecord(c);
  };
  struct Case {
    bool in_transaction, in_batch, fail;
    int applied, cancelled;
  };
  const std::vector<Case> cases = {
      {false, false, false, 1, 0}, {false, false, true, 0, 1}, {true, false, true, 0, 0},
      {false, true, true, 0, 0},   {true, false, false, 0, 0},
  };
  int32_t id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.in_transaction << k.in_batch << k.fail);
    t.applied = t.cancelled = 0;
    c.in_transaction = k.in_transaction;
    c.in_batch = k.in_batch;
    IndexFailureInjector::Reset(k.fail ? 1 : 0);
    EXPECT_EQ(ErrorCode([&] { insert(++id); }), k.fail ? 30999 : 0);
    IndexFailureInjector::Reset();
    EXPECT_EQ(t.applied, k.applied);
    EXPECT_EQ(t.cancelled, k.cancelled);
  }
  t.CloseTable(c);
  ModelIndex::Forget(&t);
}

TEST(MemoryDatabaseTest, ObjectIdsAndTableLookup) {
  MemoryDatabaseData db(ModelIndexFactory());
  EXPECT_EQ(db.DatabaseName(), "MEMORY");
  EXPECT_EQ(db.GetNewObjectId(), 1);
  EXPECT_EQ(db.GetNewObjectId(), 2);
  MemoryTableFixture f(false);
  TestCursor c("Lista", f.RecordSize());
  TableData& t = db.FindOrCreateTableData(c);
  t.CreateTable(&c, f.fields, f.indexes, f.constraints);
  // Fields got numbers after the two drawn above; names are found in any case.
  EXPECT_EQ(t.FieldManager()->GetFieldDefs().Field(0)->ObjectID(), 3);
  TestCursor upper("LISTA", f.RecordSize());
  EXPECT_EQ(&db.FindOrCreateTableData(upper), &t);
  EXPECT_TRUE(db.TableExists("lista"));
  EXPECT_FALSE(db.TableExists("other"));
  // A table stays, with its records, while no cursor has it open.
  t.OpenTable(c);
  t.FieldManager()->InitRecordBuffer(c.CurrentRecordBuffer());
  c.inserting = true;
  ASSERT_TRUE(t.InsertRecord(c));
  t.CloseTable(c);
  EXPECT_EQ(db.FindTableData("LISTA")->InternalGetRecordCount(), 1);
}

TEST_P(MemoryTableTest, RenameTable) {
  MemoryTableFixture other_table_holder(false, "OTHER");  // another database: no clash
  auto c = f.NewCursor();
  // A second table in the same database.
  TestCursor creator("TAKEN", f.RecordSize());
  f.database.FindOrCreateTableData(creator).CreateTable(&creator, f.fields, f.indexes,
                                                        f.constraints);
  struct Case {
    std::string new_name;
    int32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"TAKEN", 30451, "Table TAKEN already exists"},
      {"taken", 30451, "Table taken already exists"},
      {"T", 30452, "Cannot rename table 'T' into itself"},
      {"OTHER", 0, ""},
      {"other", 0, ""},  // its own name in another case
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.new_name);
    const Caught caught = CatchEngineError([&] { f.table().RenameTable(k.new_name, c.get()); });
    EXPECT_EQ(caught.code, k.code);
    if (k.code != 0)
      EXPECT_EQ(caught.message, k.message + " - Native error: " + std::to_string(k.code));
    else
      EXPECT_EQ(f.table().TableName(), k.new_name);
  }
  auto second = f.NewCursor();
  EXPECT_EQ(ErrorText([&] { f.table().RenameTable("NEW", c.get()); }),
            "Cannot rename table 'other'. Table is open by another dataset - Native error: 10150");
  EXPECT_EQ(ErrorCode([&] { f.table().DeleteTable(c.get(), false); }), 20017);
}

TEST_P(MemoryTableTest, StoredRecordComparisonIgnoresBytesBehindTheRecord) {
  auto c = f.NewCursor();
  ASSERT_TRUE(f.Insert(*c, {1, "abc", 2.5}));
  auto other = f.NewCursor();
  other->At(c->CurrentRecordID());
  ASSERT_EQ(f.table().GetRecordBuffer(*other, GetRecordMode::Current), GetRecordResult::OK);
  // The tail holds cache and bookmark bytes that differ between the two buffers.
  std::fill(other->CurrentRecordBuffer() + f.RecordSize(),
            other->CurrentRecordBuffer() + f.RecordSize() + kCursorTail, 0x5A);
  EXPECT_TRUE(f.table().StoredRecordEquals(*other, other->CurrentRecordBuffer()));
  f.Fill(*other, {1, "abd", 2.5});
  EXPECT_FALSE(f.table().StoredRecordEquals(*other, other->CurrentRecordBuffer()));
  // A record that is gone matches nothing.
  ASSERT_TRUE(f.table().DeleteRecord(*c));
  EXPECT_FALSE(f.table().StoredRecordEquals(*other, other->CurrentRecordBuffer()));
}

TEST_P(MemoryTableTest, UpdateOfRecordDeletedByAnotherCursorFails) {
  auto a = f.NewCursor();
  auto b = f.NewCursor();
  ASSERT_TRUE(f.Insert(*a, {1, "a", 0}));
  ASSERT_TRUE(f.Insert(*a, {2, "b", 0}));
  b->At(PageItemID{0, 0});
  ASSERT_EQ(f.table().GetRecordBuffer(*b, GetRecordMode::Current), GetRecordResult::OK);
  b->BeginEdit();
  a->At(PageItemID{0, 0});
  ASSERT_TRUE(f.table().DeleteRecord(*a));
  f.Fill(*b, {1, "changed", 0});
  EXPECT_FALSE(f.table().UpdateRecord(*b));
  EXPECT_EQ(StoredIds(), (std::vector<int32_t>{2}));
  EXPECT_EQ(f.table().InternalGetRecordCount(), 1);
}

TEST_P(MemoryTableTest, DeletePositionsOnNeighbour) {
  auto c = f.NewCursor();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
  // The last of several: the cursor goes to the new last record.
  c->At(PageItemID{2, 0});
  ASSERT_TRUE(f.table().DeleteRecord(*c));
  EXPECT_EQ(c->CurrentRecordID().page_no, 1);
  EXPECT_FALSE(c->FirstPosition());
  // A middle record: the next one.
  c->At(PageItemID{0, 0});
  ASSERT_TRUE(f.table().DeleteRecord(*c));
  EXPECT_EQ(c->CurrentRecordID().page_no, 1);
  // The only record: before the first.
  ASSERT_TRUE(f.table().DeleteRecord(*c));
  EXPECT_TRUE(c->FirstPosition());
  EXPECT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Next), GetRecordResult::Eof);
}

TEST_P(MemoryTableTest, UniqueIndexOverDuplicatesIsNotInstalled) {
  auto c = f.NewCursor();
  for (int i : {1, 2, 2, 3}) ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
  const int before = f.table().IndexManager()->GetIndexDefs().DefCount();
  EXPECT_EQ(ErrorText([&] { f.AddIndex("U_ID", "ID", true, c.get()); }),
            "Constraint unique 'U_ID' violated. Duplicate found. - Native error: 30320");
  EXPECT_EQ(f.table().IndexManager()->GetIndexDefs().DefCount(), before);
  EXPECT_EQ(f.table().ConstraintManager()->GetConstraintDefs().DefCount(), 0);
  // Over distinct values it builds, and then refuses a duplicate through the constraint.
  EXPECT_NE(f.AddIndex("U_NAME_OK", "VALUE", false, c.get()), 0);
  c->At(PageItemID{2, 0});
  ASSERT_TRUE(f.table().DeleteRecord(*c));
  const int32_t unique = f.AddIndex("U_ID", "ID", true, c.get());
  EXPECT_EQ(IndexOrder(unique), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(f.table().ConstraintManager()->GetConstraintDefs().DefCount(), 1);
  f.Fill(*c, {2, "dup", 0});
  EXPECT_EQ(ErrorCode([&] {
              f.table().CheckConstraints(0, c->CurrentRecordBuffer(), nullptr, true, true);
            }),
            30320);
}

// Bitmaps over an index number their bits by rank in index order, one bit per record.
TEST_P(MemoryTableTest, IndexBitmapNumbersByRank) {
  auto c = f.NewCursor();
  const int32_t by_name = f.AddIndex("BY_NAME", "NAME", false, c.get());
  // Physical order: ids 0..5 with names f, e, d, c, b, a; index order is reversed.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.Insert(*c, {i, std::string(1, char('f' - i)), 0}));
  c->At(PageItemID{1, 0});
  ASSERT_TRUE(f.table().DeleteRecord(*c));  // a hole in the slots: id 1 ("e")
  c->index_id = by_name;
  c->filter = [&](const uint8_t* r) { return *f.Read(r).id % 2 == 0; };
  EXPECT_EQ(f.table().GetRecordCount(*c), 3);  // ids 0, 2, 4
  const BitsArray& bits = c->Bitmap()->Bits();
  ASSERT_EQ(bits.BitCount(), 5);
  // Index order: a(5) b(4) c(3) d(2) f(0): ranks of 4, 2, 0 are 1, 3, 4.
  std::vector<int64_t> set;
  for (int64_t b = 0; b < bits.BitCount(); ++b)
    if (bits.GetBit(b)) set.push_back(b);
  EXPECT_EQ(set, (std::vector<int64_t>{1, 3, 4}));
  // Record numbers through the bitmap follow index order.
  std::vector<int32_t> by_rec_no;
  for (int64_t n = 1; n <= 3; ++n) {
    f.table().SetRecNo(*c, n);
    ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
    by_rec_no.push_back(*f.Read(c->CurrentRecordBuffer()).id);
    EXPECT_EQ(f.table().GetRecNo(*c), n);
  }
  EXPECT_EQ(by_rec_no, (std::vector<int32_t>{4, 2, 0}));
}

TEST_P(MemoryTableTest, RecordNumbersOutOfRangeNeverReadBeforeTheFirst) {
  auto c = f.NewCursor();
  const int32_t by_id = f.AddIndex("BY_ID", "ID", false, c.get());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
  for (int32_t index : {-1, by_id}) {
    for (bool filtered : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "index " << index << " filtered " << filtered);
      c->index_id = index;
      c->filter = nullptr;
      if (filtered) c->filter = [&](const uint8_t* r) { return *f.Read(r).id >= 2; };
      c->Bitmap()->Clear();
      for (int64_t n : {int64_t{0}, int64_t{-3}, INT64_MIN}) {
        f.table().SetRecNo(*c, n);
        ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
        EXPECT_EQ(*f.Read(c->CurrentRecordBuffer()).id, filtered ? 2 : 0);
        EXPECT_EQ(f.table().GetRecNo(*c), 1);
      }
      f.table().SetRecNo(*c, 99);
      ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
      EXPECT_EQ(*f.Read(c->CurrentRecordBuffer()).id, 3);
      // An empty view: nothing to position on, nothing read.
      c->filter = [](const uint8_t*) { return false; };
      c->Bitmap()->Clear();
      const PageItemID before = c->CurrentRecordID();
      for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-1}}) {
        f.table().SetRecNo(*c, n);
        EXPECT_EQ(c->CurrentRecordID(), before);
      }
      EXPECT_EQ(f.table().GetRecordCount(*c), 0);
      EXPECT_EQ(f.table().GetRecNo(*c), -1);
    }
  }
}

// A cache keyed on the table state never takes a later state for its own.
TEST_P(MemoryTableTest, BitmapOutdatedAfterEveryKindOfChange) {
  auto c = f.NewCursor();
  c->filter = [&](const uint8_t* r) { return f.Read(r).value > 0; };
  std::set<int64_t> seen;
  ASSERT_TRUE(f.Insert(*c, {1, "a", 1}));
  auto check = [&](int64_t expected_count) {
    const int64_t state = f.table().RecordManager()->TableState();
    EXPECT_TRUE(seen.insert(state).second) << "table state " << state << " repeated";
    EXPECT_EQ(f.table().GetRecordCount(*c), expected_count);
  };
  check(1);
  ASSERT_TRUE(f.Insert(*c, {2, "b", 1}));
  check(2);
  f.table().EmptyTable(nullptr);
  check(0);
  ASSERT_TRUE(f.Insert(*c, {3, "c", 1}));  // the same slot and count as after the first insert
  check(1);
  f.table().CreateRecordManager();  // a new record manager (as after a reload)
  check(0);
}

TEST_P(MemoryTableTest, ForeignKeyIsRefusedAndFieldsAreRequired) {
  MemoryTableFixture g(false, "G");
  TestCursor creator("FK", g.RecordSize());
  TableData& t = g.database.FindOrCreateTableData(creator);
  ConstraintDefs with_fk;
  with_fk.Assign(g.constraints);
  // No class exists for foreign keys: a definition of that type comes only through the base.
  class FKDef : public ConstraintDef {
   public:
    FKDef() : ConstraintDef(ConstraintType::FK) {}
  };
  with_fk.InternalAdd(std::make_unique<FKDef>());
  EXPECT_EQ(ErrorText([&] { t.CreateTable(&creator, g.fields, g.indexes, with_fk); }),
            "Not implemented yet - Native error: 30040");
  FieldDefs none;
  EXPECT_EQ(ErrorText([&] { t.CreateTable(&creator, none, g.indexes, g.constraints); }),
            "Error creating table - no fields were specified - Native error: 10025");
}

}  // namespace
}  // namespace vov::testing
