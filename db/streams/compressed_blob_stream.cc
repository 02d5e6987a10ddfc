/*
 * Presents one BLOB value, stored in another stream from a start position on, as a stream of its
 * uncompressed bytes. A value that is not Compressed() passes raw bytes through. A compressed
 * value is a chain of blocks, each a header followed by its compressed bytes, and every block but
 * the last holds exactly blob_block_size_ bytes. The constructor loads the headers into headers_
 * and their stored offsets into positions_. Read decompresses blocks on demand, Write only
 * appends, and SetSize grows through Append or shrinks through Cut. UpdateSizes keeps descriptor_
 * in step.
 */
#include "db/streams/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "db/platform/byte_io.h"
#include "db/platform/crc32.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr int64_t kHeaderSize = CompressedStreamBlockHeader::kStoredSize;
constexpr const char* kSeekMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
constexpr const char* kTooSmallMessage = "Stream size = %d too small. Should be at least = %d";

}  // namespace

// Writes the 32-byte little-endian form: block size (4 bytes), then block count, uncompressed size
// and start position (8 bytes each), then the algorithm byte, the mode byte and two zero bytes.
void BLOBDescriptor::Store(uint8_t* out) const {
  StoreLE<uint32_t>(out, static_cast<uint32_t>(block_size));
  StoreLE<uint64_t>(out + 4, static_cast<uint64_t>(num_blocks));
  StoreLE<uint64_t>(out + 12, static_cast<uint64_t>(uncompressed_size));
  StoreLE<uint64_t>(out + 20, static_cast<uint64_t>(start_position));
  out[28] = static_cast<uint8_t>(compression_algorithm);
  out[29] = compression_mode;
  out[30] = out[31] = 0;
}

// Reads the layout Store writes. The two padding bytes are ignored, and the algorithm byte is
// checked by the constructor, not here.
BLOBDescriptor BLOBDescriptor::Load(const uint8_t* in) {
  BLOBDescriptor d;
  d.block_size = static_cast<int32_t>(LoadLE<uint32_t>(in));
  d.num_blocks = static_cast<int64_t>(LoadLE<uint64_t>(in + 4));
  d.uncompressed_size = static_cast<int64_t>(LoadLE<uint64_t>(in + 12));
  d.start_position = static_cast<int64_t>(LoadLE<uint64_t>(in + 20));
  d.compression_algorithm = static_cast<CompressionAlgorithm>(in[28]);
  d.compression_mode = in[29];
  return d;
}

// Used only when creating a compressed value whose block size is 0: mode 0 gives 102400 bytes,
// modes 1-3 give 524288, modes 4-6 give 1048576, and higher modes give 1572864.
int32_t CompressedBLOBStream::DefaultBlockSize(uint8_t compression_mode) {
  if (compression_mode == 0) return 102400;
  if (compression_mode <= 3) return 524288;
  if (compression_mode <= 6) return 1048576;
  return 1572864;
}

