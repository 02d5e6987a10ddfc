// Pages of a database file: reading and writing with encryption and CRC, the commit marker,
// page regions, and the freshness checks against other processes.

#include <algorithm>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "db/disk/header_lock_guard.h"
#include "db/platform/byte_io.h"
#include "db/platform/crc32.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

// Map pages and the pages of direct-access files are never encrypted, whatever a damaged header
// claims.
bool IsNeverEncryptedType(uint16_t type) {
  return type == static_cast<uint16_t>(PageType::EAM) ||
         type == static_cast<uint16_t>(PageType::PFS) ||
         type == static_cast<uint16_t>(PageType::ActiveSessionList) ||
         type == static_cast<uint16_t>(PageType::TableLocks);
}

// Page work needs the free-space maps, which exist only while the file is open (a failed open
// leaves none).
void CheckMapsOpened(const DatabaseFreeSpaceManager* free_space_manager) {
  if (!free_space_manager) throw Exception(10459, "Error - database file is not opened.");
}

}  // namespace

bool DiskPageManager::IsMapPage(const Page& page) const {
  return IsNeverEncryptedType(page.GetPageType());
}

int32_t DiskPageManager::GetPageCount() {
  CheckFileOpened(10459);
  if (!LockDBHeader()) throw Exception(20236, "Database is locked");
  HeaderLockGuard unlock(this);
  ReadDBHeader();
  return db_header_.total_page_count;
}

int32_t DiskPageManager::GetPageCountWaiting() {
  CheckFileOpened(10459);
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockDBHeader(); })) {
    throw Exception(20236, "Database is locked");
  }
  HeaderLockGuard unlock(this);
  ReadDBHeader();
  return db_header_.total_page_count;
}

int32_t PageCountForReading(PageManager& pages) {
  auto* disk = dynamic_cast<DiskPageManager*>(&pages);
  return disk != nullptr ? disk->GetPageCountWaiting() : pages.GetPageCount();
}

bool DiskPageManager::IsPageTableStateValid(int32_t session_id, Page& page) {
  if (!multi_user_) return true;
  TableStamp work, checked;
  return table_pages_cache_manager_.GetWorkTableStamp(session_id, &work) &&
         page.GetTableState(session_id, &checked) && checked == work;
}

void DiskPageManager::SetPageTableState(int32_t session_id, Page& page) {
  if (!multi_user_) return;
  TableStamp work;
  if (table_pages_cache_manager_.GetWorkTableStamp(session_id, &work)) {
    page.SetTableState(session_id, work);
  }
}

void DiskPageManager::SynchronizePage(Page& page) {
  if (!multi_user_ || page.IsDirty()) return;
  int32_t stored = InternalReadPageState(page.PageNo());
  if (stored == kReleasedPageState || stored == page.GetState()) {
    page.SetState(stored);
    return;
  }
  if (!InternalReadPage(page)) {
    throw Exception(20299, "Error reading database file page. Page No: %d, type %d",
                    {int64_t{page.PageNo()}, int64_t{page.GetPageType()}});
  }
}

void DiskPageManager::InternalAddPage(Page& page) {
  CheckMapsOpened(free_space_manager_.get());
  page.SetPageNo(free_space_manager_->TakePage());
  page.AllocPageBuffer();
}

void DiskPageManager::InternalRemovePage(int32_t page_no) {
  CheckMapsOpened(free_space_manager_.get());
  InternalWritePageState(page_no, kReleasedPageState);
  free_space_manager_->FreePage(page_no);
}

void DiskPageManager::InternalWritePage(Page& page) {
  int64_t state = int64_t{page.GetState()} + 1;
  if (state >= kStateWrapAt || state < 0) state = 0;
  page.SetState(static_cast<int32_t>(state));
  const int64_t offset = GetPageOffset(page.PageNo());
  if (!(db_header_.encrypted && page.EncryptionEnabled() && !IsMapPage(page))) {
    database_file_.WriteBuffer(page.Buffer(), PageSize(), offset, 10469);
    return;
  }
  // The cached image stays plain: the cipher works on a copy.
  page.Buffer()[page_header::kCipherype] = static_cast<uint8_t>(password_.crypto_algorithm);
  StoreLE<uint32_t>(page.Buffer() + page_header::kCRC32, CRC32(0, page.Data(), PageDataSize()));
  write_scratch_.assign(page.Buffer(), page.Buffer() + PageSize());
  if (!EncryptBuffer(password_.crypto_algorithm, write_scratch_.data() + PageHeaderSize(),
                     PageDataSize(), password_.password)) {
    throw Exception(10463, "Unknown crypto algorithm: %d",
                    {int64_t{static_cast<uint8_t>(password_.crypto_algorithm)}});
  }
  database_file_.WriteBuffer(write_scratch_.data(), PageSize(), offset, 10469);
}

bool DiskPageManager::InternalReadPage(Page& page) {
  if (page.BufferSize() < PageSize()) page.AllocPageBuffer();
  if (undo_.pending) TryPendingUndo();
  if (const std::vector<uint8_t>* image = PendingImage(page.PageNo())) {
    std::copy(image->begin(), image->end(), page.Buffer());
    if (db_header_.encrypted && !IsMapPage(page)) DecryptPage(page);
    page.SetReloaded(true);
    return true;
  }
  if (!ReadStablePageImage(page)) {
    page.SetState(kReleasedPageState);
    return false;
  }
  if (db_header_.encrypted && !IsMapPage(page)) DecryptPage(page);
  page.SetReloaded(true);
  return true;
}

