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

class Reference {
 public:
  int Size() const { return static_cast<int>(rows_.size()); }
  int cursor = -1;  // index of the current row, -1 when empty

  void Store(RefRow row) {
    const auto at = std::upper_bound(rows_.begin(), rows_.end(), row, Before);
    cursor = static_cast<int>(at - rows_.begin());
    rows_.insert(at, row);
  }
  RefRow Take() {
    RefRow row = rows_[cursor];
    rows_.erase(rows_.begin() + cursor);
    return row;
  }
  void AfterDelete() { cursor = rows_.empty() ? -1 : std::min(cursor, Size() - 1); }
  const RefRow& Current() const { return rows_[cursor]; }

 private:
  static bool Before(const RefRow& a, const RefRow& b) {
    return a.ido != b.ido ? a.ido < b.ido : a.tag < b.tag;
  }
  std::vector<RefRow> rows_;
};

class RandomOperationsTest : public ::testing::TestWithParam<int> {};

TEST_P(RandomOperationsTest, MatchesASortedList) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  BufferingLink buffering(table, GetParam());
  Reference ref;
  std::mt19937 random(1234 + GetParam());
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const auto some_time = [&] { return QString("%1:00.00").arg(pick(6), 2, 10, QChar('0')); };
  int tag = 0;
  for (int step = 0; step < 600; ++step) {
    const int op = pick(10);
    SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
    const bool empty = ref.Size() == 0;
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
      ref.Take();
      ref.AfterDelete();
    } else if (op == 4) {  // an insert given up
      table.Insert();
      table.SetFieldValues("ido", some_time());
      table.Cancel();
    } else if (op == 5 && !empty) {
      const int distance = pick(7) - 3;
      table.MoveBy(distance);
      ref.cursor = std::clamp(ref.cursor + distance, 0, ref.Size() - 1);
    } else if (op == 6 && !empty) {
      const int rec_no = pick(ref.Size()) + 1;
      table.SetRecNo(rec_no);
      ref.cursor = rec_no - 1;
    } else if (op == 7) {
      if (pick(2) == 0) {
        table.First();
        ref.cursor = empty ? -1 : 0;
      } else {
        table.Last();
        ref.cursor = ref.Size() - 1;
      }
    } else if (op == 8 && !empty) {  // leave and come back through a bookmark
      const QByteArray mark = table.GetBookmark();
      table.MoveBy(pick(5) - 2);
      table.GotoBookmark(mark);
    } else if (op == 9) {
      table.Refresh();
    }
    ASSERT_EQ(table.RecordCount(), ref.Size());
    if (ref.cursor < 0) {
      ASSERT_EQ(table.RecNo(), -1);
      continue;
    }
    ASSERT_EQ(table.RecNo(), ref.cursor + 1);
    ASSERT_EQ(table.FieldValues("ido").toString(), ref.Current().ido);
    ASSERT_EQ(table.FieldValues("utvonal").toString(), QString::number(ref.Current().tag));
  }
}

INSTANTIATE_TEST_SUITE_P(RingSizes, RandomOperationsTest, ::testing::Values(1, 3, 6));

}  // namespace
}  // namespace vov::framework::testing