CompressedBLOBStream::CompressedBLOBStream(Stream& stream, const BLOBDescriptor& descriptor,
                                           bool to_create, bool to_repair)
    : compressed_stream_(stream), repair_(to_repair), descriptor_(descriptor) {
  algorithm_ = descriptor_.compression_algorithm;
  compression_mode_ = descriptor_.compression_mode;
  if (static_cast<uint8_t>(algorithm_) > static_cast<uint8_t>(CompressionAlgorithm::PPM)) {
    throw Exception(10070, "Invalid compression algorithm = %d",
                    {static_cast<int64_t>(algorithm_)});
  }
  // A value starts inside the stream or right at its end, never beyond it.
  if (descriptor_.start_position > compressed_stream_.Size()) {
    throw Exception(
        10103, kSeekMessage,
        {descriptor_.start_position, compressed_stream_.Position(), compressed_stream_.Size()});
  }
  SeekUnderlying(descriptor_.start_position, 10103);
  start_position_ = descriptor_.start_position;

  if (Compressed()) {
    if (algorithm_ == CompressionAlgorithm::PPM) ppmd_use_ = std::make_unique<PpmdCoderUse>();
    // A new value starts with no blocks, so LoadBlockList reads nothing and both sizes start at
    // zero.
    if (to_create) {
      if (descriptor_.block_size == 0) descriptor_.block_size = DefaultBlockSize(compression_mode_);
      descriptor_.num_blocks = 0;
    }
    // Checked after the default is applied, so a created value with block size 0 passes while a
    // loaded one with block size 0 fails.
    if (descriptor_.block_size < 1 || descriptor_.block_size > kMaxBlockSize) {
      throw Exception(
          10108, "Invalid BLOB block size = %d. Should be between 1 and %d",
          {static_cast<int64_t>(descriptor_.block_size), static_cast<int64_t>(kMaxBlockSize)});
    }
    blob_block_size_ = descriptor_.block_size;
    block_size_ = blob_block_size_;
    LoadBlockList();
    position_ = 0;
  } else {
    blob_block_size_ = descriptor_.block_size;
    descriptor_.num_blocks = 0;  // raw bytes have no block headers
    SeekUnderlying(start_position_, 10079);
    if (to_create) {
      uncompressed_size_ = compressed_size_ = 0;
    } else {
      // The stored size is taken as the raw byte count. Unless repairing, the underlying stream
      // must hold that many bytes past the start.
      uncompressed_size_ = compressed_size_ = descriptor_.uncompressed_size;
      int64_t available = compressed_stream_.Size() - start_position_;
      if (uncompressed_size_ < 0 || (!repair_ && available < uncompressed_size_)) {
        int64_t needed;
        // Only the size shown in the message is computed here; on overflow it stops at INT64_MAX
        // instead of wrapping.
        if (__builtin_add_overflow(start_position_, uncompressed_size_, &needed)) {
          needed = INT64_MAX;
        }
        throw Exception(10081, kTooSmallMessage, {compressed_stream_.Size(), needed});
      }
      // Repairing a truncated raw value keeps the bytes that are there; a size claimed beyond
      // them would make the next append allocate for a gap that never existed.
      if (uncompressed_size_ > available) uncompressed_size_ = compressed_size_ = available;
    }
  }
  // Also writes the final size back into descriptor_ and sets the compression rate.
  UpdateSizes();
}

// Turns every way of missing `position` into `error_code`. A negative position is never tried, an
// exception from the stream is swallowed, and a seek that lands anywhere else counts as a miss.
void CompressedBLOBStream::SeekUnderlying(int64_t position, int32_t error_code) {
  int64_t arrived = -1;
  if (position >= 0) {
    try {
      arrived = compressed_stream_.Seek(position, SeekOrigin::Beginning);
    } catch (const Exception&) {
      arrived = -1;
    }
  }
  if (arrived != position) {
    throw Exception(error_code, kSeekMessage,
                    {position, compressed_stream_.Position(), compressed_stream_.Size()});
  }
}

// Walks the header chain from start_position_ for the num_blocks the descriptor claims, reading
// each header and jumping to the next by its offset. Each accepted block adds its sizes to the
// totals. In repair mode, a chain that runs past the stream end stops after the last complete
// block and num_blocks shrinks to match; otherwise truncation raises. A malformed header raises
// whether or not repairing.
void CompressedBLOBStream::LoadBlockList() {
  uncompressed_size_ = compressed_size_ = 0;
  headers_.clear();
  positions_.clear();
  if (compressed_stream_.Position() != start_position_) {
    throw Exception(10080, kSeekMessage,
                    {start_position_, compressed_stream_.Position(), compressed_stream_.Size()});
  }
  const int64_t stream_size = compressed_stream_.Size();
  int64_t position = start_position_;
  for (int64_t i = 0; i < descriptor_.num_blocks; ++i) {
    // Compared as a difference, so the check cannot overflow.
    if (stream_size - position < kHeaderSize) {
      if (repair_) break;
      throw Exception(10082, kTooSmallMessage, {stream_size, position + kHeaderSize});
    }
    uint8_t bytes[kHeaderSize];
    if (compressed_stream_.Read(bytes, kHeaderSize) != kHeaderSize) {
      throw Exception(10086, kReadMessage, {position, stream_size, kHeaderSize, int64_t{0}});
    }
    CompressedStreamBlockHeader h = CompressedStreamBlockHeader::Load(bytes);
    // A damaged header must never steer a read or an allocation: sizes are checked against
    // the block size and the stream before anything uses them.
    bool valid = h.compressed_size > 0 && h.uncompressed_size > 0 &&
                 h.uncompressed_size <= blob_block_size_ &&
                 h.offset_to_next_header == int64_t{h.compressed_size} + kHeaderSize;
    // This tests the previous block. With a block size of 100, sizes 100, 100, 40 pass, while 100,
    // 40, 100 fail at the third header.
    if (valid && !headers_.empty() && headers_.back().uncompressed_size != blob_block_size_) {
      valid = false;  // only the last block may be partial
    }
    if (!valid) {
      throw Exception(10109,
                      "Invalid compressed BLOB block header. Block = %d, CompressedSize = %d, "
                      "UncompressedSize = %d, OffsetToNextHeader = %d",
                      {i, static_cast<int64_t>(h.compressed_size),
                       static_cast<int64_t>(h.uncompressed_size), h.offset_to_next_header});
    }
    // The offset was checked to equal header size plus compressed size, so each block starts right
    // where the previous one ends.
    int64_t next = position + h.offset_to_next_header;
    if (next > stream_size) {
      if (repair_) break;
      throw Exception(10083, kSeekMessage, {next, position, stream_size});
    }
    uncompressed_size_ += h.uncompressed_size;
    compressed_size_ += h.compressed_size;
    headers_.push_back(h);
    positions_.push_back(position);
    SeekUnderlying(next, 10083);
    position = next;
  }
  descriptor_.num_blocks = static_cast<int64_t>(headers_.size());
}

