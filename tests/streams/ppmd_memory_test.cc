// How much memory the PPMd coder takes and how long it keeps it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "db/streams/compressed_blob_stream.h"
#include "db/streams/compression.h"
#include "db/streams/ppmd.h"

namespace vov {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr int kLargestModeMiB = 100;  // modes 8 and 9

std::vector<uint8_t> Text(size_t n) {
  const std::string words = "the bell rings at eight every morning and school begins\n";
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(words[(i * 7 + i / 13) % words.size()]);
  return out;
}

// A small model codes short input exactly as a larger one would, so a stream coded with mode 1
// and its header word patched to ask for `memory_mib` still decodes when that much is allowed.
std::vector<uint8_t> AskingFor(const std::vector<uint8_t>& coded, int memory_mib) {
  std::vector<uint8_t> out = coded;
  uint32_t word = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
  word = (word & ~0xFF0u) | static_cast<uint32_t>(memory_mib - 1) << 4;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  return out;
}

TEST(PpmdMemoryTest, RefusesAHeaderAskingMoreThanTheLargestMode) {
  const auto text = Text(4000);
  std::vector<uint8_t> coded;
  ASSERT_TRUE(PpmdCompress(1, text.data(), text.size(), coded));
  struct Case {
    int memory_mib;
    bool decodes;
  } cases[] = {{2, true}, {kLargestModeMiB, true}, {kLargestModeMiB + 1, false}, {256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory_mib);
    const auto crafted = AskingFor(coded, c.memory_mib);
    std::vector<uint8_t> back;
    EXPECT_EQ(PpmdDecompress(crafted.data(), crafted.size(), text.size(), back), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(back, text);
    }
    EXPECT_LE(PpmdModelMemory(), kLargestModeMiB * kMiB + kMiB);
    // The same through the dispatcher a BLOB block goes through.
    int64_t size = static_cast<int64_t>(text.size());
    EXPECT_EQ(DecompressBuffer(CompressionAlgorithm::PPM, crafted.data(),
                               static_cast<int64_t>(crafted.size()), size, back),
              c.decodes);
  }
}

TEST(PpmdMemoryTest, ACallWithNoUserGivesTheModelBack) {
  const auto text = Text(3000);
  std::vector<uint8_t> coded, back;
  ASSERT_TRUE(PpmdCompress(9, text.data(), text.size(), coded));
  EXPECT_EQ(PpmdModelMemory(), 0u);
  ASSERT_TRUE(PpmdDecompress(coded.data(), coded.size(), text.size(), back));
  EXPECT_EQ(back, text);
  EXPECT_EQ(PpmdModelMemory(), 0u);
}

// Between 0 and one MiB of bookkeeping above the model's size.
bool Holds(int memory_mib) {
  size_t held = PpmdModelMemory();
  return held >= memory_mib * kMiB && held < (memory_mib + 1) * kMiB;
}

TEST(PpmdMemoryTest, KeptWhileAnyUserLivesAndGivenBackByTheLast) {
  const auto text = Text(2000);
  std::vector<uint8_t> coded;
  {
    PpmdCoderUse first;
    {
      PpmdCoderUse second;
      ASSERT_TRUE(PpmdCompress(4, text.data(), text.size(), coded));
      EXPECT_TRUE(Holds(16));
    }
    EXPECT_TRUE(Holds(16));  // `first` still uses it
    ASSERT_TRUE(PpmdCompress(1, text.data(), text.size(), coded));
    EXPECT_TRUE(Holds(2));  // reallocated at the size asked for
    // Users on other threads, each with calls of its own; the last to end gives it back.
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&text, t] {
        PpmdCoderUse use;
        for (int i = 0; i < 3; ++i) {
          std::vector<uint8_t> out, back;
          EXPECT_TRUE(PpmdCompress(1 + t, text.data(), text.size(), out));
          EXPECT_TRUE(PpmdDecompress(out.data(), out.size(), text.size(), back));
          EXPECT_EQ(back, text);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(PpmdModelMemory(), 0u);
  }
  EXPECT_EQ(PpmdModelMemory(), 0u);
}

TEST(PpmdMemoryTest, AnOpenBLOBValueKeepsTheModelUntilItCloses) {
  const auto text = Text(5000);
  MemoryStream store;
  BLOBDescriptor d;
  d.compression_algorithm = CompressionAlgorithm::PPM;
  d.compression_mode = 9;
  d.block_size = 1024;
  {
    CompressedBLOBStream blob(store, d, true);
    ASSERT_EQ(blob.Write(text.data(), 5000), 5000);
    // Kept between blocks and calls while the value is open.
    EXPECT_GE(PpmdModelMemory(), kLargestModeMiB * kMiB);
    d = blob.Descriptor();
  }
  EXPECT_EQ(PpmdModelMemory(), 0u);
  CompressedBLOBStream reopened(store, d, false);
  std::vector<uint8_t> back(5000);
  EXPECT_EQ(reopened.Read(back.data(), 5000), 5000);
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace vov
