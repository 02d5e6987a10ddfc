/*
 * Tests CompressedBLOBStream over in-memory and temporary stores. Values are written as new blobs,
 * reopened from the descriptor the writer returns, and compared byte for byte with their source.
 * Block layout is checked by loading each CompressedStreamBlockHeader in turn. The tests also
 * cover appends, zero-filled gaps, cuts and raw values. They check that damaged bytes or
 * descriptors raise set error codes when opening or reading, and that failed writes or
 * recompressions leave a value that still reads and reopens. Reopening matters because the
 * returned descriptor is the record a caller keeps.
 */
#include "db/streams/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/platform/crc32.h"
#include "db/platform/exception.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

std::vector<uint8_t> Content(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  // In every 251-byte run the first 120 bytes cycle through 'a' to 'g' and the rest come from a
  // seeded generator. Blocks therefore mix compressible and incompressible data, and the same seed
  // repeats the content.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251 < 120 ? 'a' + i % 7 : rng());
  return v;
}

BLOBDescriptor Descriptor(CompressionAlgorithm a, uint8_t mode, int32_t block_size) {
  BLOBDescriptor d;
  d.compression_algorithm = a;
  d.compression_mode = mode;
  d.block_size = block_size;
  return d;
}

std::vector<uint8_t> ReadAll(Stream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  // ReadAll rewinds first, so it reads the whole value whatever the position. A short read is
  // reported as a test failure, not an exception.
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), s.Size());
  return out;
}

