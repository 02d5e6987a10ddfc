// The B-tree over real storage: a record index written to a database file and read back by a
// new page manager, and a split that fails half way, cancelled without a trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/index/btree_record_index.h"
#include "tests/index/support/index_fixture.h"
#include "tests/index/support/memory_page_manager.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

using testing::DefineIndex;
using testing::MemoryPageManager;
using testing::TestTable;
using Reference = std::vector<uint8_t>;

std::vector<Reference> Scan(BTreeRecordIndex& index) {
  std::vector<Reference> out;
  KeyPath path;
  for (bool ok = index.GetFirstPosition(0, &path); ok; ok = index.Next(0, &path)) {
    uint8_t reference[6];
    index.GetRecordIDByIndexPosition(0, path, reference);
    out.emplace_back(reference, reference + 6);
  }
  return out;
}

TEST(BTreeStorageTest, IndexSurvivesTheDatabaseFile) {
  vov::testing::TempDir dir;
  const std::string path = dir.File("index.vov");
  TestTable table({{"k", AdvancedFieldType::Integer, 0}, {"s", AdvancedFieldType::String, 40}});
  IndexDef def;
  DefineIndex(def, {{"s", true}, {"k"}});
  std::vector<Reference> written;
  {
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 4096, 8);
    BTreeRecordIndex index(pm, &table.Fields(), &table);
    index.CreateIndex(0, def);
    std::mt19937 random(5);
    for (uint16_t i = 0; i < 3000; ++i) {
      std::string s = std::string(20, 'p') + std::to_string(random() % 50);
      Reference r = table.Store(static_cast<int32_t>(i / 100), i,
                                table.MakeRecord({static_cast<int64_t>(random() % 10), s}));
      index.InsertRecord(0, table.Record(r).data(), r.data());
      if (i % 500 == 499) pm.ApplyChanges(0);
    }
    pm.ApplyChanges(0);
    index.CheckIntegrity(0);
    written = Scan(index);
    pm.CloseDatabase();
  }
  ASSERT_EQ(written.size(), 3000u);
  DiskPageManager pm;
  bool read_only = false;
  bool repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, false, false);
  BTreeRecordIndex index(pm, &table.Fields(), &table);
  index.OpenIndex(def);
  index.CheckIntegrity(0);
  EXPECT_EQ(Scan(index), written);
  pm.CloseDatabase();
}

TEST(BTreeStorageTest, FailedSplitIsCancelledWithoutTrace) {
  TestTable table({{"k", AdvancedFieldType::Integer, 0}});
  IndexDef def;
  DefineIndex(def, {{"k"}});
  // 216 bytes of data hold 18 entries of 11 bytes: 18 committed entries make a full root whose
  // first change is a split; with 40 the failure hits a later split of the same session.
  struct Case {
    int64_t committed;
    int fail_at;
  };
  for (Case c : {Case{18, 1}, Case{18, 2}, Case{40, 1}, Case{40, 3}, Case{40, 5}}) {
    const int fail_at = c.fail_at;
    MemoryPageManager pm(256, 40);
    BTreeRecordIndex index(pm, &table.Fields(), &table);
    index.CreateIndex(0, def);
    uint16_t item = 0;
    auto insert = [&](int64_t k) {
      Reference r = table.Store(1, ++item, table.MakeRecord({k}));
      index.InsertRecord(0, table.Record(r).data(), r.data());
    };
    for (int64_t k = 0; k < c.committed; ++k) insert(k * 2);
    pm.ApplyChanges(0);
    const std::vector<Reference> committed = Scan(index);
    const int32_t pages = pm.LivePageCount();
    pm.FailAddAt(fail_at);
    int32_t code = CodeOf([&] {
      for (int64_t k = 0; k < 400; ++k) insert(k * 2 + 1);
    });
    EXPECT_EQ(code, 10469) << c.committed << " " << fail_at;
    pm.CancelChanges(0);
    index.CheckIntegrity(0);
    EXPECT_EQ(Scan(index), committed) << c.committed << " " << fail_at;
    EXPECT_EQ(pm.LivePageCount(), pages) << c.committed << " " << fail_at;
    // Nothing is left in use: the session can commit again.
    pm.FailAddAt(0);
    insert(1001);
    pm.ApplyChanges(0);
    index.CheckIntegrity(0);
    EXPECT_EQ(Scan(index).size(), committed.size() + 1);
  }
}

}  // namespace
}  // namespace vov
