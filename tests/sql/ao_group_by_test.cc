// Grouping with aggregates and HAVING, one group without GROUP BY, NULL group keys, and the
// errors of columns that are not grouped.

#include <gtest/gtest.h>

#include <algorithm>

#include "db/sql/ao_errors.h"
#include "db/sql/ao_group_by.h"
#include "db/sql/ao_join.h"
#include "db/sql/ao_table_expr.h"
#include "tests/sql/support/ao_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using Out = std::vector<std::string>;

class AOGroupByTest : public ::testing::Test, public AOFixture {
 protected:
  AOGroupByTest() {
    // G has three groups: b with V 1, 3, 3; a with 2 and NULL; and the NULL key with 5 and 7. E
    // has the same columns and no rows.
    Table("G", {{"K", AdvancedFieldType::String, 5}, {"V", AdvancedFieldType::Integer}},
          {{"b", 1}, {"a", 2}, {kNull, 5}, {"b", 3}, {"a", kNull}, {kNull, 7}, {"b", 3}});
    Table("E", {{"K", AdvancedFieldType::String, 5}, {"V", AdvancedFieldType::Integer}}, {});
  }
  // Builds the grouping over a scan, adds HAVING as its filter and then sets the result fields.
  // The error tests wrap the whole call because the column errors may come from any of these
  // steps.
  std::unique_ptr<AOGroupBy> Group(const char* table, SelectList& list,
                                   std::vector<JoinField> by, const char* having = nullptr) {
    auto g = std::make_unique<AOGroupBy>(Scan(table), list, by);
    if (having) g->SetFilter(Parse(having));
    g->SetResultFields(list, false);
    return g;
  }
};

TEST_F(AOGroupByTest, GroupsWithAggregates) {
  SelectList list = Select(Col("K"), ExprItem("COUNT(*)"), ExprItem("COUNT(V)"),
                           ExprItem("SUM(V)"), ExprItem("MIN(V)"), ExprItem("MAX(V)"),
                           ExprItem("COUNT(DISTINCT V)"));
  auto g = Group("G", list, {{"", "K"}});
  // Groups come out in key order with NULL first. For b: three rows, V 1+3+3 = 7, min 1, max 3,
  // and two distinct values; for a, COUNT(V) and the sum skip the NULL V.
  EXPECT_EQ(Result(*g), (Out{"NULL|2|2|12|5|7|2", "a|2|1|2|2|2|1", "b|3|3|7|1|3|2"}));
}

TEST_F(AOGroupByTest, HavingFiltersGroups) {
  struct Case {
    const char* having;
    Out expected;
  } cases[] = {
      {"COUNT(*) > 2", {"b|7"}},
      {"SUM(V) IS NULL OR SUM(V) < 5", {"a|2"}},
      {"K IS NULL", {"NULL|12"}},
      {"MAX(V) > 100", {}},
  };
  // The sums per group are NULL 12, a 2 and b 7. Only b has more than two rows, only a sums under
  // 5, and no group's maximum reaches 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.having);
    SelectList list = Select(Col("K"), ExprItem("SUM(V)"));
    // The group column is qualified here with the table name; the other tests leave the qualifier
    // empty.
    auto g = Group("G", list, {{"G", "K"}}, c.having);
    EXPECT_EQ(Result(*g), c.expected);
  }
}

TEST_F(AOGroupByTest, ExpressionsOfGroupColumnsAndAggregates) {
  SelectList list = Select(ExprItem("K || '!'", "KK"), ExprItem("SUM(V) * 10 + COUNT(*)"));
  // The NULL group gives 12 * 10 + 2 = 122, a gives 2 * 10 + 2 = 22, and b gives 7 * 10 + 3 = 73.
  auto g = Group("G", list, {{"", "K"}});
  // || reads a NULL operand as empty text.
  EXPECT_EQ(Result(*g), (Out{"!|122", "a!|22", "b!|73"}));
}

