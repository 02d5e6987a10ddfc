#pragma once
// One session's table lock bookkeeping: which lock types it holds on which tables (a table is
// known by its lock file's start page), how many times, and whether the lock is really taken in
// the lock file or only covered by a stronger lock the session holds.

#include <cstdint>
#include <vector>

#include "db/disk/lock_types.h"
#include "db/engine/page_item_id.h"

namespace vov {

struct TableLockEntry {
  LockType lock_type = LockType::IS;
  int32_t locks_file_page_no = -1;  // the table
  int32_t count = 0;                // times the session took this lock
  bool has_physical_lock = false;   // its byte is locked in the lock file
  bool is_xirw_after_sirw_allowed = false;
  PageItemID record_id;  // the locked record of a U entry, for when it must reach the file
};

class TableLockList {
 public:
  TableLockList() = default;
  ~TableLockList() = default;
  TableLockList(const TableLockList&) = delete;
  TableLockList& operator=(const TableLockList&) = delete;

  void AddLock(LockType lock_type, int32_t locks_file_page_no, bool has_physical_lock,
               bool is_xirw_after_sirw_allowed, PageItemID record_id = {});
  // Puts back an entry whose lock could not be given back in the file, as it was.
  void Restore(const TableLockEntry& entry);
  // Lowers the count; the entry goes at 0 or with `ignore_count`. Answers whether a physical
  // lock went with it.
  bool RemoveLock(LockType lock_type, int32_t locks_file_page_no, bool ignore_count);
  bool LockExists(LockType lock_type, int32_t locks_file_page_no) const;
  bool LockExists(LockType lock_type, int32_t locks_file_page_no,
                  bool is_xirw_after_sirw_allowed) const;
  // Another type held on the table that covers `lock_type`.
  bool StrongerLockExists(LockType lock_type, int32_t locks_file_page_no) const;
  void SetPhysicalLock(size_t item_no) { lock_list_.at(item_no).has_physical_lock = true; }
  // The entry is not physical and `lock_type` covers its type.
  bool IsWeakerNonPhysicalLock(size_t item_no, LockType lock_type) const;

  const TableLockEntry* Find(LockType lock_type, int32_t locks_file_page_no) const;
  const std::vector<TableLockEntry>& Entries() const { return lock_list_; }
  bool Empty() const { return lock_list_.empty(); }
  void Clear() { lock_list_.clear(); }
  // Raises 20201 when entries remain: the file would keep bytes nobody knows of.
  void CheckEmpty() const;

 private:
  std::vector<TableLockEntry> lock_list_;
};

}  // namespace vov
