#include "db/platform/crc32.h"

#include <zlib.h>

namespace vov {

// zlib runs the same reflected polynomial with the running value inverted on entry and exit;
// inverting around it gives the plain form, at zlib's hardware-assisted speed.
uint32_t CRC32(uint32_t seed, const void* data, size_t size) {
  return ~static_cast<uint32_t>(
      crc32_z(~static_cast<uLong>(seed) & 0xFFFFFFFFu, static_cast<const Bytef*>(data), size));
}

}  // namespace vov
