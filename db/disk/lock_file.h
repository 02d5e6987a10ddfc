#pragma once
// A table's lock file: a direct-access internal file of 12 × N bytes, N being the number of
// connection slots when the table was created. Byte t × N + s is locked while session s holds a
// lock of type t (IS to U) on the table; bytes 6 × N + 6 × s hold the identifier of the record
// session s has locked, valid while its U byte is locked. Byte 0 of the first page is the guard
// every lock operation on the table takes first; holding X is keeping the guard.
//
// The primitives here never wait and take no guard: the lock manager calls them with the guard
// held.

#include <cstdint>

#include "db/disk/internal_file.h"
#include "db/disk/lock_types.h"
#include "db/engine/page_item_id.h"

namespace vov {

class DiskPageManager;

inline constexpr int32_t kLockFileBytesPerSession = 12;

class TableLocksFile {
 public:
  // `page_manager` must outlive this object.
  explicit TableLocksFile(DiskPageManager* page_manager);

  // Creates the file under the system session and answers its start page.
  int32_t CreateFile(int32_t max_session_count);
  void DeleteFile();
  void OpenFile(int32_t start_page_no);
  void CloseFile();

  bool LockTable(int32_t session_id, LockType lock_type);
  bool UnlockTable(int32_t session_id, LockType lock_type);
  bool IsTableLockedByAnyOtherSession(int32_t session_id, LockType lock_type);
  bool IsTableLockAllowed(int32_t session_id, LockType lock_type, bool allow_xirw_after_sirw);
  // Locks the session's record byte and stores `record_id` beside it; a failed store gives the
  // byte back before it raises.
  bool LockRecord(int32_t session_id, PageItemID record_id);
  bool UnlockRecord(int32_t session_id, PageItemID record_id);
  bool IsRecordLockedByAnyOtherSession(int32_t session_id, PageItemID record_id);
  bool LockFile();
  bool UnlockFile();

  // The table's identity in the lock bookkeeping.
  int32_t StartPageNo() const { return file_.StartPageNo(); }
  int32_t MaxSessionCount() const { return max_session_count_; }

 private:
  void CheckOpened(int32_t code) const;
  void CheckSession(int32_t session_id) const;
  int32_t ByteOf(LockType lock_type, int32_t session_id) const {
    return static_cast<int32_t>(lock_type) * max_session_count_ + session_id;
  }
  // Whether a session other than `session_id` holds its byte of row `lock_type`.
  bool OtherHolds(int32_t session_id, LockType lock_type);

  DiskPageManager* page_manager_;
  InternalDBDirectAccessFile file_;
  int32_t max_session_count_ = 0;
};

}  // namespace vov
