// Memory tables whose indexes are B-trees in pages: long texts that tie on the 20 bytes an index
// keeps, many equal keys, record numbers, the record that vanished under a cursor, unique
// indexes over duplicates, range counts and failed page writes, all through the table data.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/index/btree_index.h"
#include "db/platform/memory_manager.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

// Kept bytes of every index below: names longer than this tie in the pages.
constexpr size_t kKept = 20;
const std::string kPrefix = "abcdefghijabcdefghij";  // exactly kKept bytes

struct Rec {
  int32_t id;
  std::string name;  // empty: NULL
};

// Table LONG: ID Integer, NAME String(40), in a database whose indexes are B-trees.
class BTreeTableTest : public ::testing::Test {
 protected:
  BTreeTableTest() {
    FieldDefs fields;
    FieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    FieldDef* name = fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(AdvancedFieldType::String, 40);
    fields.RecalcFieldOffsets();
    TestCursor creator("LONG", fields.GetMemoryRecordBufferSize());
    table_ = &static_cast<MemoryTableData&>(f.database.FindOrCreateTableData(creator));
    table_->CreateTable(&creator, fields, IndexDefs(), ConstraintDefs());
    c = NewCursor();
  }
  ~BTreeTableTest() override {
    for (auto& cursor : cursors_) table_->CloseTable(*cursor);
  }

  MemoryTableData& table() { return *table_; }
  MemoryPageManager& pages() { return *table_->PageManager(); }
  TestCursor* NewCursor() {
    cursors_.push_back(
        std::make_unique<TestCursor>("LONG", table_->FieldManager()->MemoryRecordSize()));
    table_->OpenTable(*cursors_.back());
    return cursors_.back().get();
  }
  const FieldDef& Field(int no) { return *table_->FieldManager()->GetFieldDefs().Field(no); }

  void Fill(TestCursor& cursor, const Rec& rec) {
    uint8_t* r = cursor.CurrentRecordBuffer();
    table_->FieldManager()->InitRecordBuffer(r);
    StoreLE<int32_t>(r + Field(0).MemoryOffset(), rec.id);
    SetFieldNull(false, 0, r);
    if (!rec.name.empty()) {
      std::memcpy(r + Field(1).MemoryOffset(), rec.name.data(), rec.name.size());
      SetFieldNull(false, 1, r);
    }
  }
  Rec Read(const uint8_t* r) {
    Rec rec{LoadLE<int32_t>(r + Field(0).MemoryOffset()), ""};
    if (!IsFieldNull(1, r)) rec.name = reinterpret_cast<const char*>(r + Field(1).MemoryOffset());
    return rec;
  }
  // Inserts and returns the record's slot.
  int32_t Insert(const Rec& rec) {
    Fill(*c, rec);
    c->inserting = true;
    const bool ok = table_->InsertRecord(*c);
    c->inserting = false;
    EXPECT_TRUE(ok);
    return c->CurrentRecordID().page_no;
  }
  int32_t AddIndex(const std::string& name, const std::string& field, bool unique,
                   bool primary = false, int32_t kept = kKept) {
    IndexDef def;
    def.SetName(name);
    def.AssignByNames({field}, {"ASC"}, {"CASE"});
    def.Column(0).max_indexed_size = kept;
    def.SetUnique(unique);
    def.SetPrimary(primary);
    return table_->AddIndex(def, c);
  }
  BTreeIndex& Index(int32_t id) {
    return static_cast<BTreeIndex&>(table_->IndexManager()->OpenIndex(id));
  }
  // (slot, record) in the order a cursor reads the index, forward or backward.
  std::vector<std::pair<int32_t, Rec>> Walk(int32_t index_id, bool forward) {
    TestCursor* w = NewCursor();
    w->index_id = index_id;
    std::vector<std::pair<int32_t, Rec>> out;
    if (forward)
      w->GoFirst();
    else
      w->GoLast();
    const GetRecordMode mode = forward ? GetRecordMode::Next : GetRecordMode::Prior;
    while (table_->GetRecordBuffer(*w, mode) == GetRecordResult::OK)
      out.emplace_back(w->CurrentRecordID().page_no, Read(w->CurrentRecordBuffer()));
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }
  // Slots in the order the index must keep: by name (NULL first), then by slot.
  static std::vector<int32_t> Expected(std::vector<std::pair<int32_t, Rec>> stored) {
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
      if (a.second.name != b.second.name) return a.second.name < b.second.name;
      return a.first < b.first;
    });
    std::vector<int32_t> slots;
    for (const auto& s : stored) slots.push_back(s.first);
    return slots;
  }
  static std::vector<int32_t> Slots(const std::vector<std::pair<int32_t, Rec>>& walked) {
    std::vector<int32_t> slots;
    for (const auto& w : walked) slots.push_back(w.first);
    return slots;
  }
  // The stored records in physical order.
  std::vector<std::pair<int32_t, Rec>> Stored() { return Walk(-1, true); }

  MemoryTableFixture f{false, "T", IndexKind::BTree};
  TestCursor* c = nullptr;

 private:
  MemoryTableData* table_ = nullptr;
  std::vector<std::unique_ptr<TestCursor>> cursors_;
};

