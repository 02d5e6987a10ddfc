#pragma once
// The record buffer's null bitmap: field i owns bit (i mod 8) of byte (i div 8); a set bit
// means NULL.

#include <cstdint>

namespace vov {

inline int32_t NullBitmapSize(int32_t field_count) { return (field_count + 7) / 8; }

inline bool IsFieldNull(int32_t field_no, const uint8_t* buffer) {
  return (buffer[field_no / 8] & (1u << (field_no % 8))) != 0;
}

inline void SetFieldNull(bool flag, int32_t field_no, uint8_t* buffer) {
  const auto bit = static_cast<uint8_t>(1u << (field_no % 8));
  if (flag)
    buffer[field_no / 8] |= bit;
  else
    buffer[field_no / 8] &= static_cast<uint8_t>(~bit);
}

}  // namespace vov
