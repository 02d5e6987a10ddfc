// The record index against a model: thousands of random inserts, deletes and searches on a
// small page size, checked after every batch against a sorted set of (values, reference)
// ordered by the engine's value comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/engine/record_layout.h"
#include "db/index/btree_record_index.h"
#include "tests/index/support/index_fixture.h"
#include "tests/index/support/memory_page_manager.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::DefineIndex;
using testing::MemoryPageManager;
using testing::TestColumn;
using testing::TestTable;
using testing::TestValue;
using Reference = std::vector<uint8_t>;

// One test configuration: the text type, direction and case flag of the first index column, and
// the page size of the in-memory store.
struct Config {
  const char* name;
  AdvancedFieldType text_type;
  bool descending;
  bool case_insensitive;
  uint16_t page_size;
};

// The order the tree must keep, computed from the records' whole values.
struct ModelOrder {
  const TestTable* table;
  std::vector<TestColumn> columns;

  // Compares two records column by column in index order, using the engine's own value comparison.
  // The first column that differs decides, and its sign is flipped for descending columns. 0 means
  // every column is equal.
  int CompareRecords(const std::vector<uint8_t>& r1, const std::vector<uint8_t>& r2) const {
    for (const TestColumn& c : columns) {
      int i = 0;
      while (table->Fields().Field(i)->Name() != c.field) ++i;
      const FieldDef* f = table->Fields().Field(i);
      // -1 lets the comparison find the length of string values itself; other types compare their
      // fixed memory size.
      const int32_t length = IsStringBaseType(f->BaseType()) ? -1 : f->MemoryDataSize();
      int s = CompareFieldValuesSign(
          CompareFieldValues(r1.data() + f->MemoryOffset(), r2.data() + f->MemoryOffset(),
                             f->BaseType(), f->BaseType(), c.case_insensitive, length,
                             IsFieldNull(i, r1.data()), IsFieldNull(i, r2.data())));
      if (c.descending) s = -s;
      if (s != 0) return s;
    }
    return 0;
  }
  bool operator()(const Reference& a, const Reference& b) const {
    int c = CompareRecords(table->Record(a), table->Record(b));
    if (c != 0) return c < 0;
    // Equal keys are ordered by their 6-byte reference, so the set is a total order with one place
    // for each entry, which is what the tree scans must reproduce.
    return BTreeKeyRef::CompareReferences(a.data(), b.data(), 6) < 0;
  }
};

class Harness {
 public:
  // The page manager gets the configured page size and a 40-byte page header. The index has column
  // s with the configured flags and 20, then k, so duplicates of s are ordered by k.
  explicit Harness(const Config& config)
      : pm_(config.page_size, 40),
        table_({{"k", AdvancedFieldType::Integer, 0}, {"s", config.text_type, 40}}),
        columns_({{"s", config.descending, config.case_insensitive, 20}, {"k"}}),
        index_(pm_, &table_.Fields(), &table_),
        model_(ModelOrder{&table_, columns_}) {
    DefineIndex(def_, columns_);
    // Index 0 is the only index used by every call below.
    index_.CreateIndex(0, def_);
  }

  TestValue RandomText() {
    // Many duplicates, values sharing a 20-byte prefix and values cut on a character boundary.
    static const std::vector<std::string> pool = [] {
      const std::string a19(19, 'a');
      const std::string a20(20, 'a');
      return std::vector<std::string>{"",
                                      "a",
                                      "ab",
                                      "AB",
                                      "b",
                                      "\xC5\x91",
                                      "zz",
                                      a19,
                                      a19 + "b",
                                      a19 + "bzz",
                                      a19 + "\xC5\x91zz",
                                      a19 + "\xC5\x91",
                                      a20,
                                      a20 + "a",
                                      a20 + "b",
                                      a20 + "B",
                                      a20 + "bb",
                                      a20 + "\xC5\x91",
                                      std::string(17, 'a') + "\xF0\x9F\x94\x94" + "x"};
    }();
    // The range includes pool.size(), so one draw in pool.size()+1 yields a null text instead of a
    // pool entry.
    std::uniform_int_distribution<size_t> pick(0, pool.size());
    size_t i = pick(random_);
    if (i == pool.size()) return std::nullopt;
    return pool[i];
  }

