// The memory record manager against a model: a map from slot to value, with the slots that
// are live in order.

#include "db/memory/memory_record_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "db/platform/byte_io.h"
#include "db/platform/memory_manager.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

constexpr int32_t kSize = 12;  // a record: three 32-bit values

std::vector<uint8_t> Record(int32_t v) {
  std::vector<uint8_t> r(kSize);
  for (int i = 0; i < 3; ++i) StoreLE<int32_t>(r.data() + 4 * i, v + i);
  return r;
}
int32_t ValueOf(const uint8_t* r) { return LoadLE<int32_t>(r); }

struct Navigator {
  MemoryRecordManager& m;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kSize);
  NavigationInfo Go(GetRecordMode mode, int64_t slot, bool first = false, bool last = false) {
    NavigationInfo info;
    info.get_record_mode = mode;
    info.record_id = PageItemID{static_cast<int32_t>(slot), 0};
    info.first_position = first;
    info.last_position = last;
    info.record_buffer = buffer.data();
    m.GetRecordBuffer(0, info);
    return info;
  }
};

TEST(MemoryRecordManagerTest, RandomOperationsAgreeWithModel) {
  std::mt19937 rng(11);
  for (int32_t grow_by : {1, 3, 1000}) {
    MemoryRecordManager m(kSize, grow_by);
    Navigator nav{m};
    std::map<int64_t, int32_t> model;  // live slot -> value
    int64_t next_slot = 0;
    for (int step = 0; step < 3000; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 4 || model.empty()) {
        const int32_t v = static_cast<int32_t>(rng() % 100000);
        PageItemID id;
        ASSERT_TRUE(m.AddRecord(0, Record(v).data(), &id));
        // After the last record, whose slot moves back when the last one is deleted.
        const int64_t expected = model.empty() ? 0 : model.rbegin()->first + 1;
        ASSERT_EQ(id.page_no, expected);
        model[expected] = v;
        next_slot = std::max(next_slot, expected + 1);
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        if (op < 7) {
          ASSERT_TRUE(m.DeleteRecord(0, PageItemID{static_cast<int32_t>(it->first), 0}));
          ASSERT_FALSE(m.DeleteRecord(0, PageItemID{static_cast<int32_t>(it->first), 0}));
          ASSERT_FALSE(
              m.UpdateRecord(0, Record(1).data(), PageItemID{static_cast<int32_t>(it->first), 0}));
          model.erase(it);
        } else {
          const int32_t v = static_cast<int32_t>(rng() % 100000);
          ASSERT_TRUE(
              m.UpdateRecord(0, Record(v).data(), PageItemID{static_cast<int32_t>(it->first), 0}));
          it->second = v;
        }
      }
      ASSERT_EQ(m.RecordCount(), static_cast<int64_t>(model.size()));
      if (step % 50 != 0 && step < 2990) continue;
      // Full check: both directions, current reads, record numbers.
      std::vector<int64_t> live;
      for (const auto& [slot, v] : model) live.push_back(slot);
      std::vector<int64_t> forward;
      NavigationInfo info = nav.Go(GetRecordMode::Next, 0, true);
      while (info.get_record_result == GetRecordResult::OK) {
        ASSERT_EQ(ValueOf(nav.buffer.data()), model[info.record_id.page_no]);
        forward.push_back(info.record_id.page_no);
        info = nav.Go(GetRecordMode::Next, info.record_id.page_no);
      }
      ASSERT_EQ(info.get_record_result, GetRecordResult::Eof);
      ASSERT_EQ(forward, live);
      std::vector<int64_t> backward;
      info = nav.Go(GetRecordMode::Prior, 0, false, true);
      while (info.get_record_result == GetRecordResult::OK) {
        backward.insert(backward.begin(), info.record_id.page_no);
        info = nav.Go(GetRecordMode::Prior, info.record_id.page_no);
      }
      ASSERT_EQ(info.get_record_result,
                model.empty() ? GetRecordResult::Eof : GetRecordResult::Bof);
      ASSERT_EQ(backward, live);
      for (size_t k = 0; k < live.size(); ++k) {
        ASSERT_EQ(m.SlotOfRecNo(static_cast<int64_t>(k) + 1), live[k]);
        ASSERT_EQ(m.RecNoOfSlot(live[k]), static_cast<int64_t>(k) + 1);
      }
      ASSERT_EQ(m.SlotOfRecNo(0), -1);
      ASSERT_EQ(m.SlotOfRecNo(-1), -1);
      ASSERT_EQ(m.SlotOfRecNo(static_cast<int64_t>(live.size()) + 1), -1);
      // Slots without a record: Current is an error, Next and Prior find the live neighbours.
      for (int64_t s = 0; s < next_slot; ++s) {
        if (model.count(s)) continue;
        ASSERT_EQ(nav.Go(GetRecordMode::Current, s).get_record_result, GetRecordResult::Error);
        auto after = model.upper_bound(s);
        info = nav.Go(GetRecordMode::Next, s);
        if (after == model.end())
          ASSERT_EQ(info.get_record_result, GetRecordResult::Eof);
        else
          ASSERT_EQ(info.record_id.page_no, after->first);
      }
    }
  }
}

