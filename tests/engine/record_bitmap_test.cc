#include "db/engine/record_bitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "db/engine/table_state.h"

namespace vov {
namespace {

TEST(RecordBitmapTest, RecordNumbersAreRanksAmongSetBits) {
  RecordBitmap b;
  b.Bits().SetBitCount(10);
  for (int64_t bit : {2, 3, 7}) b.Bits().SetBit(bit, true);
  EXPECT_EQ(b.RecordCount(), 3);
  struct Case {
    int64_t bit;
    int64_t rec_no;
  };
  for (const Case& k : std::vector<Case>{
           {2, 1}, {3, 2}, {7, 3}, {0, -1}, {5, -1}, {10, -1}, {-1, -1}, {1000, -1}}) {
    EXPECT_EQ(b.RecNoOfBit(k.bit), k.rec_no) << "bit " << k.bit;
    if (k.rec_no > 0) {
      EXPECT_EQ(b.BitOfRecNo(k.rec_no), k.bit);
    }
  }
  // Numbers outside the view never reach below the first bit or beyond the last.
  for (int64_t n : {int64_t{0}, int64_t{-1}, INT64_MIN, int64_t{4}, INT64_MAX})
    EXPECT_EQ(b.BitOfRecNo(n), -1) << n;
  RecordBitmap empty;
  for (int64_t n : {int64_t{0}, int64_t{1}}) EXPECT_EQ(empty.BitOfRecNo(n), -1);
  EXPECT_EQ(empty.RecNoOfBit(0), -1);
}

TEST(RecordBitmapTest, ShowAndHideBySlot) {
  RecordBitmap b;
  b.Bits().SetBitCount(4);
  b.SetActive(true);
  b.ShowRecord(9);  // beyond the size: the bitmap grows to cover it
  EXPECT_EQ(b.Bits().BitCount(), 10);
  EXPECT_TRUE(b.Bits().GetBit(9));
  b.HideRecord(20);  // beyond the size and out of the view anyway: nothing changes
  EXPECT_EQ(b.Bits().BitCount(), 10);
  b.HideRecord(9);
  EXPECT_EQ(b.RecordCount(), 0);
  EXPECT_TRUE(b.Active());
}

TEST(RecordBitmapTest, IndexBasedBitmapIsClearedByAnyChange) {
  for (bool show : {true, false}) {
    RecordBitmap b;
    b.SetIndexBased(true);
    b.Bits().SetBitCount(5);
    b.Bits().SetBit(1, true);
    b.SetActive(true);
    b.SetTableState(7);
    // Ranks shift with every insert or delete: the bitmap is built again on next use.
    if (show)
      b.ShowRecord(1);
    else
      b.HideRecord(3);
    EXPECT_FALSE(b.Active());
    EXPECT_EQ(b.Bits().BitCount(), 0);
    EXPECT_TRUE(b.Outdated(7));
  }
}

// Table states come from one counter of the process: no two stamps are ever equal, whichever
// thread draws them.
TEST(TableStateTest, StampsNeverRepeat) {
  std::vector<std::vector<int64_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& d : drawn)
    threads.emplace_back([&d] {
      for (int i = 0; i < 5000; ++i) d.push_back(NextTableState());
    });
  for (auto& t : threads) t.join();
  std::set<int64_t> all;
  for (const auto& d : drawn) {
    for (size_t i = 1; i < d.size(); ++i) EXPECT_LT(d[i - 1], d[i]);
    all.insert(d.begin(), d.end());
  }
  EXPECT_EQ(all.size(), 20000u);
  EXPECT_GT(NextTableState(), *all.rbegin());
}

}  // namespace
}  // namespace vov
