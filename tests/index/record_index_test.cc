// The record index's tree-facing operations: unique keys, updates, record numbers, distinct
// scans, range estimates, positions, and the errors of a missing root.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/index/btree_record_index.h"
#include "tests/index/support/index_fixture.h"
#include "tests/index/support/memory_page_manager.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::DefineIndex;
using testing::MemoryPageManager;
using testing::TestTable;
using testing::TestValue;
using Reference = std::vector<uint8_t>;

// The fixture makes a unique index on (k, s) over 512-byte pages, created fresh for each test.
class RecordIndexTest : public ::testing::Test {
 protected:
  RecordIndexTest() {
    DefineIndex(def_, {{"k"}, {"s"}}, /*unique=*/true);
    index_.CreateIndex(0, def_);
  }

  // Stores the record under item number item, inserts it into the index, and returns the 6-byte
  // reference for later lookups.
  Reference Add(uint16_t item, TestValue k, TestValue s) {
    Reference r = table_.Store(1, item, table_.MakeRecord({k, s}));
    index_.InsertRecord(0, table_.Record(r).data(), r.data());
    return r;
  }

  MemoryPageManager pm_{512, 40};
  TestTable table_{{{"k", AdvancedFieldType::Integer, 0}, {"s", AdvancedFieldType::String, 30}}};
  IndexDef def_;
  BTreeRecordIndex index_{pm_, &table_.Fields(), &table_};
};

TEST_F(RecordIndexTest, UniqueIndexRejectsEqualKeysAndAllNull) {
  Add(1, int64_t{1}, std::string("a"));
  Add(2, std::nullopt, std::nullopt);
  struct Case {
    TestValue k;
    TestValue s;
    bool allowed;
  };
  const std::string long_a(25, 'a');
  // A 26-character value whose first 25 bytes are shared with the probe below.
  Add(3, int64_t{2}, long_a + "x");
  for (const Case& c :
       {Case{int64_t{1}, std::string("a"), false}, Case{int64_t{1}, std::string("b"), true},
        Case{std::nullopt, std::nullopt, false}, Case{std::nullopt, std::string("a"), true},
        Case{int64_t{2}, long_a + "x", false}, Case{int64_t{2}, long_a + "y", true}}) {
    std::vector<uint8_t> record = table_.MakeRecord({c.k, c.s});
    EXPECT_EQ(index_.CanInsertRecord(0, record.data()), c.allowed);
  }
  // An update that keeps the key is always allowed.
  std::vector<uint8_t> same = table_.MakeRecord({int64_t{1}, std::string("a")});
  EXPECT_TRUE(index_.CanUpdateRecord(0, same.data(), same.data()));
  std::vector<uint8_t> other = table_.MakeRecord({int64_t{9}, std::string("a")});
  // (9, "a") has no entry, so the refusal comes from (1, "a"), which item 1 already holds.
  EXPECT_FALSE(index_.CanUpdateRecord(0, other.data(), same.data()));
}

