/*
 * Encodes a long double as the 10-byte x87 extended layout and decodes it back. The layout is a
 * 64-bit little-endian significand with an explicit integer bit, then 16 bits of sign and biased
 * exponent, so the stored bytes do not follow the host's own long double format.
 */
#include "db/engine/extended80.h"

#include <cmath>

#include "db/platform/byte_io.h"

namespace vov {

namespace {
constexpr int kBias = 16383;
}

void StoreExtended80(uint8_t* p, long double value) {
  uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  uint64_t mantissa = 0;
  int exponent = 0;
  if (std::isnan(value)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    int e = 0;
    long double m = std::frexp(std::fabs(value), &e);  // |value| = m * 2^e, m in [0.5, 1)
    // Example: 1.0 gives m 0.5 and e 1, so exponent 16383 and significand 0.5 * 2^64 =
    // 0x8000000000000000.
    exponent = e - 1 + kBias;
    if (exponent >= 0x7FFF) {
      exponent = 0x7FFF;
      mantissa = 0x8000000000000000ull;
    } else {
      int shift = 64;
      if (exponent <= 0) {
        shift += exponent - 1;  // subnormal: no integer bit, exponent field 0
        exponent = 0;
      }
      mantissa = shift > 0 ? static_cast<uint64_t>(std::ldexp(m, shift)) : 0;
    }
  }
  StoreLE<uint64_t>(p, mantissa);
  StoreLE<uint16_t>(p + 8, static_cast<uint16_t>(sign | exponent));
}

long double LoadExtended80(const uint8_t* p) {
  uint64_t mantissa = LoadLE<uint64_t>(p);
  uint16_t se = LoadLE<uint16_t>(p + 8);
  bool negative = (se & 0x8000) != 0;
  int exponent = se & 0x7FFF;
  long double v;
  if (exponent == 0x7FFF) {
    // Shifting out the integer bit leaves only fraction bits, and infinity is stored with none of
    // them set.
    v = (mantissa << 1) != 0 ? std::nanl("") : HUGE_VALL;
  } else if (exponent == 0) {
    v = std::ldexp(static_cast<long double>(mantissa), 1 - kBias - 63);
  } else {
    v = std::ldexp(static_cast<long double>(mantissa), exponent - kBias - 63);
  }
  return negative ? -v : v;
}

}  // namespace vov
