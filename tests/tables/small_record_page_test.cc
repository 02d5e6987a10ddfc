// Record pages: how many slots fit, the occupancy bitmap and slot layout, and walking the slots.

#include "db/tables/small_record_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/index/support/memory_page_manager.h"

namespace vov {
namespace {

// Each expected count follows the formula in the cases' own comments, trunc((data_size - 1) /
// (record_size + 1/8)): an eighth of a byte per slot pays for its bitmap bit. For example, 4056
// and 100 give 4055 / 100.125 = 40.5, so 40 slots. A record size of 0 is expected to give no
// slots.
TEST(SmallRecordPageTest, SlotsThatFit) {
  struct Case {
    int32_t data_size;
    int32_t record_size;
    int32_t slots;
  } cases[] = {
      {4056, 100, 40},                   // trunc(4055 / 100.125)
      {4056, 4056, 0},                   // a record as large as the page data
      {4056, 4055, 0},                   // its bitmap bit no longer fits
      {4056, 4054, 1}, {4056, 1, 3604},  // trunc(4055 / 1.125)
      {4056, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmallRecordPage::MaxRecordsOnPage(c.data_size, c.record_size), c.slots)
        << c.data_size << " / " << c.record_size;
  }
}

class SmallRecordPageFixture : public ::testing::Test {
 protected:
  // 9 slots of 10 bytes: a 2-byte bitmap, slot i at data offset 2 + 10 i.
  SmallRecordPageFixture() : pm_(4096, 40) {
    page_ = pm_.AddPage(0, 10);
    // Zeroing the data gives an empty bitmap, and lets the test check that bytes past the last
    // slot stay 0.
    std::fill(page_->Data(), page_->Data() + page_->DataSize(), 0);
    view_ = std::make_unique<SmallRecordPage>(*page_, 10, 9);
  }
  ~SmallRecordPageFixture() override { pm_.PutPage(page_); }
  std::vector<uint8_t> Record(uint8_t fill) { return std::vector<uint8_t>(10, fill); }
  // Fails the test if the page refuses the record, so a full page shows up where it happens.
  PageItemID Add(uint8_t fill) {
    PageItemID id;
    EXPECT_TRUE(view_->AddRecord(Record(fill).data(), &id));
    return id;
  }

  testing::MemoryPageManager pm_;
  Page* page_;
  std::unique_ptr<SmallRecordPage> view_;
};

TEST_F(SmallRecordPageFixture, LayoutAndSlotReuse) {
  for (uint8_t i = 0; i < 9; ++i) EXPECT_EQ(Add(i + 1).page_item_no, i);
  PageItemID none;
  // All 9 slots are taken, so a tenth record is refused.
  EXPECT_FALSE(view_->AddRecord(Record(0xEE).data(), &none));
  // Bitmap bits count from bit 0 of each byte: slots 0 to 7 fill byte 0 (0xFF), and slot 8 is bit
  // 0 of byte 1 (0x01).
  EXPECT_EQ(page_->Data()[0], 0xFF);
  EXPECT_EQ(page_->Data()[1], 0x01);
  // The first byte of each slot holds its fill, slot + 1, which shows the slots are packed 10
  // bytes apart.
  for (int slot = 0; slot < 9; ++slot) EXPECT_EQ(page_->Data()[2 + 10 * slot], slot + 1);
  // Past the last slot, the page data is untouched.
  EXPECT_EQ(page_->Data()[2 + 90], 0);

  EXPECT_TRUE(view_->DeleteRecord({page_->PageNo(), 3}));
  // Deleting a slot that is already free is refused, not repeated.
  EXPECT_FALSE(view_->DeleteRecord({page_->PageNo(), 3}));
  // Clearing slot 3's bit gives 0xFF & ~0x08 = 0xF7.
  EXPECT_EQ(page_->Data()[0], 0xF7);
  EXPECT_EQ(view_->RecordCount(), 8);
  EXPECT_TRUE(view_->DeleteRecord({page_->PageNo(), 7}));
  // The lowest free slot is taken first.
  EXPECT_EQ(Add(0xAA).page_item_no, 3);
  EXPECT_EQ(Add(0xBB).page_item_no, 7);
  std::vector<uint8_t> read(10);
  ASSERT_TRUE(view_->GetRecordBuffer({page_->PageNo(), 3}, read.data()));
  EXPECT_EQ(read, Record(0xAA));
}

TEST_F(SmallRecordPageFixture, EmptySlotsAndForeignIdsAreRefused) {
  const int32_t me = page_->PageNo();
  Add(1);
  std::vector<uint8_t> read(10);
  // Only slot 0 was added, so slot 1 is empty and reading it fails.
  EXPECT_FALSE(view_->GetRecordBuffer({me, 1}, read.data()));
  EXPECT_FALSE(view_->UpdateRecord(Record(2).data(), {me, 1}));
  EXPECT_FALSE(view_->UpdateRecord(Record(2).data(), {me, 9}));  // beyond the slots
  // An id naming another page is refused even when its slot is in use.
  EXPECT_FALSE(view_->GetRecordBuffer({me + 1, 0}, read.data()));
  EXPECT_FALSE(view_->DeleteRecord({me, 200}));
  EXPECT_TRUE(view_->UpdateRecord(Record(2).data(), {me, 0}));
  ASSERT_TRUE(view_->GetRecordBuffer({me, 0}, read.data()));
  EXPECT_EQ(read, Record(2));
  EXPECT_EQ(view_->RecordCount(), 1);
}

TEST_F(SmallRecordPageFixture, WalksUsedSlotsBothWays) {
  const int32_t me = page_->PageNo();
  PageItemID id;
  EXPECT_FALSE(view_->GetFirstRecordID(&id));
  EXPECT_FALSE(view_->GetLastRecordID(&id));
  for (int i = 0; i < 9; ++i) Add(static_cast<uint8_t>(i));
  for (uint16_t slot : {0, 2, 3, 5, 8}) view_->DeleteRecord({me, slot});
  // Used: 1, 4, 6, 7.
  std::vector<uint16_t> forward, backward;
  for (bool ok = view_->GetFirstRecordID(&id); ok; ok = view_->GetNextRecordID(&id)) {
    forward.push_back(id.page_item_no);
  }
  for (bool ok = view_->GetLastRecordID(&id); ok; ok = view_->GetPriorRecordID(&id)) {
    backward.push_back(id.page_item_no);
  }
  EXPECT_EQ(forward, (std::vector<uint16_t>{1, 4, 6, 7}));
  EXPECT_EQ(backward, (std::vector<uint16_t>{7, 6, 4, 1}));
  // GetRecordID turns the n-th used slot (from 0) into its slot number, and GetRecNoOnPage turns
  // it back.
  for (int32_t n = 0; n < 4; ++n) {
    ASSERT_TRUE(view_->GetRecordID(n, &id));
    EXPECT_EQ(id.page_item_no, forward[n]);
    int32_t back = -1;
    ASSERT_TRUE(view_->GetRecNoOnPage(id, &back));
    EXPECT_EQ(back, n);
  }
  EXPECT_FALSE(view_->GetRecordID(4, &id));
  int32_t rec_no = -1;
  // Slot 2 was deleted, so it has no record number.
  EXPECT_FALSE(view_->GetRecNoOnPage({me, 2}, &rec_no));
}

}  // namespace
}  // namespace vov
