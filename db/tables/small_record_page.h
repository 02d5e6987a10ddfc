#pragma once
// A view over one record page of a disk table: an occupancy bitmap of ceil(M / 8) bytes at the
// start of the page data (bit i set: slot i holds a record), then M slots of one disk record
// each. The view neither owns the page nor marks it changed: the caller, who got the page for
// its session, does.

#include <cstdint>

#include "db/disk/page.h"
#include "db/engine/page_item_id.h"

namespace vov {

class SmallRecordPage {
 public:
  // Slots of `record_size` bytes that fit in `data_size` bytes with one bitmap bit each; 0 when
  // not even one does.
  static int32_t MaxRecordsOnPage(int32_t data_size, int32_t record_size);

  // `page` must stay in use while the view is used.
  SmallRecordPage(Page& page, int32_t record_size, int32_t max_records_on_page);

  // Stores `disk_record` in the lowest free slot; false when every slot is taken.
  bool AddRecord(const uint8_t* disk_record, PageItemID* record_id);
  // False when the slot holds no record (or lies beyond the page).
  bool UpdateRecord(const uint8_t* disk_record, PageItemID record_id);
  bool DeleteRecord(PageItemID record_id);
  bool GetRecordBuffer(PageItemID record_id, uint8_t* disk_record) const;
  bool GetFirstRecordID(PageItemID* record_id) const;
  bool GetLastRecordID(PageItemID* record_id) const;
  // The used slot after (before) `record_id`'s slot on this page.
  bool GetNextRecordID(PageItemID* record_id) const;
  bool GetPriorRecordID(PageItemID* record_id) const;
  // The `rec_no_on_page`-th used slot (from 0).
  bool GetRecordID(int32_t rec_no_on_page, PageItemID* record_id) const;
  // Used slots before the record's slot; false when its slot is empty.
  bool GetRecNoOnPage(PageItemID record_id, int32_t* rec_no_on_page) const;
  int32_t RecordCount() const;
  bool IsUsed(int32_t slot) const;

 private:
  void SetUsed(int32_t slot, bool used);
  uint8_t* Slot(int32_t slot) const {
    return page_.Data() + record_data_offset_ + slot * record_size_;
  }
  bool ValidSlot(PageItemID record_id) const {
    return record_id.page_no == page_.PageNo() && record_id.page_item_no < max_records_on_page_;
  }

  Page& page_;
  int32_t record_size_;          // R: bytes of one disk record
  int32_t max_records_on_page_;  // M
  int32_t record_data_offset_;   // ceil(M / 8): where slot 0 starts in the page data
};

}  // namespace vov
