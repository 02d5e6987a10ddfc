/*
 * Stores memory-table records in one contiguous array of fixed-size slots plus a bit array of
 * deleted flags, both grown alloc_records_by_ slots at a time by GrowFor. A record's slot number
 * is its record ID (page_no, item 0), and first_record_id_ and last_record_id_ bound the live
 * slots that navigation walks, skipping set flags. AddRecord appends after last_record_id_, or
 * restarts at slot 0 once the table is empty, so a gap between the bounds is not filled again; a
 * slot that held a record earlier in the epoch gets a fresh incarnation. SlotOfRecNo and
 * RecNoOfSlot convert between slot and 1-based record number by counting clear flags.
 */
#include "db/memory/memory_record_manager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/engine/table_errors.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Byte sizes are products of a slot count and the record size; an overflow raises the memory-limit
// error instead of wrapping.
int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r))
    throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)",
                    {std::numeric_limits<int64_t>::max()});
  return r;
}

// Keeps the old block when the new one cannot be had.
void Resize(MemoryBlock& block, int64_t size) {
  // If ReallocMem raises, the block still owns the old pointer, and the table is unchanged.
  void* grown = MemoryManager::Instance().ReallocMem(block.get(), size, true);
  (void)block.release();
  block.reset(static_cast<uint8_t*>(grown));
}

}  // namespace

MemoryRecordManager::MemoryRecordManager(int32_t record_buffer_size, int32_t alloc_records_by)
    : BaseRecordManager(record_buffer_size),
      alloc_records_by_(alloc_records_by > 0 ? alloc_records_by : 1) {
  if (record_buffer_size <= 0)
    throw Exception(err::kInvalidRecordSize, "Invalid record size = %d",
                    {static_cast<int64_t>(record_buffer_size)});
}

void MemoryRecordManager::SetDeleted(int64_t slot, bool deleted) {
  // Slot i is bit i mod 8 of byte i div 8; for example, slot 11 is bit 3 of byte 1.
  const auto bit = static_cast<uint8_t>(1u << (slot % 8));
  if (deleted)
    deleted_[slot / 8] |= bit;
  else
    deleted_[slot / 8] &= static_cast<uint8_t>(~bit);
}

void MemoryRecordManager::GrowFor(int64_t slot) {
  // Only a slot at or past the allocated count grows the arrays, and one step is enough because
  // AddRecord asks for at most one slot past the last. With 1000 slots and slot 1000 asked for,
  // the arrays grow to 2000 slots and (2000 + 7) / 8 = 250 flag bytes.
  if (slot < allocated_record_count_) return;
  // Record IDs carry the slot in 32 bits.
  if (slot > std::numeric_limits<int32_t>::max())
    throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)",
                    {CheckedMul(slot, record_buffer_size_)});
  const int64_t count = allocated_record_count_ + alloc_records_by_;
  const int64_t record_bytes = CheckedMul(count, record_buffer_size_);
  const int64_t flag_bytes = (count + 7) / 8;
  // Both arrays grow before the count does: a failure leaves the count describing arrays at
  // least that large.
  if (!records_ || MemoryManager::Instance().GetMemSize(records_.get()) < record_bytes)
    Resize(records_, record_bytes);
  if (!deleted_ || MemoryManager::Instance().GetMemSize(deleted_.get()) < flag_bytes)
    Resize(deleted_, flag_bytes);
  allocated_record_count_ = count;
}

void MemoryRecordManager::Empty(int32_t) {
  // Both arrays are freed, so the next AddRecord starts at slot 0 and opens a new epoch.
  records_.reset();
  deleted_.reset();
  record_count_ = 0;
  allocated_record_count_ = 0;
  first_record_id_ = last_record_id_ = 0;
  Changed();
}