// Reads block `index` from its stored position into the reusable packed_ buffer and decompresses
// it into `target`, which must hold the block's uncompressed_size bytes. It then checks the length
// and the CRC32 before the caller uses the bytes.
void CompressedBLOBStream::DecompressBlock(size_t index, uint8_t* target) {
  const CompressedStreamBlockHeader& h = headers_[index];
  int64_t at = positions_[index] + kHeaderSize;
  if (packed_.size() < static_cast<size_t>(h.compressed_size)) {
    packed_.resize(static_cast<size_t>(h.compressed_size));
  }
  SeekUnderlying(at, 10086);
  int64_t got = compressed_stream_.Read(packed_.data(), h.compressed_size);
  if (got != h.compressed_size) {
    throw Exception(10086, kReadMessage,
                    {at, compressed_stream_.Size(), static_cast<int64_t>(h.compressed_size), got});
  }
  int64_t size = h.uncompressed_size;
  if (!DecompressBufferInto(algorithm_, packed_.data(), h.compressed_size, target, size)) {
    throw Exception(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                    {static_cast<int64_t>(algorithm_), static_cast<int64_t>(h.compressed_size),
                     static_cast<int64_t>(h.uncompressed_size)});
  }
  // A decompressor that yields fewer bytes than the header claims fails here, before the CRC is
  // computed.
  if (size != h.uncompressed_size) {
    throw Exception(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                    {size, static_cast<int64_t>(h.uncompressed_size)});
  }
  uint32_t crc = CRC32(0, target, static_cast<size_t>(size));
  if (crc != h.crc32) {
    throw Exception(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                    {static_cast<int64_t>(crc), static_cast<int64_t>(h.crc32)});
  }
}

// One scratch block shared by Read, Append and Cut. Each use overwrites it, so its contents last
// only until the next user.
uint8_t* CompressedBLOBStream::BlockBuffer() {
  if (block_.size() < static_cast<size_t>(blob_block_size_)) {
    block_.resize(static_cast<size_t>(blob_block_size_));
  }
  return block_.data();
}

int64_t CompressedBLOBStream::Read(void* buffer, int64_t count) {
  if (!Compressed()) {
    // Raw values read straight from the underlying stream, which also bounds the read. position_
    // is then recomputed from where that stream ended up.
    int64_t got = compressed_stream_.Read(buffer, count);
    position_ = compressed_stream_.Position() - start_position_;
    return got;
  }
  if (count <= 0 || position_ >= uncompressed_size_) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t delivered = 0;
  // Division finds the right block because every block before the last is full, which
  // LoadBlockList and Append enforce.
  size_t block = static_cast<size_t>(position_ / blob_block_size_);
  while (position_ < uncompressed_size_ && delivered < count) {
    if (block >= headers_.size()) break;
    const int64_t block_bytes = headers_[block].uncompressed_size;
    int64_t offset = position_ % blob_block_size_;
    // Worked: with block size 100, a 300-byte value, position 250 and count 80, the read is in
    // block 2 at offset 50 and n = 50. The call returns 50 bytes and stops at the end.
    int64_t n = std::min({int64_t{blob_block_size_} - offset, count - delivered,
                          uncompressed_size_ - position_, block_bytes - offset});
    if (n <= 0) throw Exception(10090, "Cannot read from stream. ReadSize = %d", {n});
    if (offset == 0 && n == block_bytes) {
      DecompressBlock(block, out + delivered);  // the whole block is wanted: no extra copy
    } else {
      uint8_t* data = BlockBuffer();
      DecompressBlock(block, data);
      std::memcpy(out + delivered, data + offset, static_cast<size_t>(n));
    }
    delivered += n;
    position_ += n;
    ++block;
  }
  return delivered;
}

