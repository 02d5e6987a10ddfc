// Putting back what a failed commit wrote: the file's images of the pages it overwrites are
// taken before its first write, and written back when any write of it fails.

#include <algorithm>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/header_lock_guard.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

void DiskPageManager::TakeUndoImages(const SessionPageInfo& session, uint8_t marker) {
  undo_ = CommitUndo{};
  undo_.marker = marker;
  std::vector<int32_t> added = session.added_page_numbers;
  std::sort(added.begin(), added.end());
  for (int32_t page_no : PagesToWrite(session)) {
    // A page taken by this work held nothing anyone reads: a rollback gives it back as it is.
    if (std::binary_search(added.begin(), added.end(), page_no)) continue;
    const Page* page = session.dirty_pages.Find(page_no);
    UndoImage image;
    image.page_no = page_no;
    int64_t state = int64_t{page->GetState()} + 1;  // as InternalWritePage counts
    if (state >= kStateWrapAt || state < 0) state = 0;
    image.written_state = static_cast<int32_t>(state);
    image.bytes.resize(PageSize());
    database_file_.ReadBuffer(image.bytes.data(), PageSize(), GetPageOffset(page_no), 10474);
    undo_.images.push_back(std::move(image));
  }
}

void DiskPageManager::UndoCommit() {
  undo_.pending = true;
  for (auto it = undo_.images.rbegin(); it != undo_.images.rend(); ++it) {
    // Only a page that holds this commit's write goes back: one it never reached is as it was,
    // and one another commit wrote since is that commit's.
    uint8_t state[4];
    if (database_file_.ReadBuffer(state, 4, GetPageOffset(it->page_no) + page_header::kState) &&
        LoadLE<int32_t>(state) != it->written_state) {
      continue;
    }
    database_file_.WriteBuffer(it->bytes.data(), PageSize(), GetPageOffset(it->page_no), 10469);
  }
  ReadDBHeader();
  // The counter moves on: a read that overlapped the failed commit must not pass as one that
  // overlapped none.
  db_header_.state = static_cast<int32_t>(static_cast<uint32_t>(db_header_.state) + 1u);
  db_header_.write_changes_state = undo_.marker;
  WriteDBHeader(false);
  last_commit_mark_ = CommitMark{db_header_.state, db_header_.write_changes_state};
  commit_mark_known_ = true;
  undo_ = CommitUndo{};
}

void DiskPageManager::TryPendingUndo() noexcept {
  try {
    if (!undo_.pending || !IsOpened() || !LockDBHeader()) return;
    HeaderLockGuard unlock(this);
    UndoCommit();
  } catch (...) {
    // Still refused: reads keep using the images, and the next commit or close tries again.
  }
}

const std::vector<uint8_t>* DiskPageManager::PendingImage(int32_t page_no) const {
  if (!undo_.pending) return nullptr;
  for (const UndoImage& image : undo_.images) {
    if (image.page_no == page_no) return &image.bytes;
  }
  return nullptr;
}

}  // namespace vov