// Equality on a unique index: the whole key (NULLs included) finds its one entry, a leading part
// of it every entry that shares the part, forward and backward.
TEST_F(RecordIndexTest, EqualityFindsOneEntryOfAWholeKeyAndEveryEntryOfAPart) {
  Add(1, int64_t{1}, std::string("a"));
  const Reference b = Add(2, int64_t{1}, std::string("b"));
  Add(3, int64_t{1}, std::string("c"));
  Add(4, int64_t{2}, std::string("b"));
  Add(5, int64_t{0}, std::string("b"));
  const Reference null = Add(6, std::nullopt, std::nullopt);
  Add(7, std::nullopt, std::string("b"));
  const std::vector<uint8_t> one_b = table_.MakeRecord({int64_t{1}, std::string("b")});
  const std::vector<uint8_t> nulls = table_.MakeRecord({std::nullopt, std::nullopt});
  struct Case {
    const char* name;
    const std::vector<uint8_t>* key;
    int32_t fields;
    bool forward;
    // A field count of 0 selects the whole key, the same as giving 2.
    std::vector<Reference> expected;  // empty: only the count matters
    size_t count;
  };
  const Case cases[] = {
      {"whole key", &one_b, 0, true, {b}, 1},
      {"whole key by count", &one_b, 2, true, {b}, 1},
      {"whole key backward", &one_b, 0, false, {b}, 1},
      {"all NULL", &nulls, 0, true, {null}, 1},
      {"leading part", &one_b, 1, true, {}, 3},
      {"leading part backward", &one_b, 1, false, {}, 3},
      {"leading NULL part", &nulls, 1, true, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexRangeBound equal{SearchCondition::Equal, c.key->data(), c.fields, false};
    auto info = BTreeRecordIndex::CreateSearchInfo();
    uint8_t id[6];
    std::vector<Reference> found;
    // Restart is true only on the first call; later calls go on from the search info until
    // FindRecord returns false.
    for (bool restart = true;
         index_.FindRecord(0, restart, c.forward, &equal, nullptr, nullptr, id, info.get());
         restart = false) {
      found.emplace_back(id, id + 6);
      // The cap stops a scan that never ends from hanging the test.
      ASSERT_LE(found.size(), 10u);
    }
    EXPECT_EQ(found.size(), c.count);
    if (!c.expected.empty()) {
      EXPECT_EQ(found, c.expected);
    }
  }
}

TEST_F(RecordIndexTest, UpdateMovesTheEntry) {
  Reference r1 = Add(1, int64_t{5}, std::string("e"));
  Reference r2 = Add(2, int64_t{7}, std::string("g"));
  std::vector<uint8_t> old_record = table_.Record(r1);
  std::vector<uint8_t> new_record = table_.MakeRecord({int64_t{9}, std::string("i")});
  // The update takes two steps, and the table is changed between them. Repeating this first step
  // later fails once the old entry is gone.
  index_.UpdateRecord(0, old_record.data(), new_record.data(), r1.data(), true);
  table_.Store(1, 1, new_record);
  index_.UpdateRecord(0, old_record.data(), new_record.data(), r1.data(), false);
  // Record numbers count from 1: (7, "g") is 1 and (9, "i") is 2.
  EXPECT_EQ(index_.GetRecNoByRecordID(0, r1.data(), new_record.data()), 2);
  EXPECT_EQ(index_.GetRecNoByRecordID(0, r2.data(), table_.Record(r2).data()), 1);
  // A key the index no longer holds gives -1.
  EXPECT_EQ(index_.GetRecNoByRecordID(0, r1.data(), old_record.data()), -1);
  // The old entry is gone: removing it again is reported.
  EXPECT_EQ(CodeOf([&] {
              index_.UpdateRecord(0, old_record.data(), new_record.data(), r1.data(), true);
            }),
            20250);
  index_.CheckIntegrity(0);
}

TEST_F(RecordIndexTest, NullsSortFirstAscending) {
  Reference a = Add(1, int64_t{-3}, std::string("x"));
  Reference n = Add(2, std::nullopt, std::string("x"));
  // A NULL k sorts before -3, so that record is first.
  EXPECT_EQ(index_.GetRecNoByRecordID(0, n.data(), table_.Record(n).data()), 1);
  EXPECT_EQ(index_.GetRecNoByRecordID(0, a.data(), table_.Record(a).data()), 2);
}

TEST_F(RecordIndexTest, NavigationEndsAndPositions) {
  KeyPath path;
  EXPECT_FALSE(index_.GetFirstPosition(0, &path));
  // A position left by a failed GetFirstPosition on an empty index cannot be advanced.
  EXPECT_EQ(CodeOf([&] { index_.Next(0, &path); }), 20069);
  // k = i % 7 repeats, but s differs for each i, so every key stays unique.
  for (uint16_t i = 1; i <= 50; ++i) Add(i, int64_t{i % 7}, std::to_string(i));
  ASSERT_TRUE(index_.GetLastPosition(0, &path));
  EXPECT_FALSE(index_.Next(0, &path));
  KeyPath first;
  ASSERT_TRUE(index_.GetFirstPosition(0, &first));
  EXPECT_FALSE(index_.Prior(0, &first));
  EXPECT_EQ(BTreeRecordIndex::CompareRecordPositionsInIndex(&first, &path), -1);
  EXPECT_EQ(BTreeRecordIndex::CompareRecordPositionsInIndex(&path, &path), 0);
  // Each null argument is reported with its own code.
  EXPECT_EQ(CodeOf([&] { BTreeRecordIndex::CompareRecordPositionsInIndex(nullptr, &path); }),
            10384);
  EXPECT_EQ(CodeOf([&] { BTreeRecordIndex::CompareRecordPositionsInIndex(&path, nullptr); }),
            10385);
  // Bitmap numbers of positions go both ways.
  const int32_t max_entries = index_.GetMaxEntriesPerPage();
  // A position becomes one number, based on the entry limit per page. FillItemsByBitmapRecNo must
  // rebuild the same entry number at every level and lead to the same reference.
  int64_t bit = path.GetBitmapRecNoByIndexPosition(max_entries);
  KeyPath back;
  back.FillItemsByBitmapRecNo(bit, max_entries);
  ASSERT_EQ(back.Count(), path.Count());
  for (int i = 0; i < back.Count(); ++i) EXPECT_EQ(back.At(i).entry_no, path.At(i).entry_no);
  uint8_t reference[6];
  index_.GetRecordIDByIndexPosition(0, back, reference);
  uint8_t expected[6];
  index_.GetRecordIDByIndexPosition(0, path, expected);
  EXPECT_EQ(Reference(reference, reference + 6), Reference(expected, expected + 6));
}

class HiddenSet : public IndexPositionBitmap {
 public:
  // Every bit is visible unless Hide was called for it.
  bool IsVisible(int64_t bit) const override { return hidden.count(bit) == 0; }
  void Hide(int64_t bit) override { hidden.insert(bit); }
  std::set<int64_t> hidden;
};

TEST_F(RecordIndexTest, DistinctHidesRepeatedLeadingParts) {
  // k repeats (0, 1, 2 with 10, 20 and 30 records); s differs.
  int item = 0;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 10 * (k + 1); ++i) {
      // The s values share 22 leading 'v' bytes and differ only after them.
      Add(static_cast<uint16_t>(++item), int64_t{k}, std::string(22, 'v') + std::to_string(i));
    }
  }
  HiddenSet bitmap;
  index_.ApplyDistinctToRecordBitmap(0, &bitmap, 1);
  // Distinct on the first field keeps one entry per k value: 60 - 3 = 57 are hidden.
  EXPECT_EQ(bitmap.hidden.size(), 60u - 3u);
  // The distinct pass leaves the key comparing both fields again.
  EXPECT_EQ(index_.KeyRef().CompareFieldCount(), 2);
  HiddenSet all_parts;
  index_.ApplyDistinctToRecordBitmap(0, &all_parts, 2);
  // Every (k, s) pair is unique, so distinct on both fields hides nothing.
  EXPECT_TRUE(all_parts.hidden.empty());
  // A missing bitmap is refused with 20076.
  EXPECT_EQ(CodeOf([&] { index_.ApplyDistinctToRecordBitmap(0, nullptr, 1); }), 20076);
}