bool MemoryRecordManager::AddRecord(int32_t, const uint8_t* record, PageItemID* record_id) {
  // The new record goes after the last live slot, or to 0 in an empty table: with live slots 3..7
  // it goes to slot 8, even if slots 0..2 are free.
  const int64_t slot = record_count_ != 0 ? last_record_id_ + 1 : 0;
  GrowFor(slot);
  if (record_count_ == 0) {
    // An empty table starts a new epoch: every slot counts as unused again, and new records share
    // one fresh incarnation.
    epoch_incarnation_ = ++last_incarnation_;
    highest_used_slot_ = -1;
    reused_.clear();
  } else if (slot <= highest_used_slot_) {
    // A slot at or below the highest one used this epoch held a record before, so the new record
    // gets its own number to tell it from the deleted one.
    reused_[slot] = ++last_incarnation_;
  }
  highest_used_slot_ = std::max(highest_used_slot_, slot);
  std::memcpy(records_.get() + slot * record_buffer_size_, record,
              static_cast<size_t>(record_buffer_size_));
  // The flag may still be set from a record deleted from this slot.
  SetDeleted(slot, false);
  if (record_count_ == 0) {
    first_record_id_ = last_record_id_ = slot;
  } else {
    if (slot < first_record_id_) first_record_id_ = slot;
    if (slot > last_record_id_) last_record_id_ = slot;
  }
  ++record_count_;
  Changed();
  *record_id = PageItemID{static_cast<int32_t>(slot), 0};
  return true;
}

bool MemoryRecordManager::IsLive(int64_t slot) const {
  // The bounds are checked before the flag, so a slot outside them never reads deleted_.
  return record_count_ > 0 && slot >= first_record_id_ && slot <= last_record_id_ && !Deleted(slot);
}

bool MemoryRecordManager::UpdateRecord(int32_t, const uint8_t* record, PageItemID record_id) {
  // A record deleted by another cursor is not brought back by an update.
  if (!IsLive(record_id.page_no)) return false;
  std::memcpy(records_.get() + int64_t{record_id.page_no} * record_buffer_size_, record,
              static_cast<size_t>(record_buffer_size_));
  Changed();
  return true;
}

bool MemoryRecordManager::DeleteRecord(int32_t, PageItemID record_id) {
  const int64_t slot = record_id.page_no;
  if (!IsLive(slot)) return false;
  SetDeleted(slot, true);
  --record_count_;
  if (record_count_ == 0) {
    first_record_id_ = last_record_id_ = 0;
  } else {
    if (slot == first_record_id_)
      while (Deleted(first_record_id_)) ++first_record_id_;
    if (slot == last_record_id_)
      while (Deleted(last_record_id_)) --last_record_id_;
  }
  // From the first deletion on, slot and record number no longer line up, so they must be counted
  // from the flags.
  no_records_deleted_ = false;
  Changed();
  return true;
}

void MemoryRecordManager::Copy(int64_t slot, uint8_t* target) const {
  // A null target raises the retrieval error instead of writing through null.
  if (!target) throw Exception(err::kErrorRetrievingRecord, "Error retrieving record");
  std::memcpy(target, Slot(slot), static_cast<size_t>(record_buffer_size_));
}

void MemoryRecordManager::GetRecordBuffer(int32_t, NavigationInfo& info) {
  auto found = [&](int64_t slot) {
    Copy(slot, info.record_buffer);
    info.record_id = PageItemID{static_cast<int32_t>(slot), 0};
    info.get_record_result = GetRecordResult::OK;
  };
  if (record_count_ == 0) {
    info.get_record_result = GetRecordResult::Eof;
    return;
  }
  const GetRecordMode mode = info.get_record_mode;
  // A cursor at the first or last position stands outside the records: Next from the first
  // position or Prior from the last returns that end record and clears both flags. Current there
  // is Error, Prior from the first position is Bof, and Next from the last position is Eof.
  if (info.first_position || info.last_position) {
    const bool first = info.first_position;
    if (mode == GetRecordMode::Current) {
      info.get_record_result = GetRecordResult::Error;
    } else if (first && mode == GetRecordMode::Prior) {
      info.get_record_result = GetRecordResult::Bof;
    } else if (!first && mode == GetRecordMode::Next) {
      info.get_record_result = GetRecordResult::Eof;
    } else {
      found(first ? first_record_id_ : last_record_id_);
      info.first_position = info.last_position = false;
    }
    return;
  }
  // The current slot need not be live: Next and Prior start from its neighbour, clamped to the
  // bounds. From deleted slot 4, with 5 deleted and 6 live, Next gives 6.
  const int64_t slot = info.record_id.page_no;
  switch (mode) {
    case GetRecordMode::Current:
      if (IsLive(slot))
        found(slot);
      else
        info.get_record_result = GetRecordResult::Error;
      return;
    case GetRecordMode::Next:
      for (int64_t s = std::max(slot + 1, first_record_id_); s <= last_record_id_; ++s)
        if (!Deleted(s)) return found(s);
      info.get_record_result = GetRecordResult::Eof;
      return;
    case GetRecordMode::Prior:
      for (int64_t s = std::min(slot - 1, last_record_id_); s >= first_record_id_; --s)
        if (!Deleted(s)) return found(s);
      info.get_record_result = GetRecordResult::Bof;
      return;
  }
}