// Takes the CRC of the uncompressed bytes and compresses them into packed_; CompressBuffer fills
// in the compressed size. The chain offset is then set from that size.
CompressedStreamBlockHeader CompressedBLOBStream::PackBlock(const uint8_t* data, int32_t size) {
  CompressedStreamBlockHeader h;
  h.uncompressed_size = size;
  h.crc32 = CRC32(0, data, static_cast<size_t>(size));
  if (!CompressBuffer(algorithm_, compression_mode_, data, size, h, packed_)) {
    throw Exception(
        10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
        {static_cast<int64_t>(algorithm_), static_cast<int64_t>(compression_mode_),
         static_cast<int64_t>(size), static_cast<int64_t>(h.compressed_size)});
  }
  h.offset_to_next_header = int64_t{h.compressed_size} + kHeaderSize;
  return h;
}

// The stored offset just past the last block, where new blocks go; start_position_ for a value
// with no blocks.
int64_t CompressedBLOBStream::ValueEnd() const {
  return headers_.empty() ? start_position_
                          : positions_.back() + headers_.back().offset_to_next_header;
}

// Appends one packed block, header first, to `change` and returns its header. The compressed bytes
// stay in packed_ only until the next PackBlock.
CompressedStreamBlockHeader CompressedBLOBStream::StageBlock(StagedWrite& change,
                                                             const uint8_t* data, int32_t size) {
  const CompressedStreamBlockHeader h = PackBlock(data, size);
  const int64_t at = change.End();
  uint8_t bytes[kHeaderSize];
  h.Store(bytes);
  int64_t put = change.Append(bytes, kHeaderSize);
  if (put != kHeaderSize) {
    throw Exception(10100, kWriteMessage, {at, compressed_stream_.Size(), kHeaderSize, put});
  }
  put = change.Append(packed_.data(), h.compressed_size);
  if (put != h.compressed_size) {
    throw Exception(10101, kWriteMessage,
                    {at + kHeaderSize, compressed_stream_.Size(),
                     static_cast<int64_t>(h.compressed_size), put});
  }
  return h;
}

int64_t CompressedBLOBStream::Write(const void* buffer, int64_t count) {
  // Raw values write wherever the underlying stream stands, and sizes and position are read back
  // from it afterwards.
  if (!Compressed()) {
    int64_t put = compressed_stream_.Write(buffer, count);
    uncompressed_size_ = compressed_stream_.Size() - start_position_;
    position_ = compressed_stream_.Position() - start_position_;
    UpdateSizes();
    return put;
  }
  // A compressed value cannot be rewritten in place, so a write that starts inside the value
  // stores nothing and returns 0. A position past the end is allowed, and the gap is filled with
  // zeros.
  if (count <= 0 || position_ < uncompressed_size_) return 0;
  int64_t end;
  // A write whose end would overflow is rejected, also returning 0.
  if (__builtin_add_overflow(position_, count, &end)) return 0;
  Append(position_ - uncompressed_size_, static_cast<const uint8_t*>(buffer), count);
  return count;
}

