// Opens a compressed BLOB value from arbitrary bytes (a 32-byte descriptor, then the stored
// bytes), reads it, appends to it and cuts it. Damage must end in the engine's exception, never
// in a crash, an overflow or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/platform/exception.h"
#include "db/streams/compressed_blob_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < vov::BLOBDescriptor::kStoredSize + 1) return 0;
  vov::BLOBDescriptor d = vov::BLOBDescriptor::Load(data);
  const bool repair = data[30] & 1;
  const uint8_t* stored = data + vov::BLOBDescriptor::kStoredSize;
  vov::MemoryStream store(
      std::vector<uint8_t>(stored, stored + (size - vov::BLOBDescriptor::kStoredSize)));
  try {
    vov::CompressedBLOBStream blob(store, d, false, repair);
    std::vector<uint8_t> chunk(65536);
    int64_t total = 0;
    while (total < (1 << 20)) {
      int64_t got = blob.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (got <= 0) break;
      total += got;
    }
    blob.Seek(0, vov::SeekOrigin::End);
    blob.Write("appended", 8);
    blob.SetSize(blob.Size() / 2);
    blob.SetPosition(0);
    blob.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
  } catch (const vov::Exception&) {
  }
  return 0;
}