TEST(MemoryRecordManagerTest, EdgeCases) {
  MemoryRecordManager m(kSize, 4);
  Navigator nav{m};
  // An empty table answers EOF to every mode and position.
  for (auto mode : {GetRecordMode::Current, GetRecordMode::Next, GetRecordMode::Prior})
    for (bool first : {false, true})
      EXPECT_EQ(nav.Go(mode, 0, first).get_record_result, GetRecordResult::Eof);
  PageItemID id;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.AddRecord(0, Record(i).data(), &id));
  ASSERT_TRUE(m.DeleteRecord(0, PageItemID{0, 0}));
  EXPECT_EQ(m.FirstRecordID(), 1);
  EXPECT_EQ(m.SlotOfRecNo(1), 1);
  EXPECT_EQ(m.RecNoOfSlot(2), 2);
  EXPECT_EQ(nav.Go(GetRecordMode::Next, 0, true).record_id.page_no, 1);
  EXPECT_EQ(nav.Go(GetRecordMode::Prior, 0, true).get_record_result, GetRecordResult::Bof);
  EXPECT_EQ(nav.Go(GetRecordMode::Current, 0, true).get_record_result, GetRecordResult::Error);
  // Every record deleted, then one inserted: slot 0 again.
  ASSERT_TRUE(m.DeleteRecord(0, PageItemID{1, 0}));
  ASSERT_TRUE(m.DeleteRecord(0, PageItemID{2, 0}));
  ASSERT_TRUE(m.AddRecord(0, Record(7).data(), &id));
  EXPECT_EQ(id.page_no, 0);
  EXPECT_EQ(m.LastRecordID(), 0);
  // Ten records, the ninth deleted: record number 9 is slot 9.
  MemoryRecordManager ten(kSize, 1000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ten.AddRecord(0, Record(i).data(), &id));
  ASSERT_TRUE(ten.DeleteRecord(0, PageItemID{8, 0}));
  EXPECT_EQ(ten.SlotOfRecNo(9), 9);
  EXPECT_EQ(ten.GetApproximateRecNo(0, PageItemID{9, 0}), 10);
  EXPECT_EQ(ten.GetApproximateRecNo(0, PageItemID{0, 0}), 1);
  EXPECT_EQ(ten.GetApproximateRecNo(0, PageItemID{10, 0}), -1);
  EXPECT_EQ(ErrorText([] { MemoryRecordManager zero(0, 1); }),
            "Invalid record size = 0 - Native error: 10011");
}

