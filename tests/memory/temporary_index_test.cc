// Temporary indexes: made per session on demand, found again only by that session, never
// stored, and rebuilt when the table changed under them (a rollback).

#include <gtest/gtest.h>

#include "db/engine/meta_io.h"
#include "db/streams/stream.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

const std::vector<std::string> kByName = {"NAME"};
const std::vector<std::string> kAsc = {"ASC"};
const std::vector<std::string> kCase = {"CASE"};

TEST(TemporaryIndexTest, PerSessionAndNeverStored) {
  MemoryTableFixture f(false);
  auto c = f.NewCursor();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.Insert(*c, {i, std::string(1, char('d' - i)), 0}));
  bool created = false;
  const std::string name = f.table().FindOrCreateIndex(*c, kByName, kAsc, kCase, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_{", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("TEMPORARY_INDEX_").size() + 38);
  // Built from the records already there.
  const IndexDef* def = f.table().IndexManager()->GetIndexDefs().GetIndexDefByName(name);
  ASSERT_NE(def, nullptr);
  std::vector<int32_t> order;
  for (const auto& e : ModelIndex::Entries(&f.table(), def->ObjectID()))
    order.push_back(*f.Read(e.record.data()).id);
  EXPECT_EQ(order, (std::vector<int32_t>{3, 2, 1, 0}));
  // The same session finds it; another session gets its own.
  EXPECT_EQ(f.table().FindOrCreateIndex(*c, kByName, kAsc, kCase, &created), name);
  EXPECT_FALSE(created);
  auto other = f.NewCursor();
  other->session_id = 1;
  EXPECT_FALSE(f.table().IndexExists(*other, kByName, kAsc, kCase));
  const std::string second = f.table().FindOrCreateIndex(*other, kByName, kAsc, kCase, &created);
  EXPECT_TRUE(created);
  EXPECT_NE(second, name);
  // A stored index is written with the table's metadata, the temporary ones are not.
  f.AddIndex("BY_ID", "ID", false, c.get());
  MemoryStream stream;
  MetaWriter writer(stream);
  f.table().IndexManager()->SaveMetadata(writer);
  stream.SetPosition(0);
  IndexDefs loaded;
  MetaReader reader(stream);
  loaded.LoadFromStream(reader);
  ASSERT_EQ(loaded.DefCount(), 1);
  EXPECT_EQ(loaded.Index(0)->Name(), "BY_ID");
}

TEST(TemporaryIndexTest, RebuiltAfterTheTableChangedUnderIt) {
  MemoryTableFixture f(false);
  auto c = f.NewCursor();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
  bool created = false;
  const std::string name = f.table().FindOrCreateIndex(*c, kByName, kAsc, kCase, &created);
  const int32_t id = f.table().IndexManager()->GetIndexDefs().GetIndexDefByName(name)->ObjectID();
  // Changes through the table keep it current: nothing to rebuild.
  ASSERT_TRUE(f.Insert(*c, {3, "n", 0}));
  EXPECT_FALSE(f.table().IndexManager()->SynchronizeTemporaryIndexes(*c));
  // Records that change without the indexes (what a rollback of stored records does).
  PageItemID added;
  std::vector<uint8_t> record(static_cast<size_t>(f.RecordSize()));
  std::memcpy(record.data(), c->CurrentRecordBuffer(), record.size());
  ASSERT_TRUE(f.table().RecordManager()->AddRecord(0, record.data(), &added));
  EXPECT_EQ(ModelIndex::Entries(&f.table(), id).size(), 4u);
  f.table().Rollback(0);
  EXPECT_EQ(ModelIndex::Entries(&f.table(), id).size(), 5u);
  EXPECT_FALSE(f.table().IndexManager()->SynchronizeTemporaryIndexes(*c));
}

}  // namespace
}  // namespace vov::testing