TEST_F(RecordIndexTest, ApproximateRangeCounts) {
  const int64_t total = 1000;
  // A shuffled order fills pages as evenly as the estimate assumes.
  std::vector<int64_t> keys(total);
  for (int64_t i = 0; i < total; ++i) keys[static_cast<size_t>(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  for (int64_t key : keys) Add(static_cast<uint16_t>(key + 1), key, std::string("r"));
  struct Case {
    int64_t low;
    int64_t high;
  };
  for (Case c : {Case{0, 999}, Case{100, 199}, Case{500, 999}, Case{0, 9}, Case{990, 999}}) {
    std::vector<uint8_t> low = table_.MakeRecord({c.low, std::string("r")});
    std::vector<uint8_t> high = table_.MakeRecord({c.high, std::string("r")});
    // Both bounds compare only k, the first field.
    IndexRangeBound from{SearchCondition::GreaterEqual, low.data(), 1, false};
    IndexRangeBound to{SearchCondition::LowerEqual, high.data(), 1, false};
    int64_t expected = c.high - c.low + 1;
    // Either order of the two bounds.
    for (int64_t count : {index_.GetApproxRangeRecordCount(0, total, from, to),
                          index_.GetApproxRangeRecordCount(0, total, to, from)}) {
      // The tolerance is 10% of the total, which is 100 entries.
      EXPECT_NEAR(static_cast<double>(count), static_cast<double>(expected),
                  0.1 * static_cast<double>(total))
          << c.low << ".." << c.high;
      EXPECT_LE(count, total);
    }
  }
  std::vector<uint8_t> beyond = table_.MakeRecord({int64_t{5000}, std::string("r")});
  IndexRangeBound from{SearchCondition::Greater, beyond.data(), 1, false};
  IndexRangeBound to{SearchCondition::None, nullptr, 0, false};
  // A lower bound beyond every key gives 0.
  EXPECT_EQ(index_.GetApproxRangeRecordCount(0, total, from, to), 0);
  // Bounds without a key span the whole index and give the total.
  EXPECT_EQ(
      index_.GetApproxRangeRecordCount(0, total, {SearchCondition::GreaterEqual, nullptr, 0, false},
                                       {SearchCondition::LowerEqual, nullptr, 0, false}),
      total);
}

TEST_F(RecordIndexTest, PartialKeySearch) {
  Add(1, int64_t{1}, std::string("apple"));
  Add(2, int64_t{1}, std::string("apricot"));
  Add(3, int64_t{1}, std::string("banana"));
  std::vector<uint8_t> prefix = table_.MakeRecord({int64_t{1}, std::string("ap")});
  // The last flag makes the bound a partial match: "ap" matches apple and apricot but not banana.
  IndexRangeBound bound{SearchCondition::Equal, prefix.data(), 2, true};
  KeyPath first;
  KeyPath last;
  ASSERT_TRUE(index_.FindByCondition(0, true, bound, &first));
  ASSERT_TRUE(index_.FindByCondition(0, false, bound, &last));
  EXPECT_EQ(first.Compare(last), -1);
  uint8_t reference[6];
  index_.GetRecordIDByIndexPosition(0, last, reference);
  // Byte 4 of a reference holds the low byte of the item number: the last match is apricot, item
  // 2.
  EXPECT_EQ(reference[4], 2);
  // The partial search must not leave its compare length set.
  EXPECT_EQ(index_.KeyRef().CompareLength(1), -1);  // reset afterwards
}

TEST(RecordIndexRootTest, MissingRootIsReported) {
  MemoryPageManager pm(512, 40);
  TestTable table({{"k", AdvancedFieldType::Integer, 0}});
  IndexDef def;
  DefineIndex(def, {{"k"}});
  BTreeRecordIndex index(pm, &table.Fields(), &table);
  // The definition's root page stays -1, so each operation below finds no root and reports its own
  // code.
  index.OpenIndex(def);  // root page -1: never created
  std::vector<uint8_t> record = table.MakeRecord({int64_t{1}});
  uint8_t reference[6] = {1, 0, 0, 0, 1, 0};
  KeyPath path;
  struct Case {
    const char* name;
    std::function<void()> f;
    int32_t code;
  };
  const Case cases[] = {
      {"drop", [&] { index.DropIndex(0); }, 20119},
      {"empty", [&] { index.EmptyIndex(0); }, 20120},
      {"insert", [&] { index.InsertRecord(0, record.data(), reference); }, 20121},
      {"delete", [&] { index.DeleteRecord(0, record.data(), reference); }, 20122},
      {"position", [&] { index.GetIndexPosition(0, reference, record.data(), &path); }, 20125},
      {"first", [&] { index.GetFirstPosition(0, &path); }, 20126},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.f), c.code) << c.name;
}

TEST(RecordIndexRootTest, CreateRefusesKeysThatLeaveNoRoomForThreeEntries) {
  MemoryPageManager pm(512, 40);  // 472 bytes: three entries of at most 151 bytes
  TestTable table({{"s", AdvancedFieldType::String, 300}});
  IndexDef def;
  // A 200-byte key part cannot fit three entries into 472 bytes, while 140 can.
  DefineIndex(def, {{"s", false, false, 200}});
  BTreeRecordIndex index(pm, &table.Fields(), &table);
  EXPECT_EQ(CodeOf([&] { index.CreateIndex(0, def); }), 20302);
  // A refused create leaves the definition without a root page.
  EXPECT_EQ(def.RootPageNo(), -1);
  def.SetRootPageNo(5);  // a definition from elsewhere is refused as well
  EXPECT_EQ(CodeOf([&] { index.OpenIndex(def); }), 20302);
  IndexDef fits;
  DefineIndex(fits, {{"s", false, false, 140}});
  BTreeRecordIndex small(pm, &table.Fields(), &table);
  small.CreateIndex(0, fits);
  EXPECT_GE(fits.RootPageNo(), 0);
}

}  // namespace
}  // namespace vov

