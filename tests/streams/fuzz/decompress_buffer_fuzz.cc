// DecompressBuffer on arbitrary bytes for each coder: it may fail, but must never read or write
// out of bounds, produce more than the expected size, or hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/streams/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Byte 0: coder; bytes 1-3: expected size (at most 1 MiB, to keep runs fast).
  auto algorithm = static_cast<vov::CompressionAlgorithm>(1 + data[0] % 3);
  int64_t expected = data[1] | data[2] << 8 | (data[3] & 0x0F) << 16;
  std::vector<uint8_t> in(data + 4, data + size);
  if (algorithm == vov::CompressionAlgorithm::PPM && in.size() >= 2) {
    // Keep the model memory small so the run explores the coder rather than allocation.
    in[0] = static_cast<uint8_t>(in[0] & 0x3F);
    in[1] = static_cast<uint8_t>(in[1] & 0xF0);
  }
  int64_t out_size = expected;
  std::vector<uint8_t> out;
  bool ok =
      vov::DecompressBuffer(algorithm, in.data(), static_cast<int64_t>(in.size()), out_size, out);
  if (ok && (out_size > expected || out_size != static_cast<int64_t>(out.size()))) __builtin_trap();
  return 0;
}
