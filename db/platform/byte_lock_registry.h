#pragma once
// The byte-range locks this process holds, per file, across all its handles. Open-file-description
// locks already conflict between handles, but a second lock through the same handle would merge
// silently; the registry turns that into a conflict and makes an unlock match a lock exactly.

#include <sys/types.h>

#include <cstdint>

namespace vov {

class ByteLockRegistry {
 public:
  // True and recorded when no byte of the range is held by any handle of this process.
  static bool TryAdd(dev_t device, ino_t inode, const void* owner, int64_t offset, int64_t count);
  // Whether any handle of this process holds a byte of the range.
  static bool AnyHeld(dev_t device, ino_t inode, int64_t offset, int64_t count);
  // True and removed when `owner` holds exactly this range.
  static bool Remove(dev_t device, ino_t inode, const void* owner, int64_t offset, int64_t count);
  // Forgets every range of `owner` (its handle was closed and the system dropped its locks).
  static void RemoveOwner(const void* owner);
};

}  // namespace vov
