#pragma once
// The one dispatcher through which the engine compresses and decompresses a buffer: zlib,
// bzip2 or PPMd, selected by algorithm and strength (mode 0..9).

#include <cstdint>
#include <string_view>
#include <vector>

namespace vov {

enum class CompressionAlgorithm : uint8_t { None = 0, ZLIB = 1, BZIP = 2, PPM = 3 };
enum class CompressionLevel : uint8_t { None = 0, Fastest = 1, Normal = 2, Maximum = 3 };

// What a table and a cursor carry; no coder reads `compression_level`.
struct Compression {
  CompressionAlgorithm compression_algorithm = CompressionAlgorithm::None;
  uint8_t compression_mode = 0;  // 0..9
  CompressionLevel compression_level = CompressionLevel::None;
};

// The 20 bytes stored in front of every block of a compressed BLOB value.
struct CompressedStreamBlockHeader {
  static constexpr int kStoredSize = 20;

  int32_t compressed_size = 0;        // bytes following the header
  int32_t uncompressed_size = 0;      // bytes of the block once decompressed
  uint32_t crc32 = 0;                 // of the uncompressed bytes, seed 0
  int64_t offset_to_next_header = 0;  // compressed_size + 20

  void Store(uint8_t* out) const;  // kStoredSize bytes, little-endian
  static CompressedStreamBlockHeader Load(const uint8_t* in);
};

// Compresses `in_size` bytes into `out` (resized to the result) and sets
// header.compressed_size. False, with compressed_size 0, for CompressionAlgorithm::None, an
// empty input, a mode the coder cannot take, any coder failure or an empty result. Never
// throws.
bool CompressBuffer(CompressionAlgorithm algorithm, uint8_t mode, const void* in, int64_t in_size,
                    CompressedStreamBlockHeader& header, std::vector<uint8_t>& out);

// `out_size` enters as the expected uncompressed size and leaves as the produced size. Output
// beyond the expected size is a failure, so crafted input cannot make it allocate more. False
// for CompressionAlgorithm::None, an empty input, a coder failure or an empty result.
bool DecompressBuffer(CompressionAlgorithm algorithm, const void* in, int64_t in_size,
                      int64_t& out_size, std::vector<uint8_t>& out);

// The same into the caller's `out`, which holds `out_size` (the expected size) bytes. A reused
// caller buffer saves the allocation and zero-filling per block.
bool DecompressBufferInto(CompressionAlgorithm algorithm, const void* in, int64_t in_size,
                          uint8_t* out, int64_t& out_size);

// "NONE", "ZLIB", "BZIP", "PPM" in any case; any other name gives CompressionAlgorithm::None.
CompressionAlgorithm CompressionAlgorithmFromName(std::string_view name);

}  // namespace vov
