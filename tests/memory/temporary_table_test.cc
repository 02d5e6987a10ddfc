// Temporary tables: records past the memory cache in every order, record numbers, the table's
// refusals, failed inserts, and the database object.

#include <gtest/gtest.h>

#include <vector>

#include "db/memory/temporary_database_data.h"
#include "db/memory/temporary_table_data.h"
#include "db/platform/file.h"
#include "tests/memory/support/faulty_stream.h"
#include "tests/memory/support/temporary_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

// Bytes that do not compress.
std::string Noise(size_t size, uint32_t seed) {
  // Each character is the top byte of a 32-bit linear congruential state, which wraps modulo 2^32,
  // so the same seed always gives the same bytes.
  std::string s(size, '\0');
  for (char& ch : s) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  return s;
}

// The IDs of the records in the cursor's order, read forward and then backward.
std::pair<std::vector<int32_t>, std::vector<int32_t>> ReadBothWays(TemporaryTableFixture& f,
                                                                   TestCursor& c) {
  std::vector<int32_t> forward, backward;
  c.GoFirst();
  // Forward reading starts before the first record and stops at the first result that is not OK,
  // which is Eof on a sound table.
  while (f.table().GetRecordBuffer(c, GetRecordMode::Next) == GetRecordResult::OK)
    forward.push_back(*f.Read(c.CurrentRecordBuffer()).id);
  c.GoLast();
  while (f.table().GetRecordBuffer(c, GetRecordMode::Prior) == GetRecordResult::OK)
    backward.insert(backward.begin(), *f.Read(c.CurrentRecordBuffer()).id);
  return {forward, backward};
}

TEST(TemporaryTableTest, RecordsPastTheCacheReadBackInEveryOrder) {
  FaultPlan plan;
  TemporaryTableData::Storage storage;
  storage.record_file = FaultyFiles(plan);
  // Room for 20 records in memory.
  TemporaryTableFixture probe({}, false, true, "PROBE");
  storage.record_memory_budget = int64_t{20} * probe.RecordSize();
  TemporaryTableFixture f(storage, false);
  auto c = f.NewCursor();
  constexpr int kCount = 150;
  std::vector<int32_t> inserted;
  for (int i = 0; i < kCount; ++i) {
    // IDs are inserted in descending order, from 149 down to 0. Record number i therefore holds ID
    // 149 - i, and the index order later is the reverse of the insertion order.
    ASSERT_TRUE(f.Insert(*c, {kCount - 1 - i, "n" + std::to_string(i), i * 0.5}));
    EXPECT_EQ(TemporaryRecordManager::RecordNoOf(c->CurrentRecordID()), i);
    inserted.push_back(kCount - 1 - i);
  }
  // The cache stops at the 20 records the budget allows, and the other 130 all go to a single
  // record file.
  EXPECT_EQ(f.table().Records()->CachedRecordCount(), 20);
  EXPECT_EQ(plan.file_names.size(), 1u);
  EXPECT_EQ(f.table().InternalGetRecordCount(), kCount);

  auto [forward, backward] = ReadBothWays(f, *c);
  EXPECT_EQ(forward, inserted);
  EXPECT_EQ(backward, inserted);

  // Record numbers: 1-based, in insertion order; 0 and 1 both name the first record.
  for (int64_t rec_no : {int64_t{0}, int64_t{1}, int64_t{20}, int64_t{21}, int64_t{kCount}}) {
    f.table().InternalSetRecNo(*c, rec_no);
    // Moves the cursor to the record ID that InternalSetRecNo chose, so the Current read below
    // fetches that record.
    c->At(c->CurrentRecordID());
    ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
    // Worked example: rec_no 21 is record number 20, the first record past the cache, which holds
    // ID 150 - 21 = 129.
    const int64_t expected = rec_no < 2 ? 1 : rec_no;
    EXPECT_EQ(f.table().InternalGetRecNo(*c), expected) << rec_no;
    EXPECT_EQ(*f.Read(c->CurrentRecordBuffer()).id, kCount - expected) << rec_no;
    EXPECT_EQ(f.table().GetRecNo(*c), expected) << rec_no;
  }

  // In the order of an index built over the spilled records.
  const int32_t by_id = f.AddIndex("BY_ID", "ID", c.get());
  c->index_id = by_id;
  auto [ordered, ordered_back] = ReadBothWays(f, *c);
  std::vector<int32_t> ascending(kCount);
  for (int i = 0; i < kCount; ++i) ascending[static_cast<size_t>(i)] = i;
  EXPECT_EQ(ordered, ascending);
  EXPECT_EQ(ordered_back, ascending);

  // A filtered view numbers by its bitmap.
  c->index_id = -1;
  // Only IDs 0, 10, ..., 140 pass the filter, which gives the 15 records counted below.
  c->filter = [&](const uint8_t* r) { return *f.Read(r).id % 10 == 0; };
  EXPECT_EQ(f.table().GetRecordCount(*c), kCount / 10);
  // The table is closed before it is deleted, and deleting it also removes the record file.
  f.table().CloseTable(*c);
  f.DeleteTable();
  EXPECT_FALSE(File::Exists(plan.file_names[0]));
}