// Names that tie on the kept bytes and differ after them, short names, NULLs and many copies
// of each.
std::string RandomName(std::mt19937& rng) {
  const int kind = static_cast<int>(rng() % 6);
  if (kind == 0) return "";
  if (kind == 1) return std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3));
  std::string name = kPrefix;
  const size_t tail = rng() % 4;
  for (size_t i = 0; i < tail; ++i) name += static_cast<char>('a' + rng() % 2);
  return name;
}

TEST_F(BTreeTableTest, ManyDuplicatesAndSharedPrefixesKeepTheirOrder) {
  const int32_t by_name = AddIndex("BY_NAME", "NAME", false);
  std::mt19937 rng(11);
  for (int i = 0; i < 700; ++i) Insert({i, RandomName(rng)});
  auto check = [&](const char* stage) {
    SCOPED_TRACE(stage);
    const auto expected = Expected(Stored());
    EXPECT_EQ(Slots(Walk(by_name, true)), expected);
    EXPECT_EQ(Slots(Walk(by_name, false)), expected);
    Index(by_name).RecordIndex().CheckIntegrity(0);
  };
  check("inserted");
  // Deletes and renames spread over the table, some across the prefix boundary.
  const auto stored = Stored();
  for (size_t i = 0; i < stored.size(); i += 3) {
    c->At(PageItemID{stored[i].first, 0});
    ASSERT_TRUE(table().DeleteRecord(*c));
  }
  for (size_t i = 1; i < stored.size(); i += 5) {
    if (i % 3 == 0) continue;  // deleted above
    c->At(PageItemID{stored[i].first, 0});
    ASSERT_EQ(table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
    c->BeginEdit();
    Fill(*c, {stored[i].second.id, RandomName(rng)});
    ASSERT_TRUE(table().UpdateRecord(*c));
  }
  check("deleted and renamed");
}

// Record numbers follow index order after deletes, both ways: the number of each record, and
// the record of each number.
TEST_F(BTreeTableTest, RecordNumbersFollowIndexOrderAfterDeletes) {
  const int32_t by_name = AddIndex("BY_NAME", "NAME", false);
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) Insert({i, RandomName(rng)});
  const auto stored = Stored();
  for (size_t i = 0; i < stored.size(); i += 2 + i % 3) {
    c->At(PageItemID{stored[i].first, 0});
    ASSERT_TRUE(table().DeleteRecord(*c));
  }
  const std::vector<int32_t> order = Expected(Stored());
  ASSERT_LT(order.size(), stored.size());
  c->index_id = by_name;
  for (size_t rank = 0; rank < order.size(); ++rank) {
    c->At(PageItemID{order[rank], 0});
    ASSERT_EQ(table().GetRecNo(*c), static_cast<int64_t>(rank) + 1) << "slot " << order[rank];
    table().SetRecNo(*c, static_cast<int64_t>(rank) + 1);
    ASSERT_EQ(c->CurrentRecordID().page_no, order[rank]) << "rec no " << rank + 1;
  }
  PageItemID none;
  EXPECT_FALSE(Index(by_name).GetRecordIDByRecNo(0, static_cast<int64_t>(order.size()) + 1, &none));
  EXPECT_FALSE(Index(by_name).GetRecordIDByRecNo(0, 0, &none));
}

