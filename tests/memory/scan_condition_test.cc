// Scan conditions: what a condition array accepts, which index range a search scans by cost.

#include "db/engine/scan_condition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

// Accepts every record, so the array gets an item that is an expression rather than an index
// condition, and Count, Delete and Item have a mixed array to work on.
class Always : public ScanExpression {
 public:
  bool Evaluate(const uint8_t*) override { return true; }
};

// The array takes expressions and index conditions into one numbered list in the order they are
// added; the test relies on the expression being item 0 and the key condition item 1.
TEST(ScanConditionTest, ArrayRefusesConditionsWithoutIndexOrExpression) {
  ScanSearchConditionArray conditions;
  ScanSearchCondition keyless;
  keyless.index_id = 7;  // an index, but no comparison
  keyless.key_field_count = 2;
  // The refused condition is not kept: the count checked below is 2, made of the expression and
  // the key condition alone.
  const Caught caught = CatchEngineError([&] { conditions.AddCondition(keyless); });
  EXPECT_EQ(caught.code, 10388);
  EXPECT_THAT(caught.message,
              ::testing::HasSubstr("Invalid scan condition - indexID = 7, count = 2"));
  conditions.AddExpression(std::make_shared<Always>());
  ScanSearchCondition key;
  key.index_id = 3;
  key.condition = SearchCondition::Equal;
  conditions.AddCondition(key);
  ASSERT_EQ(conditions.Count(), 2);
  // -1 and 2 are the numbers just outside the valid 0 and 1 of a two-item array, and each one is
  // refused with the item count in the message.
  for (int32_t bad : {-1, 2}) {
    const Caught c = CatchEngineError([&] { conditions.Delete(bad); });
    EXPECT_EQ(c.code, 10413);
    EXPECT_THAT(c.message, ::testing::HasSubstr("Invalid item number - ItemNo = " +
                                                std::to_string(bad) + ", ItemCount = 2"));
  }
  // Deleting item 0 removes the expression, so the key condition moves down to item 0.
  conditions.Delete(0);
  ASSERT_EQ(conditions.Count(), 1);
  EXPECT_EQ(conditions.Item(0).index_id, 3);
}

// SearchConditionHolds takes the sign of comparing a record's key with the condition's key; each
// row lists for which of the signs -1, 0 and 1 a condition holds, so LowerEqual holds for -1 and 0
// but not 1, and None holds for all three.
TEST(ScanConditionTest, SearchConditionsOnComparisons) {
  struct Case {
    SearchCondition condition;
    bool below, equal, above;  // record key lower than, equal to, greater than the condition's
  };
  for (const Case& k : std::vector<Case>{{SearchCondition::Equal, false, true, false},
                                         {SearchCondition::Lower, true, false, false},
                                         {SearchCondition::LowerEqual, true, true, false},
                                         {SearchCondition::Greater, false, false, true},
                                         {SearchCondition::GreaterEqual, false, true, true},
                                         {SearchCondition::None, true, true, true}}) {
    EXPECT_EQ(SearchConditionHolds(k.condition, -1), k.below);
    EXPECT_EQ(SearchConditionHolds(k.condition, 0), k.equal);
    EXPECT_EQ(SearchConditionHolds(k.condition, 1), k.above);
  }
}

// The expected value is a position in the candidate list, or -1 when no range is chosen and the
// cursor's own order is scanned.
TEST(ScanConditionTest, ChoosesTheCheapestRangeOrTheCursorsOwnOrder) {
  // short_key_size is the same 10 for every candidate, so only the range size and the
  // unique-equality flag tell the candidates apart.
  auto candidate = [](int32_t index, int64_t n, bool unique_equality = false) {
    IndexScanCandidate c;
    c.index_id = index;
    c.records_in_range = n;
    c.short_key_size = 10;
    c.unique_equality = unique_equality;
    return c;
  };
  // These inputs are shared by every case in the loop; only other_conditions is set per case.
  ScanCostInputs in;
  in.record_count = 100000;
  in.disk_record_size = 200;
  in.page_data_size = 4096;
  in.cursor_index_id = 1;
  struct Case {
    const char* what;
    std::vector<IndexScanCandidate> candidates;
    bool other_conditions;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"nothing to choose from", {}, false, -1},
      {"a unique equality wins at once", {candidate(2, 5000), candidate(3, 1, true)}, true, 1},
      {"the only condition, on the cursor's index", {candidate(1, 90000)}, true, 0},
      {"the narrower of two ranges", {candidate(2, 5000), candidate(3, 50)}, true, 1},
      {"the first of equally cheap ones", {candidate(2, 50), candidate(3, 50)}, false, 0},
  };
  for (const Case& k : cases) {
    in.other_conditions = k.other_conditions;
    // Streaming the case text names the failing case in the test output.
    EXPECT_EQ(ChooseIndexScan(k.candidates, in), k.expected) << k.what;
  }
  // In physical order, scanning the table from its start costs record count x record size / D:
  // a range through an index as wide as the table costs more, and so does a small table.
  in.cursor_index_id = -1;
  // With no cursor index, a range as wide as the 100000-record table loses to the physical scan,
  // while a range of 1000 records wins.
  in.other_conditions = true;
  EXPECT_EQ(ChooseIndexScan({candidate(2, 100000)}, in), -1);
  EXPECT_EQ(ChooseIndexScan({candidate(2, 1000)}, in), 0);
  // With only 5 records, even a range of 5 loses to scanning the table from its start.
  in.record_count = 5;
  EXPECT_EQ(ChooseIndexScan({candidate(2, 5)}, in), -1);
}

}  // namespace
}  // namespace vov::testing
