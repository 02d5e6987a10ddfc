/*
 * Gives out session numbers by locking bytes of a direct-access file, one byte per slot, while
 * holding a guard lock on the file that is retried with a set count and delay. When the manager is
 * not multi-user, or this process has taken every slot in single-user mode, numbers come from an
 * in-memory list of flags instead. Each guarded step releases the guard on every exit, and gives
 * back the byte locks it took when it fails. The file must be created or opened first, because
 * max_session_count_ bounds every slot scan.
 */
#include "db/disk/sessions_file.h"

#include <algorithm>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr uint16_t kSessionsPageType = static_cast<uint16_t>(PageType::ActiveSessionList);

[[noreturn]] void RaiseNoFreeSlot() {
  throw Exception(20094,
                  "Cannot connect session. Maximum connections quantity exceeded or database is "
                  "open in single-user mode");
}

}  // namespace

ActiveSessionsFile::ActiveSessionsFile(DiskPageManager* page_manager)
    : page_manager_(page_manager),
      file_(page_manager, kSessionsPageType),
      guard_tries_(kHeaderLockTries),
      guard_delay_ms_(kHeaderLockDelayMS) {}

int32_t ActiveSessionsFile::CreateFile(int32_t max_session_count) {
  file_.CreateFile(max_session_count);
  max_session_count_ = max_session_count;
  return file_.StartPageNo();
}

void ActiveSessionsFile::OpenFile(int32_t start_page_no) {
  file_.OpenFile(start_page_no);
  max_session_count_ = file_.GetSize();
}

void ActiveSessionsFile::CloseFile() {
  // Replaces the file with a new unopened one that uses the same page type.
  file_ = InternalDBDirectAccessFile(page_manager_, kSessionsPageType);
  max_session_count_ = 0;
}

bool ActiveSessionsFile::WaitForGuard() {
  // False when no try locks the file. Callers either refuse the operation or carry on without the
  // guard.
  return TryRepeatedly(guard_tries_, guard_delay_ms_, [this] { return file_.LockFile(); });
}

void ActiveSessionsFile::UnlockGuard(int32_t code) {
  if (!file_.UnlockFile()) throw Exception(code, "Cannot unlock sessions file");
}

void ActiveSessionsFile::ReleaseGuardQuietly() noexcept {
  try {
    file_.UnlockFile();
  } catch (...) {
    // A lost handle has dropped the guard with every other lock of this process.
  }
}

bool ActiveSessionsFile::LocalNumbers() const {
  // Local numbers are used when the database is not multi-user, or when a single-user connect has
  // locked every slot.
  return !page_manager_->MultiUser() || single_user_connected_;
}

void ActiveSessionsFile::ReleaseSlots(int32_t count) noexcept {
  for (int32_t s = 0; s < count; ++s) {
    try {
      file_.UnlockByte(s);
    } catch (...) {
    }
  }
}

int32_t ActiveSessionsFile::MultiUserConnect() {
  if (LocalNumbers()) {
    // Resizing keeps the flags already set. The size is at least 1, so a count of 0 still gives
    // session 0.
    local_numbers_.resize(static_cast<size_t>(std::max(max_session_count_, 1)));
    for (size_t n = 0; n < local_numbers_.size(); ++n) {
      if (!local_numbers_[n]) {
        local_numbers_[n] = true;
        return static_cast<int32_t>(n);
      }
    }
    RaiseNoFreeSlot();
  }
  if (!WaitForGuard()) RaiseNoFreeSlot();
  int32_t session_id = -1;
  try {
    // Takes the lowest byte that this process can lock. The slot number is the session number.
    for (int32_t s = 0; s < max_session_count_ && session_id < 0; ++s) {
      if (file_.LockByte(s)) session_id = s;
    }
  } catch (...) {
    ReleaseGuardQuietly();
    throw;
  }
  try {
    // The guard is unlocked before a full file is reported, so the guard is never left locked.
    UnlockGuard(20093);
  } catch (...) {
    // The connect fails, so the slot it took is given back and not held by no session.
    if (session_id >= 0) {
      try {
        file_.UnlockByte(session_id);
      } catch (...) {
      }
    }
    throw;
  }
  if (session_id < 0) RaiseNoFreeSlot();
  return session_id;
}

void ActiveSessionsFile::MultiUserDisconnect(int32_t session_id) {
  if (LocalNumbers()) {
    if (session_id < 0 || static_cast<size_t>(session_id) >= local_numbers_.size() ||
        !local_numbers_[static_cast<size_t>(session_id)]) {
      throw Exception(20095, "Cannot disconnect session");
    }
    local_numbers_[static_cast<size_t>(session_id)] = false;
    return;
  }
  // Giving a slot back never lets two connections clash, so it goes on without the guard.
  const bool guarded = WaitForGuard();
  bool released = false;
  try {
    // A number outside the slots, or a byte that fails to unlock, counts as not released and
    // raises 20095 after the guard is let go.
    released = session_id >= 0 && session_id < max_session_count_ && file_.UnlockByte(session_id);
  } catch (...) {
    if (guarded) ReleaseGuardQuietly();
    throw;
  }
  if (guarded) UnlockGuard(20096);
  if (!released) throw Exception(20095, "Cannot disconnect session");
}

bool ActiveSessionsFile::SingleUserConnect() {
  if (!WaitForGuard()) return false;
  int32_t taken = 0;
  try {
    // Goes on only when no slot is locked by anyone. If a byte lock fails partway, for example on
    // byte 2 of 4, bytes 0 and 1 are released and the connect returns false.
    if (!file_.IsRegionLocked(0, max_session_count_)) {
      while (taken < max_session_count_ && file_.LockByte(taken)) ++taken;
      if (taken < max_session_count_) {
        ReleaseSlots(taken);
        taken = 0;
      }
    }
  } catch (...) {
    ReleaseSlots(taken);
    ReleaseGuardQuietly();
    throw;
  }
  try {
    UnlockGuard(20240);
  } catch (...) {
    ReleaseSlots(taken);
    throw;
  }
  single_user_connected_ = taken > 0;
  // Drops the local flags, so the next local number starts again from 0.
  if (single_user_connected_) local_numbers_.clear();
  return single_user_connected_;
}

void ActiveSessionsFile::SingleUserDisconnect() {
  if (!single_user_connected_) return;  // the slots are other sessions' of this process
  const bool guarded = WaitForGuard();
  // Releases every slot even when the guard could not be taken.
  ReleaseSlots(max_session_count_);
  single_user_connected_ = false;
  local_numbers_.clear();
  if (guarded) UnlockGuard(20241);
}

std::vector<int32_t> ActiveSessionsFile::HeldSlots() {
  const bool guarded = WaitForGuard();
  std::vector<int32_t> held;
  try {
    // Lists the slots whose bytes are locked, read under the guard when it could be taken.
    for (int32_t s = 0; s < max_session_count_; ++s) {
      if (file_.IsByteLocked(s)) held.push_back(s);
    }
  } catch (...) {
    if (guarded) ReleaseGuardQuietly();
    throw;
  }
  if (guarded) UnlockGuard(30484);
  return held;
}

}  // namespace vov
