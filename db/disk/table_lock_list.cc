/*
 * Keeps one session's entries in a vector searched linearly, with one entry per pair of lock type
 * and table. Taking a lock again raises the entry's count instead of adding an entry. RemoveLock
 * reports whether the entry that went held a file lock, so the caller knows when the file itself
 * must let go.
 */
#include "db/disk/table_lock_list.h"

#include "db/platform/exception.h"

namespace vov {

void TableLockList::CheckEmpty() const {
  if (!lock_list_.empty()) throw Exception(20201, "Some table locks still exist");
}

void TableLockList::Restore(const TableLockEntry& entry) {
  for (auto& held : lock_list_) {
    // An entry for the same pair may exist; the counts are summed and the physical flag is kept if
    // either had it, so each pair still has only one entry.
    if (held.lock_type == entry.lock_type && held.locks_file_page_no == entry.locks_file_page_no) {
      held.count += entry.count;
      held.has_physical_lock = held.has_physical_lock || entry.has_physical_lock;
      return;
    }
  }
  lock_list_.push_back(entry);
}

const TableLockEntry* TableLockList::Find(LockType lock_type, int32_t locks_file_page_no) const {
  for (const auto& entry : lock_list_) {
    if (entry.lock_type == lock_type && entry.locks_file_page_no == locks_file_page_no) {
      return &entry;
    }
  }
  return nullptr;
}

void TableLockList::AddLock(LockType lock_type, int32_t locks_file_page_no, bool has_physical_lock,
                            bool is_xirw_after_sirw_allowed, PageItemID record_id) {
  if (const TableLockEntry* entry = Find(lock_type, locks_file_page_no)) {
    // An existing pair only gains a count, and the new physical flag, xirw flag and record are not
    // applied. Find answers a const pointer, so its index is used to reach the mutable entry.
    ++lock_list_[static_cast<size_t>(entry - lock_list_.data())].count;
    return;
  }
  lock_list_.push_back(
      {lock_type, locks_file_page_no, 1, has_physical_lock, is_xirw_after_sirw_allowed, record_id});
}

bool TableLockList::RemoveLock(LockType lock_type, int32_t locks_file_page_no, bool ignore_count) {
  const TableLockEntry* found = Find(lock_type, locks_file_page_no);
  if (!found) throw Exception(20202, "Cannot remove table lock. Lock not found");
  auto at = lock_list_.begin() + (found - lock_list_.data());
  // For example, a count of 2 drops to 1, the entry stays and the call answers false; with
  // ignore_count the entry goes at once.
  if (--at->count > 0 && !ignore_count) return false;
  const bool physical = at->has_physical_lock;
  lock_list_.erase(at);
  return physical;
}

bool TableLockList::LockExists(LockType lock_type, int32_t locks_file_page_no) const {
  return Find(lock_type, locks_file_page_no) != nullptr;
}

bool TableLockList::LockExists(LockType lock_type, int32_t locks_file_page_no,
                               bool is_xirw_after_sirw_allowed) const {
  const TableLockEntry* entry = Find(lock_type, locks_file_page_no);
  return entry && entry->is_xirw_after_sirw_allowed == is_xirw_after_sirw_allowed;
}

bool TableLockList::StrongerLockExists(LockType lock_type, int32_t locks_file_page_no) const {
  for (const auto& entry : lock_list_) {
    // The same type is left out, so a type never counts as stronger than itself; LockCovers
    // decides the rest.
    if (entry.locks_file_page_no == locks_file_page_no && entry.lock_type != lock_type &&
        LockCovers(entry.lock_type, lock_type)) {
      return true;
    }
  }
  return false;
}

bool TableLockList::IsWeakerNonPhysicalLock(size_t item_no, LockType lock_type) const {
  // at throws std::out_of_range for an index past the end.
  const TableLockEntry& entry = lock_list_.at(item_no);
  return !entry.has_physical_lock && LockCovers(lock_type, entry.lock_type);
}

}  // namespace vov
