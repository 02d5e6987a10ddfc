#include "db/platform/byte_lock_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vov {
namespace {

struct HeldRange {
  dev_t device;
  ino_t inode;
  const void* owner;
  int64_t offset;
  int64_t count;
};

struct Registry {
  std::mutex mutex;
  std::vector<HeldRange> ranges;  // few at a time: a handful of header and slot bytes
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

bool Overlaps(const HeldRange& r, int64_t offset, int64_t count) {
  return offset < r.offset + r.count && r.offset < offset + count;
}

}  // namespace

bool ByteLockRegistry::TryAdd(dev_t device, ino_t inode, const void* owner, int64_t offset,
                              int64_t count) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  for (const HeldRange& r : reg.ranges) {
    if (r.device == device && r.inode == inode && Overlaps(r, offset, count)) return false;
  }
  reg.ranges.push_back({device, inode, owner, offset, count});
  return true;
}

bool ByteLockRegistry::AnyHeld(dev_t device, ino_t inode, int64_t offset, int64_t count) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  for (const HeldRange& r : reg.ranges) {
    if (r.device == device && r.inode == inode && Overlaps(r, offset, count)) return true;
  }
  return false;
}

bool ByteLockRegistry::Remove(dev_t device, ino_t inode, const void* owner, int64_t offset,
                              int64_t count) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto it = std::find_if(reg.ranges.begin(), reg.ranges.end(), [&](const HeldRange& r) {
    return r.device == device && r.inode == inode && r.owner == owner && r.offset == offset &&
           r.count == count;
  });
  if (it == reg.ranges.end()) return false;
  reg.ranges.erase(it);
  return true;
}

void ByteLockRegistry::RemoveOwner(const void* owner) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  std::erase_if(reg.ranges, [&](const HeldRange& r) { return r.owner == owner; });
}

}  // namespace vov
