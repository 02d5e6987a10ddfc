#pragma once
// The records of a cursor's restricted view (range, filter, distinct), one bit per record slot
// of the table, or per rank in the cursor's index when the view follows an index.

#include <cstdint>

#include "db/engine/bits_array.h"

namespace vov {

class RecordBitmap {
 public:
  RecordBitmap() = default;

  BitsArray& Bits() { return bitmap_; }
  const BitsArray& Bits() const { return bitmap_; }
  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  bool IndexBased() const { return index_based_; }
  void SetIndexBased(bool v) { index_based_ = v; }
  int64_t TableState() const { return table_state_; }
  void SetTableState(int64_t v) { table_state_ = v; }
  bool Outdated(int64_t current_table_state) const { return table_state_ != current_table_state; }

  // Inactive and empty: built again on next use.
  void Clear();
  void SetAllBits() { bitmap_.SetAllBits(); }
  // Marks a record slot in or out of the view. An index-based bitmap is cleared instead: ranks
  // shift with every change.
  void ShowRecord(int64_t bit_no) { Mark(bit_no, true); }
  void HideRecord(int64_t bit_no) { Mark(bit_no, false); }

  int64_t RecordCount() const { return bitmap_.NonZeroBitCount(); }
  // 1-based number of the record at `bit_no` among the view; -1 when the bit is outside the
  // bitmap or not in the view.
  int64_t RecNoOfBit(int64_t bit_no) const;
  // The bit of the view's record number `rec_no` (1-based); -1 when there is none.
  int64_t BitOfRecNo(int64_t rec_no) const;

 private:
  void Mark(int64_t bit_no, bool in_view);

  BitsArray bitmap_;
  bool active_ = false;
  bool index_based_ = false;
  int64_t table_state_ = -1;  // the record manager's state when built
};

}  // namespace vov