namespace vov {
namespace {

// A separator whose entry was deleted must not stay behind as a cut key: a value that ties
// with it on the kept prefix but is larger beyond it ("a"x19 + "ő") went left of it, and a
// value between the two ("a"x19 + "b") then went right of it, out of order.
TEST(RecordIndexSeparatorTest, DeletedRangeStartDoesNotLeaveACutSeparator) {
  MemoryPageManager pm(256, 40);  // six 29-byte entries per page
  TestTable table({{"s", AdvancedFieldType::String, 30}});
  IndexDef def;
  DefineIndex(def, {{"s"}});
  BTreeRecordIndex index(pm, &table.Fields(), &table);
  index.CreateIndex(0, def);
  uint16_t item = 0;
  std::map<std::string, Reference> refs;
  auto insert = [&](const std::string& s) {
    refs[s] = table.Store(1, ++item, table.MakeRecord({s}));
    index.InsertRecord(0, table.Record(refs[s]).data(), refs[s].data());
  };
  const std::string a19(19, 'a');
  // Six short keys fill the first page.
  for (const char* s : {"1", "2", "3", "b", "c", "d"}) insert(s);
  insert(std::string(20, 'a') + "b");                  // splits: the right page starts with it
  for (const char* s : {"11", "12", "13"}) insert(s);  // the left page is full: no merge
  // This deletes the first entry of the right page, the one the separator was taken from.
  index.DeleteRecord(0, table.Record(refs[std::string(20, 'a') + "b"]).data(),
                     refs[std::string(20, 'a') + "b"].data());
  insert(a19 + "\xC5\x91zz");
  insert(a19 + "bzz");
  // The integrity check also covers the order of the two later inserts.
  index.CheckIntegrity(0);
  std::vector<std::string> order;
  KeyPath path;
  // The full forward walk maps each reference back to its string to rebuild the index order.
  for (bool ok = index.GetFirstPosition(0, &path); ok; ok = index.Next(0, &path)) {
    uint8_t reference[6];
    index.GetRecordIDByIndexPosition(0, path, reference);
    for (const auto& [s, r] : refs) {
      if (r == Reference(reference, reference + 6)) order.push_back(s);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1", "11", "12", "13", "2", "3", a19 + "bzz",
                                             a19 + "\xC5\x91zz", "b", "c", "d"}));
  for (const std::string& s : {a19 + "bzz", a19 + "\xC5\x91zz"}) {
    // Both late inserts must be found again at an exact position.
    EXPECT_TRUE(index.GetIndexPosition(0, refs[s].data(), table.Record(refs[s]).data(), &path));
  }
}

}  // namespace
}  // namespace vov

