#include "db/platform/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vov {
namespace {

// zlib runs the same reflected polynomial with the running value inverted on entry and exit;
// inverting around it gives the plain form.
uint32_t Bytewise(uint32_t seed, const unsigned char* p, size_t size) {
  return ~static_cast<uint32_t>(crc32_z(~static_cast<uLong>(seed) & 0xFFFFFFFFu, p, size));
}

#if defined(__x86_64__)
#define VOV_CLMUL __attribute__((target("pclmul,sse4.1")))

VOV_CLMUL inline __m128i Load(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// One lane carried 128 bits further and joined with the next data.
VOV_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folding with carry-less multiplication (the published method for reflected CRCs): four 128-bit
// lanes are folded 64 bytes at a time, then into one lane, then reduced to 32 bits with a
// Barrett step. The constants are powers of x modulo the polynomial 0x104C11DB7, bit-reflected.
VOV_CLMUL uint32_t Folded(uint32_t crc, const unsigned char* p, size_t size) {
  // size >= 64, a multiple of 16.
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly_mu = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    x0 = Fold(x0, k1k2, Load(p));
    x1 = Fold(x1, k1k2, Load(p + 16));
    x2 = Fold(x2, k1k2, Load(p + 32));
    x3 = Fold(x3, k1k2, Load(p + 48));
    p += 64;
    size -= 64;
  }
  x0 = Fold(x0, k3k4, x1);
  x0 = Fold(x0, k3k4, x2);
  x0 = Fold(x0, k3k4, x3);
  while (size >= 16) {
    x0 = Fold(x0, k3k4, Load(p));
    p += 16;
    size -= 16;
  }
  // 128 -> 64 bits.
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, k3k4, 0x10), _mm_srli_si128(x0, 8));
  // 64 -> 32 bits.
  __m128i t = _mm_srli_si128(x0, 4);
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k5, 0x00), t);
  // Barrett reduction.
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly_mu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

#undef VOV_CLMUL

bool HasCarryLessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

uint32_t CRC32(uint32_t seed, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (size >= 64 && HasCarryLessMultiply()) {
    const size_t folded = size & ~size_t{15};
    seed = Folded(seed, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return Bytewise(seed, p, size);
}

}  // namespace vov
