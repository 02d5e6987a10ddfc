#pragma once
// A BLOB value held block-compressed in another stream: independently compressed blocks, each
// behind a 20-byte header with the CRC of its uncompressed bytes. Reading and seeking work in
// uncompressed positions; writing only appends (only the last, partial block is ever
// recompressed); setting the size extends with zero bytes or cuts.

#include <cstdint>
#include <memory>
#include <vector>

#include "db/streams/compression.h"
#include "db/streams/ppmd.h"
#include "db/streams/staged_write.h"
#include "db/streams/stream.h"

namespace vov {

// Describes one compressed BLOB value; 32 bytes when stored.
struct BLOBDescriptor {
  static constexpr int kStoredSize = 32;

  int32_t block_size = 0;  // uncompressed bytes per block; 0 at creation: by mode
  int64_t num_blocks = 0;
  int64_t uncompressed_size = 0;
  int64_t start_position = 0;  // of the first block header (or raw bytes) in the stream
  CompressionAlgorithm compression_algorithm = CompressionAlgorithm::None;
  uint8_t compression_mode = 0;

  void Store(uint8_t* out) const;  // kStoredSize bytes, little-endian; reserved bytes zero
  static BLOBDescriptor Load(const uint8_t* in);
};

// Stored BLOB bytes copied between tables without decompressing them.
struct PartialTemporaryBLOBDescriptor {
  int32_t num_blocks = 0;
  int64_t uncompressed_size = 0;
  int64_t compressed_size = 0;  // stored bytes, headers included
};

class CompressedBLOBStream : public Stream {
 public:
  static constexpr int32_t kMaxBlockSize = 16 * 1024 * 1024;

  // Block size chosen at creation when the descriptor gives 0.
  static int32_t DefaultBlockSize(uint8_t compression_mode);

  // `stream` is not owned and must outlive this object. `to_create` starts an empty value
  // (the descriptor's counts are ignored); otherwise the value `stream` holds is opened and
  // every block header is checked. `to_repair` keeps the blocks before a truncation instead of
  // failing.
  CompressedBLOBStream(Stream& stream, const BLOBDescriptor& descriptor, bool to_create,
                       bool to_repair = false);

  int64_t Size() override { return uncompressed_size_; }
  void SetSize(int64_t new_size) override;
  int64_t Read(void* buffer, int64_t count) override;
  // Appends only: a write that starts before the end takes nothing and returns 0. On a
  // compressed value a write, an extension or a cut that fails raises and leaves the value as
  // it was: its underlying bytes, its size and its block list.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  // The underlying stream's size, headers included.
  int64_t CompressedSize() { return compressed_stream_.Size(); }
  // Percent saved; 0 for an empty or uncompressed value.
  double CompressionRate() const { return compression_rate_; }
  // Kept current: the owner reads NumBlocks and UncompressedSize after writing.
  const BLOBDescriptor& Descriptor() const { return descriptor_; }
  int64_t NumBlocks() const { return static_cast<int64_t>(headers_.size()); }

 private:
  bool Compressed() const { return algorithm_ != CompressionAlgorithm::None; }
  void LoadBlockList();
  // Decompresses and checks block `index` into `target` (its uncompressed size).
  void DecompressBlock(size_t index, uint8_t* target);
  uint8_t* BlockBuffer();  // blob_block_size_ bytes, reused
  // Compresses `size` bytes into packed_ and returns their header; raises 10085.
  CompressedStreamBlockHeader PackBlock(const uint8_t* data, int32_t size);
  // Compresses a block and adds its header and bytes to `change`; raises 10100 / 10101 when
  // the header / the compressed bytes cannot be written.
  CompressedStreamBlockHeader StageBlock(StagedWrite& change, const uint8_t* data, int32_t size);
  // Appends `zeros` zero bytes and then `count` bytes of `data` as one change: all of it
  // becomes part of the value, or none of it when anything fails.
  void Append(int64_t zeros, const uint8_t* data, int64_t count);
  void Cut(int64_t new_size);
  // Where the stored value ends in the underlying stream.
  int64_t ValueEnd() const;
  void UpdateSizes();
  void SeekUnderlying(int64_t position, int32_t error_code);

  Stream& compressed_stream_;  // Not owned
  bool repair_;
  std::vector<CompressedStreamBlockHeader> headers_;
  std::vector<int64_t> positions_;  // Of each header in the underlying stream
  int64_t uncompressed_size_ = 0;
  int64_t compressed_size_ = 0;  // Sum of the blocks' compressed sizes, headers excluded
  int64_t start_position_ = 0;
  int64_t position_ = 0;  // In the uncompressed data
  int32_t blob_block_size_ = 0;
  uint8_t compression_mode_ = 0;
  CompressionAlgorithm algorithm_ = CompressionAlgorithm::None;
  double compression_rate_ = 0;
  BLOBDescriptor descriptor_;
  std::vector<uint8_t> packed_;             // Compressed bytes of one block, reused
  std::vector<uint8_t> block_;              // Uncompressed bytes of one block, reused
  std::unique_ptr<PpmdCoderUse> ppmd_use_;  // Keeps the PPM model from block to block
};

}  // namespace vov
