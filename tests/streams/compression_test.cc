/*
 * Tests the buffer compression dispatcher (CompressBuffer and DecompressBuffer) and the PPMd coder
 * behind it, using deterministic generators for text, structured binary and random input. The
 * RoundTrip helper compresses, checks that the header's size matches the output, decompresses
 * against an expected size and compares the bytes. Other tests cover refused arguments, the PPM
 * header word, sharing the model across threads, byte-exact PPM output, algorithm name lookup and
 * the block header's byte layout.
 */
#include "db/streams/compression.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/platform/crc32.h"
#include "db/streams/ppmd.h"

namespace vov {
namespace {

// Picks words from the 12-entry list with an mt19937 seeded with 7, so a given n always yields the
// same bytes and shorter outputs are prefixes of longer ones. The last word may be cut off at n.
// The pinned sizes and CRCs below depend on this staying unchanged.
std::vector<uint8_t> Text(size_t n) {
  static const char* kWords[] = {"the ",   "bell ",    "rings ", "at ",     "eight ",  "o'clock ",
                                 "every ", "morning ", "and ",   "school ", "begins ", "\n"};
  std::vector<uint8_t> out;
  std::mt19937 rng(7);
  while (out.size() < n) {
    // The modulus must equal the number of entries in kWords.
    const char* w = kWords[rng() % 12];
    for (const char* p = w; *p && out.size() < n; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

// Each byte is the low 8 bits of one generator output, so equal seeds give equal buffers.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  std::mt19937 rng(seed);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> Binary(size_t n) {
  std::vector<uint8_t> out(n);
  // In each 64-byte period the first 40 bytes are zero and the other 24 hold the low byte of i*i.
  // For example, i = 40 gives 1600, whose low byte is 64.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i % 64 < 40) ? 0 : i * i);
  return out;
}

// Returns true only when the decompressed bytes equal the input. When `compressed` is given, it
// receives a copy of the packed bytes.
bool RoundTrip(CompressionAlgorithm a, uint8_t mode, const std::vector<uint8_t>& data,
               std::vector<uint8_t>* compressed = nullptr) {
  CompressedStreamBlockHeader header;
  std::vector<uint8_t> packed;
  if (!CompressBuffer(a, mode, data.data(), static_cast<int64_t>(data.size()), header, packed)) {
    ADD_FAILURE() << "compress failed";
    return false;
  }
  EXPECT_EQ(header.compressed_size, static_cast<int32_t>(packed.size()));
  // Passed in as the expected size and overwritten with the size actually produced.
  int64_t size = static_cast<int64_t>(data.size());
  std::vector<uint8_t> back;
  EXPECT_TRUE(DecompressBuffer(a, packed.data(), static_cast<int64_t>(packed.size()), size, back));
  EXPECT_EQ(size, static_cast<int64_t>(data.size()));
  if (compressed) *compressed = packed;
  return back == data;
}

// Covers 3 algorithms, modes 1 to 9 and 5 inputs, which is 135 round trips. The inputs include a
// single byte and a 70000-byte run of one value.
TEST(CompressionTest, RoundTripsEveryAlgorithmModeAndKindOfInput) {
  const std::vector<std::vector<uint8_t>> inputs = {
      Text(50000), Binary(30000), Random(20000, 1), {42}, std::vector<uint8_t>(70000, 'a')};
  const CompressionAlgorithm algorithms[] = {CompressionAlgorithm::ZLIB, CompressionAlgorithm::BZIP,
                                             CompressionAlgorithm::PPM};
  for (auto a : algorithms) {
    for (uint8_t mode = 1; mode <= 9; ++mode) {
      for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(testing::Message()
                     << "algorithm " << int(a) << " mode " << int(mode) << " input " << k);
        EXPECT_TRUE(RoundTrip(a, mode, inputs[k]));
      }
    }
  }
  // Mode 0 is valid only for zlib; BZIP and PPM refuse it in the next test.
  EXPECT_TRUE(RoundTrip(CompressionAlgorithm::ZLIB, 0, inputs[0]));  // zlib level 0 is stored
}

TEST(CompressionTest, TextActuallyShrinks) {
  auto text = Text(200000);
  for (auto a :
       {CompressionAlgorithm::ZLIB, CompressionAlgorithm::BZIP, CompressionAlgorithm::PPM}) {
    std::vector<uint8_t> packed;
    ASSERT_TRUE(RoundTrip(a, 5, text, &packed));
    // At mode 5 each coder must bring the text below a third of its size.
    EXPECT_LT(packed.size(), text.size() / 3) << int(a);
  }
}

TEST(CompressionTest, RefusalsAndFailuresReportFalse) {
  auto data = Text(1000);
  CompressedStreamBlockHeader header;
  // Preset to a nonzero value so that the next check shows a refused call resets it to 0.
  header.compressed_size = 77;
  std::vector<uint8_t> out;
  EXPECT_FALSE(CompressBuffer(CompressionAlgorithm::None, 5, data.data(), 1000, header, out));
  EXPECT_EQ(header.compressed_size, 0);
  EXPECT_FALSE(CompressBuffer(CompressionAlgorithm::ZLIB, 5, data.data(), 0, header, out));
  EXPECT_FALSE(CompressBuffer(CompressionAlgorithm::BZIP, 0, data.data(), 1000, header, out));
  EXPECT_FALSE(CompressBuffer(CompressionAlgorithm::PPM, 0, data.data(), 1000, header, out));
  EXPECT_FALSE(CompressBuffer(CompressionAlgorithm::PPM, 10, data.data(), 1000, header, out));
  // 9 is not one of the enumerators used here.
  EXPECT_FALSE(
      CompressBuffer(static_cast<CompressionAlgorithm>(9), 1, data.data(), 1000, header, out));

  for (auto a :
       {CompressionAlgorithm::ZLIB, CompressionAlgorithm::BZIP, CompressionAlgorithm::PPM}) {
    SCOPED_TRACE(int(a));
    ASSERT_TRUE(CompressBuffer(a, 3, data.data(), 1000, header, out));
    std::vector<uint8_t> back;
    // More output than expected is a failure: a crafted block cannot make it grow.
    int64_t size = 999;
    EXPECT_FALSE(DecompressBuffer(a, out.data(), static_cast<int64_t>(out.size()), size, back));
    size = 0;
    // An expected size of zero fails as well.
    EXPECT_FALSE(DecompressBuffer(a, out.data(), static_cast<int64_t>(out.size()), size, back));
    // A larger expectation is fine; the produced size comes back.
    size = 5000;
    EXPECT_TRUE(DecompressBuffer(a, out.data(), static_cast<int64_t>(out.size()), size, back));
    EXPECT_EQ(size, 1000);
    // Truncated and damaged input.
    size = 1000;
    // Only the first half of the packed bytes is passed.
    EXPECT_FALSE(DecompressBuffer(a, out.data(), static_cast<int64_t>(out.size()) / 2, size, back));
    EXPECT_FALSE(DecompressBuffer(a, out.data(), 0, size, back));
    // None is refused on the decompress side too.
    EXPECT_FALSE(DecompressBuffer(CompressionAlgorithm::None, out.data(), 10, size, back));
  }
}

TEST(CompressionTest, PpmHeaderWord) {
  auto data = Text(3000);
  for (int mode = 1; mode <= 9; ++mode) {
    CompressedStreamBlockHeader header;
    std::vector<uint8_t> out;
    ASSERT_TRUE(CompressBuffer(CompressionAlgorithm::PPM, static_cast<uint8_t>(mode), data.data(),
                               3000, header, out));
    // The first four output bytes, read as a little-endian word. Bits 0-3 hold order-1, bits 4-11
    // hold memory-1, bits 12-15 hold 6 and the top 16 bits are zero. For mode 5 (order 7, memory
    // 22) that is 6 | 21<<4 | 6<<12 = 0x6156.
    uint32_t word = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
    int order, memory;
    ASSERT_TRUE(PpmdParametersForMode(mode, &order, &memory));
    EXPECT_EQ(word & 0xF, static_cast<uint32_t>(order - 1));
    EXPECT_EQ((word >> 4) & 0xFF, static_cast<uint32_t>(memory - 1));
    EXPECT_EQ((word >> 12) & 0xF, 6u);
    EXPECT_EQ(word >> 16, 0u);
    // Any other variant in the header word fails to decode.
    out[1] = static_cast<uint8_t>((out[1] & 0x0F) | 0x70);
    int64_t size = 3000;
    std::vector<uint8_t> back;
    EXPECT_FALSE(DecompressBuffer(CompressionAlgorithm::PPM, out.data(),
                                  static_cast<int64_t>(out.size()), size, back));
  }
  int order, memory;
  EXPECT_TRUE(PpmdParametersForMode(5, &order, &memory));
  EXPECT_EQ(order, 7);
  EXPECT_EQ(memory, 22);
  EXPECT_FALSE(PpmdParametersForMode(0, &order, &memory));
}

TEST(CompressionTest, PpmCoderRoundTripsEmptyInputAtEveryMode) {
  // The dispatcher refuses empty buffers, but the coder itself codes just the end marker.
  for (int mode = 1; mode <= 9; ++mode) {
    std::vector<uint8_t> packed, back = {1, 2, 3};
    // A null pointer with length 0 is accepted. The output must be longer than the 4-byte header
    // word.
    ASSERT_TRUE(PpmdCompress(mode, nullptr, 0, packed));
    EXPECT_GT(packed.size(), 4u);
    // `back` starts non-empty, so the emptiness check shows that decoding replaces its contents.
    EXPECT_TRUE(PpmdDecompress(packed.data(), packed.size(), 100, back));
    EXPECT_TRUE(back.empty());
  }
}

TEST(CompressionTest, PpmLargeInputAndGrowingOutput) {
  // 16 MiB of text, structured binary and some noise with the smallest model: the arena
  // fills up and the model restarts many times.
  std::vector<uint8_t> big = Text(12 << 20);
  // 12 MiB of text, plus 4 MiB minus 256 KiB of binary, plus 256 KiB of noise makes exactly 16
  // MiB.
  auto binary = Binary((4 << 20) - (256 << 10));
  auto noise = Random(256 << 10, 3);
  big.insert(big.end(), binary.begin(), binary.end());
  big.insert(big.end(), noise.begin(), noise.end());
  ASSERT_EQ(big.size(), 16u << 20);
  EXPECT_TRUE(RoundTrip(CompressionAlgorithm::PPM, 1, big));
  // Incompressible input codes to more than the first guess; the buffer grows.
  auto random = Random(100000, 9);
  std::vector<uint8_t> packed;
  EXPECT_TRUE(RoundTrip(CompressionAlgorithm::PPM, 9, random, &packed));
  // Random bytes expand under PPM, so the packed size exceeds the input size.
  EXPECT_GT(packed.size(), random.size());
}

// The PPM model is shared by the process: calls from several threads take turns and each
// gets the output it would get alone.
TEST(CompressionTest, PpmFromSeveralThreadsMatchesSerialOutput) {
  // Reference outputs are computed serially before any thread starts. Thread t uses mode 2+t; odd
  // t gets text and even t gets binary.
  std::vector<std::vector<uint8_t>> inputs, expected;
  for (int t = 0; t < 4; ++t) {
    inputs.push_back(t % 2 ? Text(20000 + t) : Binary(15000 + t));
    CompressedStreamBlockHeader h;
    std::vector<uint8_t> out;
    ASSERT_TRUE(CompressBuffer(CompressionAlgorithm::PPM, static_cast<uint8_t>(2 + t),
                               inputs[t].data(), static_cast<int64_t>(inputs[t].size()), h, out));
    expected.push_back(out);
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own mismatches slot and only reads the shared input and expected
    // vectors.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        CompressedStreamBlockHeader h;
        std::vector<uint8_t> out, back;
        // Return values are ignored here; a failed call shows up as a mismatch instead.
        CompressBuffer(CompressionAlgorithm::PPM, static_cast<uint8_t>(2 + t), inputs[t].data(),
                       static_cast<int64_t>(inputs[t].size()), h, out);
        if (out != expected[t]) ++mismatches[t];
        int64_t size = static_cast<int64_t>(inputs[t].size());
        DecompressBuffer(CompressionAlgorithm::PPM, out.data(), static_cast<int64_t>(out.size()),
                         size, back);
        if (back != inputs[t]) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// Values stored by earlier builds must keep decoding, so the coder's bytes may not drift: a
// change to the model or the range coder that alters a single output byte shows here.
TEST(CompressionTest, PpmOutputIsPinned) {
  // Each case holds the exact length and CRC32 of the PpmdCompress output for one input and mode.
  struct Case {
    const char* input;
    int mode;
    size_t size;
    uint32_t crc;
  } cases[] = {
      {"text", 1, 28150, 3884549517u},  {"text", 5, 25695, 802037566u},
      {"text", 9, 27630, 1759178108u},  {"binary", 2, 3333, 319108011u},
      {"binary", 6, 3454, 1318791880u}, {"random", 4, 51101, 582432894u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " mode " << c.mode);
    std::string kind = c.input;
    // Inputs are regenerated with the generators above, so changing a generator also breaks these
    // pins.
    auto data = kind == "text"     ? Text(300000)
                : kind == "binary" ? Binary(200000)
                                   : Random(50000, 5);
    std::vector<uint8_t> packed;
    // Calls the coder directly, bypassing the dispatcher.
    ASSERT_TRUE(PpmdCompress(c.mode, data.data(), data.size(), packed));
    EXPECT_EQ(packed.size(), c.size);
    EXPECT_EQ(CRC32(0, packed.data(), packed.size()), c.crc);
    std::vector<uint8_t> back;
    ASSERT_TRUE(PpmdDecompress(packed.data(), packed.size(), data.size(), back));
    EXPECT_EQ(back, data);
  }
  // A short input in full.
  const std::string word = "abracadabra abracadabra";
  std::vector<uint8_t> packed;
  ASSERT_TRUE(PpmdCompress(1, reinterpret_cast<const uint8_t*>(word.data()), word.size(), packed));
  std::string hex;
  // Appends each byte as two lowercase hex digits, high nibble first.
  for (uint8_t b : packed) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "1160000061037c120ce594fbb7aff49d74e200");
}

// Names match regardless of case; unknown and empty names map to None.
TEST(CompressionTest, AlgorithmFromName) {
  EXPECT_EQ(CompressionAlgorithmFromName("zlib"), CompressionAlgorithm::ZLIB);
  EXPECT_EQ(CompressionAlgorithmFromName("BZip"), CompressionAlgorithm::BZIP);
  EXPECT_EQ(CompressionAlgorithmFromName("ppm"), CompressionAlgorithm::PPM);
  EXPECT_EQ(CompressionAlgorithmFromName("NONE"), CompressionAlgorithm::None);
  EXPECT_EQ(CompressionAlgorithmFromName("lzma"), CompressionAlgorithm::None);
  EXPECT_EQ(CompressionAlgorithmFromName(""), CompressionAlgorithm::None);
}

TEST(CompressionTest, BlockHeaderLayout) {
  // Fields in initialisation order are compressed_size, uncompressed_size, crc32 and
  // offset_to_next_header, stored in 4+4+4+8 = 20 bytes. Each field is little-endian at offsets 0,
  // 4, 8 and 12, so byte 19 is the top byte of the 64-bit offset.
  CompressedStreamBlockHeader h{0x01020304, 0x05060708, 0xA0B0C0D0u, 0x1122334455667788};
  uint8_t bytes[20];
  h.Store(bytes);
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[4], 0x08);
  EXPECT_EQ(bytes[8], 0xD0);
  EXPECT_EQ(bytes[12], 0x88);
  EXPECT_EQ(bytes[19], 0x11);
  auto back = CompressedStreamBlockHeader::Load(bytes);
  EXPECT_EQ(back.compressed_size, h.compressed_size);
  EXPECT_EQ(back.uncompressed_size, h.uncompressed_size);
  EXPECT_EQ(back.crc32, h.crc32);
  EXPECT_EQ(back.offset_to_next_header, h.offset_to_next_header);
}

}  // namespace
}  // namespace vov
