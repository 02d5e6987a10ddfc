#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, a caller-given seed and no final inversion:
// the checksum of password control blocks, encrypted pages and compressed BLOB blocks.

#include <cstddef>
#include <cstdint>

namespace vov {

uint32_t CRC32(uint32_t seed, const void* data, size_t size);

}  // namespace vov