// G gives 7 rows, 6 non-NULL V, sum 1+2+5+3+7+3 = 21 and average 3.5. Empty E still yields one
// row, with NULL sum and average. HAVING can remove that single group, but COUNT(*) = 0 keeps it.
TEST_F(AOGroupByTest, WithoutGroupByTheWholeInputIsOneGroup) {
  struct Case {
    const char* table;
    const char* having;
    Out expected;
  } cases[] = {
      {"G", nullptr, {"7|6|21|3.5"}},
      {"E", nullptr, {"0|0|NULL|NULL"}},
      {"G", "COUNT(*) > 10", {}},
      {"E", "COUNT(*) = 0", {"0|0|NULL|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.having ? c.having : ""));
    SelectList list =
        Select(ExprItem("COUNT(*)"), ExprItem("COUNT(V)"), ExprItem("SUM(V)"), ExprItem("AVG(V)"));
    auto g = Group(c.table, list, {}, c.having);
    EXPECT_EQ(Result(*g), c.expected);
  }
  SelectList count_only = Select(ExprItem("COUNT(*)", "N"));
  // The filter is on the child scan, so it acts before grouping: V 5, 3, 7 and 3 pass, and the
  // count is 4.
  auto filtered = Scan("G");
  filtered->SetFilter(Parse("V > 2"));
  AOGroupBy g(std::move(filtered), count_only, {});
  g.SetResultFields(count_only, false);
  EXPECT_EQ(Result(g), (Out{"4"}));
}

// With group columns, empty input forms no group at all, unlike the case without GROUP BY.
TEST_F(AOGroupByTest, GroupByOverEmptyInputGivesNoRow) {
  SelectList list = Select(Col("K"), ExprItem("COUNT(*)"));
  auto g = Group("E", list, {{"", "K"}});
  EXPECT_EQ(Result(*g), Out{});
}

TEST_F(AOGroupByTest, GroupByASelectAlias) {
  SelectList list = Select(Col("K", "", "KEY"), ExprItem("MAX(V)"));
  // The group column is named by the select alias KEY rather than by the table column.
  auto g = Group("G", list, {{"", "KEY"}});
  EXPECT_EQ(Result(*g), (Out{"NULL|7", "a|2", "b|3"}));
}

TEST_F(AOGroupByTest, ColumnsOutsideTheGroupAreErrors) {
  SelectList plain = Select(Col("V"));
  // V is neither grouped nor aggregated, NOPE is not a column, V + 1 uses an ungrouped column, and
  // the last case names an unknown group column.
  EXPECT_EQ(CodeOf([&] { Group("G", plain, {{"", "K"}}); }), err::kFieldNotGrouped);
  SelectList missing = Select(Col("NOPE"));
  EXPECT_EQ(CodeOf([&] { Group("G", missing, {{"", "K"}}); }), err::kGroupFieldNotFound);
  SelectList expr = Select(ExprItem("V + 1"));
  EXPECT_EQ(CodeOf([&] { Group("G", expr, {{"", "K"}}); }), err::kExpressionNotGrouped);
  SelectList ok = Select(Col("K"));
  EXPECT_EQ(CodeOf([&] { Group("G", ok, {{"", "NOPE"}}); }), err::kInvalidGroupByField);
}

TEST_F(AOGroupByTest, OrderedGroupsUnderAStage) {
  SelectList list = Select(Col("K"), ExprItem("SUM(V)", "S"));
  auto g = Group("G", list, {{"", "K"}});
  auto stage = std::make_unique<AOTableExpr>(std::move(g));
  SelectList all;
  stage->SetResultFields(all, false);
  // The second argument lists the descending fields, so the groups come out ordered by S
  // descending: 12, 7, 2.
  stage->SetIndex("S", "S", "");
  EXPECT_EQ(Result(*stage), (Out{"NULL|12", "b|7", "a|2"}));
}

TEST_F(AOGroupByTest, GroupsOverAJoin) {
  Table("N", {{"K", AdvancedFieldType::String, 5}, {"W", AdvancedFieldType::Integer}},
        {{"a", 100}, {"b", 1000}, {"b", 2000}, {kNull, 9}});
  // NULL keys on either side do not join, so the NULL group of G and N's NULL row both drop out.
  auto join = std::make_unique<AOJoin>(Scan("G"), Scan("N"), JoinType::Inner, false,
                                       std::vector<JoinField>{{"G", "K"}},
                                       std::vector<JoinField>{{"N", "K"}}, nullptr);
  SelectList list = Select(Col("K", "N"), ExprItem("COUNT(*)"), ExprItem("SUM(W + V)", "S"));
  auto g = std::make_unique<AOGroupBy>(std::move(join), list, std::vector<JoinField>{{"N", "K"}});
  g->SetResultFields(list, false);
  AOTableExpr order(std::move(g));
  SelectList all;
  order.SetResultFields(all, false);
  // For b: 3 × 2 joined rows, and (1000 + 2000) * 3 + (1 + 3 + 3) * 2 = 9014. For a: only 100 + 2
  // counts, because 100 + NULL is NULL and SUM skips it.
  order.SetIndex("S", "S", "");
  // a: (2, NULL) x 100; b: (1, 3, 3) x (1000, 2000).
  EXPECT_EQ(Result(order), (Out{"b|6|9014", "a|2|102"}));
}

}  // namespace
}  // namespace vov::testing