  void InsertRandom() {
    std::uniform_int_distribution<int64_t> key(0, 6);
    // The first draw is 0 one time in seven and gives a null key; otherwise a second draw picks
    // the key from 0 to 6.
    TestValue k = key(random_) == 0 ? TestValue{} : TestValue{key(random_)};
    std::vector<uint8_t> record = table_.MakeRecord({k, RandomText()});
    // Page numbers include negative values, so references cover signed page numbers.
    std::uniform_int_distribution<int32_t> page(-3, 400);
    Reference reference;
    do {
      int32_t p = page(random_);
      uint16_t item = static_cast<uint16_t>(next_item_++);
      reference = table_.Store(p, item, record);
    } while (model_.count(reference) != 0);
    index_.InsertRecord(0, table_.Record(reference).data(), reference.data());
    model_.insert(reference);
  }

  void DeleteRandom() {
    if (model_.empty()) return;
    // Picks a uniform position in model order, so deletes hit every part of the tree evenly.
    std::uniform_int_distribution<size_t> pick(0, model_.size() - 1);
    auto it = std::next(model_.begin(), static_cast<long>(pick(random_)));
    Reference reference = *it;
    // The model entry is erased before the index call. The table keeps the record until the end,
    // because both delete calls need its bytes to rebuild the key.
    model_.erase(it);
    index_.DeleteRecord(0, table_.Record(reference).data(), reference.data());
    // A second delete finds nothing.
    EXPECT_EQ(
        CodeOf([&] { index_.DeleteRecord(0, table_.Record(reference).data(), reference.data()); }),
        20027);
    table_.Erase(reference);
  }

  void CheckSearches() {
    // The range is fixed before the loop; the model does not change while it runs, so every pick
    // stays valid.
    std::uniform_int_distribution<size_t> pick(0, model_.empty() ? 0 : model_.size() - 1);
    for (int i = 0; i < 8 && !model_.empty(); ++i) {
      auto it = std::next(model_.begin(), static_cast<long>(pick(random_)));
      KeyPath path;
      ASSERT_TRUE(index_.GetIndexPosition(0, it->data(), table_.Record(*it).data(), &path));
      uint8_t found[6];
      index_.GetRecordIDByIndexPosition(0, path, found);
      EXPECT_EQ(Reference(found, found + 6), *it);
      // Record numbers are 1-based positions in model order, so the first entry is rec_no 1.
      int64_t rec_no = std::distance(model_.begin(), it) + 1;
      EXPECT_EQ(index_.GetRecNoByRecordID(0, it->data(), table_.Record(*it).data()), rec_no);
      index_.GetRecordIDByRecNo(0, rec_no, found);
      EXPECT_EQ(Reference(found, found + 6), *it);
      CheckConditions(table_.Record(*it));
    }
    // A record that is not there.
    std::vector<uint8_t> absent = table_.MakeRecord({int64_t{3}, std::string("absent")});
    // A reference never stored, paired with a text outside the pool, so no entry can match it.
    Reference nowhere = {0x7F, 0, 0, 0, 1, 0};
    KeyPath path;
    EXPECT_FALSE(index_.GetIndexPosition(0, nowhere.data(), absent.data(), &path));
    CheckConditions(absent);
  }

  // First and last entries for every condition against the key of `record`.
  void CheckConditions(const std::vector<uint8_t>& record) {
    const SearchCondition conditions[] = {SearchCondition::Equal, SearchCondition::Lower,
                                          SearchCondition::Greater, SearchCondition::LowerEqual,
                                          SearchCondition::GreaterEqual};
    std::vector<int> order;  // each model entry against the record
    order.reserve(model_.size());
    for (const Reference& r : model_) {
      // Compares keys only, without references, because a search bound carries no reference.
      order.push_back(model_.key_comp().CompareRecords(table_.Record(r), record));
    }
    std::vector<Reference> entries(model_.begin(), model_.end());
    for (SearchCondition condition : conditions) {
      auto satisfies = [&](int c) {
        switch (condition) {
          case SearchCondition::Equal:
            return c == 0;
          case SearchCondition::Lower:
            return c < 0;
          case SearchCondition::Greater:
            return c > 0;
          case SearchCondition::LowerEqual:
            return c <= 0;
          default:
            return c >= 0;
        }
      };
      // first=true takes the lowest model position that satisfies the condition and first=false
      // the highest. With order [-1, 0, 0, 1], Equal gives 1 and 2, Lower gives 0 and 0, and
      // GreaterEqual gives 1 and 3.
      for (bool first : {true, false}) {
        long expected = -1;
        for (size_t i = 0; i < order.size(); ++i) {
          if (!satisfies(order[i])) continue;
          expected = static_cast<long>(i);
          if (first) break;
        }
        KeyPath path;
        IndexRangeBound bound{condition, record.data(), 0, false};
        bool found = index_.FindByCondition(0, first, bound, &path);
        ASSERT_EQ(found, expected >= 0) << static_cast<int>(condition) << first;
        if (!found) continue;
        uint8_t reference[6];
        index_.GetRecordIDByIndexPosition(0, path, reference);
        EXPECT_EQ(Reference(reference, reference + 6), entries[static_cast<size_t>(expected)])
            << static_cast<int>(condition) << first;
      }
    }
  }

