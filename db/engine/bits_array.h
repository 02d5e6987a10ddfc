#pragma once
// A growable array of bits that keeps its count of set bits, with rank and select: the
// membership set behind a cursor's restricted view of a table.

#include <cstdint>
#include <vector>

namespace vov {

class Stream;

class BitsArray {
 public:
  BitsArray() = default;

  int64_t BitCount() const { return bit_count_; }
  int64_t NonZeroBitCount() const { return non_zero_bit_count_; }
  // Keeps the bits below the new size; bits added are clear. Size 0 frees the storage.
  void SetBitCount(int64_t bit_count);

  // Out-of-range bit numbers raise 10394 (get) and 10395 (set).
  bool GetBit(int64_t bit_no) const;
  void SetBit(int64_t bit_no, bool value);
  void SetAllBits();
  void ClearAllBits();

  // The 0-based rank of set bit `bit_no` among the set bits (bit_no must be set, or the rank
  // of the set bits before it, minus one, is returned).
  int64_t GetBitPositionByBitNo(int64_t bit_no) const;
  // The bit number of the set bit of rank `position`, -1 when there are not that many.
  int64_t GetBitNoByBitPosition(int64_t position) const;
  // The next set bit after `cur_bit_no` (or before it, going back); with `restart` the first
  // (last) set bit. -1 when there is none.
  int64_t Find(bool restart, bool go_forward, int64_t cur_bit_no) const;

  // Bit count (4 bytes), set-bit count (4 bytes), then the bits, 8 to a byte.
  void SaveToStream(Stream& stream) const;
  // Reads what SaveToStream wrote; a damaged count raises 10398 and leaves the array as it was.
  void LoadFromStream(Stream& stream);

 private:
  bool AllSet() const { return non_zero_bit_count_ == bit_count_; }
  void ClearTail();

  std::vector<uint64_t> words_;  // bit i is bit (i mod 64) of word i / 64
  int64_t bit_count_ = 0;
  int64_t non_zero_bit_count_ = 0;
};

}  // namespace vov
