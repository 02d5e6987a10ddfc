#pragma once
// The carry-less range coder of PPMd: 32-bit low and range, a byte is shifted out whenever the
// top byte is settled or the range has become too small to code the next total.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vov {

inline constexpr uint32_t kRangeTop = 1u << 24;
inline constexpr uint32_t kRangeBottom = 1u << 15;

class PpmdRangeEncoder {
 public:
  explicit PpmdRangeEncoder(std::vector<uint8_t>* out) : out_(out) {}

  // False when `total` cannot be coded in the current range (the model is then unusable).
  bool Encode(uint32_t start, uint32_t size, uint32_t total) {
    if (total == 0 || size == 0 || total > range_ || start + size > total) return false;
    range_ /= total;
    low_ += start * range_;
    range_ *= size;
    Normalize();
    return true;
  }
  void EncodeShifted(uint32_t start, uint32_t size, int shift) {
    range_ >>= shift;
    low_ += start * range_;
    range_ *= size;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_->push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBottom) break;
        range_ = (0u - low_) & (kRangeBottom - 1);
      }
      out_->push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  std::vector<uint8_t>* out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class PpmdRangeDecoder {
 public:
  PpmdRangeDecoder(const uint8_t* in, size_t size) : in_(in), end_(in + size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  // The count within `total` that the coded data points at; `total` or more means damage.
  uint32_t GetThreshold(uint32_t total) {
    if (total == 0 || total > range_) {
      damaged_ = true;
      return UINT32_MAX;
    }
    range_ /= total;
    return (code_ - low_) / range_;
  }
  uint32_t GetShiftedThreshold(int shift) {
    range_ >>= shift;
    return (code_ - low_) / range_;
  }
  void Decode(uint32_t start, uint32_t size) {
    low_ += start * range_;
    range_ *= size;
    Normalize();
  }
  // Reading past the end, or a count outside its total, marks the data damaged.
  bool Damaged() const { return damaged_ || overrun_; }

 private:
  uint8_t Next() {
    if (in_ == end_) {
      overrun_ = true;
      return 0;
    }
    return *in_++;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kRangeTop) {
        if (range_ >= kRangeBottom) break;
        range_ = (0u - low_) & (kRangeBottom - 1);
      }
      code_ = (code_ << 8) | Next();
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  const uint8_t* in_;
  const uint8_t* end_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  bool overrun_ = false;
  bool damaged_ = false;
};

}  // namespace vov