namespace vov {
namespace {

class FindRecordTest : public ::testing::Test {
 protected:
  FindRecordTest() {
    DefineIndex(def_, {{"k"}});
    index_.CreateIndex(0, def_);
    for (int64_t k = 0; k < 30; ++k) {
      // Item 100 - k encodes k, so a scan reads it back as 100 - record_id[4].
      Reference r = table_.Store(2, static_cast<uint16_t>(100 - k), table_.MakeRecord({k}));
      index_.InsertRecord(0, table_.Record(r).data(), r.data());
      refs_.push_back(r);
    }
  }
  // The k values a scan returns, first call included.
  std::vector<int64_t> Scan(bool restart, bool forward, std::optional<IndexRangeBound> start,
                            std::optional<IndexRangeBound> end, int64_t from_k) {
    auto info = BTreeRecordIndex::CreateSearchInfo();
    std::vector<int64_t> out;
    uint8_t record_id[6];
    // The record id and the record of from_k give the place where a scan without restart goes on.
    std::memcpy(record_id, refs_[static_cast<size_t>(from_k)].data(), 6);
    std::vector<uint8_t> from = table_.Record(refs_[static_cast<size_t>(from_k)]);
    bool first = true;
    // Only the first call may restart. Later calls continue from the search info and the last
    // record id returned.
    while (index_.FindRecord(0, restart && first, forward, start ? &*start : nullptr,
                             end ? &*end : nullptr, from.data(), record_id, info.get())) {
      first = false;
      out.push_back(100 - record_id[4]);
      // The cap stops a scan that never ends.
      if (out.size() > 40) break;
    }
    return out;
  }