// Writes `data` as a new value into `store` and returns the descriptor the owner would keep.
BLOBDescriptor WriteValue(MemoryStream& store, const BLOBDescriptor& d,
                          const std::vector<uint8_t>& data) {
  CompressedBLOBStream blob(store, d, true);
  EXPECT_EQ(blob.Write(data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  return blob.Descriptor();
}

const CompressionAlgorithm kCoders[] = {CompressionAlgorithm::ZLIB, CompressionAlgorithm::BZIP,
                                        CompressionAlgorithm::PPM};

TEST(CompressedBLOBStreamTest, ThreeBlocksForTwoBlocksAndOneByte) {
  // 204801 bytes in 102400-byte blocks split as 102400 + 102400 + 1, hence three blocks.
  auto data = Content(102400 * 2 + 1);
  for (auto a : kCoders) {
    SCOPED_TRACE(int(a));
    MemoryStream store;
    BLOBDescriptor d = WriteValue(store, Descriptor(a, 1, 102400), data);
    EXPECT_EQ(d.num_blocks, 3);
    EXPECT_EQ(d.uncompressed_size, 204801);
    // Walk the stored layout by hand: header, compressed bytes, next header.
    const int32_t sizes[] = {102400, 102400, 1};
    int64_t at = 0;
    for (int i = 0; i < 3; ++i) {
      auto h = CompressedStreamBlockHeader::Load(store.Memory() + at);
      EXPECT_EQ(h.uncompressed_size, sizes[i]);
      // The offset must equal the compressed size plus 20 header bytes, so adding it moves from
      // one header to the next.
      EXPECT_EQ(h.offset_to_next_header, h.compressed_size + 20);
      // Each block's checksum covers only its own uncompressed bytes, starting from 0.
      EXPECT_EQ(h.crc32, CRC32(0, data.data() + i * 102400, static_cast<size_t>(sizes[i])));
      at += h.offset_to_next_header;
    }
    // Walking every header must land exactly on the store's end, which leaves no stray bytes after
    // the last block.
    EXPECT_EQ(at, store.Size());
    CompressedBLOBStream reopened(store, d, false);
    EXPECT_EQ(reopened.Size(), 204801);
    EXPECT_EQ(ReadAll(reopened), data);
    // A read across a block boundary from the middle.
    std::vector<uint8_t> part(1000);
    // Bytes 102000 to 102999 span the boundary at 102400: 400 come from the first block and 600
    // from the second.
    reopened.Seek(102000, SeekOrigin::Beginning);
    EXPECT_EQ(reopened.Read(part.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 102000));
    EXPECT_GT(reopened.CompressionRate(), 0.0);
    // The stored size equals the whole store, headers included.
    EXPECT_EQ(reopened.CompressedSize(), store.Size());
  }
}

TEST(CompressedBLOBStreamTest, ByteAtATimeEqualsOneLargeWrite) {
  // 2500 bytes in 300-byte blocks give eight full blocks and one of 100, which is the layout one
  // large write produces.
  auto data = Content(2500, 4);
  MemoryStream store;
  CompressedBLOBStream blob(store, Descriptor(CompressionAlgorithm::ZLIB, 6, 300), true);
  for (uint8_t b : data) ASSERT_EQ(blob.Write(&b, 1), 1);
  EXPECT_EQ(blob.NumBlocks(), 9);
  EXPECT_EQ(ReadAll(blob), data);
  int64_t at = 0;
  for (int i = 0; i < 9; ++i) {
    auto h = CompressedStreamBlockHeader::Load(store.Memory() + at);
    EXPECT_EQ(h.uncompressed_size, i < 8 ? 300 : 100);
    at += h.offset_to_next_header;
  }
  CompressedBLOBStream reopened(store, blob.Descriptor(), false);
  EXPECT_EQ(ReadAll(reopened), data);
}

TEST(CompressedBLOBStreamTest, AppendOnlyAndGapsFillWithZeros) {
  auto data = Content(1000, 5);
  MemoryStream store;
  CompressedBLOBStream blob(store, Descriptor(CompressionAlgorithm::ZLIB, 1, 256), true);
  blob.Write(data.data(), 1000);
  int64_t stored = store.Size();
  blob.SetPosition(10);
  // Writes only append. A write at position 10, inside the value, returns 0 and leaves the store
  // untouched.
  EXPECT_EQ(blob.Write("xyz", 3), 0);  // before the end: nothing taken
  EXPECT_EQ(store.Size(), stored);
  EXPECT_EQ(blob.Size(), 1000);
  // The value ends at 1000, so 500 zeros fill up to 1500, and three bytes make the size 1503.
  blob.SetPosition(1500);  // past the end: the gap becomes zeros
  EXPECT_EQ(blob.Write("xyz", 3), 3);
  EXPECT_EQ(blob.Size(), 1503);
  auto back = ReadAll(blob);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_TRUE(
      std::all_of(back.begin() + 1000, back.begin() + 1500, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(back[1500], 'x');
  blob.SetSize(2000);  // extending keeps the position
  EXPECT_EQ(blob.Size(), 2000);
  EXPECT_EQ(blob.Position(), 1503);
  EXPECT_EQ(CodeOf([&] { blob.Seek(-1, SeekOrigin::Beginning); }), 10084);
}

TEST(CompressedBLOBStreamTest, CutInsideAndAtBlockBoundaryReopensExactly) {
  auto data = Content(5000, 6);
  // With 512-byte blocks, 4999 and 2600 cut inside a block and 2560 (5 × 512) cuts on a boundary.
  // A cut to 1 leaves a single byte, and a cut to 0 empties the value.
  const int64_t cuts[] = {4999, 2600, 2560, 1, 0};
  for (int64_t cut : cuts) {
    SCOPED_TRACE(cut);
    MemoryStream store;
    BLOBDescriptor d = WriteValue(store, Descriptor(CompressionAlgorithm::BZIP, 9, 512), data);
    {
      CompressedBLOBStream blob(store, d, false);
      blob.Seek(0, SeekOrigin::End);
      blob.SetSize(cut);
      // The position was at the end, 5000, so the cut pulls it back to the new size.
      EXPECT_EQ(blob.Position(), cut);
      d = blob.Descriptor();
    }
    EXPECT_EQ(d.uncompressed_size, cut);
    // The block count rounds up: a cut to 2600 gives (2600 + 511) / 512 = 6, 2560 gives 5, and 0
    // gives 0.
    EXPECT_EQ(d.num_blocks, (cut + 511) / 512);
    CompressedBLOBStream reopened(store, d, false);
    EXPECT_EQ(reopened.Size(), cut);
    EXPECT_EQ(ReadAll(reopened), std::vector<uint8_t>(data.begin(), data.begin() + cut));
    // Appending after a cut continues from the cut value.
    reopened.Seek(0, SeekOrigin::End);
    EXPECT_EQ(reopened.Write(data.data() + cut, 5000 - cut), 5000 - cut);
    EXPECT_EQ(ReadAll(reopened), data);
  }
}

TEST(CompressedBLOBStreamTest, CutShortensTheUnderlyingStream) {
  auto data = Content(3000, 7);
  MemoryStream store;
  BLOBDescriptor d = WriteValue(store, Descriptor(CompressionAlgorithm::ZLIB, 6, 1000), data);
  CompressedBLOBStream blob(store, d, false);
  // Cutting 3000 bytes to 2000 with 1000-byte blocks drops the third block, and the store must
  // shrink to the two stored blocks.
  blob.SetSize(2000);
  auto h0 = CompressedStreamBlockHeader::Load(store.Memory());
  auto h1 = CompressedStreamBlockHeader::Load(store.Memory() + h0.offset_to_next_header);
  EXPECT_EQ(store.Size(), h0.offset_to_next_header + h1.offset_to_next_header);
  // A cut to 1500 leaves the second block partial. It is recompressed from 500 bytes, and its
  // header carries the new size and the checksum of bytes 1000 to 1499.
  blob.SetSize(1500);
  h1 = CompressedStreamBlockHeader::Load(store.Memory() + h0.offset_to_next_header);
  EXPECT_EQ(h1.uncompressed_size, 500);
  EXPECT_EQ(h1.crc32, CRC32(0, data.data() + 1000, 500));
  EXPECT_EQ(store.Size(), h0.offset_to_next_header + h1.offset_to_next_header);
}

TEST(CompressedBLOBStreamTest, UncompressedValueIsRawBytesAfterStartPosition) {
  auto data = Content(777, 8);
  MemoryStream store;
  store.Write("PREFIX", 6);
  BLOBDescriptor d = Descriptor(CompressionAlgorithm::None, 0, 0);
  d.start_position = 6;
  d.num_blocks = 4;  // left over from an earlier value: a raw value has no blocks
  {
    CompressedBLOBStream blob(store, d, true);
    EXPECT_EQ(blob.Write(data.data(), 777), 777);
    EXPECT_EQ(blob.Size(), 777);
    // A raw value reports no blocks and a compression rate of 0.
    EXPECT_EQ(blob.NumBlocks(), 0);
    EXPECT_EQ(blob.CompressionRate(), 0.0);
    d = blob.Descriptor();
  }
  EXPECT_EQ(d.num_blocks, 0);
  EXPECT_EQ(d.uncompressed_size, 777);
  // The raw bytes follow the 6-byte prefix directly, with no block headers.
  EXPECT_EQ(store.Size(), 6 + 777);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), store.Memory() + 6));
  CompressedBLOBStream reopened(store, d, false);
  EXPECT_EQ(ReadAll(reopened), data);
  reopened.SetSize(100);
  // Cutting a raw value to 100 truncates the store to start plus size: 6 + 100 = 106.
  EXPECT_EQ(store.Size(), 106);
  d.uncompressed_size = 5000;  // more than is stored
  EXPECT_EQ(CodeOf([&] { CompressedBLOBStream s(store, d, false); }), 10081);
  d.uncompressed_size = int64_t{1} << 50;
  CompressedBLOBStream repaired(store, d, false, true);  // repair keeps what is there
  // Repair clamps the claimed size to the 100 bytes present and writes that size back into the
  // descriptor.
  EXPECT_EQ(repaired.Size(), 100);
  EXPECT_EQ(repaired.Descriptor().uncompressed_size, 100);
}

TEST(CompressedBLOBStreamTest, EmptyValue) {
  MemoryStream store;
  CompressedBLOBStream blob(store, Descriptor(CompressionAlgorithm::PPM, 4, 0), true);
  EXPECT_EQ(blob.Descriptor().block_size, 1048576);  // chosen by mode
  uint8_t b;
  EXPECT_EQ(blob.Read(&b, 1), 0);
  EXPECT_EQ(blob.Size(), 0);
  EXPECT_EQ(blob.CompressionRate(), 0.0);
  EXPECT_EQ(blob.Write(&b, 0), 0);
  CompressedBLOBStream reopened(store, blob.Descriptor(), false);
  EXPECT_EQ(reopened.Size(), 0);
  EXPECT_EQ(CompressedBLOBStream::DefaultBlockSize(0), 102400);
  EXPECT_EQ(CompressedBLOBStream::DefaultBlockSize(3), 524288);
  EXPECT_EQ(CompressedBLOBStream::DefaultBlockSize(7), 1572864);
}

// Damage to a stored value: each case patches the stored bytes or the descriptor.
TEST(CompressedBLOBStreamTest, DamagedValuesRaiseTheirErrors) {
  auto data = Content(3000, 9);
  MemoryStream pristine;
  // 3000 bytes in 2000-byte blocks give two stored blocks, the second holding 1000.
  BLOBDescriptor good = WriteValue(pristine, Descriptor(CompressionAlgorithm::ZLIB, 6, 2000), data);
  auto first = CompressedStreamBlockHeader::Load(pristine.Memory());
  // This offset locates the second block's header, which one case damages.
  const int64_t second = first.offset_to_next_header;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&, BLOBDescriptor&)> damage;
    int32_t on_open;  // 0: opens, the read fails instead
    // The code expected from reading the whole value, used only when opening succeeds.
    int32_t on_read;
  } cases[] = {
      {"crc", [](auto& b, auto&) { b[8] ^= 1; }, 0, 10089},
      {"size claims one more byte",
       [&](auto& b, auto&) { b[second + 4] = static_cast<uint8_t>(b[second + 4] + 1); }, 0, 10088},
      {"compressed bytes", [](auto& b, auto&) { b[22] ^= 0xFF; }, 0, 10087},
      {"negative compressed size", [](auto& b, auto&) { b[3] = 0x80; }, 10109, 0},
      {"offset not size + 20", [](auto& b, auto&) { b[12] ^= 4; }, 10109, 0},
      {"first block partial", [](auto& b, auto&) { b[4] = static_cast<uint8_t>(b[4] - 1); }, 10109,
       0},
      {"block larger than block size", [](auto& b, auto&) { b[6] = 1; }, 10109, 0},
      {"truncated", [&](auto& b, auto&) { b.resize(static_cast<size_t>(second + 10)); }, 10082, 0},
      {"block runs past the end", [&](auto& b, auto&) { b.resize(b.size() - 1); }, 10083, 0},
      {"too many blocks", [](auto&, auto& d) { d.num_blocks = 3; }, 10082, 0},
      {"block size zero", [](auto&, auto& d) { d.block_size = 0; }, 10108, 0},
      {"block size above 16 MiB", [](auto&, auto& d) { d.block_size = (16 << 20) + 1; }, 10108, 0},
      {"unknown algorithm",
       [](auto&, auto& d) { d.compression_algorithm = CompressionAlgorithm(7); }, 10070, 0},
      {"negative start", [](auto&, auto& d) { d.start_position = -5; }, 10103, 0},
      {"start beyond the stream", [](auto&, auto& d) { d.start_position = int64_t{1} << 56; },
       10103, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy of the pristine bytes and descriptor, so the cases never
    // affect one another.
    std::vector<uint8_t> bytes(pristine.Memory(), pristine.Memory() + pristine.Size());
    BLOBDescriptor d = good;
    c.damage(bytes, d);
    MemoryStream store(bytes);
    // A non-zero open code must be raised by the constructor alone, and no read is tried.
    if (c.on_open != 0) {
      EXPECT_EQ(CodeOf([&] { CompressedBLOBStream s(store, d, false); }), c.on_open);
      continue;
    }
    CompressedBLOBStream blob(store, d, false);
    std::vector<uint8_t> out(3000);
    EXPECT_EQ(CodeOf([&] { blob.Read(out.data(), 3000); }), c.on_read);
  }
}

