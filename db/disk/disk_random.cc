/*
 * Each thread draws from its own generator, seeded once from the random device.
 */
#include "db/disk/disk_random.h"

#include <random>

namespace vov {

uint32_t DiskRandom(uint32_t bound) {
  thread_local std::mt19937 generator{std::random_device{}()};
  // The distribution's upper limit is inclusive, hence bound - 1.
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(generator);
}

}  // namespace vov