// Another cursor deletes the record a cursor is on: stepping on goes to the closest key, among
// equal keys by record order, and off the ends when the record was first or last.
TEST_F(BTreeTableTest, DeletedCurrentRecordStepsToTheClosestKey) {
  const int32_t by_name = AddIndex("BY_NAME", "NAME", false);
  const std::string same = kPrefix + "b";
  std::vector<Rec> rows = {{0, kPrefix + "c"}, {1, same}, {2, "a"}, {3, same},
                           {4, kPrefix + "a"}, {5, same}, {6, "zz"}};
  struct Case {
    int victim;  // position in index order of the record deleted under the cursor
    GetRecordMode mode;
    GetRecordResult result;
    int expected;  // position in the old index order of the record reached
  };
  // Old order by slot: 2 "a", 4 ..a, 1 ..b, 3 ..b, 5 ..b, 0 ..c, 6 "zz".
  const std::vector<Case> cases = {
      {3, GetRecordMode::Next, GetRecordResult::OK, 4},
      {3, GetRecordMode::Prior, GetRecordResult::OK, 2},
      {3, GetRecordMode::Current, GetRecordResult::OK, 4},
      {0, GetRecordMode::Prior, GetRecordResult::Bof, -1},
      {0, GetRecordMode::Next, GetRecordResult::OK, 1},
      {6, GetRecordMode::Next, GetRecordResult::Eof, -1},
      {6, GetRecordMode::Prior, GetRecordResult::OK, 5},
      {6, GetRecordMode::Current, GetRecordResult::OK, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "victim " << k.victim << " mode " << static_cast<int>(k.mode));
    table().EmptyTable(nullptr);
    for (const Rec& r : rows) Insert(r);
    const std::vector<int32_t> order = Slots(Walk(by_name, true));
    ASSERT_EQ(order, (std::vector<int32_t>{2, 4, 1, 3, 5, 0, 6}));
    TestCursor* reader = NewCursor();
    reader->index_id = by_name;
    reader->At(PageItemID{order[static_cast<size_t>(k.victim)], 0});
    ASSERT_EQ(table().GetRecordBuffer(*reader, GetRecordMode::Current), GetRecordResult::OK);
    c->At(reader->CurrentRecordID());
    ASSERT_TRUE(table().DeleteRecord(*c));
    ASSERT_EQ(table().GetRecordBuffer(*reader, k.mode), k.result);
    if (k.result == GetRecordResult::OK) {
      EXPECT_EQ(reader->CurrentRecordID().page_no, order[static_cast<size_t>(k.expected)]);
    }
  }
}