// A memory stream that takes only `budget` more bytes and then fails every write, as a full
// disk would.
class FailingStream : public MemoryStream {
 public:
  // Bytes still accepted. A write larger than this stores nothing and returns 0, leaving the
  // budget unchanged.
  int64_t budget = INT64_MAX;
  int64_t Write(const void* buffer, int64_t count) override {
    if (count > budget) return 0;
    budget -= count;
    return MemoryStream::Write(buffer, count);
  }
};

// A write that fails part-way keeps what was stored before the failure and nothing of the
// block that failed: the value still reads, reopens and takes the next write.
TEST(CompressedBLOBStreamTest, FailedWriteLosesNothing) {
  auto data = Content(3500, 12);
  // The size of the first new block (1000 bytes from offset 2000) once stored.
  CompressedStreamBlockHeader first_new;
  std::vector<uint8_t> packed;
  // Compressing the block at offset 2000 on its own gives its stored size. A budget of 20 plus
  // that size then lets exactly one new block through and fails on the next header.
  ASSERT_TRUE(
      CompressBuffer(CompressionAlgorithm::ZLIB, 6, data.data() + 2000, 1000, first_new, packed));
  struct Case {
    const char* name;
    int64_t written_before;
    int64_t budget;  // bytes the store takes before it fails
    int32_t code;
  } cases[] = {
      {"header of a new block", 2000, 0, 10100},
      {"compressed bytes of a new block", 2000, 20, 10101},
      {"second new block", 2000, 20 + int64_t{first_new.compressed_size}, 10100},
      // The refilled block's bytes beyond the old value's end are written first, before
      // anything of the old block is overwritten.
      {"rewritten partial block", 1500, 0, 10101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingStream store;
    CompressedBLOBStream blob(store, Descriptor(CompressionAlgorithm::ZLIB, 6, 1000), true);
    // Writing 2000 bytes leaves two full blocks. Writing 1500 leaves a partial second block that
    // the next write must refill.
    ASSERT_EQ(blob.Write(data.data(), c.written_before), c.written_before);
    store.budget = c.budget;
    EXPECT_EQ(CodeOf([&] { blob.Write(data.data() + c.written_before, 1500); }), c.code);
    store.budget = INT64_MAX;
    // Whatever failed, the stream's own counts must agree with its descriptor, so the descriptor a
    // caller keeps describes what was stored.
    EXPECT_EQ(blob.NumBlocks(), blob.Descriptor().num_blocks);
    EXPECT_EQ(blob.Size(), blob.Descriptor().uncompressed_size);
    EXPECT_GE(blob.Size(), c.written_before);
    CompressedBLOBStream reopened(store, blob.Descriptor(), false);
    auto back = ReadAll(reopened);
    // Reopening must read exactly the kept prefix of the source.
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + blob.Size()));
    blob.Seek(0, SeekOrigin::End);
    const int64_t size = blob.Size();
    // Writing the rest from the kept size must rebuild the full 3500 bytes, in the open stream and
    // after reopening.
    EXPECT_EQ(blob.Write(data.data() + size, 3500 - size), 3500 - size);
    EXPECT_EQ(ReadAll(blob), data);
    CompressedBLOBStream again(store, blob.Descriptor(), false);
    EXPECT_EQ(ReadAll(again), data);
  }
}