// A record that takes a slot another record held gets an incarnation of its own; the records
// that stay keep theirs.
TEST(MemoryRecordManagerTest, ARecordInAReusedSlotIsAnotherIncarnation) {
  MemoryRecordManager m(kSize, 4);
  PageItemID id;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.AddRecord(0, Record(i).data(), &id));
  auto of = [&](int32_t slot) { return m.Incarnation(PageItemID{slot, 0}); };
  const uint64_t first = of(0), second = of(1);
  std::vector<uint64_t> seen = {of(2)};
  // The last slot given out again, twice.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(m.DeleteRecord(0, PageItemID{2, 0}));
    ASSERT_TRUE(m.AddRecord(0, Record(2).data(), &id));
    ASSERT_EQ(id.page_no, 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), of(2)), 0) << round;
    seen.push_back(of(2));
    EXPECT_EQ(of(0), first);
    EXPECT_EQ(of(1), second);
  }
  // Slot 0 again after every record went, one by one or all at once.
  seen = {of(0)};
  for (bool emptied : {false, true}) {
    if (emptied) {
      m.Empty(0);
    } else {
      for (int32_t slot = 0; slot < 3; ++slot) {
        ASSERT_TRUE(m.DeleteRecord(0, PageItemID{slot, 0}));
      }
    }
    ASSERT_TRUE(m.AddRecord(0, Record(5).data(), &id));
    ASSERT_EQ(id.page_no, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), of(0)), 0) << emptied;
    seen.push_back(of(0));
    if (!emptied) {
      ASSERT_TRUE(m.AddRecord(0, Record(6).data(), &id));
      ASSERT_TRUE(m.AddRecord(0, Record(7).data(), &id));
    }
  }
}

// The memory limit reached while the array grows fails that insert with the memory manager's
// error and leaves the table as it was; the next insert, with memory, works.
TEST(MemoryRecordManagerTest, GrowthAtTheMemoryLimit) {
  MemoryManager& mm = MemoryManager::Instance();
  const int64_t old_limit = mm.MaxMemorySize();
  {
    MemoryRecordManager m(kSize, 100);
    PageItemID id;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(m.AddRecord(0, Record(i).data(), &id));
    const int64_t state = m.TableState();
    mm.SetMaxMemorySize(mm.TotalMemAllocated() + 64);
    const Caught caught = CatchEngineError([&] { m.AddRecord(0, Record(100).data(), &id); });
    mm.SetMaxMemorySize(old_limit);
    EXPECT_EQ(caught.code, 30004);
    EXPECT_EQ(m.RecordCount(), 100);
    EXPECT_EQ(m.TableState(), state);
    EXPECT_EQ(m.AllocatedRecordCount(), 100);
    Navigator nav{m};
    EXPECT_EQ(nav.Go(GetRecordMode::Prior, 0, false, true).record_id.page_no, 99);
    ASSERT_TRUE(m.AddRecord(0, Record(100).data(), &id));
    EXPECT_EQ(id.page_no, 100);
    EXPECT_EQ(m.RecordCount(), 101);
    EXPECT_EQ(ValueOf(m.Slot(100)), 100);
  }
  mm.SetMaxMemorySize(old_limit);
}

// Through the table: the failed insert raises the engine's error, leaves no record and no
// index entry, and the table takes the next insert.
TEST(MemoryRecordManagerTest, TableInsertAtTheMemoryLimit) {
  MemoryManager& mm = MemoryManager::Instance();
  const int64_t old_limit = mm.MaxMemorySize();
  MemoryTableFixture f(false);
  auto c = f.NewCursor();
  const int32_t by_id = f.AddIndex("BY_ID", "ID", false, c.get());
  for (int i = 0; i < MemoryDatabaseData::kAllocRecordsBy; ++i)
    ASSERT_TRUE(f.Insert(*c, {i, "n", 0}));
  mm.SetMaxMemorySize(mm.TotalMemAllocated() + 64);
  const Caught caught = CatchEngineError([&] { f.Insert(*c, {-1, "late", 0}); });
  mm.SetMaxMemorySize(old_limit);
  EXPECT_EQ(caught.code, 30004);
  EXPECT_NE(caught.message.find("Memory limit exceeded"), std::string::npos);
  EXPECT_EQ(f.table().InternalGetRecordCount(), MemoryDatabaseData::kAllocRecordsBy);
  EXPECT_EQ(ModelIndex::Entries(&f.table(), by_id).size(),
            static_cast<size_t>(MemoryDatabaseData::kAllocRecordsBy));
  ASSERT_TRUE(f.Insert(*c, {5000, "after", 0}));
  EXPECT_EQ(f.table().InternalGetRecordCount(), MemoryDatabaseData::kAllocRecordsBy + 1);
  EXPECT_EQ(c->CurrentRecordID().page_no, MemoryDatabaseData::kAllocRecordsBy);
}

}  // namespace
}  // namespace vov::testing
