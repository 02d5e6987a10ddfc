#pragma once
// Little-endian loads and stores on raw byte buffers. Stored values are always read and written
// through these, never by copying a struct, so the byte form does not depend on the host.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vov {

template <typename T>
inline T LoadLE(const uint8_t* p) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(v);
}

template <typename T>
inline void StoreLE(uint8_t* p, T value) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline float LoadFloatLE(const uint8_t* p) {
  uint32_t bits = LoadLE<uint32_t>(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline double LoadDoubleLE(const uint8_t* p) {
  uint64_t bits = LoadLE<uint64_t>(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void StoreFloatLE(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  StoreLE<uint32_t>(p, bits);
}

inline void StoreDoubleLE(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  StoreLE<uint64_t>(p, bits);
}

}  // namespace vov
