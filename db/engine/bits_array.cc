/*
 * Implements the bit array over 64-bit words and keeps the set-bit count in step with every
 * change, so rank, select and search can take a shortcut when every bit is set. SetBitCount,
 * ClearTail and LoadFromStream keep the bits at or above the bit count clear in the last word,
 * which the popcount-based recounts rely on. The stream form is an 8-byte header followed by the
 * bits, packed low bit first into bytes in word order, and loading checks the header against those
 * bytes before it replaces anything.
 */
#include "db/engine/bits_array.h"

#include <bit>
#include <limits>

#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/streams/stream.h"

namespace vov {
namespace {

constexpr int32_t kInvalidBitNoGet = 10394;
constexpr int32_t kInvalidBitNoSet = 10395;
constexpr int32_t kInvalidBitsStream = 10398;

// Rounds up: 64 bits need one word, 65 need two.
int64_t WordsFor(int64_t bits) { return (bits + 63) / 64; }

[[noreturn]] void RaiseBitNo(int32_t code, int64_t bit_no, int64_t bit_count) {
  throw Exception(code, "Invalid bit no = %d, number of bits = %d", {bit_no, bit_count});
}

// The bit number of the (n+1)-th set bit of `word` (n below its population count).
int SelectInWord(uint64_t word, int64_t n) {
  // Each step clears the lowest set bit; for example, word 0b10110 with n = 1 becomes 0b10100,
  // whose lowest set bit is bit 2.
  for (; n > 0; --n) word &= word - 1;
  return std::countr_zero(word);
}

}  // namespace

void BitsArray::SetBitCount(int64_t bit_count) {
  if (bit_count < 0) RaiseBitNo(kInvalidBitNoSet, bit_count, bit_count_);
  if (bit_count == 0) {
    // Swapping with an empty vector releases the storage, which resizing to zero would keep.
    std::vector<uint64_t>().swap(words_);
    bit_count_ = non_zero_bit_count_ = 0;
    return;
  }
  const bool shrinking = bit_count < bit_count_;
  words_.resize(static_cast<size_t>(WordsFor(bit_count)), 0);
  bit_count_ = bit_count;
  // Only shrinking can drop set bits, so the count is recomputed after the tail of the new last
  // word is cleared; growing appends zero words and leaves the count as it is.
  if (shrinking) {
    ClearTail();
    non_zero_bit_count_ = 0;
    for (uint64_t w : words_) non_zero_bit_count_ += std::popcount(w);
  }
}

void BitsArray::ClearTail() {
  // `used` is the number of valid bits in the last word; 0 means that word is full and needs no
  // mask.
  const int64_t used = bit_count_ % 64;
  if (used != 0 && !words_.empty()) words_.back() &= (uint64_t{1} << used) - 1;
}

bool BitsArray::GetBit(int64_t bit_no) const {
  if (bit_no < 0 || bit_no >= bit_count_) RaiseBitNo(kInvalidBitNoGet, bit_no, bit_count_);
  return (words_[static_cast<size_t>(bit_no / 64)] >> (bit_no % 64)) & 1;
}

void BitsArray::SetBit(int64_t bit_no, bool value) {
  if (bit_no < 0 || bit_no >= bit_count_) RaiseBitNo(kInvalidBitNoSet, bit_no, bit_count_);
  uint64_t& word = words_[static_cast<size_t>(bit_no / 64)];
  const uint64_t mask = uint64_t{1} << (bit_no % 64);
  // A bit that already holds the value returns here, so the count is never adjusted twice.
  if (((word & mask) != 0) == value) return;
  word ^= mask;
  non_zero_bit_count_ += value ? 1 : -1;
}

void BitsArray::SetAllBits() {
  for (uint64_t& w : words_) w = ~uint64_t{0};
  ClearTail();
  non_zero_bit_count_ = bit_count_;
}

void BitsArray::ClearAllBits() {
  for (uint64_t& w : words_) w = 0;
  non_zero_bit_count_ = 0;
}

int64_t BitsArray::GetBitPositionByBitNo(int64_t bit_no) const {
  if (bit_no < 0 || bit_no >= bit_count_) RaiseBitNo(kInvalidBitNoGet, bit_no, bit_count_);
  if (AllSet()) return bit_no;
  const size_t last = static_cast<size_t>(bit_no / 64);
  int64_t rank = 0;
  for (size_t i = 0; i < last; ++i) rank += std::popcount(words_[i]);
  // Shifting left by 63 - bit_no % 64 drops the bits above bit_no; for example, bit_no 5 shifts by
  // 58 and keeps bits 0 to 5.
  const int shift = static_cast<int>(63 - bit_no % 64);
  rank += std::popcount(words_[last] << shift);  // bits up to and including bit_no
  return rank - 1;
}

int64_t BitsArray::GetBitNoByBitPosition(int64_t position) const {
  if (position < 0 || position >= non_zero_bit_count_) return -1;
  if (AllSet()) return position;
  int64_t remaining = position;
  for (size_t i = 0; i < words_.size(); ++i) {
    const int64_t n = std::popcount(words_[i]);
    // `remaining` counts the set bits still to skip; once it falls below this word's popcount, the
    // answer lies in this word.
    if (remaining < n) return static_cast<int64_t>(i) * 64 + SelectInWord(words_[i], remaining);
    remaining -= n;
  }
  return -1;
}

int64_t BitsArray::Find(bool restart, bool go_forward, int64_t cur_bit_no) const {
  if (non_zero_bit_count_ == 0) return -1;
  if (go_forward) {
    int64_t from = restart ? 0 : cur_bit_no + 1;
    if (from < 0) from = 0;
    if (from >= bit_count_) return -1;
    size_t i = static_cast<size_t>(from / 64);
    // The mask drops the bits below `from`, so a set bit at cur_bit_no itself is not found again.
    uint64_t w = words_[i] & (~uint64_t{0} << (from % 64));
    while (w == 0) {
      if (++i == words_.size()) return -1;
      w = words_[i];
    }
    return static_cast<int64_t>(i) * 64 + std::countr_zero(w);
  }
  int64_t from = restart ? bit_count_ - 1 : cur_bit_no - 1;
  // A cur_bit_no past the end starts from the last bit.
  if (from >= bit_count_) from = bit_count_ - 1;
  if (from < 0) return -1;
  size_t i = static_cast<size_t>(from / 64);
  const int keep = static_cast<int>(from % 64);
  // `keep` 63 would shift by 64, which is undefined, so the full mask is used instead.
  uint64_t w = words_[i] & (keep == 63 ? ~uint64_t{0} : (uint64_t{1} << (keep + 1)) - 1);
  while (w == 0) {
    if (i == 0) return -1;
    w = words_[--i];
  }
  return static_cast<int64_t>(i) * 64 + 63 - std::countl_zero(w);
}

void BitsArray::SaveToStream(Stream& stream) const {
  // The header holds both counts as 32-bit values, so a larger array is refused before anything is
  // written.
  if (bit_count_ > std::numeric_limits<int32_t>::max())
    throw Exception(kInvalidBitsStream, "Bitmap too large to store: %d bits", {bit_count_});
  uint8_t head[8];
  StoreLE<int32_t>(head, static_cast<int32_t>(bit_count_));
  StoreLE<int32_t>(head + 4, static_cast<int32_t>(non_zero_bit_count_));
  stream.WriteBuffer(head, sizeof head);
  const int64_t bytes = (bit_count_ + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(bytes));
  for (int64_t b = 0; b < bytes; ++b)
    out[static_cast<size_t>(b)] =
        static_cast<uint8_t>(words_[static_cast<size_t>(b / 8)] >> (8 * (b % 8)));
  if (bytes > 0) stream.WriteBuffer(out.data(), bytes);
}

void BitsArray::LoadFromStream(Stream& stream) {
  uint8_t head[8];
  stream.ReadBuffer(head, sizeof head);
  const int64_t bit_count = LoadLE<int32_t>(head);
  const int64_t stored_set = LoadLE<int32_t>(head + 4);
  const int64_t bytes = (bit_count + 7) / 8;
  // The byte count is checked against what is left in the stream before anything is allocated, so
  // a damaged count cannot ask for more than the stream holds.
  const int64_t left = stream.Size() - stream.Position();
  if (bit_count < 0 || stored_set < 0 || stored_set > bit_count || bytes > left)
    throw Exception(kInvalidBitsStream, "Invalid bitmap in stream: %d bits, %d set",
                    {bit_count, stored_set});
  std::vector<uint8_t> in(static_cast<size_t>(bytes));
  if (bytes > 0) stream.ReadBuffer(in.data(), bytes);
  std::vector<uint64_t> words(static_cast<size_t>(WordsFor(bit_count)), 0);
  for (int64_t b = 0; b < bytes; ++b)
    words[static_cast<size_t>(b / 8)] |= uint64_t{in[static_cast<size_t>(b)]} << (8 * (b % 8));
  int64_t set = 0;
  if (bit_count % 64 != 0 && !words.empty()) words.back() &= (uint64_t{1} << (bit_count % 64)) - 1;
  for (uint64_t w : words) set += std::popcount(w);
  // Only after the recount matches the stored count are the members replaced.
  if (set != stored_set)
    throw Exception(kInvalidBitsStream, "Invalid bitmap in stream: %d bits, %d set",
                    {bit_count, stored_set});
  words_ = std::move(words);
  bit_count_ = bit_count;
  non_zero_bit_count_ = set;
}

}  // namespace vov
