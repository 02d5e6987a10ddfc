#include "db/platform/byte_lock_registry.h"

#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace vov {
namespace {

struct Held {
  int64_t count;
  const void* owner;
};

// The ranges held in one file, by their first byte. They never overlap: a range that would is
// refused.
using FileRanges = std::map<int64_t, Held>;

struct Registry {
  std::mutex mutex;
  // A database held by many connections holds many slot and record bytes: each question is a
  // look-up, not a walk through every range of every file.
  std::map<std::pair<dev_t, ino_t>, FileRanges> files;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Whether a held range shares a byte with [offset, offset + count), count > 0. Only the last
// range starting before the end can: every one before it ends before it starts.
bool AnyOverlap(const FileRanges& ranges, int64_t offset, int64_t count) {
  auto after = ranges.lower_bound(offset + count);
  if (after == ranges.begin()) return false;
  const auto& [start, held] = *std::prev(after);
  return start + held.count > offset;
}

}  // namespace

bool ByteLockRegistry::TryAdd(dev_t device, ino_t inode, const void* owner, int64_t offset,
                              int64_t count) {
  if (count <= 0) return false;
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  FileRanges& ranges = reg.files[{device, inode}];
  if (AnyOverlap(ranges, offset, count)) return false;
  ranges.emplace(offset, Held{count, owner});
  return true;
}

bool ByteLockRegistry::AnyHeld(dev_t device, ino_t inode, int64_t offset, int64_t count) {
  if (count <= 0) return false;
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto file = reg.files.find({device, inode});
  return file != reg.files.end() && AnyOverlap(file->second, offset, count);
}

bool ByteLockRegistry::Remove(dev_t device, ino_t inode, const void* owner, int64_t offset,
                              int64_t count) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto file = reg.files.find({device, inode});
  if (file == reg.files.end()) return false;
  auto range = file->second.find(offset);
  if (range == file->second.end() || range->second.owner != owner ||
      range->second.count != count) {
    return false;
  }
  file->second.erase(range);
  if (file->second.empty()) reg.files.erase(file);
  return true;
}

void ByteLockRegistry::RemoveOwner(const void* owner) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  for (auto file = reg.files.begin(); file != reg.files.end();) {
    std::erase_if(file->second, [&](const auto& range) { return range.second.owner == owner; });
    file = file->second.empty() ? reg.files.erase(file) : std::next(file);
  }
}

}  // namespace vov
