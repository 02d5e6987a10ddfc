/*
 * Wraps the zlib, bzip2 and PPMd coders behind whole-buffer calls and stores block headers as 20
 * little-endian bytes. CompressBuffer picks the coder by algorithm and passes `mode` to it: the
 * zlib level, the bzip2 block size in 100k units, or the PPMd mode. DecompressBufferInto decodes
 * into a caller buffer of known size. DecompressBuffer grows a vector only as the data decodes, up
 * to a caller-given limit. Each entry point rejects sizes beyond 32 bits and turns any exception
 * into a false return; on failure the reported size is 0.
 */
#include "db/streams/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "db/platform/byte_io.h"
#include "db/streams/ppmd.h"

namespace vov {
namespace {

// compressBound gives zlib's worst-case output size for n bytes; the vector is cut back to the
// real compressed size afterwards.
bool ZlibCompress(int level, const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  if (level < 0 || level > 9) return false;
  uLongf size = compressBound(static_cast<uLong>(n));
  out.resize(size);
  if (compress2(out.data(), &size, in, static_cast<uLong>(n), level) != Z_OK) return false;
  out.resize(size);
  return true;
}

// One inflate call with Z_FINISH into exactly `expected` bytes. `produced` is set even when the
// call fails.
bool ZlibDecompress(const uint8_t* in, size_t n, size_t expected, uint8_t* out, size_t* produced) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(expected);
  int rc = inflate(&z, Z_FINISH);
  *produced = z.total_out;
  inflateEnd(&z);
  // Anything but a complete stream within the expected size (including output that would go
  // beyond it) is a failure.
  return rc == Z_STREAM_END;
}

bool BzipCompress(int block_size_100k, const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  // Valid bzip2 block sizes are 1 to 9, in units of 100k; the zero work factor and verbosity
  // passed below select the library defaults.
  if (block_size_100k < 1 || block_size_100k > 9) return false;
  // The library's documented worst case: 1% more plus 600 bytes.
  size_t capacity = n + n / 100 + 601;
  // The library takes unsigned int lengths. For example, n = INT32_MAX gives a capacity of about
  // 2.17e9, which is still below UINT_MAX.
  if (capacity > UINT_MAX) return false;
  out.resize(capacity);
  unsigned int size = static_cast<unsigned int>(capacity);
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                    const_cast<char*>(reinterpret_cast<const char*>(in)),
                                    static_cast<unsigned int>(n), block_size_100k, 0, 0);
  if (rc != BZ_OK) return false;
  out.resize(size);
  return true;
}

// The library reads `size` as the room and writes back the bytes it produced. It returns BZ_OK
// only when the whole stream decodes within that room.
bool BzipDecompress(const uint8_t* in, size_t n, size_t expected, uint8_t* out, size_t* produced) {
  if (expected > UINT_MAX) return false;
  unsigned int size = static_cast<unsigned int>(expected);
  int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &size,
                                      const_cast<char*>(reinterpret_cast<const char*>(in)),
                                      static_cast<unsigned int>(n), 0, 0);
  *produced = size;
  return rc == BZ_OK;
}

// The output buffer grows with what the input really decodes to, never straight to the size a
// header claims: a damaged claim costs no more memory than the data it comes with.
constexpr size_t kFirstGrowingChunk = 64 * 1024;

// Makes room for more output when the buffer is full, at most up to `limit` bytes in all. At the
// limit it stays full: the coder gets one call without room, to finish a stream that ends there.
void GrowOutput(std::vector<uint8_t>& out, size_t used, size_t limit) {
  // For example, with a limit of 100K, an empty buffer grows to 64K and a full 64K buffer grows to
  // 100K. At 100K used it stays full, so the next call gets zero room.
  if (used < out.size() || used >= limit) return;
  out.resize(std::min(limit, std::max(kFirstGrowingChunk, 2 * used)));
}