uint64_t MemoryRecordManager::Incarnation(PageItemID record_id) const {
  const auto it = reused_.find(record_id.page_no);
  // A slot refilled this epoch has its own number; any other slot reports the epoch's number.
  return it != reused_.end() ? it->second : epoch_incarnation_;
}

int MemoryRecordManager::CompareRecordID(PageItemID id1, PageItemID id2) const {
  // Slot order is record order; the item number is ignored.
  return id1.page_no < id2.page_no ? -1 : id1.page_no > id2.page_no ? 1 : 0;
}

// Assumes records spread evenly between the bounds. With first 10, last 30, 5 records and slot 20,
// the share is 0.5; 2.5 rounds to even, giving 2, plus 1 gives 3.
int64_t MemoryRecordManager::GetApproximateRecNo(int32_t, PageItemID record_id) {
  const int64_t slot = record_id.page_no;
  if (record_count_ == 0 || slot < first_record_id_ || slot > last_record_id_) return -1;
  if (record_count_ == 1) return 1;
  const double share = static_cast<double>(slot - first_record_id_) /
                       static_cast<double>(last_record_id_ - first_record_id_);
  return static_cast<int64_t>(std::nearbyint(share * static_cast<double>(record_count_))) + 1;
}

int64_t MemoryRecordManager::SlotOfRecNo(int64_t rec_no) const {
  const int64_t k = rec_no - 1;
  if (k < 0 || k >= record_count_) return -1;
  // With no deletion, records fill the slots from 0 upward, so the slot is the number minus one.
  if (no_records_deleted_) return k;
  // Whole bytes first: each byte holds as many records as it has clear bits (slots beyond the
  // last record come after every record, so they never shift the count).
  int64_t counted = 0;
  for (int64_t byte = 0; byte * 8 <= last_record_id_; ++byte) {
    const int live = 8 - std::popcount(static_cast<unsigned>(deleted_[byte]));
    // With k = 9 and byte 0 holding 6 live records, byte 1 is searched bit by bit only when 6 plus
    // its live count exceeds 9.
    if (counted + live > k) {
      for (int bit = 0; bit < 8; ++bit) {
        const int64_t s = byte * 8 + bit;
        if (!Deleted(s) && counted++ == k) return s;
      }
    }
    counted += live;
  }
  return -1;
}

// Counts the clear bits in whole bytes below the slot's byte, then bit by bit up to and including
// the slot; a deleted slot gets the number of the live record before it.
int64_t MemoryRecordManager::RecNoOfSlot(int64_t slot) const {
  if (slot < 0 || slot >= allocated_record_count_) return -1;
  if (no_records_deleted_) return slot + 1;
  int64_t count = 0;
  for (int64_t byte = 0; byte < slot / 8; ++byte)
    count += 8 - std::popcount(static_cast<unsigned>(deleted_[byte]));
  for (int64_t s = slot / 8 * 8; s <= slot; ++s)
    if (!Deleted(s)) ++count;
  return count;
}

}  // namespace vov
