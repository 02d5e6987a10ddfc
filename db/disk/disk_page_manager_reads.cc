// Reading a whole page while other processes may be committing it.
//
// A read that overlaps another process's write of the same page can return a mix of the two
// images, and such a mix may carry the newer State, so the cheap State re-check would keep it
// for good. A commit marks the header (marker 1) before it writes any page and raises the
// header's commit counter as it ends, and both header writes reach the file in that order. So a
// page read between two identical readings of a finished marker and counter overlapped no
// commit; otherwise the read is repeated, and in the end made under the header lock, which every
// commit holds from start to end. The reading after one page read serves as the reading before
// the next.
//
// None of this is needed for a page of a table its reader holds under a shared or write lock:
// a commit to a table needs its write lock, which those locks exclude for the whole commit.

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

bool DiskPageManager::ReadFinishedCommitCount(int32_t* count) {
  CommitMark mark;
  if (!multi_user_ || !IsOpened() || !ReadCommitMark(&mark) ||
      mark.write_changes_state != kWriteChangesDone) {
    return false;
  }
  *count = mark.state;
  return true;
}

bool DiskPageManager::ReadStablePageImage(Page& page) {
  const int64_t offset = GetPageOffset(page.PageNo());
  // Alone with the file, holding the lock every commit needs, or reading a table nobody may
  // commit to now: nobody can be writing this page.
  if (!multi_user_ || lock_db_header_count_ > 0 ||
      table_pages_cache_manager_.WorkTableHeldFromCommits(page.SessionID())) {
    return database_file_.ReadBuffer(page.Buffer(), PageSize(), offset);
  }
  for (int attempt = 0; attempt < kUnlockedPageReads; ++attempt) {
    if (!commit_mark_known_) {
      if (!ReadCommitMark(&last_commit_mark_)) return false;
      commit_mark_known_ = true;
    }
    // A commit is running, or one died and left its marker: only the lock tells them apart.
    if (last_commit_mark_.write_changes_state != kWriteChangesDone) {
      commit_mark_known_ = false;
      break;
    }
    if (!database_file_.ReadBuffer(page.Buffer(), PageSize(), offset)) return false;
    CommitMark after;
    if (!ReadCommitMark(&after)) {
      commit_mark_known_ = false;
      return false;
    }
    const bool unchanged = after == last_commit_mark_;
    last_commit_mark_ = after;
    if (unchanged) return true;
  }
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockDBHeader(); })) {
    throw Exception(20236, "Database is locked");
  }
  HeaderLockGuard unlock(this);
  return database_file_.ReadBuffer(page.Buffer(), PageSize(), offset);
}

}  // namespace vov