bool ZlibDecompressGrowing(const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>& out) {
  z_stream z{};
  if (n > UINT_MAX || inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  int rc;
  for (;;) {
    GrowOutput(out, z.total_out, limit);
    const auto room = static_cast<uInt>(out.size() - z.total_out);
    z.next_out = out.data() + z.total_out;
    z.avail_out = room;
    // The input count is kept so the loop can detect a call that consumed and produced nothing.
    const uInt input = z.avail_in;
    rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible; the checks below decide whether that is
    // fatal.
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    // Input used up before the stream ended, output that would go beyond the limit, or a call
    // that moved nothing.
    if ((z.avail_in == 0 && z.avail_out > 0) || room == 0 ||
        (z.avail_in == input && z.avail_out == room)) {
      rc = Z_DATA_ERROR;
      break;
    }
  }
  const size_t produced = z.total_out;
  inflateEnd(&z);
  // Cuts away growth that was never filled, so `out` holds exactly the decoded bytes.
  out.resize(produced);
  return rc == Z_STREAM_END;
}

bool BzipDecompressGrowing(const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>& out) {
  bz_stream b{};
  // The zero arguments select normal memory use and no logging.
  if (n > UINT_MAX || BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return false;
  b.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  b.avail_in = static_cast<unsigned int>(n);
  size_t produced = 0;
  int rc;
  for (;;) {
    GrowOutput(out, produced, limit);
    const auto room = static_cast<unsigned int>(out.size() - produced);
    b.next_out = reinterpret_cast<char*>(out.data() + produced);
    b.avail_out = room;
    const unsigned int input = b.avail_in;
    rc = BZ2_bzDecompress(&b);
    // The count comes from the drop in avail_out because bz_stream splits its own total_out into
    // two 32-bit halves.
    produced += room - b.avail_out;
    // BZ_STREAM_END also leaves the loop here; only that code counts as success.
    if (rc != BZ_OK) break;
    if ((b.avail_in == 0 && b.avail_out > 0) || room == 0 ||
        (b.avail_in == input && b.avail_out == room)) {
      rc = BZ_DATA_ERROR;
      break;
    }
  }
  BZ2_bzDecompressEnd(&b);
  out.resize(produced);
  return rc == BZ_STREAM_END;
}

}  // namespace

// Layout: compressed size at offset 0, uncompressed size at 4, CRC at 8, and the 64-bit offset to
// the next header at 12, for 20 bytes in all.
void CompressedStreamBlockHeader::Store(uint8_t* out) const {
  StoreLE<uint32_t>(out, static_cast<uint32_t>(compressed_size));
  StoreLE<uint32_t>(out + 4, static_cast<uint32_t>(uncompressed_size));
  StoreLE<uint32_t>(out + 8, crc32);
  StoreLE<uint64_t>(out + 12, static_cast<uint64_t>(offset_to_next_header));
}

CompressedStreamBlockHeader CompressedStreamBlockHeader::Load(const uint8_t* in) {
  CompressedStreamBlockHeader h;
  h.compressed_size = static_cast<int32_t>(LoadLE<uint32_t>(in));
  h.uncompressed_size = static_cast<int32_t>(LoadLE<uint32_t>(in + 4));
  h.crc32 = LoadLE<uint32_t>(in + 8);
  h.offset_to_next_header = static_cast<int64_t>(LoadLE<uint64_t>(in + 12));
  return h;
}

bool CompressBuffer(CompressionAlgorithm algorithm, uint8_t mode, const void* in, int64_t in_size,
                    CompressedStreamBlockHeader& header, std::vector<uint8_t>& out) {
  // Cleared first so that a caller checking the header after a failure sees 0.
  header.compressed_size = 0;
  // The header keeps 32-bit sizes; the coders take 32-bit lengths.
  if (in_size <= 0 || in_size > INT32_MAX || in == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(in);
  const auto n = static_cast<size_t>(in_size);
  bool ok = false;
  try {
    switch (algorithm) {
      case CompressionAlgorithm::ZLIB:
        ok = ZlibCompress(mode, bytes, n, out);
        break;
      case CompressionAlgorithm::BZIP:
        ok = BzipCompress(mode, bytes, n, out);
        break;
      case CompressionAlgorithm::PPM:
        // The zlib and bzip2 paths resize `out` themselves; only this path empties it before
        // coding.
        out.clear();
        ok = PpmdCompress(mode, bytes, n, out);
        break;
      default:
        return false;
    }
  } catch (...) {
    ok = false;
  }
  // The compressed size must fit the header's 32-bit field.
  if (!ok || out.empty() || out.size() > INT32_MAX) {
    out.clear();
    return false;
  }
  header.compressed_size = static_cast<int32_t>(out.size());
  return true;
}

bool DecompressBufferInto(CompressionAlgorithm algorithm, const void* in, int64_t in_size,
                          uint8_t* out, int64_t& out_size) {
  // `out_size` goes in as the buffer's capacity and comes back as the decoded count, or 0 on any
  // failure.
  int64_t expected = out_size;
  out_size = 0;
  if (in_size <= 0 || in_size > INT32_MAX || in == nullptr || out == nullptr) return false;
  if (expected <= 0 || expected > INT32_MAX) return false;
  const auto* bytes = static_cast<const uint8_t*>(in);
  const auto n = static_cast<size_t>(in_size);
  const auto limit = static_cast<size_t>(expected);
  size_t produced = 0;
  bool ok = false;
  try {
    switch (algorithm) {
      case CompressionAlgorithm::ZLIB:
        ok = ZlibDecompress(bytes, n, limit, out, &produced);
        break;
      case CompressionAlgorithm::BZIP:
        ok = BzipDecompress(bytes, n, limit, out, &produced);
        break;
      case CompressionAlgorithm::PPM: {
        std::vector<uint8_t> decoded;
        ok = PpmdDecompress(bytes, n, limit, decoded);
        if (ok) std::copy(decoded.begin(), decoded.end(), out);
        produced = decoded.size();
        break;
      }
      default:
        return false;
    }
  } catch (...) {
    ok = false;
  }
  // A zero-byte result fails because the input can never decode to an empty block.
  if (!ok || produced == 0 || produced > limit) return false;
  out_size = static_cast<int64_t>(produced);
  return true;
}

bool DecompressBuffer(CompressionAlgorithm algorithm, const void* in, int64_t in_size,
                      int64_t& out_size, std::vector<uint8_t>& out) {
  int64_t expected = out_size;
  out_size = 0;
  // Cleared before validation so that every false return leaves `out` empty.
  out.clear();
  if (expected <= 0 || expected > INT32_MAX || in_size <= 0 || in_size > INT32_MAX ||
      in == nullptr) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(in);
  const auto n = static_cast<size_t>(in_size);
  const auto limit = static_cast<size_t>(expected);
  bool ok = false;
  try {
    switch (algorithm) {
      case CompressionAlgorithm::ZLIB:
        ok = ZlibDecompressGrowing(bytes, n, limit, out);
        break;
      case CompressionAlgorithm::BZIP:
        ok = BzipDecompressGrowing(bytes, n, limit, out);
        break;
      case CompressionAlgorithm::PPM:
        ok = PpmdDecompress(bytes, n, limit, out);  // grows with its output already
        break;
      default:
        break;
    }
  } catch (...) {
    ok = false;
  }
  // The size check also covers the PPM path, whose decoder bounds its own output.
  if (!ok || out.empty() || out.size() > limit) {
    out.clear();
    return false;
  }
  out_size = static_cast<int64_t>(out.size());
  return true;
}

CompressionAlgorithm CompressionAlgorithmFromName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  // The index into kNames is cast straight to the enum, so the names must stay in the enum's
  // order. Unknown and empty names map to None.
  for (size_t i = 0; i < 4; ++i) {
    if (upper == kNames[i]) return static_cast<CompressionAlgorithm>(i);
  }
  return CompressionAlgorithm::None;
}

}  // namespace vov
