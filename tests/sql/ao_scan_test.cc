// Table scans with filters and projections, DISTINCT, TOP with a first row, and ORDER BY.

#include <gtest/gtest.h>

#include "db/sql/ao_errors.h"
#include "db/sql/ao_table_expr.h"
#include "tests/sql/support/ao_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using Out = std::vector<std::string>;

class AOScan : public ::testing::Test, public AOFixture {
 protected:
  // T holds a NULL key, the row 1|a twice, and b and B, which differ only in case.
  AOScan() {
    AB("T", {{3, "c"}, {1, "a"}, {2, "b"}, {kNull, "n"}, {2, "B"}, {1, "a"}});
  }
};

// An empty column list selects every column of T in table order.
TEST_F(AOScan, TableFilterAndProjection) {
  struct Case {
    const char* filter;  // empty: none
    std::vector<std::string> columns;
    Out expected;
  } cases[] = {
      {"", {}, {"3|c", "1|a", "2|b", "NULL|n", "2|B", "1|a"}},
      {"A > 1", {"B"}, {"c", "b", "B"}},
      {"A IS NULL", {"B", "A"}, {"n|NULL"}},
      {"A = 5", {"A"}, {}},
      {"B LIKE 'b%' OR A = 3", {"A"}, {"3", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    auto scan = Scan("T");
    // An empty filter string means the scan runs without a filter.
    if (*c.filter) scan->SetFilter(Parse(c.filter));
    SelectList list;
    for (const std::string& name : c.columns) list.push_back(Col(name));
    scan->SetResultFields(list, false);
    EXPECT_EQ(Result(*scan), c.expected);
    // Clears the filter from T, the first table made, so the next case scans it unfiltered.
    tables.front()->SetSQLFilter(nullptr);
  }
}

TEST_F(AOScan, ComputedColumnsAndFilterOverAStage) {
  auto stage = std::make_unique<AOTableExpr>(Scan("T", "X"));
  // A * 10 + 1 is 31, 21 and 21 for A = 3, 2, 2, which are the rows above 15. Row n drops out
  // because its NULL A makes the test NULL.
  stage->SetFilter(Parse("X.A * 10 + 1 > 15"));
  SelectList list = Select(ExprItem("A * 10", "TEN"), Col("B", "X"), ExprItem("UPPER(B) || '!'"));
  stage->SetResultFields(list, false);
  EXPECT_EQ(Result(*stage), (Out{"30|c|C!", "20|b|B!", "20|B|B!"}));
}

// Each filter is ANDed with the earlier ones. A >= 2 leaves c, b and B; B <> 'B' removes B; and A
// < 3 then removes c.
TEST_F(AOScan, ASecondFilterIsAnotherAndTerm) {
  auto stage = std::make_unique<AOTableExpr>(Scan("T"));
  stage->SetFilter(Parse("A >= 2"));
  stage->SetFilter(Parse("B <> 'B'"));
  stage->SetFilter(Parse("A < 3 OR A IS NULL"));
  SelectList list = Select(Col("B"));
  stage->SetResultFields(list, false);
  EXPECT_EQ(Result(*stage), (Out{"b"}));
}

TEST_F(AOScan, UnknownColumnsAndQualifiers) {
  auto scan = Scan("T", "X");
  SelectList bad_name = Select(Col("NOPE"));
  // A scan with alias X rejects both an unknown column name and the qualifier Y.
  EXPECT_EQ(CodeOf([&] { scan->SetResultFields(bad_name, false); }), err::kAOCannotFindField);
  SelectList bad_table = Select(Col("A", "Y"));
  EXPECT_EQ(CodeOf([&] { scan->SetResultFields(bad_table, false); }),
            err::kInvalidTableReference);
  auto stage = std::make_unique<AOTableExpr>(Scan("T"));
  SelectList other = Select(Col("A", "Z"));
  // Over a stage, an unknown qualifier is reported as a missing field, not as a bad table
  // reference.
  EXPECT_EQ(CodeOf([&] { stage->SetResultFields(other, false); }), err::kAOCannotFindField);
  // The stage has only the two columns of T, so field number 7 is out of range.
  EXPECT_EQ(CodeOf([&] { Variant v; stage->GetFieldValue(v, 7); }), err::kInvalidFieldNo);
}

// Fields in the order string are separated by ';', and the second string lists the ones sorted
// descending. NULL comes first ascending and last descending. Ties keep input order, so 2|b stays
// ahead of 2|B when sorting by A.
TEST_F(AOScan, OrderByIsStableOnTiesAndNullsLowest) {
  struct Case {
    const char* order;
    const char* desc;
    Out expected;
  } cases[] = {
      {"A", "", {"NULL|n", "1|a", "1|a", "2|b", "2|B", "3|c"}},
      {"A", "A", {"3|c", "2|b", "2|B", "1|a", "1|a", "NULL|n"}},
      {"B", "", {"1|a", "1|a", "2|B", "2|b", "3|c", "NULL|n"}},
      {"A;B", "B", {"NULL|n", "1|a", "1|a", "2|b", "2|B", "3|c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " desc " + c.desc);
    auto stage = std::make_unique<AOTableExpr>(Scan("T"));
    SelectList all;
    stage->SetResultFields(all, false);
    stage->SetIndex(c.order, c.desc, "");
    EXPECT_EQ(Result(*stage), c.expected);
  }
}

// Rows with NULL in the same places count as equal, but a and A are different values.
TEST_F(AOScan, DistinctKeepsOneOfEachRowNullsEqual) {
  AB("D", {{1, "a"}, {kNull, kNull}, {1, "a"}, {kNull, kNull}, {1, "A"}, {2, "a"}, {1, "a"}});
  auto stage = std::make_unique<AOTableExpr>(Scan("D"));
  SelectList all;
  stage->SetResultFields(all, true);
  stage->SetIndex("A;B", "", "");
  Out rows = Result(*stage);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Out{"1|A", "1|a", "2|a", "NULL|NULL"}));

  auto one = std::make_unique<AOTableExpr>(Scan("D"));
  SelectList b = Select(Col("B"));
  one->SetResultFields(b, true);
  Out bs = Result(*one);
  std::sort(bs.begin(), bs.end());
  EXPECT_EQ(bs, (Out{"A", "NULL", "a"}));
}

// With first 3, the rows start at the third row, 2|b, so first counts from 1. The position and the
// count apply to the rows that pass the filter: A >= 2 leaves c, b and B, and starting at the
// second of them gives b and B. A first row past the sixth row gives nothing.
TEST_F(AOScan, TopWithFirstRowCountsOnlyFilteredRows) {
  struct Case {
    int64_t first, top;
    const char* filter;
    Out expected;
  } cases[] = {
      {-1, 0, "", {}},
      {-1, 2, "", {"3|c", "1|a"}},
      {3, 2, "", {"2|b", "NULL|n"}},
      {2, 10, "A >= 2", {"2|b", "2|B"}},
      {1, 1, "A = 99", {}},
      {7, 3, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.top) + " " + c.filter);
    auto child = Scan("T");
    if (*c.filter) child->SetFilter(Parse(c.filter));
    auto top = std::make_unique<AOSQLTopRowCount>(std::move(child));
    SelectList all;
    top->SetResultFields(all, false);
    top->SetTopRowCount(c.first, c.top);
    EXPECT_EQ(Result(*top), c.expected);
    tables.front()->SetSQLFilter(nullptr);
  }
}

TEST_F(AOScan, TopOverAnOrderedStageTakesRowsInOrder) {
  auto ordered = std::make_unique<AOTableExpr>(Scan("T"));
  SelectList all;
  ordered->SetResultFields(all, false);
  ordered->SetIndex("A", "", "");
  // Sorted by A the rows are NULL|n, 1|a, 1|a, 2|b, 2|B, 3|c. Taking three rows from the third
  // gives 1|a, 2|b, 2|B.
  ordered->SetTopRowCount(-1, 1);  // ignored: the stage above counts
  auto top = std::make_unique<AOSQLTopRowCount>(std::move(ordered));
  SelectList again;
  top->SetResultFields(again, false);
  top->SetTopRowCount(3, 3);
  EXPECT_EQ(Result(*top), (Out{"1|a", "2|b", "2|B"}));
}

TEST_F(AOScan, EmptyTable) {
  AB("E", {});
  auto stage = std::make_unique<AOTableExpr>(Scan("E"));
  SelectList list = Select(ExprItem("A + 1"));
  // DISTINCT, an expression column and ORDER BY over an empty table give no rows and a count of 0.
  stage->SetResultFields(list, true);
  stage->SetIndex("A", "", "");
  EXPECT_EQ(Result(*stage), Out{});
  EXPECT_EQ(stage->GetRecordCount(), 0);
}

}  // namespace
}  // namespace vov::testing