// A block that cannot be compressed again (here: a mode the coder refuses) reports the
// compression failure and leaves the stored value whole.
TEST(CompressedBLOBStreamTest, CutThatCannotRecompressKeepsTheValue) {
  auto data = Content(2500, 13);
  MemoryStream store;
  BLOBDescriptor d = WriteValue(store, Descriptor(CompressionAlgorithm::ZLIB, 6, 1000), data);
  const std::vector<uint8_t> stored(store.Memory(), store.Memory() + store.Size());
  BLOBDescriptor refused = d;
  // The same stored value is opened under mode 10. Only recompression uses the mode, so opening
  // and reading still work.
  refused.compression_mode = 10;
  {
    CompressedBLOBStream blob(store, refused, false);
    // 1200 falls inside the second 1000-byte block, which must be recompressed, so the cut fails
    // and the size stays 2500.
    EXPECT_EQ(CodeOf([&] { blob.SetSize(1200); }), 10085);
    EXPECT_EQ(blob.Size(), 2500);
    EXPECT_EQ(ReadAll(blob), data);
  }
  // After the failed cut the underlying store is byte-for-byte unchanged.
  EXPECT_EQ(std::vector<uint8_t>(store.Memory(), store.Memory() + store.Size()), stored);
  CompressedBLOBStream reopened(store, d, false);
  EXPECT_EQ(ReadAll(reopened), data);
  // A new block that cannot be compressed takes nothing.
  CompressedBLOBStream fresh(store, refused, false);
  fresh.Seek(0, SeekOrigin::End);
  EXPECT_EQ(CodeOf([&] { fresh.Write(data.data(), 1000); }), 10085);
  // The refused write leaves the three blocks of the 2500-byte value.
  EXPECT_EQ(fresh.NumBlocks(), 3);
  EXPECT_EQ(fresh.Descriptor().num_blocks, 3);
  EXPECT_EQ(fresh.Size(), 2500);
}

