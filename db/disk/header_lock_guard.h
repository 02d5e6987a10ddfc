#pragma once

#include "db/disk/disk_page_manager.h"

namespace vov {

// Releases the header lock, already taken by the caller, however the operation ends.
class HeaderLockGuard {
 public:
  explicit HeaderLockGuard(DiskPageManager* pm) : pm_(pm) {}
  ~HeaderLockGuard() {
    try {
      pm_->UnlockDBHeader();
    } catch (...) {
      // A lost handle already reported itself to the operation; nothing is left to release.
    }
  }
  HeaderLockGuard(const HeaderLockGuard&) = delete;
  HeaderLockGuard& operator=(const HeaderLockGuard&) = delete;

 private:
  DiskPageManager* pm_;
};

}  // namespace vov
