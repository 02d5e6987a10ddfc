/*
 * Keeps the view's bitmap and converts between a bit number and its 1-based rank among the set
 * bits.
 */
#include "db/engine/record_bitmap.h"

namespace vov {

void RecordBitmap::Clear() {
  active_ = false;
  table_state_ = -1;
  bitmap_.SetBitCount(0);
}

void RecordBitmap::Mark(int64_t bit_no, bool in_view) {
  if (index_based_) {
    Clear();
    return;
  }
  if (bit_no < 0) return;
  if (bit_no >= bitmap_.BitCount()) {
    // Hiding past the end needs no growth: bits outside the bitmap already count as hidden.
    if (!in_view) return;
    bitmap_.SetBitCount(bit_no + 1);
  }
  bitmap_.SetBit(bit_no, in_view);
}

int64_t RecordBitmap::RecNoOfBit(int64_t bit_no) const {
  if (bit_no < 0 || bit_no >= bitmap_.BitCount() || !bitmap_.GetBit(bit_no)) return -1;
  return bitmap_.GetBitPositionByBitNo(bit_no) + 1;
}

int64_t RecordBitmap::BitOfRecNo(int64_t rec_no) const {
  if (rec_no < 1 || rec_no > bitmap_.NonZeroBitCount()) return -1;
  return bitmap_.GetBitNoByBitPosition(rec_no - 1);
}

}  // namespace vov