// Sizes and positions of a raw value are offsets from its start; one that would overflow is
// refused before the underlying stream is touched.
TEST(CompressedBLOBStreamTest, RawValueRefusesOverflowingSizeAndPosition) {
  MemoryStream store;
  store.Write("PREFIX", 6);
  BLOBDescriptor d = Descriptor(CompressionAlgorithm::None, 0, 0);
  d.start_position = 6;
  CompressedBLOBStream blob(store, d, true);
  ASSERT_EQ(blob.Write("abc", 3), 3);
  // Start 6 plus INT64_MAX cannot be represented, so the size is refused and the store stays 6 + 3
  // = 9 bytes.
  EXPECT_EQ(CodeOf([&] { blob.SetSize(INT64_MAX); }), 10092);
  EXPECT_EQ(store.Size(), 9);
  // INT64_MAX - 2 plus the start of 6 would overflow as well, so the seek is refused and the size
  // is kept.
  EXPECT_EQ(CodeOf([&] { blob.Seek(INT64_MAX - 2, SeekOrigin::Beginning); }), 10084);
  EXPECT_EQ(blob.Size(), 3);
  blob.SetPosition(0);
  char back[3];
  EXPECT_EQ(blob.Read(back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
}

TEST(CompressedBLOBStreamTest, RepairKeepsTheBlocksBeforeATruncation) {
  auto data = Content(5000, 10);
  MemoryStream full;
  BLOBDescriptor d = WriteValue(full, Descriptor(CompressionAlgorithm::ZLIB, 6, 2000), data);
  // The value is stored as blocks of 2000, 2000 and 1000, so dropping the last 3 bytes damages
  // only the third stored block.
  std::vector<uint8_t> bytes(full.Memory(), full.Memory() + full.Size() - 3);
  MemoryStream store(bytes);
  EXPECT_EQ(CodeOf([&] { CompressedBLOBStream s(store, d, false); }), 10083);
  // Repair keeps the two whole blocks, leaving the first 4000 bytes readable.
  CompressedBLOBStream repaired(store, d, false, true);
  EXPECT_EQ(repaired.Descriptor().num_blocks, 2);
  EXPECT_EQ(ReadAll(repaired), std::vector<uint8_t>(data.begin(), data.begin() + 4000));
}

TEST(CompressedBLOBStreamTest, DescriptorBytes) {
  BLOBDescriptor d;
  d.block_size = 0x01020304;
  d.num_blocks = 0x0A0B0C0D0E0F1011;
  d.uncompressed_size = 0x2122232425262728;
  d.start_position = 0x3132333435363738;
  d.compression_algorithm = CompressionAlgorithm::BZIP;
  d.compression_mode = 9;
  uint8_t raw[32];
  // The expected trailing bytes are 0, not 0xEE, so Store must write all 32 bytes of the buffer.
  std::fill(raw, raw + 32, 0xEE);
  d.Store(raw);
  const uint8_t expected[32] = {0x04, 0x03, 0x02, 0x01, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B,
                                0x0A, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0x38, 0x37,
                                0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 2,    9,    0,    0};
  EXPECT_TRUE(std::equal(raw, raw + 32, expected));
  // Loading the stored bytes must give back every field unchanged.
  BLOBDescriptor back = BLOBDescriptor::Load(raw);
  EXPECT_EQ(back.block_size, d.block_size);
  EXPECT_EQ(back.num_blocks, d.num_blocks);
  EXPECT_EQ(back.uncompressed_size, d.uncompressed_size);
  EXPECT_EQ(back.start_position, d.start_position);
  EXPECT_EQ(back.compression_algorithm, d.compression_algorithm);
  EXPECT_EQ(back.compression_mode, 9);
}

TEST(CompressedBLOBStreamTest, OverATemporaryStreamAndDescriptorLayout) {
  auto data = Content(300000, 11);
  TemporaryStream store;
  BLOBDescriptor d;
  {
    // 300000 bytes in 65536-byte blocks need five blocks, since 4 × 65536 = 262144 falls short.
    // The two writes split in the middle of the second block.
    CompressedBLOBStream blob(store, Descriptor(CompressionAlgorithm::PPM, 2, 65536), true);
    blob.Write(data.data(), 100000);
    blob.Write(data.data() + 100000, 200000);
    d = blob.Descriptor();
  }
  uint8_t raw[32];
  d.Store(raw);
  EXPECT_EQ(raw[0], 0x00);
  EXPECT_EQ(raw[2], 0x01);  // 65536
  EXPECT_EQ(raw[4], 5);     // five blocks
  // Bytes 28 and 29 hold the algorithm and the mode, in the places the DescriptorBytes test fixes.
  EXPECT_EQ(raw[28], 3);
  EXPECT_EQ(raw[29], 2);
  BLOBDescriptor loaded = BLOBDescriptor::Load(raw);
  // The descriptor reloaded from its raw bytes must be enough to read the whole value back.
  CompressedBLOBStream reopened(store, loaded, false);
  EXPECT_EQ(ReadAll(reopened), data);
}

}  // namespace
}  // namespace vov
