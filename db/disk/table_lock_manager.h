#pragma once
// The table and record locks of every session of one process on one database: the bookkeeping
// of which locks each session holds, and the lock file bytes behind them. A lock already covered
// by a stronger one the session holds is only noted, and becomes real in the file when the
// stronger one goes. Every wait is a poll; the bookkeeping lock is given up while sleeping.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "db/disk/lock_file.h"
#include "db/disk/lock_types.h"
#include "db/disk/table_lock_list.h"
#include "db/engine/page_item_id.h"

namespace vov {

class DiskPageManager;

class DatabaseTableLockManager {
 public:
  // `page_manager` must outlive this object.
  DatabaseTableLockManager(int32_t max_session_count, DiskPageManager* page_manager);
  DatabaseTableLockManager(const DatabaseTableLockManager&) = delete;
  DatabaseTableLockManager& operator=(const DatabaseTableLockManager&) = delete;

  // How a wait sleeps besides leaving the bookkeeping lock, e.g. without the database's lock too.
  using Sleeper = std::function<void(int32_t milliseconds)>;

  // `no_thread_lock`: the caller already holds the bookkeeping lock. A `sleep` given serves the
  // waits between attempts when this call took the bookkeeping lock itself; `file` must stay
  // open whatever other threads do while it sleeps.
  bool LockTable(int32_t session_id, LockType lock_type, TableLocksFile& file, int32_t try_count,
                 int32_t delay_ms, bool no_thread_lock, bool allow_xirw_after_sirw,
                 const Sleeper& sleep = {});
  bool UnlockTable(int32_t session_id, LockType lock_type, TableLocksFile& file,
                   bool ignore_if_no_lock, bool ignore_count);
  // A session locks at most one record per table.
  bool LockRecord(int32_t session_id, TableLocksFile& file, PageItemID record_id, int32_t try_count,
                  int32_t delay_ms);
  bool UnlockRecord(int32_t session_id, TableLocksFile& file, PageItemID record_id);
  // Marks every table the session changed as being committed; false (and none marked) when one
  // cannot be had.
  bool AddRWLocksBeforeCommit(int32_t session_id);
  // Ends a transaction's locks: a record still locked keeps its table marked SIRW, and every
  // write lock of the transaction is released, whatever else failed. False when a SIRW mark could
  // not be had or a write lock could not be released; an error of a release is raised after all
  // the others were tried.
  bool ClearTransactionLocks(int32_t session_id);
  // Lets go every lock the session holds, in the lock files and in the bookkeeping, so that a
  // session leaving with cursors still open hands its number on clean. Every lock is tried; the
  // first error of a file is raised afterwards.
  void ReleaseSessionLocks(int32_t session_id);

  const TableLockList& SessionLocks(int32_t session_id) const;
  int32_t MaxSessionCount() const { return max_session_count_; }
  std::recursive_mutex& CriticalSection() { return c_sect_; }

  // Waits for tests: the guard and unlocks (4500 × 20 ms unless set), and commit-time locks
  // (900 attempts of up to 100 ms unless set).
  void SetUnlockWait(int32_t try_count, int32_t delay_ms) {
    unlock_tries_ = try_count;
    unlock_delay_ms_ = delay_ms;
  }
  void SetCommitWait(int32_t try_count, int32_t delay_ms) {
    commit_tries_ = try_count;
    commit_delay_ms_ = delay_ms;
  }

 private:
  class Section;

  TableLockList& ListOf(int32_t session_id);
  bool Exclusive() const;
  // One attempt at a lock the session does not yet hold: guard, check, byte.
  bool TryLockTableOnce(int32_t session_id, LockType lock_type, TableLocksFile& file,
                        bool allow_xirw_after_sirw);
  // Makes real in the file the session's noted locks on the table that `lock_type` covers.
  bool MakeWeakerLocksPhysical(int32_t session_id, LockType lock_type, TableLocksFile& file,
                               Section& section);
  bool ReleaseInFile(int32_t session_id, LockType lock_type, TableLocksFile& file,
                     Section& section);
  // Runs `attempt` up to `tries` times, sleeping `delay_ms` outside the section between them.
  template <typename Attempt>
  bool Poll(int32_t tries, int32_t delay_ms, Section& section, Attempt attempt);
  std::unique_ptr<TableLocksFile> OpenLocksFile(int32_t locks_file_page_no);

  std::vector<std::unique_ptr<TableLockList>> session_lock_list_;
  int32_t max_session_count_;
  std::recursive_mutex c_sect_;
  DiskPageManager* page_manager_;
  int32_t unlock_tries_;
  int32_t unlock_delay_ms_;
  int32_t commit_tries_ = 900;
  int32_t commit_delay_ms_ = 100;
};

}  // namespace vov
