#pragma once
// The pseudo-random numbers of the disk engine: fresh page states, control blocks and object
// identifiers of read-only databases. Not for anything secret.

#include <cstdint>

namespace vov {

// A number in [0, bound), bound > 0.
uint32_t DiskRandom(uint32_t bound);

}  // namespace vov
