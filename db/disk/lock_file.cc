/*
 * Keeps a table's lock bytes and locked-record identifiers in a direct-access internal file. Every
 * lock type but X has a row with one byte per session slot, and a record area follows those rows.
 * CreateFile or OpenFile sets max_session_count_, which every byte offset depends on, so the lock
 * calls need one of them first. CloseFile and DeleteFile set the count back to zero. Each query
 * works by asking whether any byte other than the caller's own is locked in a row.
 */
#include "db/disk/lock_file.h"

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr uint16_t kLocksPageType = static_cast<uint16_t>(PageType::TableLocks);
// Times the slot count this gives the record area's byte offset: with 10 slots the identifiers
// start at byte 60, and session 3's at 60 + 3 × kStoredSize.
constexpr int32_t kRecordIDsAt = kLockFileByteRows;  // in units of N bytes

}  // namespace

TableLocksFile::TableLocksFile(DiskPageManager* page_manager)
    : page_manager_(page_manager), file_(page_manager, kLocksPageType) {}

int32_t TableLocksFile::CreateFile(int32_t max_session_count) {
  // The file needs room for every slot: 20 slots make a 240-byte file.
  file_.CreateFile(max_session_count * kLockFileBytesPerSession);
  max_session_count_ = max_session_count;
  return file_.StartPageNo();
}

void TableLocksFile::DeleteFile() {
  file_.DeleteFile(-1);
  max_session_count_ = 0;
}

void TableLocksFile::OpenFile(int32_t start_page_no) {
  file_.OpenFile(start_page_no);
  // The count comes back from the file size, so a file created with 20 slots keeps 20 even when
  // more connections are allowed now; CheckSession refuses the higher ids.
  max_session_count_ = file_.FileSize() / kLockFileBytesPerSession;
}

void TableLocksFile::CloseFile() {
  // The file object is replaced by a fresh, unopened one of the same page type, which is the state
  // CheckOpened refuses.
  file_ = InternalDBDirectAccessFile(page_manager_, kLocksPageType);
  max_session_count_ = 0;
}

void TableLocksFile::CheckOpened(int32_t code) const {
  if (file_.StartPageNo() == -1) throw Exception(code, "Nil pointer occured");
}

void TableLocksFile::CheckSession(int32_t session_id) const {
  // A file made when the database had fewer slots has no bytes for the later ones.
  if (session_id < 0 || session_id >= max_session_count_) {
    throw Exception(20200,
                    "Cannot set table lock. Try to repair database or to increase number of "
                    "allowed connections");
  }
}

bool TableLocksFile::OtherHolds(int32_t session_id, LockType lock_type) {
  const int32_t row = ByteOf(lock_type, 0);
  // These are the two ranges on either side of the caller's byte. With 8 slots, session 3 and type
  // S, the row starts at 8: bytes 8–10 are tested, then 12–15, and byte 11 is skipped. For session
  // 0 the first range is empty.
  return file_.IsRegionLocked(row, session_id) ||
         file_.IsRegionLocked(row + session_id + 1, max_session_count_ - session_id - 1);
}

bool TableLocksFile::LockTable(int32_t session_id, LockType lock_type) {
  CheckOpened(10483);
  CheckSession(session_id);
  // X has no byte here, so it is never locked or unlocked through this file.
  if (lock_type == LockType::X) return false;
  return file_.LockByte(ByteOf(lock_type, session_id));
}

bool TableLocksFile::UnlockTable(int32_t session_id, LockType lock_type) {
  CheckOpened(10489);
  // Unlike locking, an out-of-range session gets false here rather than an exception.
  if (lock_type == LockType::X || session_id < 0 || session_id >= max_session_count_) return false;
  return file_.UnlockByte(ByteOf(lock_type, session_id));
}

bool TableLocksFile::IsTableLockedByAnyOtherSession(int32_t session_id, LockType lock_type) {
  CheckOpened(10490);
  CheckSession(session_id);
  if (lock_type == LockType::X) return false;
  return OtherHolds(session_id, lock_type);
}

bool TableLocksFile::IsTableLockAllowed(int32_t session_id, LockType lock_type,
                                        bool allow_xirw_after_sirw) {
  CheckOpened(10490);
  CheckSession(session_id);
  for (int t = 0; t < kLockTypeCount; ++t) {
    auto held = static_cast<LockType>(t);
    // Only held types that conflict with the request are checked. For example, another session's
    // RW refuses a request for S.
    if (LocksCompatible(held, lock_type)) continue;
    if (allow_xirw_after_sirw && lock_type == LockType::XIRW && held == LockType::SIRW) continue;
    // X has no byte: its holder keeps the guard, which the caller holds now.
    if (held == LockType::X) continue;
    if (OtherHolds(session_id, held)) return false;
  }
  return true;
}

bool TableLocksFile::LockRecord(int32_t session_id, PageItemID record_id) {
  CheckOpened(10491);
  CheckSession(session_id);
  // A record lock is the session's byte in the U row, so a session holds at most one record at a
  // time.
  const int32_t flag = ByteOf(LockType::U, session_id);
  if (!file_.LockByte(flag)) return false;
  uint8_t stored[PageItemID::kStoredSize];
  record_id.Store(stored);
  try {
    file_.WriteBuffer(stored, PageItemID::kStoredSize,
                      kRecordIDsAt * max_session_count_ + PageItemID::kStoredSize * session_id);
  } catch (...) {
    // If the identifier was not stored, the byte is given back, so no session appears to hold a
    // record whose identifier is missing.
    file_.UnlockByte(flag);
    throw;
  }
  return true;
}

// The identifier is ignored: unlocking releases whatever record the session holds.
bool TableLocksFile::UnlockRecord(int32_t session_id, PageItemID /*record_id*/) {
  CheckOpened(10492);
  if (session_id < 0 || session_id >= max_session_count_) return false;
  return file_.UnlockByte(ByteOf(LockType::U, session_id));
}

bool TableLocksFile::IsRecordLockedByAnyOtherSession(int32_t session_id, PageItemID record_id) {
  CheckOpened(10493);
  CheckSession(session_id);
  // If no other session holds a U byte, the answer is known without reading any stored
  // identifiers.
  if (!OtherHolds(session_id, LockType::U)) return false;
  uint8_t stored[PageItemID::kStoredSize];
  for (int32_t other = 0; other < max_session_count_; ++other) {
    // An identifier is only valid while its owner's U byte is locked, so slots with a free byte
    // are skipped.
    if (other == session_id || !file_.IsByteLocked(ByteOf(LockType::U, other))) continue;
    file_.ReadBuffer(stored, PageItemID::kStoredSize,
                     kRecordIDsAt * max_session_count_ + PageItemID::kStoredSize * other);
    if (PageItemID::Load(stored) == record_id) return true;
  }
  return false;
}

bool TableLocksFile::LockFile() {
  CheckOpened(10494);
  return file_.LockFile();
}

bool TableLocksFile::UnlockFile() {
  CheckOpened(10494);
  return file_.UnlockFile();
}

}  // namespace vov