// A cursor's cached position is not trusted after another cursor changed the table.
TEST_F(BTreeTableTest, OtherCursorsChangesMoveTheNextRecord) {
  const int32_t by_name = AddIndex("BY_NAME", "NAME", false);
  for (const Rec& r : std::vector<Rec>{{0, "b"}, {1, "d"}, {2, "f"}}) Insert(r);
  TestCursor* reader = NewCursor();
  reader->index_id = by_name;
  reader->GoFirst();
  ASSERT_EQ(table().GetRecordBuffer(*reader, GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(Read(reader->CurrentRecordBuffer()).name, "b");
  Insert({3, "c"});
  ASSERT_EQ(table().GetRecordBuffer(*reader, GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(Read(reader->CurrentRecordBuffer()).name, "c");
  // "d" becomes "a": from "c" the next is now "f", and back from "c" is "b".
  c->At(PageItemID{1, 0});
  ASSERT_EQ(table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
  c->BeginEdit();
  Fill(*c, {1, "a"});
  ASSERT_TRUE(table().UpdateRecord(*c));
  ASSERT_EQ(table().GetRecordBuffer(*reader, GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(Read(reader->CurrentRecordBuffer()).name, "f");
  ASSERT_EQ(table().GetRecordBuffer(*reader, GetRecordMode::Prior), GetRecordResult::OK);
  ASSERT_EQ(table().GetRecordBuffer(*reader, GetRecordMode::Prior), GetRecordResult::OK);
  EXPECT_EQ(Read(reader->CurrentRecordBuffer()).name, "b");
}

// Equal keys fail a unique index; keys that tie only on the kept bytes do not. A failed build
// leaves no definition, no constraint and no page.
TEST_F(BTreeTableTest, UniqueIndexOverDuplicatesIsNotInstalled) {
  struct Case {
    std::vector<std::string> names;
    bool primary;
    std::string error;  // empty: builds
  };
  const std::vector<Case> cases = {
      {{kPrefix + "a", kPrefix + "b", kPrefix, "x"}, false, ""},
      {{kPrefix + "a", "x", kPrefix + "a"},
       false,
       "Constraint unique 'U' violated. Duplicate found. - Native error: 30320"},
      {{"x", "y", "x"},
       true,
       "Primary Key constraint 'U' violated. Duplicate found. - Native error: 30319"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.names.size());
    table().EmptyTable(nullptr);
    for (size_t i = 0; i < k.names.size(); ++i) Insert({static_cast<int32_t>(i), k.names[i]});
    const int32_t pages_before = pages().GetPageCount();
    const int defs_before = table().IndexManager()->GetIndexDefs().DefCount();
    const std::string error = ErrorText([&] { AddIndex("U", "NAME", true, k.primary); });
    EXPECT_EQ(error, k.error);
    if (!k.error.empty()) {
      EXPECT_EQ(table().IndexManager()->GetIndexDefs().DefCount(), defs_before);
      EXPECT_EQ(table().ConstraintManager()->GetConstraintDefs().DefCount(), 0);
      EXPECT_EQ(pages().GetPageCount(), pages_before);
      continue;
    }
    const int32_t id = table().IndexManager()->GetIndexDefs().GetIndexDefByName("U")->ObjectID();
    EXPECT_EQ(Slots(Walk(id, true)), Expected(Stored()));
    // The built index refuses a key equal beyond the kept bytes, and only that.
    Fill(*c, {9, kPrefix + "b"});
    EXPECT_FALSE(Index(id).CanInsertRecord(0, c->CurrentRecordBuffer()));
    Fill(*c, {9, kPrefix + "c"});
    EXPECT_TRUE(Index(id).CanInsertRecord(0, c->CurrentRecordBuffer()));
    table().DeleteIndex(id, c);
    EXPECT_EQ(pages().GetPageCount(), pages_before);
  }
}

// Scanning the records of one name among many equal and tying ones.
TEST_F(BTreeTableTest, FindRecordScansOneKeyAmongTies) {
  const int32_t by_name = AddIndex("BY_NAME", "NAME", false);
  std::mt19937 rng(3);
  for (int i = 0; i < 400; ++i) Insert({i, RandomName(rng)});
  const std::string wanted = kPrefix + "a";
  std::vector<int32_t> expected;
  for (int32_t slot : Expected(Stored())) {
    c->At(PageItemID{slot, 0});
    ASSERT_EQ(table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
    if (Read(c->CurrentRecordBuffer()).name == wanted) expected.push_back(slot);
  }
  ASSERT_GT(expected.size(), 5u);
  for (bool forward : {true, false}) {
    Fill(*c, {0, wanted});
    IndexRangeBound bound{SearchCondition::Equal, c->CurrentRecordBuffer(), 0, false};
    auto search = Index(by_name).CreateSearchInfo();
    std::vector<int32_t> found;
    PageItemID id;
    for (bool restart = true;
         Index(by_name).FindRecord(0, restart, forward, &bound, &bound, nullptr, &id, search.get());
         restart = false)
      found.push_back(id.page_no);
    if (!forward) std::reverse(found.begin(), found.end());
    EXPECT_EQ(found, expected) << (forward ? "forward" : "backward");
  }
}

// The estimate of a range from tree positions against the true count of records in it: it
// takes pages as equally full, so it may be off by about a leaf's share of the table.
TEST_F(BTreeTableTest, ApproximateRangeCountsFollowTheTrueCount) {
  const int32_t by_id = AddIndex("BY_ID", "ID", false);
  std::vector<int32_t> ids(3000);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
  std::mt19937 rng(9);
  std::shuffle(ids.begin(), ids.end(), rng);
  for (int32_t id : ids) Insert({id, "n"});
  // A tenth of the records go, so positions are uneven.
  for (int32_t slot = 0; slot < 3000; slot += 10) {
    c->At(PageItemID{slot, 0});
    ASSERT_TRUE(table().DeleteRecord(*c));
  }
  std::vector<int32_t> live;
  for (const auto& s : Stored()) live.push_back(s.second.id);
  std::sort(live.begin(), live.end());
  TestCursor* other = NewCursor();
  double worst = 0;
  for (auto [low, high] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 2999}, {100, 200}, {1500, 1501}, {0, 0}, {2000, 2999}, {-5, 10}, {700, 2300}}) {
    Fill(*c, {low, "n"});
    Fill(*other, {high, "n"});
    IndexRangeBound from{SearchCondition::GreaterEqual, c->CurrentRecordBuffer(), 0, false};
    IndexRangeBound to{SearchCondition::LowerEqual, other->CurrentRecordBuffer(), 0, false};
    const auto truth = static_cast<int64_t>(std::upper_bound(live.begin(), live.end(), high) -
                                            std::lower_bound(live.begin(), live.end(), low));
    const int64_t approx =
        Index(by_id).GetApproxRangeRecordCount(0, static_cast<int64_t>(live.size()), from, to);
    const double error =
        std::abs(static_cast<double>(approx - truth)) / static_cast<double>(live.size());
    worst = std::max(worst, error);
    EXPECT_LE(error, 0.05) << "[" << low << ", " << high << "] approx " << approx << " true "
                           << truth;
  }
  RecordProperty("worst_error_ratio", std::to_string(worst));
}

// Fails every allocation beyond what is in use when tightened, until lifted (and at the end).
class MemoryLimit {
 public:
  ~MemoryLimit() { Lift(); }
  void Tighten() {
    MemoryManager::Instance().SetMaxMemorySize(MemoryManager::Instance().TotalMemAllocated() + 1);
  }
  void Lift() { MemoryManager::Instance().SetMaxMemorySize(0); }
};

// Every insert runs with no memory to spare: those that must grow the index pages or the
// record array fail, leave the table, the index and the pages as they were, and succeed once
// memory is there again. Once the index goes no page is left.
TEST_F(BTreeTableTest, FailedGrowthLeavesTableAndIndexWhole) {
  const int32_t pages_before = pages().GetPageCount();
  const int32_t by_name = AddIndex("BY_NAME", "NAME", false, false, 40);
  std::mt19937 rng(21);
  MemoryLimit limit;
  int failures = 0;
  for (int i = 0; i < 4000; ++i) {
    Fill(*c, {i, RandomName(rng) + std::string(static_cast<size_t>(i % 15), 'q')});
    c->inserting = true;
    const int32_t page_count = pages().GetPageCount();
    const int64_t record_count = table().InternalGetRecordCount();
    limit.Tighten();
    const int32_t code = ErrorCode([&] { table().InsertRecord(*c); });
    limit.Lift();
    if (code != 0) {
      ++failures;
      ASSERT_EQ(code, 30004);
      ASSERT_EQ(table().InternalGetRecordCount(), record_count);
      ASSERT_EQ(pages().GetPageCount(), page_count);
      const auto stored = Stored();
      ASSERT_EQ(Slots(Walk(by_name, true)), Expected(stored));
      ASSERT_TRUE(table().InsertRecord(*c)) << "insert " << i << " once memory is there";
    }
    c->inserting = false;
  }
  EXPECT_GE(failures, 2);  // record array growths and page map growths both come by
  EXPECT_EQ(Slots(Walk(by_name, true)), Expected(Stored()));
  Index(by_name).RecordIndex().CheckIntegrity(0);
  table().DeleteIndex(by_name, c);
  EXPECT_EQ(pages().GetPageCount(), pages_before);
}

// Every change reaches the pages other sessions read: an index built, records inserted,
// renamed and deleted by one session, read in order by another.
TEST_F(BTreeTableTest, OtherSessionsSeeEveryCommittedChange) {
  TestCursor* other = NewCursor();
  other->session_id = 7;
  Insert({0, "m"});
  const int32_t by_name = AddIndex("BY_NAME", "NAME", false);
  auto names_seen_by_other = [&] {
    std::vector<std::string> names;
    other->index_id = by_name;
    other->GoFirst();
    while (table().GetRecordBuffer(*other, GetRecordMode::Next) == GetRecordResult::OK)
      names.push_back(Read(other->CurrentRecordBuffer()).name);
    return names;
  };
  EXPECT_EQ(names_seen_by_other(), (std::vector<std::string>{"m"}));
  Insert({1, "c"});
  Insert({2, kPrefix + "x"});
  EXPECT_EQ(names_seen_by_other(), (std::vector<std::string>{kPrefix + "x", "c", "m"}));
  c->At(PageItemID{1, 0});
  ASSERT_EQ(table().GetRecordBuffer(*c, GetRecordMode::Current), GetRecordResult::OK);
  c->BeginEdit();
  Fill(*c, {1, "z"});
  ASSERT_TRUE(table().UpdateRecord(*c));
  c->At(PageItemID{0, 0});
  ASSERT_TRUE(table().DeleteRecord(*c));
  EXPECT_EQ(names_seen_by_other(), (std::vector<std::string>{kPrefix + "x", "z"}));
  table().EmptyTable(nullptr);
  EXPECT_TRUE(names_seen_by_other().empty());
}

// A temporary B-tree index is built from the records there and rebuilt when records changed
// behind it; the other index is untouched.
TEST_F(BTreeTableTest, TemporaryIndexBuildsRebuildsAndFailsCleanly) {
  for (int i = 0; i < 300; ++i) Insert({i, i % 2 ? kPrefix + std::to_string(299 - i) : "n"});
  const int32_t by_id = AddIndex("BY_ID", "ID", false);
  bool created = false;
  const std::string name = table().FindOrCreateIndex(*c, {"NAME"}, {"ASC"}, {"CASE"}, &created);
  ASSERT_TRUE(created);
  const int32_t id = table().IndexManager()->GetIndexDefs().GetIndexDefByName(name)->ObjectID();
  EXPECT_EQ(Slots(Walk(id, true)), Expected(Stored()));
  // A record stored behind the indexes' back, as a rollback of stored records leaves them.
  Fill(*c, {300, kPrefix + "0"});
  PageItemID added;
  ASSERT_TRUE(table().RecordManager()->AddRecord(0, c->CurrentRecordBuffer(), &added));
  table().Rollback(0);
  EXPECT_EQ(Slots(Walk(id, true)), Expected(Stored()));
  Index(id).RecordIndex().CheckIntegrity(0);
  EXPECT_EQ(Slots(Walk(by_id, true)).size(), 300u);
}

}  // namespace
}  // namespace vov::testing