// Adds `zeros` zero bytes and then `count` bytes of `data` after the current end, as one staged
// change. With a full last block, new blocks start at ValueEnd(). With a partial last block, the
// change starts at that block, which is decompressed, topped up and staged again. headers_,
// positions_ and the sizes change only after Commit succeeds, so any raise leaves them describing
// the old value.
void CompressedBLOBStream::Append(int64_t zeros, const uint8_t* data, int64_t count) {
  const int64_t total = zeros + count;
  const int64_t value_end = ValueEnd();
  // Worked: block size 100 and a 250-byte value give r = 50, so the last block's 50 bytes are kept
  // and up to 50 more are added after them.
  const int64_t r = uncompressed_size_ % blob_block_size_;
  // A partial last block is filled up first; it is the one block the change rewrites.
  const bool refill = r > 0 && !headers_.empty();
  const size_t first = refill ? headers_.size() - 1 : headers_.size();
  StagedWrite change(compressed_stream_, refill ? positions_[first] : value_end, value_end);
  std::vector<CompressedStreamBlockHeader> staged;
  std::vector<int64_t> staged_positions;
  // Each block's stored offset is taken from change.End() before the block is staged, so
  // positions_ can be filled in after the commit.
  auto stage = [&](const uint8_t* block, int64_t size) {
    staged_positions.push_back(change.End());
    staged.push_back(StageBlock(change, block, static_cast<int32_t>(size)));
  };
  // Copies `n` bytes of the change (the zeros, then `data`) from offset `from` to `to`.
  auto fill = [&](uint8_t* to, int64_t from, int64_t n) {
    // Worked: with 30 zeros, `from` 20 and n 40, z = 10, so 10 zero bytes are written and then 30
    // bytes are copied from data[0].
    int64_t z = std::clamp<int64_t>(zeros - from, 0, n);
    std::memset(to, 0, static_cast<size_t>(z));
    if (n > z) std::memcpy(to + z, data + (from + z - zeros), static_cast<size_t>(n - z));
  };
  int64_t done = 0;
  if (refill) {
    uint8_t* block = BlockBuffer();
    DecompressBlock(first, block);
    int64_t n = std::min(total, int64_t{blob_block_size_} - r);
    fill(block + r, 0, n);
    stage(block, r + n);
    done = n;
  }
  while (done < total) {
    int64_t n = std::min<int64_t>(total - done, blob_block_size_);
    if (done >= zeros) {
      stage(data + (done - zeros), n);  // straight from the caller's bytes
    } else {
      uint8_t* block = BlockBuffer();
      fill(block, done, n);
      stage(block, n);
    }
    done += n;
  }
  const int64_t held = change.HeldBack();
  const int64_t put = change.Commit();
  // A short write raises 10100 when less than a header's worth was stored and 10101 otherwise.
  if (put != held) {
    throw Exception(put < kHeaderSize ? 10100 : 10101, kWriteMessage,
                    {positions_[first], compressed_stream_.Size(), held, put});
  }
  // The stored bytes hold the change: the block list follows them.
  for (size_t i = first; i < headers_.size(); ++i) compressed_size_ -= headers_[i].compressed_size;
  headers_.resize(first);
  positions_.resize(first);
  for (size_t i = 0; i < staged.size(); ++i) {
    headers_.push_back(staged[i]);
    positions_.push_back(staged_positions[i]);
    compressed_size_ += staged[i].compressed_size;
  }
  uncompressed_size_ += total;
  // Append leaves the position at the new end; SetSize restores the old position after growing.
  position_ = uncompressed_size_;
  descriptor_.num_blocks = static_cast<int64_t>(headers_.size());
  UpdateSizes();
}

