/*
 * Manages fixed-size record slots in one page. MaxRecordsOnPage computes the slot count M that the
 * caller passes to the constructor, which places slot 0 after a bitmap of one bit per slot. A
 * record ID is a page number plus a slot index, and the checking methods accept it only when it
 * names this page, a slot below M and a set bit. Adding, first, last, next, prior and ordinal
 * lookups all scan the bitmap linearly, so record order on the page is slot order, not insertion
 * order. Deleting only clears the bit.
 */
#include "db/tables/small_record_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vov {

int32_t SmallRecordPage::MaxRecordsOnPage(int32_t data_size, int32_t record_size) {
  // Example: with data size 4096 and record size 100, (4095 * 8) / 801 gives 40 slots, a 5-byte
  // bitmap plus 4000 bytes, which is 4005 bytes and fits.
  if (record_size <= 0 || data_size <= 1) return 0;
  // trunc((D - 1) / (R + 1/8)) in integers: each slot costs R bytes and one bitmap bit.
  return static_cast<int32_t>((int64_t{data_size} - 1) * 8 / (int64_t{record_size} * 8 + 1));
}

SmallRecordPage::SmallRecordPage(Page& page, int32_t record_size, int32_t max_records_on_page)
    : page_(page),
      record_size_(record_size),
      max_records_on_page_(max_records_on_page),
      record_data_offset_((max_records_on_page + 7) / 8) {}

bool SmallRecordPage::IsUsed(int32_t slot) const {
  // A slot outside 0..M-1 reads as unused instead of indexing past the bitmap.
  if (slot < 0 || slot >= max_records_on_page_) return false;
  return (page_.Data()[slot / 8] >> (slot % 8)) & 1;
}

// No range check is made here; every caller passes a slot already below M.
void SmallRecordPage::SetUsed(int32_t slot, bool used) {
  uint8_t bit = static_cast<uint8_t>(1u << (slot % 8));
  uint8_t& byte = page_.Data()[slot / 8];
  byte = used ? (byte | bit) : (byte & ~bit);
}

int32_t SmallRecordPage::RecordCount() const {
  int32_t count = 0;
  // Counts set bits across all bitmap bytes, including the padding bits past M in the last byte.
  // SetUsed never touches those bits.
  for (int32_t i = 0; i < record_data_offset_; ++i) count += std::popcount(page_.Data()[i]);
  return count;
}

bool SmallRecordPage::AddRecord(const uint8_t* disk_record, PageItemID* record_id) {
  for (int32_t slot = 0; slot < max_records_on_page_; ++slot) {
    if (IsUsed(slot)) continue;
    // The bytes are copied before the bit is set.
    std::memcpy(Slot(slot), disk_record, static_cast<size_t>(record_size_));
    SetUsed(slot, true);
    *record_id = PageItemID{page_.PageNo(), static_cast<uint16_t>(slot)};
    return true;
  }
  return false;
}

bool SmallRecordPage::UpdateRecord(const uint8_t* disk_record, PageItemID record_id) {
  if (!ValidSlot(record_id) || !IsUsed(record_id.page_item_no)) return false;
  std::memcpy(Slot(record_id.page_item_no), disk_record, static_cast<size_t>(record_size_));
  return true;
}

bool SmallRecordPage::DeleteRecord(PageItemID record_id) {
  if (!ValidSlot(record_id) || !IsUsed(record_id.page_item_no)) return false;
  // Only the bit is cleared; the old bytes stay in the slot until AddRecord reuses it.
  SetUsed(record_id.page_item_no, false);
  return true;
}

bool SmallRecordPage::GetRecordBuffer(PageItemID record_id, uint8_t* disk_record) const {
  if (!ValidSlot(record_id) || !IsUsed(record_id.page_item_no)) return false;
  std::memcpy(disk_record, Slot(record_id.page_item_no), static_cast<size_t>(record_size_));
  return true;
}

bool SmallRecordPage::GetFirstRecordID(PageItemID* record_id) const {
  for (int32_t slot = 0; slot < max_records_on_page_; ++slot) {
    if (!IsUsed(slot)) continue;
    *record_id = PageItemID{page_.PageNo(), static_cast<uint16_t>(slot)};
    return true;
  }
  return false;
}

bool SmallRecordPage::GetLastRecordID(PageItemID* record_id) const {
  for (int32_t slot = max_records_on_page_ - 1; slot >= 0; --slot) {
    if (!IsUsed(slot)) continue;
    *record_id = PageItemID{page_.PageNo(), static_cast<uint16_t>(slot)};
    return true;
  }
  return false;
}

bool SmallRecordPage::GetNextRecordID(PageItemID* record_id) const {
  // Starts one past the given slot. The input's page number is not compared, and the result
  // carries this page's number.
  for (int32_t slot = int32_t{record_id->page_item_no} + 1; slot < max_records_on_page_; ++slot) {
    if (!IsUsed(slot)) continue;
    *record_id = PageItemID{page_.PageNo(), static_cast<uint16_t>(slot)};
    return true;
  }
  return false;
}

bool SmallRecordPage::GetPriorRecordID(PageItemID* record_id) const {
  // The clamp lets an item number beyond the page start from the last slot. For example, with M 40
  // and item 100, the scan begins at 39.
  int32_t start = std::min<int32_t>(record_id->page_item_no, max_records_on_page_) - 1;
  for (int32_t slot = start; slot >= 0; --slot) {
    if (!IsUsed(slot)) continue;
    *record_id = PageItemID{page_.PageNo(), static_cast<uint16_t>(slot)};
    return true;
  }
  return false;
}

bool SmallRecordPage::GetRecordID(int32_t rec_no_on_page, PageItemID* record_id) const {
  if (rec_no_on_page < 0) return false;
  int32_t seen = 0;
  for (int32_t slot = 0; slot < max_records_on_page_; ++slot) {
    if (!IsUsed(slot)) continue;
    // The post-increment compares before counting, so rec_no_on_page 0 matches the first used
    // slot.
    if (seen++ == rec_no_on_page) {
      *record_id = PageItemID{page_.PageNo(), static_cast<uint16_t>(slot)};
      return true;
    }
  }
  return false;
}

bool SmallRecordPage::GetRecNoOnPage(PageItemID record_id, int32_t* rec_no_on_page) const {
  if (!ValidSlot(record_id) || !IsUsed(record_id.page_item_no)) return false;
  int32_t count = 0;
  // For example, with bits 0, 2 and 5 set, slot 5 gives 2.
  for (int32_t slot = 0; slot < record_id.page_item_no; ++slot) count += IsUsed(slot) ? 1 : 0;
  *rec_no_on_page = count;
  return true;
}

}  // namespace vov