TEST(TemporaryTableTest, RecordsAreNeverChangedOrDeleted) {
  TemporaryTableFixture f({}, false);
  auto c = f.NewCursor();
  ASSERT_TRUE(f.Insert(*c, {1, "one", 1}));
  // The cursor is put in edit mode with new values, yet both update and delete are refused. The
  // stored record keeps "one" and the count stays 1.
  c->BeginEdit();
  f.Fill(*c, {2, "two", 2});
  EXPECT_FALSE(f.table().UpdateRecord(*c));
  EXPECT_FALSE(f.table().DeleteRecord(*c));
  ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
  EXPECT_EQ(f.Read(c->CurrentRecordBuffer()).name, "one");
  EXPECT_EQ(f.table().InternalGetRecordCount(), 1);
  f.table().CloseTable(*c);
}

// A cursor with no record buffer.
class NoBufferCursor : public TestCursor {
 public:
  using TestCursor::TestCursor;
  // With no buffer to insert from, the created table refuses the insert with 10135.
  uint8_t* CurrentRecordBuffer() override { return nullptr; }
};

TEST(TemporaryTableTest, OperationsWithoutWhatTheyNeedAreRefused) {
  TemporaryDatabaseData database(ModelIndexFactory());
  TestCursor c("EMPTY", 16);
  // This table is found or made but never created. Each call on it below is refused with its own
  // code, and the create call fails because there are no fields.
  auto& table = static_cast<TemporaryTableData&>(database.FindOrCreateTableData(c));
  FieldDefs no_fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  NoBufferCursor no_buffer("EMPTY", 16);
  TemporaryTableFixture created({}, false);
  const struct {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"create without fields", [&] { table.CreateTable(&c, no_fields, indexes, constraints); },
       10132},
      {"record count", [&] { table.InternalGetRecordCount(); }, 10133},
      {"insert", [&] { table.InsertRecord(c); }, 10134},
      {"set record number", [&] { table.InternalSetRecNo(c, 1); }, 10136},
      {"get record number", [&] { table.InternalGetRecNo(c); }, 10137},
      {"insert without a buffer", [&] { created.table().InsertRecord(no_buffer); }, 10135},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CodeOf(k.call), k.code) << k.what;
  }
  // The refused insert left the created table without a record.
  EXPECT_EQ(created.table().InternalGetRecordCount(), 0);
}