// Shortens a compressed value to `new_size`, which must be below the current size so that the
// block at `keep` exists. A cut inside a block stages that block again, shortened. A cut on a
// block boundary truncates the stream where the first dropped block begins. The sizes are then
// recomputed from the surviving headers.
void CompressedBLOBStream::Cut(int64_t new_size) {
  // Worked: block size 100 and new_size 250 keep blocks 0 and 1 whole and shorten block 2 to r =
  // 50 bytes.
  size_t keep = static_cast<size_t>(new_size / blob_block_size_);
  int32_t r = static_cast<int32_t>(new_size % blob_block_size_);
  if (r > 0) {
    uint8_t* data = BlockBuffer();
    DecompressBlock(keep, data);
    // The shortened block is staged over the old one and the blocks after it; nothing of the
    // old value goes before the whole of it is written.
    const int64_t at = positions_[keep];
    CompressedStreamBlockHeader h;
    {
      StagedWrite change(compressed_stream_, at, ValueEnd());
      try {
        h = StageBlock(change, data, r);
        const int64_t held = change.HeldBack();
        const int64_t put = change.Commit();
        if (put != held) throw Exception(put < kHeaderSize ? 10100 : 10101, "");
      } catch (const Exception& e) {
        // Write failures are reported under Cut's own codes, 10095 and 10096; any other exception
        // passes through unchanged.
        if (e.NativeError() == 10100) throw Exception(10095, "Error writing to stream");
        if (e.NativeError() == 10101) throw Exception(10096, "Error writing to stream");
        throw;
      }
    }
    headers_.resize(keep + 1);
    positions_.resize(keep + 1);
    headers_[keep] = h;
    // The dropped blocks are no longer part of the value; a stream that cannot be shortened
    // merely keeps them as bytes nobody reads.
    try {
      compressed_stream_.SetSize(at + h.offset_to_next_header);
    } catch (const Exception&) {
    }
  } else {
    // Nothing of the dropped blocks may stay behind: a reopened value must be the cut one.
    int64_t end = keep < positions_.size() ? positions_[keep] : compressed_stream_.Size();
    // With new_size 0, keep is 0 and the stream is cut at the first block's position, which is
    // start_position_.
    compressed_stream_.SetSize(end);
    // The underlying stream may refuse to shrink. Unlike in the partial-block case, that raises
    // 10093.
    if (compressed_stream_.Size() != end) {
      throw Exception(10093, "Invalid stream size = %d. Should be = %d",
                      {compressed_stream_.Size(), end});
    }
    headers_.resize(keep);
    positions_.resize(keep);
  }
  compressed_size_ = 0;
  for (const auto& h : headers_) compressed_size_ += h.compressed_size;
  uncompressed_size_ = new_size;
  descriptor_.num_blocks = static_cast<int64_t>(headers_.size());
}

void CompressedBLOBStream::SetSize(int64_t new_size) {
  if (new_size < 0) {
    throw Exception(10092, "Invalid stream size = %d. Should be = %d", {new_size, int64_t{0}});
  }
  if (!Compressed()) {
    int64_t end;
    // Raw values resize the underlying stream itself, to start_position_ + new_size, after
    // checking that sum for overflow.
    if (__builtin_add_overflow(start_position_, new_size, &end)) {
      throw Exception(10092, "Invalid stream size = %d. Should be = %d",
                      {new_size, INT64_MAX - start_position_});
    }
    compressed_stream_.SetSize(end);
    uncompressed_size_ = new_size;
    position_ = std::min(position_, new_size);
  } else if (new_size > uncompressed_size_) {
    int64_t position = position_;
    // Growing appends zeros only. With count 0, fill never reads `data`, so passing null is fine.
    // The position is restored because Append moves it to the new end.
    Append(new_size - uncompressed_size_, nullptr, 0);
    position_ = position;
  } else if (new_size < uncompressed_size_) {
    Cut(new_size);
  }
  // A position past a shrunken end is pulled back to the end.
  if (position_ > new_size) position_ = new_size;
  UpdateSizes();
}

int64_t CompressedBLOBStream::Seek(int64_t offset, SeekOrigin origin) {
  // An unknown origin counts from the current position.
  int64_t base = origin == SeekOrigin::Beginning ? 0
                 : origin == SeekOrigin::Current ? position_
                 : origin == SeekOrigin::End     ? uncompressed_size_
                                                 : position_;
  int64_t target;
  // Overflow or a negative target raises 10084 and leaves position_ unchanged.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    throw Exception(10084, kSeekMessage, {offset, position_, uncompressed_size_});
  }
  if (!Compressed()) {
    int64_t at;
    if (__builtin_add_overflow(start_position_, target, &at)) {
      throw Exception(10084, kSeekMessage, {offset, position_, uncompressed_size_});
    }
    SeekUnderlying(at, 10084);
    position_ = compressed_stream_.Position() - start_position_;
  } else {
    // Compressed values only record the target, which may lie past the end. Read then returns 0,
    // and Write fills the gap with zeros.
    position_ = target;
  }
  return position_;
}

void CompressedBLOBStream::UpdateSizes() {
  descriptor_.uncompressed_size = uncompressed_size_;
  if (Compressed() && uncompressed_size_ > 0) {
    // The percentage saved: 250 compressed bytes for 1000 uncompressed bytes give 75.
    compression_rate_ =
        (1.0 - static_cast<double>(compressed_size_) / static_cast<double>(uncompressed_size_)) *
        100.0;
  } else {
    // Raw and empty values count their compressed size as equal to the uncompressed size.
    compressed_size_ = uncompressed_size_;
    compression_rate_ = 0;
  }
}

}  // namespace vov
