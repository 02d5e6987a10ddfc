// Random edits and moves against a plain sorted list: the ring, the sorted storage and the
// cursor placement rules must agree with it after every step, for several ring sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

struct RefRow {
  QString ido;
  int tag;  // insertion counter, also written to utvonal, so rows can be told apart
};

// Every row, in order; with a filter, the cursor only ever stands on visible rows.
class Reference {
 public:
  explicit Reference(bool filtered) : filtered_(filtered) {}
  int cursor = -1;  // index into all rows, -1 when nothing is visible

  bool Visible(const RefRow& row) const { return !filtered_ || row.tag % 3 != 0; }
  int Count() const { return static_cast<int>(Shown().size()); }
  int RecNo() const {
    const std::vector<int> shown = Shown();
    return static_cast<int>(std::find(shown.begin(), shown.end(), cursor) - shown.begin()) + 1;
  }
  void GoTo(int rec_no) { cursor = Shown()[rec_no - 1]; }  // 1-based among visible rows
  void Store(RefRow row) {
    const auto at = std::upper_bound(rows_.begin(), rows_.end(), row, Before);
    const int index = static_cast<int>(at - rows_.begin());
    rows_.insert(at, row);
    Settle(index);
  }
  RefRow Take() {
    RefRow row = rows_[cursor];
    rows_.erase(rows_.begin() + cursor);
    return row;
  }
  // After a change at `index`: that row if visible, else the next visible, else the prior.
  void Settle(int index) {
    for (int i = index; i < static_cast<int>(rows_.size()); ++i)
      if (Visible(rows_[i])) return void(cursor = i);
    for (int i = std::min(index, static_cast<int>(rows_.size())) - 1; i >= 0; --i)
      if (Visible(rows_[i])) return void(cursor = i);
    cursor = -1;
  }
  const RefRow& Current() const { return rows_[cursor]; }

 private:
  std::vector<int> Shown() const {
    std::vector<int> shown;
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
      if (Visible(rows_[i])) shown.push_back(i);
    return shown;
  }
  static bool Before(const RefRow& a, const RefRow& b) {
    return a.ido != b.ido ? a.ido < b.ido : a.tag < b.tag;
  }
  bool filtered_;
  std::vector<RefRow> rows_;
};

// Ring size, and whether a filter hides every third row stored.
class RandomOperationsTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RandomOperationsTest, MatchesASortedList) {
  const auto [ring, filtered] = GetParam();
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  BufferingLink buffering(table, ring);
  Reference ref(filtered);
  if (filtered) {
    table.SetOnFilterRecord(
        [](DataSet& t, bool& accept) { accept = t.FieldValues("utvonal").toInt() % 3 != 0; });
    table.SetFiltered(true);
  }
  std::mt19937 random(1234 + ring);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const auto some_time = [&] { return QString("%1:00.00").arg(pick(6), 2, 10, QChar('0')); };
  int tag = 0;
  for (int step = 0; step < 600; ++step) {
    const int op = pick(10);
    SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
    const bool empty = ref.Count() == 0;
    if (op <= 1) {  // insert or append a row
      const RefRow row{some_time(), ++tag};
      op == 0 ? table.Insert() : table.Append();
      table.SetFieldValues("ido", row.ido);
      table.SetFieldValues("utvonal", QString::number(row.tag));
      table.Post();
      ref.Store(row);
    } else if (op == 2 && !empty) {  // change the time of the current row
      RefRow row = ref.Take();
      row.ido = some_time();
      table.Edit();
      table.SetFieldValues("ido", row.ido);
      table.Post();
      ref.Store(row);
    } else if (op == 3 && !empty) {
      table.Delete();
      const int at = ref.cursor;
      ref.Take();
      ref.Settle(at);
    } else if (op == 4) {  // an insert given up
      table.Insert();
      table.SetFieldValues("ido", some_time());
      table.Cancel();
    } else if (op == 5 && !empty) {
      const int distance = pick(7) - 3;
      table.MoveBy(distance);
      ref.GoTo(std::clamp(ref.RecNo() + distance, 1, ref.Count()));
    } else if (op == 6 && !empty) {
      const int rec_no = pick(ref.Count()) + 1;
      table.SetRecNo(rec_no);
      ref.GoTo(rec_no);
    } else if (op == 7) {
      const bool first = pick(2) == 0;
      first ? table.First() : table.Last();
      if (!empty) ref.GoTo(first ? 1 : ref.Count());
    } else if (op == 8 && !empty) {  // leave and come back through a bookmark
      const QByteArray mark = table.GetBookmark();
      table.MoveBy(pick(5) - 2);
      table.GotoBookmark(mark);
    } else if (op == 9) {
      table.Refresh();
    }
    ASSERT_EQ(table.RecordCount(), ref.Count());
    if (ref.cursor < 0) {
      ASSERT_EQ(table.RecNo(), -1);
      continue;
    }
    ASSERT_EQ(table.RecNo(), ref.RecNo());
    ASSERT_EQ(table.FieldValues("ido").toString(), ref.Current().ido);
    ASSERT_EQ(table.FieldValues("utvonal").toString(), QString::number(ref.Current().tag));
  }
}

INSTANTIATE_TEST_SUITE_P(RingSizesAndFilter, RandomOperationsTest,
                         ::testing::Combine(::testing::Values(1, 3, 6), ::testing::Bool()));

}  // namespace
}  // namespace vov::framework::testing
