// UNION, INTERSECT and EXCEPT with and without ALL, by position and CORRESPONDING, against a
// multiset model; NULLs count as equal to each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "db/sql/ao_errors.h"
#include "db/sql/ao_union.h"
#include "tests/sql/support/ao_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using Out = std::vector<std::string>;

// Joins a row's cells with | in the same notation as the operator's result text, so the two can be
// compared as strings.
std::string Text(const std::vector<Cell>& row) {
  std::string s;
  for (size_t k = 0; k < row.size(); ++k) {
    if (k) s += "|";
    if (std::holds_alternative<int>(row[k])) s += std::to_string(std::get<int>(row[k]));
    else if (std::holds_alternative<std::string>(row[k])) s += std::get<std::string>(row[k]);
    else s += "NULL";
  }
  return s;
}

// Counts each distinct row per side as m on the left and n on the right. UNION gives m + n,
// INTERSECT gives min(m, n), EXCEPT ALL gives max(m − n, 0), and plain EXCEPT keeps a row only
// when n is 0. Without ALL each count is capped at 1. For m = 2 and n = 1: UNION ALL 3, UNION 1,
// INTERSECT 1, EXCEPT ALL 1, EXCEPT 0.
Out Model(const Rows& l, const Rows& r, UnionType type, bool all) {
  std::map<std::string, int> lc, rc;
  for (const auto& row : l) ++lc[Text(row)];
  for (const auto& row : r) ++rc[Text(row)];
  Out out;
  auto add = [&](const std::string& row, int n) {
    if (!all) n = std::min(n, 1);
    for (int i = 0; i < n; ++i) out.push_back(row);
  };
  std::map<std::string, int> keys = lc;
  // Adding 0 inserts the keys found only on the right, so every row of either side is visited.
  for (const auto& [k, n] : rc) keys[k] += 0;
  for (const auto& [k, unused] : keys) {
    const int m = lc.count(k) ? lc[k] : 0;
    const int n = rc.count(k) ? rc[k] : 0;
    switch (type) {
      case UnionType::Union: add(k, m + n); break;
      case UnionType::Intersect: add(k, std::min(m, n)); break;
      case UnionType::Except: add(k, all ? std::max(m - n, 0) : (n == 0 ? m : 0)); break;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class AOUnionTest : public ::testing::Test, public AOFixture {
 protected:
  std::unique_ptr<AOUnion> Make(UnionType type, bool all, bool corresponding = false,
                                std::vector<std::string> list = {}) {
    // The flag after CORRESPONDING is set to !all, so without ALL the operator removes duplicates.
    auto u = std::make_unique<AOUnion>(ScanAll("L"), ScanAll("R"), type, nullptr, corresponding, !all,
                                       list);
    SelectList every;
    u->SetResultFields(every, false);
    return u;
  }
  static Out Sorted(Out rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(AOUnionTest, EveryOperationMatchesTheMultisetModel) {
  std::mt19937 rng(7);
  // Each side gets 0 to 7 rows drawn from values 0 to 2 and a or b, with NULL one time in five, so
  // the same row often appears on both sides.
  for (int round = 0; round < 10; ++round) {
    tables.clear();
    Rows l, r;
    for (Rows* rows : {&l, &r})
      for (int i = static_cast<int>(rng() % 8); i > 0; --i)
        rows->push_back({rng() % 5 == 0 ? kNull : Cell(static_cast<int>(rng() % 3)),
                         rng() % 5 == 0 ? kNull : Cell(std::string(1, 'a' + rng() % 2))});
    AB("L", l);
    AB("R", r);
    for (UnionType type : {UnionType::Union, UnionType::Intersect, UnionType::Except})
      for (bool all : {false, true}) {
        SCOPED_TRACE("round " + std::to_string(round) + " type " +
                     std::to_string(static_cast<int>(type)) + (all ? " ALL" : ""));
        auto u = Make(type, all);
        EXPECT_EQ(Sorted(Result(*u)), Model(l, r, type, all));
      }
  }
}

TEST_F(AOUnionTest, UnionAllKeepsInputOrder) {
  AB("L", {{2, "b"}, {1, "a"}});
  AB("R", {{1, "a"}, {0, "z"}});
  auto u = Make(UnionType::Union, true);
  // UNION ALL keeps the left rows in order and then the right rows in order.
  EXPECT_EQ(Result(*u), (Out{"2|b", "1|a", "1|a", "0|z"}));
}

TEST_F(AOUnionTest, ColumnsTakeThePromotedTypeAndTheLeftName) {
  Table("L", {{"X", AdvancedFieldType::Integer}}, {{1}});
  Table("R", {{"Y", AdvancedFieldType::Double}}, {{2.5}});
  // Integer and Double columns share a column named after the left side, X, and 1 and 2.5 both
  // come out in it.
  auto u = Make(UnionType::Union, false);
  EXPECT_EQ(u->Link(0).field_name, "X");
  EXPECT_EQ(Sorted(Result(*u)), (Out{"1", "2.5"}));
}

TEST_F(AOUnionTest, CorrespondingPairsByName) {
  Table("L", {{"A", AdvancedFieldType::Integer}, {"B", AdvancedFieldType::String, 5},
              {"C", AdvancedFieldType::Integer}},
        {{1, "x", 10}, {2, "y", 20}});
  Table("R", {{"C", AdvancedFieldType::Integer}, {"A", AdvancedFieldType::Integer}},
        {{10, 1}, {30, 3}});
  // By name, only A and C are in both tables; they come out in the left order, A then C, and R's
  // rows are rearranged to match.
  auto by_name = Make(UnionType::Union, true, true);
  EXPECT_EQ(Sorted(Result(*by_name)), (Out{"1|10", "1|10", "2|20", "3|30"}));
  // The list matches c without regard to case and skips NOPE, so only C is compared: left 10 and
  // 20 except right 10 and 30 leaves 20.
  auto by_list = Make(UnionType::Except, false, true, {"c", "NOPE"});
  EXPECT_EQ(Result(*by_list), (Out{"20"}));
  // B is not a column of R, so the corresponding list ends up empty.
  EXPECT_EQ(CodeOf([&] { Make(UnionType::Union, false, true, {"B"}); }),
            err::kEmptyCorrespondingList);
}

TEST_F(AOUnionTest, BlobColumnsDropOutWhenRowsAreCompared) {
  // The D cells are left out of the data rows.
  Table("L", {{"A", AdvancedFieldType::Integer}, {"D", AdvancedFieldType::Blob}}, {{1}, {1}});
  Table("R", {{"A", AdvancedFieldType::Integer}, {"D", AdvancedFieldType::Blob}}, {{1}});
  // Without ALL, rows must be compared, so the BLOB column is dropped and the left rows, both 1,
  // come out as one row.
  auto distinct = Make(UnionType::Union, false);
  EXPECT_EQ(distinct->OutputColumns().size(), 1u);
  EXPECT_EQ(Result(*distinct), (Out{"1"}));
  auto all = Make(UnionType::Union, true);
  EXPECT_EQ(all->OutputColumns().size(), 2u);
  Table("B", {{"D", AdvancedFieldType::Blob}}, {});
  // A table whose only column is a BLOB has nothing left to compare once that column is dropped.
  EXPECT_EQ(CodeOf([&] {
              AOUnion u(ScanAll("B"), ScanAll("B"), UnionType::Intersect, nullptr, false, true, {});
            }),
            err::kEmptyUnionList);
}

TEST_F(AOUnionTest, InvalidType) {
  AB("L", {});
  AB("R", {});
  // The value 7 is not one of the union types.
  EXPECT_EQ(CodeOf([&] { Make(static_cast<UnionType>(7), false); }), err::kInvalidUnionType);
}

}  // namespace
}  // namespace vov::testing
