#pragma once
// The x87 80-bit extended format, encoded and decoded in software so the stored bytes do not
// depend on the host's long double.

#include <cstdint>

namespace vov {

inline constexpr int kExtendedSize = 10;

void StoreExtended80(uint8_t* p, long double value);
long double LoadExtended80(const uint8_t* p);

}  // namespace vov