// The cache cannot grow: the insert fails with the engine's error and leaves no record and no
// index entry; the next insert takes the number.
TEST(TemporaryTableTest, InsertAtTheMemoryLimitFailsAndTheNextSucceeds) {
  MemoryManager& mm = MemoryManager::Instance();
  const int64_t old_limit = mm.MaxMemorySize();
  TemporaryTableFixture f({}, false, true);
  auto c = f.NewCursor();
  const int32_t by_id = f.AddIndex("BY_ID", "ID", c.get());
  // The inserts fill exactly one allocation block, so the next insert has to grow the cache.
  for (int i = 0; i < TemporaryDatabaseData::kAllocRecordsBy; ++i)
    ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
  // The limit allows only 64 bytes beyond what is already allocated, which is too little to grow
  // the cache. It is restored right after the call, before any check.
  mm.SetMaxMemorySize(mm.TotalMemAllocated() + 64);
  const int32_t code = CodeOf([&] { f.Insert(*c, {-1, "late", 0}); });
  mm.SetMaxMemorySize(old_limit);
  EXPECT_EQ(code, 30004);
  EXPECT_EQ(f.table().InternalGetRecordCount(), TemporaryDatabaseData::kAllocRecordsBy);
  // The failed insert left no index entry, since the index still has one entry per stored record.
  EXPECT_EQ(ModelIndex::Entries(&f.table(), by_id).size(),
            static_cast<size_t>(TemporaryDatabaseData::kAllocRecordsBy));
  // The next insert takes record number kAllocRecordsBy, the number the failed insert would have
  // used.
  ASSERT_TRUE(f.Insert(*c, {5000, "after", 0}));
  EXPECT_EQ(TemporaryRecordManager::RecordNoOf(c->CurrentRecordID()),
            TemporaryDatabaseData::kAllocRecordsBy);
  c->index_id = by_id;
  c->GoLast();
  // Under the index, the last record is ID 5000, so reading Prior from the end finds "after".
  ASSERT_EQ(f.table().GetRecordBuffer(*c, GetRecordMode::Prior), GetRecordResult::OK);
  EXPECT_EQ(f.Read(c->CurrentRecordBuffer()).name, "after");
  f.table().CloseTable(*c);
}

// An index that cannot take the record: the record goes too, and its number is taken again.
TEST(TemporaryTableTest, FailedIndexUpkeepLeavesNoRecord) {
  FaultPlan plan;
  TemporaryTableData::Storage storage;
  storage.record_file = FaultyFiles(plan);
  storage.record_memory_budget = 0;  // every record waits in the write buffer, then the file
  TemporaryTableFixture f(storage, false);
  auto c = f.NewCursor();
  const int32_t by_id = f.AddIndex("BY_ID", "ID", c.get());
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
  // While the injector is armed, the next insert raises 30999. Reset() disarms it before the
  // checks.
  IndexFailureInjector::Reset(1);
  EXPECT_EQ(CodeOf([&] { f.Insert(*c, {99, "lost", 0}); }), 30999);
  IndexFailureInjector::Reset();
  EXPECT_EQ(f.table().InternalGetRecordCount(), 25);
  // The cursor still stands on record number 24, the last record that was stored.
  EXPECT_EQ(TemporaryRecordManager::RecordNoOf(c->CurrentRecordID()), 24);
  ASSERT_TRUE(f.Insert(*c, {25, "kept", 0}));
  EXPECT_EQ(TemporaryRecordManager::RecordNoOf(c->CurrentRecordID()), 25);
  std::vector<int32_t> expected(26);
  for (int i = 0; i < 26; ++i) expected[static_cast<size_t>(i)] = i;
  // Record 99 ("lost") is missing from both the physical order and the index order.
  EXPECT_EQ(ReadBothWays(f, *c).first, expected);
  c->index_id = by_id;
  EXPECT_EQ(ReadBothWays(f, *c).first, expected);
  f.table().CloseTable(*c);
}