void DiskPageManager::DecryptPage(Page& page) {
  uint8_t cipher = page.Buffer()[page_header::kCipherype];
  uint8_t* data = page.Data();
  bool ok =
      DecryptBuffer(static_cast<CryptoAlgorithm>(cipher), data, PageDataSize(), password_.password);
  if (!ok ||
      CRC32(0, data, PageDataSize()) != LoadLE<uint32_t>(page.Buffer() + page_header::kCRC32)) {
    throw Exception(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                    {int64_t{page.PageNo()}});
  }
}

void DiskPageManager::RemovePage(int32_t session_id, int32_t page_no) {
  CheckMapsOpened(free_space_manager_.get());
  free_space_manager_->CheckPageNoForSystemPages(page_no);
  PageManager::RemovePage(session_id, page_no);
}

Page* DiskPageManager::GetUncachedPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                                       bool synchronize_allowed) {
  if (!free_space_manager_) throw Exception(10459, "Error - database file is not opened.");
  free_space_manager_->CheckPageNoForSystemPages(page_no);
  return UsePage(session_id, page_no, page_type, synchronize_allowed);
}

void DiskPageManager::ApplyChanges(int32_t session_id) { Commit(session_id, false); }

void DiskPageManager::ChangesEnded() {
  if (free_space_manager_) free_space_manager_->ReleaseReserve();
}

void DiskPageManager::ReleaseReserveAfterCommit() noexcept {
  try {
    ChangesEnded();
  } catch (...) {
    // The commit itself is done: the pages not given back are tried again when the next unit
    // of work ends or the database closes.
  }
}

void DiskPageManager::Commit(int32_t session_id, bool flush_buffers) {
  if (!HasChanges(session_id)) return ReleaseReserveAfterCommit();
  // A commit refused before it writes anything must not leave the file marked as broken.
  CheckChangesWritable(session_id);
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockDBHeader(); })) {
    throw Exception(20213, "Database is locked");
  }
  HeaderLockGuard unlock(this);
  // An earlier commit that failed must be out of the file before this one takes its images.
  if (undo_.pending) UndoCommit();
  ReadDBHeader();
  // A marker already at 1 means another writer died inside its commit: the damage must stay
  // visible to the next open, so this commit does not clear it.
  const uint8_t marker_before = db_header_.write_changes_state == kWriteChangesDone
                                    ? kWriteChangesDone
                                    : kWriteChangesInProgress;
  SessionPageInfo& session = *FindSession(session_id);
  auto close_marker = [&] {
    db_header_.state = static_cast<int32_t>(static_cast<uint32_t>(db_header_.state) + 1u);
    db_header_.write_changes_state = marker_before;
    WriteDBHeader(false);
    // The next read without the header lock compares with the mark just written: while the lock
    // is held no other commit can come between, so reading the mark back would only find it
    // again.
    last_commit_mark_ = CommitMark{db_header_.state, db_header_.write_changes_state};
    commit_mark_known_ = true;
    if (flush_buffers) database_file_.FlushFileBuffers();
  };
  db_header_.write_changes_state = kWriteChangesInProgress;
  // A commit is undone up to its last write: a failure of the closing header write leaves the
  // file as it was, not a commit that may or may not count. The pages it removes are released
  // only once it stands, so a failed commit never leaves a page its table still lists marked
  // free.
  TakeUndoImages(session, marker_before);
  try {
    WriteDBHeader(true);
    if (flush_buffers) database_file_.FlushFileBuffers();
    WriteChangedPages(session);
    if (flush_buffers) database_file_.FlushFileBuffers();
    close_marker();
  } catch (...) {
    try {
      UndoCommit();
    } catch (...) {
      // The undo stays pending; the commit's own error is the one to report.
    }
    throw;
  }
  undo_ = CommitUndo{};
  SettleWrittenPages(session);
  try {
    ReleaseRemovedPages(session);
  } catch (...) {
    // The commit stands: a page not released stays taken until a compact gives it back, which
    // wastes room but loses nothing.
    try {
      AbandonRemovedPages(session);
    } catch (...) {
      // Only spare page objects were being kept: nothing to report.
    }
  }
  ReleaseReserveAfterCommit();
}

void DiskPageManager::ReadPageRegion(void* buffer, int32_t page_no, uint16_t offset,
                                     uint16_t count) {
  if (int64_t{offset} + count > PageSize()) {
    throw Exception(10476, "Error - invalid page offset = %d, page size = %d",
                    {int64_t{offset} + count, int64_t{PageSize()}});
  }
  database_file_.ReadBuffer(buffer, count, GetPageOffset(page_no) + offset, 10474);
}

void DiskPageManager::WritePageRegion(const void* buffer, int32_t page_no, uint16_t offset,
                                      uint16_t count) {
  if (int64_t{offset} + count > PageSize()) {
    throw Exception(10477, "Error - invalid page offset = %d, page size = %d",
                    {int64_t{offset} + count, int64_t{PageSize()}});
  }
  database_file_.WriteBuffer(buffer, count, GetPageOffset(page_no) + offset, 10475);
}

int32_t DiskPageManager::InternalReadPageState(int32_t page_no) {
  if (!multi_user_) return 0;
  if (const std::vector<uint8_t>* image = PendingImage(page_no)) {
    return LoadLE<int32_t>(image->data() + page_header::kState);
  }
  uint8_t bytes[4];
  if (!database_file_.ReadBuffer(bytes, 4, GetPageOffset(page_no) + page_header::kState)) {
    return kReleasedPageState;
  }
  return LoadLE<int32_t>(bytes);
}

void DiskPageManager::InternalWritePageState(int32_t page_no, int32_t page_state) {
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, page_state);
  database_file_.WriteBuffer(bytes, 4, GetPageOffset(page_no) + page_header::kState, 20198);
}

}  // namespace vov
