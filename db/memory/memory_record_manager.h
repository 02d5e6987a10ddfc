#pragma once
// The records of a memory table: one growable array of fixed-size slots, each holding a memory
// record buffer exactly as a cursor hands it over, and one deleted-flag bit per slot. A record
// keeps its slot until deleted; new records go after the last one, or to slot 0 when the table
// is empty.

#include <cstdint>
#include <unordered_map>

#include "db/engine/base_record_manager.h"
#include "db/platform/memory_manager.h"

namespace vov {

class MemoryRecordManager : public BaseRecordManager {
 public:
  // 10011 for a record size of 0.
  MemoryRecordManager(int32_t record_buffer_size, int32_t alloc_records_by);

  void Empty(int32_t session_id) override;
  // Raises the memory manager's error (30004 at the limit) when the array cannot grow; the
  // table is then as it was.
  bool AddRecord(int32_t session_id, const uint8_t* record, PageItemID* record_id) override;
  bool UpdateRecord(int32_t session_id, const uint8_t* record, PageItemID record_id) override;
  bool DeleteRecord(int32_t session_id, PageItemID record_id) override;
  void GetRecordBuffer(int32_t session_id, NavigationInfo& info) override;
  int CompareRecordID(PageItemID id1, PageItemID id2) const override;
  int64_t GetApproximateRecNo(int32_t session_id, PageItemID record_id) override;
  // Slots are given out again (after the last record, or from 0 in an empty table): a new
  // record in a slot gets a new incarnation.
  uint64_t Incarnation(PageItemID record_id) const override;

  // Slot of the rec_no-th record in slot order (1-based); -1 when there is none.
  int64_t SlotOfRecNo(int64_t rec_no) const;
  // Number of the record in `slot` among the records in slot order; -1 beyond the array.
  int64_t RecNoOfSlot(int64_t slot) const;
  // Whether the slot holds a record.
  bool IsLive(int64_t slot) const;
  // The stored record in a live slot (read-only).
  const uint8_t* Slot(int64_t slot) const { return records_.get() + slot * record_buffer_size_; }

  int64_t FirstRecordID() const { return first_record_id_; }
  int64_t LastRecordID() const { return last_record_id_; }
  int64_t AllocatedRecordCount() const { return allocated_record_count_; }

 private:
  bool Deleted(int64_t slot) const { return (deleted_[slot / 8] >> (slot % 8)) & 1; }
  void SetDeleted(int64_t slot, bool deleted);
  // Makes room for slot `slot`; raises and changes nothing when memory runs out.
  void GrowFor(int64_t slot);
  void Copy(int64_t slot, uint8_t* target) const;

  MemoryBlock records_;  // allocated_record_count_ slots of record_buffer_size_ bytes
  MemoryBlock deleted_;  // bit (i mod 8) of byte (i div 8): slot i is deleted
  int64_t allocated_record_count_ = 0;
  int32_t alloc_records_by_;  // slots added at each growth
  int64_t first_record_id_ = 0;
  int64_t last_record_id_ = 0;
  bool no_records_deleted_ = true;  // slot = record number - 1 while true
  // Incarnations: every record added since the table last started again from slot 0 has
  // `epoch_incarnation_`, unless it took a slot that had held a record since then, which gets a
  // number of its own in `reused_`. Numbers are never handed out twice.
  uint64_t last_incarnation_ = 0;
  uint64_t epoch_incarnation_ = 0;
  int64_t highest_used_slot_ = -1;  // since the epoch began
  std::unordered_map<int64_t, uint64_t> reused_;
};

}  // namespace vov
