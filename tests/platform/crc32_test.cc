#include "db/platform/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace vov {
namespace {

// A plain bytewise reference: the slicing in the real function must agree for every length
// and alignment.
uint32_t Reference(uint32_t c, const std::string& s) {
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

TEST(CRC32Test, KnownValues) {
  EXPECT_EQ(CRC32(0, "abc", 3), 0xCA6598D0u);
  EXPECT_EQ(CRC32(0, "", 0), 0u);
  EXPECT_EQ(CRC32(0x1234, "", 0), 0x1234u);
}

TEST(CRC32Test, AgreesWithBytewiseReferenceAtEveryLengthAndOffset) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 131 + 7));
  for (size_t off = 0; off < 9; ++off)
    for (size_t len = 0; len + off <= data.size(); len += 7)
      ASSERT_EQ(CRC32(0, data.data() + off, len), Reference(0, data.substr(off, len)))
          << off << " " << len;
}

TEST(CRC32Test, AgreesWithBytewiseReferenceOnLongBuffers) {
  // Long enough for the wide folding path, with every tail length after it.
  std::string data;
  uint32_t x = 12345;
  for (int i = 0; i < 5008; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 16));
  }
  for (size_t len : {64, 65, 79, 80, 127, 128, 129, 191, 192, 255, 256, 4056, 4096, 4999})
    for (size_t off : {0, 1, 3})
      for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u})
        ASSERT_EQ(CRC32(seed, data.data() + off, len), Reference(seed, data.substr(off, len)))
            << off << " " << len << " " << seed;
}

TEST(CRC32Test, ChainsAcrossCalls) {
  std::string s = "The quick brown fox jumps over the lazy dog";
  uint32_t a = CRC32(0, s.data(), 10);
  EXPECT_EQ(CRC32(a, s.data() + 10, s.size() - 10), CRC32(0, s.data(), s.size()));
}

}  // namespace
}  // namespace vov