  MemoryPageManager pm_{256, 40};
  TestTable table_{{{"k", AdvancedFieldType::Integer, 0}}};
  IndexDef def_;
  BTreeRecordIndex index_{pm_, &table_.Fields(), &table_};
  std::vector<Reference> refs_;
};

TEST_F(FindRecordTest, ScansBetweenConditions) {
  std::vector<uint8_t> ten = table_.MakeRecord({int64_t{10}});
  std::vector<uint8_t> fourteen = table_.MakeRecord({int64_t{14}});
  std::vector<uint8_t> twenty = table_.MakeRecord({int64_t{20}});
  std::vector<uint8_t> seventeen = table_.MakeRecord({int64_t{17}});
  IndexRangeBound from10{SearchCondition::GreaterEqual, ten.data(), 0, false};
  IndexRangeBound to14{SearchCondition::LowerEqual, fourteen.data(), 0, false};
  // A backward scan starts at the LowerEqual bound 20 and stops at the GreaterEqual bound 17.
  IndexRangeBound from20{SearchCondition::LowerEqual, twenty.data(), 0, false};
  IndexRangeBound to17{SearchCondition::GreaterEqual, seventeen.data(), 0, false};
  IndexRangeBound equal10{SearchCondition::Equal, ten.data(), 0, false};
  struct Case {
    const char* name;
    bool restart;
    bool forward;
    std::optional<IndexRangeBound> start;
    std::optional<IndexRangeBound> end;
    int64_t from_k;
    std::vector<int64_t> expected;
  };
  // Without restart, a scan from a record inside the range goes on after it (12 gives 13, 14). A
  // scan from a record before the range starts at the range's start (5 gives 10 to 14).
  const Case cases[] = {
      {"restart forward", true, true, from10, to14, 0, {10, 11, 12, 13, 14}},
      {"restart backward", true, false, from20, to17, 0, {20, 19, 18, 17}},
      {"record beyond the start", false, true, from10, to14, 12, {13, 14}},
      {"record before the start", false, true, from10, to14, 5, {10, 11, 12, 13, 14}},
      {"start is its own end", true, true, equal10, std::nullopt, 0, {10}},
      {"from the record, no conditions", false, true, std::nullopt, std::nullopt, 27, {28, 29}},
      {"back from the record", false, false, std::nullopt, std::nullopt, 2, {1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.restart, c.forward, c.start, c.end, c.from_k), c.expected) << c.name;
  }
}

TEST_F(FindRecordTest, Errors) {
  uint8_t record_id[6] = {};
  EXPECT_EQ(CodeOf([&] {
              // A call without search info is refused with 20077.
              index_.FindRecord(0, true, true, nullptr, nullptr, nullptr, record_id, nullptr);
            }),
            20077);
  auto info = BTreeRecordIndex::CreateSearchInfo();
  ASSERT_TRUE(index_.FindRecord(0, true, true, nullptr, nullptr, nullptr, record_id, info.get()));
  // Restarting a second time on the same search info is refused with 20078.
  EXPECT_EQ(CodeOf([&] {
              index_.FindRecord(0, true, true, nullptr, nullptr, nullptr, record_id, info.get());
            }),
            20078);
}

}  // namespace
}  // namespace vov
