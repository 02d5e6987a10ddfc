// Joins: every type on join columns and on conditions, against a nested-loop model over random
// small tables with NULL keys and duplicates; naming and errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db/sql/ao_errors.h"
#include "db/sql/ao_join.h"
#include "db/sql/ao_table_expr.h"
#include "tests/sql/support/ao_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using Out = std::vector<std::string>;

// Renders a cell in the same notation as the join's result text: the number, the string, or NULL
// for an empty cell.
std::string Text(const Cell& c) {
  if (std::holds_alternative<int>(c)) return std::to_string(std::get<int>(c));
  if (std::holds_alternative<std::string>(c)) return std::get<std::string>(c);
  return "NULL";
}

// What a join returns, computed row pair by row pair: keys equal and not null, and the extra
// condition (right.B >= left.B when `b_condition`).
Out ModelJoin(const Rows& l, const Rows& r, JoinType type, bool b_condition) {
  Out out;
  auto match = [&](const std::vector<Cell>& a, const std::vector<Cell>& b) {
    if (type == JoinType::Cross) return true;
    // A NULL left key never matches. A NULL right key holds a different alternative from any
    // integer, so it compares unequal too.
    if (std::holds_alternative<std::monostate>(a[0]) || a[0] != b[0]) return false;
    if (!b_condition) return true;
    // With a NULL B on either side the condition is not true, so the pair is dropped rather than
    // kept.
    if (std::holds_alternative<std::monostate>(a[1]) ||
        std::holds_alternative<std::monostate>(b[1]))
      return false;
    // B values are one-letter strings, so >= compares them as text.
    return std::get<std::string>(b[1]) >= std::get<std::string>(a[1]);
  };
  auto row = [](const std::vector<Cell>* a, const std::vector<Cell>* b) {
    return (a ? Text((*a)[0]) + "|" + Text((*a)[1]) : "NULL|NULL") + "|" +
           (b ? Text((*b)[0]) + "|" + Text((*b)[1]) : "NULL|NULL");
  };
  // Marks each right row matched at least once, so that right and full outer joins can add the
  // unmatched ones, padded on the left, after the pass over the left rows.
  std::vector<bool> right_taken(r.size(), false);
  for (const auto& a : l) {
    bool any = false;
    for (size_t j = 0; j < r.size(); ++j)
      if (match(a, r[j])) out.push_back(row(&a, &r[j])), any = right_taken[j] = true;
    if (!any && (type == JoinType::LeftOuter || type == JoinType::FullOuter))
      out.push_back(row(&a, nullptr));
  }
  if (type == JoinType::RightOuter || type == JoinType::FullOuter)
    for (size_t j = 0; j < r.size(); ++j)
      if (!right_taken[j]) out.push_back(row(nullptr, &r[j]));
  // The join's row order is not part of the model, so the model output and the join output are
  // both sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Keys are NULL about one time in five and otherwise 0 to 3; texts are NULL one time in six and
// otherwise a, b or c. These small ranges give duplicate keys and many matches.
Rows RandomRows(std::mt19937& rng, int n) {
  Rows rows;
  for (int i = 0; i < n; ++i) {
    Cell key = rng() % 5 == 0 ? kNull : Cell(static_cast<int>(rng() % 4));
    Cell text = rng() % 6 == 0 ? kNull : Cell(std::string(1, static_cast<char>('a' + rng() % 3)));
    rows.push_back({key, text});
  }
  return rows;
}

class AOJoinTest : public ::testing::Test, public AOFixture {
 protected:
  // When `on_keys` is set, L.A is paired with R.A as the join column; the optional condition is
  // parsed. The natural flag is always off here.
  std::unique_ptr<AOJoin> Join(JoinType type, bool on_keys, const char* condition) {
    std::vector<JoinField> f1, f2;
    if (on_keys) f1 = {{"L", "A"}}, f2 = {{"R", "A"}};
    std::unique_ptr<Expression> cond;
    if (condition) cond = Parse(condition);
    return std::make_unique<AOJoin>(Scan("L"), Scan("R"), type, false, f1, f2, std::move(cond));
  }
  static Out Sorted(Out rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(AOJoinTest, EveryTypeMatchesTheNestedLoopModel) {
  std::mt19937 rng(19);
  const JoinType types[] = {JoinType::Inner, JoinType::LeftOuter, JoinType::RightOuter,
                            JoinType::FullOuter, JoinType::Cross};
  // Each round makes fresh L and R tables of 0 to 8 rows, so empty sides are also covered.
  for (int round = 0; round < 12; ++round) {
    tables.clear();
    const Rows l = RandomRows(rng, static_cast<int>(rng() % 9));
    const Rows r = RandomRows(rng, static_cast<int>(rng() % 9));
    AB("L", l);
    AB("R", r);
    for (JoinType type : types) {
      for (int form = 0; form < 3; ++form) {
        // 0: join columns; 1: join columns and a condition; 2: the condition alone.
        if (type == JoinType::Cross && form > 0) continue;
        SCOPED_TRACE("round " + std::to_string(round) + " type " +
                     std::to_string(static_cast<int>(type)) + " form " + std::to_string(form));
        const bool keys = form < 2 && type != JoinType::Cross;
        // Form 2 moves the key equality into the condition. The model still uses key matching for
        // it, because L.A = R.A is not true when either side is NULL.
        const char* cond = form == 1 ? "R.B >= L.B" : form == 2 ? "L.A = R.A" : nullptr;
        auto join = Join(type, keys, cond);
        SelectList all;
        join->SetResultFields(all, false);
        EXPECT_EQ(Sorted(Result(*join)), ModelJoin(l, r, type, form == 1));
      }
    }
  }
}

// The NULL-keyed rows match nothing, so the outer joins pad them on the other side.
TEST_F(AOJoinTest, NullKeysNeverJoin) {
  AB("L", {{kNull, "x"}, {1, "a"}});
  AB("R", {{kNull, "y"}, {1, "b"}});
  struct Case {
    JoinType type;
    Out expected;
  } cases[] = {
      {JoinType::Inner, {"1|a|1|b"}},
      {JoinType::LeftOuter, {"1|a|1|b", "NULL|x|NULL|NULL"}},
      {JoinType::RightOuter, {"1|a|1|b", "NULL|NULL|NULL|y"}},
      {JoinType::FullOuter, {"1|a|1|b", "NULL|NULL|NULL|y", "NULL|x|NULL|NULL"}},
  };
  for (const Case& c : cases) {
    auto join = Join(c.type, true, nullptr);
    SelectList all;
    join->SetResultFields(all, false);
    EXPECT_EQ(Sorted(Result(*join)), c.expected);
  }
}

TEST_F(AOJoinTest, CrossIsLeftMajorAndEmptySidesGiveNothing) {
  AB("L", {{1, "a"}, {2, "b"}});
  AB("R", {{3, "c"}, {4, "d"}});
  AB("E", {});
  // An inner join with neither join columns nor a condition is reported as a cross join.
  auto cross = std::make_unique<AOJoin>(Scan("L"), Scan("R"), JoinType::Inner, false,
                                        std::vector<JoinField>{}, std::vector<JoinField>{},
                                        nullptr);
  EXPECT_EQ(cross->Type(), JoinType::Cross);
  SelectList all;
  cross->SetResultFields(all, false);
  // Rows are left-major: each left row is paired with every right row in the right table's order.
  EXPECT_EQ(Result(*cross), (Out{"1|a|3|c", "1|a|4|d", "2|b|3|c", "2|b|4|d"}));
  for (JoinType type : {JoinType::Cross, JoinType::Inner, JoinType::LeftOuter,
                        JoinType::RightOuter, JoinType::FullOuter}) {
    const bool keys = type != JoinType::Cross;
    // With an empty right side, only the left and full outer joins keep the left rows, padded with
    // NULLs.
    auto empty = std::make_unique<AOJoin>(
        Scan("L"), Scan("E"), type, false,
        keys ? std::vector<JoinField>{{"L", "A"}} : std::vector<JoinField>{},
        keys ? std::vector<JoinField>{{"E", "A"}} : std::vector<JoinField>{}, nullptr);
    SelectList list;
    empty->SetResultFields(list, false);
    const bool keeps_left = type == JoinType::LeftOuter || type == JoinType::FullOuter;
    const Out expected = keeps_left ? Out{"1|a|NULL|NULL", "2|b|NULL|NULL"} : Out{};
    EXPECT_EQ(Result(*empty), expected) << static_cast<int>(type);
  }
}

TEST_F(AOJoinTest, NaturalJoinAndClashingNames) {
  AB("L", {{1, "a"}, {2, "b"}, {2, "c"}});
  Table("R", {{"A", AdvancedFieldType::Integer}, {"C", AdvancedFieldType::Integer}},
        {{2, 20}, {1, 10}, {3, 30}});
  // A natural join with no listed columns joins on the shared name A; R's copy appears as column
  // 2.
  auto join = std::make_unique<AOJoin>(Scan("L"), Scan("R"), JoinType::Inner, true,
                                       std::vector<JoinField>{}, std::vector<JoinField>{},
                                       nullptr);
  // The right A is renamed A_1 and still found as R.A.
  EXPECT_EQ(join->Link(2).field_name, "A_1");
  auto stage = std::make_unique<AOTableExpr>(std::move(join));
  // R.A is picked out by its qualifier under the alias RA, and the rows are ordered by B.
  SelectList list = Select(Col("A", "R", "RA"), Col("B"), Col("C"));
  stage->SetResultFields(list, false);
  stage->SetIndex("B", "", "");
  EXPECT_EQ(Result(*stage), (Out{"1|a|10", "2|b|20", "2|c|20"}));
}

TEST_F(AOJoinTest, RenamingAppendsCounters) {
  AB("L", {});
  AB("R", {});
  AB("S", {});
  Table("Q", {{"A_1", AdvancedFieldType::Integer}}, {});
  // L and R both have A and B, so the right pair of the first join is renamed; Q's own column then
  // has to avoid the new name.
  auto two = std::make_unique<AOJoin>(Scan("L"), Scan("R"), JoinType::Cross, false,
                                      std::vector<JoinField>{}, std::vector<JoinField>{}, nullptr);
  auto three = std::make_unique<AOJoin>(std::move(two), Scan("Q"), JoinType::Cross, false,
                                        std::vector<JoinField>{}, std::vector<JoinField>{},
                                        nullptr);
  // L.A, L.B, R.A -> A_1, R.B -> B_1, then Q.A_1 collides with A_1 and becomes A_1_1... which
  // collides with nothing.
  EXPECT_EQ(three->Link(2).field_name, "A_1");
  EXPECT_EQ(three->Link(3).field_name, "B_1");
  EXPECT_EQ(three->Link(4).field_name, "A_1_1");
  // The nested join is now on the right, so its five columns are checked against L's A and B and
  // against each other.
  auto four = std::make_unique<AOJoin>(Scan("L"), std::move(three), JoinType::Cross, false,
                                       std::vector<JoinField>{}, std::vector<JoinField>{},
                                       nullptr);
  // A, B, then A, B, A_1, B_1, A_1_1: A_1 and B_1 exist already, so A -> A_1 -> A_12.
  EXPECT_EQ(four->Link(2).field_name, "A_1");
  EXPECT_EQ(four->Link(4).field_name, "A_12");
}

TEST_F(AOJoinTest, JoinColumnErrors) {
  AB("L", {{1, "a"}});
  AB("R", {{1, "b"}});
  // Each join is built inside CodeOf, so an error raised by the constructor is turned into its
  // code.
  auto make = [&](std::vector<JoinField> f1, std::vector<JoinField> f2) {
    return CodeOf([&] {
      AOJoin join(Scan("L"), Scan("R"), JoinType::Inner, false, f1, f2, nullptr);
    });
  };
  // The four cases are: lists of different lengths; an unqualified A that exists on both sides; a
  // right column that does not exist; and both columns taken from L.
  EXPECT_EQ(make({{"L", "A"}}, {}), err::kJoinListLengths);
  EXPECT_EQ(make({{"", "A"}}, {{"R", "A"}}), err::kJoinField1);  // ambiguous
  EXPECT_EQ(make({{"L", "A"}}, {{"R", "NOPE"}}), err::kJoinField2);
  EXPECT_EQ(make({{"L", "A"}}, {{"L", "B"}}), err::kJoinSameTable);
  // Given in reverse order, the pair is turned.
  AOJoin turned(Scan("L"), Scan("R"), JoinType::Inner, false, {{"R", "A"}}, {{"L", "A"}},
                nullptr);
  SelectList all;
  turned.SetResultFields(all, false);
  EXPECT_EQ(Result(turned), (Out{"1|a|1|b"}));
}

}  // namespace
}  // namespace vov::testing
