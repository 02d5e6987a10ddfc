// Reading a whole page while other processes may be committing it.
//
// A read that overlaps another process's write of the same page can return a mix of the two
// images, and such a mix may carry the newer State, so the cheap State re-check would keep it
// for good. A commit marks the header (marker 1) before it writes any page and raises the
// header's commit counter as it ends, and both header writes reach the file in that order. So a
// page read between two identical readings of a finished marker and counter overlapped no
// commit; otherwise the read is repeated, and in the end made under the header lock, which every
// commit holds from start to end.

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/header_lock_guard.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr int64_t kCommitMarkOffset = 38;  // the header's commit counter, then its marker byte
constexpr int32_t kCommitMarkSize = 5;
constexpr int kUnlockedPageReads = 20;  // attempts before reading under the header lock

}  // namespace

bool DiskPageManager::ReadCommitMark(CommitMark* mark) {
  uint8_t bytes[kCommitMarkSize];
  if (!database_file_.ReadBuffer(bytes, kCommitMarkSize,
                                 offset_to_db_header_ + kCommitMarkOffset)) {
    return false;
  }
  mark->state = LoadLE<int32_t>(bytes);
  mark->write_changes_state = bytes[4];
  return true;
}

bool DiskPageManager::ReadStablePageImage(Page& page) {
  const int64_t offset = GetPageOffset(page.PageNo());
  // Alone with the file, or holding the lock every commit needs: nobody can be writing.
  if (!multi_user_ || lock_db_header_count_ > 0) {
    return database_file_.ReadBuffer(page.Buffer(), PageSize(), offset);
  }
  for (int attempt = 0; attempt < kUnlockedPageReads; ++attempt) {
    CommitMark before, after;
    if (!ReadCommitMark(&before)) return false;
    // A commit is running, or one died and left its marker: only the lock tells them apart.
    if (before.write_changes_state != kWriteChangesDone) break;
    if (!database_file_.ReadBuffer(page.Buffer(), PageSize(), offset)) return false;
    if (!ReadCommitMark(&after)) return false;
    if (after.state == before.state && after.write_changes_state == kWriteChangesDone) return true;
  }
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockDBHeader(); })) {
    throw Exception(20236, "Database is locked");
  }
  HeaderLockGuard unlock(this);
  return database_file_.ReadBuffer(page.Buffer(), PageSize(), offset);
}

}  // namespace vov