// A record file that fails its N-th write, for every N an insert run reaches: the insert
// raises, the records stored before read back, and the next inserts succeed.
TEST(TemporaryTableTest, AFailedRecordFileWriteKeepsTheTableSound) {
  // Each pass makes the n-th write of the record file fail. The loop ends at the first n that 40
  // inserts never reach, and the check there shows that at least one earlier pass did fail.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message() << "write " << n << " fails");
    FaultPlan plan;
    plan.Reset(n);
    TemporaryTableData::Storage storage;
    storage.record_file = FaultyFiles(plan);
    storage.record_memory_budget = 0;
    TemporaryTableFixture f(storage, false);
    auto c = f.NewCursor();
    const int32_t by_id = f.AddIndex("BY_ID", "ID", c.get());
    std::vector<int32_t> stored;
    int32_t failure = 0;
    // The run stops at the first failed insert, so stored holds the consecutive IDs 0 to k-1.
    for (int i = 0; i < 40 && failure == 0; ++i) {
      failure = CodeOf([&] { f.Insert(*c, {i, "n", 0}); });
      if (failure == 0) stored.push_back(i);
    }
    if (failure == 0) {
      EXPECT_GT(n, 1);
      f.table().CloseTable(*c);
      break;
    }
    EXPECT_EQ(failure, 10125);
    EXPECT_EQ(ReadBothWays(f, *c).first, stored);
    // next is k, the ID whose insert failed, so that record is inserted again.
    const int32_t next = stored.empty() ? 0 : stored.back() + 1;
    for (int i = next; i < 40; ++i) {
      ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
      stored.push_back(i);
    }
    EXPECT_EQ(ReadBothWays(f, *c).first, stored);
    c->index_id = by_id;
    // IDs rise in insertion order, so the index order matches stored as well.
    EXPECT_EQ(ReadBothWays(f, *c).first, stored);
    f.table().CloseTable(*c);
  }
}

TEST(TemporaryDatabaseTest, NamesTablesAndNumbersObjects) {
  TemporaryDatabaseData database(ModelIndexFactory());
  EXPECT_EQ(database.DatabaseName(), "TEMP");
  // Object IDs start at 1 and rise by one on each call.
  EXPECT_EQ(database.GetNewObjectId(), 1);
  EXPECT_EQ(database.GetNewObjectId(), 2);
  TestCursor c("Sorted", 16);
  TableData& table = database.FindOrCreateTableData(c);
  EXPECT_NE(dynamic_cast<TemporaryTableData*>(&table), nullptr);
  EXPECT_EQ(table.TableName(), "Sorted");
  // Looking up "SORTED" finds the table named "Sorted", so the lookup ignores case. A second
  // FindOrCreate returns the same table.
  EXPECT_EQ(database.FindTableData("SORTED"), &table);
  EXPECT_EQ(&database.FindOrCreateTableData(c), &table);
}

// Deleting a table gives back its memory and removes its files, BLOB stream included.
TEST(TemporaryTableTest, DeletingTheTableLeavesNothingBehind) {
  // The memory baseline is taken outside the scope, so all of the fixture's allocations must be
  // given back by the end.
  const int64_t before = MemoryManager::Instance().TotalMemAllocated();
  FaultPlan plan;
  std::string blob_file;
  {
    TemporaryTableData::Storage storage;
    storage.record_file = FaultyFiles(plan);
    storage.record_memory_budget = 2000;
    TemporaryTableFixture f(storage);
    auto c = f.NewCursor();
    f.AddIndex("BY_ID", "ID", c.get());
    for (int i = 0; i < 200; ++i) {
      f.Fill(*c, {i, "n", 0});
      // Each BLOB is 9000 or more bytes that do not compress, so the BLOB stream outgrows memory
      // and moves to a file.
      f.WriteBlob(*c, Noise(9000 + i, static_cast<uint32_t>(i)));
      c->inserting = true;
      ASSERT_TRUE(f.table().InsertRecord(*c));
      c->inserting = false;
    }
    auto* spilled = dynamic_cast<TemporaryStream*>(f.table().BLOBFile());
    ASSERT_NE(spilled, nullptr);
    EXPECT_FALSE(spilled->InMemory());
    // The BLOB file name is kept so its removal can be checked after the fixture is gone.
    blob_file = spilled->FileName();
    EXPECT_TRUE(File::Exists(blob_file));
    f.table().CloseTable(*c);
    f.DeleteTable();
    EXPECT_EQ(f.database.FindTableData("T"), nullptr);
  }
  EXPECT_EQ(MemoryManager::Instance().TotalMemAllocated(), before);
  // The factory made only the record file; the BLOB file is checked separately.
  ASSERT_EQ(plan.file_names.size(), 1u);
  EXPECT_FALSE(File::Exists(plan.file_names[0]));
  EXPECT_FALSE(File::Exists(blob_file));
}

}  // namespace
}  // namespace vov::testing