  // Checks the tree's own invariants, then checks that a forward scan equals the model and a
  // backward scan equals the same list reversed.
  void CheckAll() {
    index_.CheckIntegrity(0);
    std::vector<Reference> forward;
    KeyPath path;
    for (bool ok = index_.GetFirstPosition(0, &path); ok; ok = index_.Next(0, &path)) {
      uint8_t reference[6];
      index_.GetRecordIDByIndexPosition(0, path, reference);
      forward.emplace_back(reference, reference + 6);
    }
    ASSERT_EQ(forward, std::vector<Reference>(model_.begin(), model_.end()));
    std::vector<Reference> backward;
    for (bool ok = index_.GetLastPosition(0, &path); ok; ok = index_.Prior(0, &path)) {
      uint8_t reference[6];
      index_.GetRecordIDByIndexPosition(0, path, reference);
      backward.emplace_back(reference, reference + 6);
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, forward);
    // Changes reach the store; the next batch reads them back from it.
    pm_.ApplyChanges(0);
  }

  MemoryPageManager pm_;
  TestTable table_;
  std::vector<TestColumn> columns_;
  IndexDef def_;
  BTreeRecordIndex index_;
  std::set<Reference, ModelOrder> model_;
  // A fixed seed makes every run replay the same operations.
  std::mt19937 random_{20240611};
  // Grows without bound; the uint16_t cast wraps it, and the retry loop in InsertRandom skips any
  // reference that is still in use.
  int next_item_ = 0;
};

class BTreeModelTest : public ::testing::TestWithParam<Config> {};

TEST_P(BTreeModelTest, RandomOperationsMatchTheModel) {
  Harness h(GetParam());
  const int32_t root = h.def_.RootPageNo();
  std::uniform_int_distribution<int> op(0, 99);
  // 30 batches of 200 operations. Inserts make up 70% of draws for batches 0-14 and 30%
  // afterwards, so the tree grows, then shrinks through merges.
  for (int batch = 0; batch < 30; ++batch) {
    // Grow in the first half, shrink in the second.
    int insert_share = batch < 15 ? 70 : 30;
    for (int i = 0; i < 200; ++i) {
      if (op(h.random_) < insert_share) {
        h.InsertRandom();
      } else {
        h.DeleteRandom();
      }
    }
    ASSERT_NO_FATAL_FAILURE(h.CheckAll()) << "batch " << batch;
    // Batch 14 is the last growth batch, when the tree is largest.
    if (batch == 14) {
      // At the peak the tree is deep enough for merges across parents.
      KeyPath path;
      ASSERT_TRUE(h.index_.GetFirstPosition(0, &path));
      EXPECT_GE(path.Count(), 3);
    }
    ASSERT_NO_FATAL_FAILURE(h.CheckSearches()) << "batch " << batch;
    // Splits and merges must never move the root to another page number.
    EXPECT_EQ(h.index_.Tree().RootPageNo(), root);
  }
  while (!h.model_.empty()) h.DeleteRandom();
  h.CheckAll();
  // Only the root is left, an empty leaf with the same number.
  EXPECT_EQ(h.pm_.LivePageCount(), 1);
  EXPECT_EQ(h.index_.Tree().RootPageNo(), root);
  KeyPath path;
  EXPECT_FALSE(h.index_.GetFirstPosition(0, &path));
  // Asking for record 1 of an empty index must raise code 20074 rather than return a reference.
  EXPECT_EQ(CodeOf([&] {
              uint8_t reference[6];
              h.index_.GetRecordIDByRecNo(0, 1, reference);
            }),
            20074);
}

// Wide-text configurations use 1024-byte pages and the others 512. The name field becomes the test
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Columns, BTreeModelTest,
    ::testing::Values(Config{"Ascending", AdvancedFieldType::String, false, false, 512},
                      Config{"Descending", AdvancedFieldType::String, true, false, 512},
                      Config{"CaseInsensitive", AdvancedFieldType::String, false, true, 512},
                      Config{"Wide", AdvancedFieldType::WideString, false, false, 1024},
                      Config{"WideDescendingNoCase", AdvancedFieldType::WideString, true, true,
                             1024}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vov
