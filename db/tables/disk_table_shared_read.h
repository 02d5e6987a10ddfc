#pragma once
// The shared read of a disk table, for the files that implement the table's reads: in a
// multi-user database the table is held under a shared lock, from its stored state, with the
// cursor's temporary indexes brought up to date, for the whole of `read`.
//
// Taking and giving back the lock costs several system calls, more than reading a record, so a
// run of reads (a scan) takes it only while other connections commit: a read under the lock
// notes the file's commit counter, and the session's next reads run without the lock for as
// long as the counter stays the same with no commit running when each read is over. No commit
// of anyone then ended since the locked read (so the loaded state and the pages checked under it
// are still what is committed), and none ran into the read (so nothing it read from the file
// was half written). Otherwise the read is made again under the lock.

#include <atomic>
#include <cstring>
#include <exception>

#include "db/disk/disk_random.h"
#include "db/engine/base_index_manager.h"
#include "db/engine/index.h"
#include "db/index/btree_index.h"
#include "db/index/btree_page.h"
#include "db/tables/disk_database_data.h"
#include "db/tables/disk_table_data.h"

namespace vov {

inline constexpr int32_t kDiskTableReadLockTries = 2250;

template <typename Read>
auto DiskTableData::NamingDamagedPages(Read& read) {
  try {
    return read();
  } catch (const DamagedIndexPage& e) {
    RaiseDamagedIndexPage(e.PageNo(), e.Reason());
  } catch (const IndexedRecordMissing& e) {
    RaiseIndexedRecordMissing(e.IndexPageNo(), e.RecordID());
  }
}

template <typename Read>
auto DiskTableData::SharedRead(TableCursor& cursor, int32_t code, Read read,
                               bool synchronize_temporary_indexes) {
  if (!disk_.MultiUser()) return NamingDamagedPages(read);
  const int32_t session_id = cursor.SessionID();
  // Nothing is read before the lock is held, and the cursor keeps the table open, so the wait
  // leaves the database to other threads.
  if (!Locks(session_id, LockType::S, kDiskTableReadLockTries,
             20 + static_cast<int32_t>(DiskRandom(20)), true, IsOpenBy(cursor))) {
    ThrowLocked(code);
  }
  DiskTablePagesCacheManager& cache = disk_.PageManager().TablePagesCacheManager();
  try {
    LoadMostUpdated(session_id);
    // Every change committed to the table gives it a new state, so while the shared lock keeps
    // the state as loaded, a cached page this session checked under that same state is still
    // what the file holds and need not be read again.
    cache.SetIsMostUpdatedLoaded(session_id, table_id_, static_cast<int32_t>(Records()->TableState()));
    cache.BeginWorkWithTable(session_id, table_id_);
    // Another process may have changed the records a temporary index of ours was built from.
    if (synchronize_temporary_indexes) SynchronizeTemporaryIndexes(cursor);
    auto result = NamingDamagedPages(read);
    cache.EndWorkWithTable(session_id);
    // A read that skipped the temporary indexes leaves them behind the state it loaded.
    if (synchronize_temporary_indexes) StartReadRun(session_id);
    Unlocks(session_id, LockType::S, true);
    return result;
  } catch (...) {
    cache.EndWorkWithTable(session_id);
    Unlocks(session_id, LockType::S, true);
    throw;
  }
}

template <typename Read, typename Result>
bool DiskTableData::ReadInRun(TableCursor& cursor, Read read, Result* result) {
  const int32_t session_id = cursor.SessionID();
  if (!read_run_.valid || read_run_.session_id != session_id || view_unsaved_ ||
      !record_manager_ || Records()->TableState() != read_run_.table_state ||
      Records()->RecordCount() != read_run_.record_count) {
    return false;
  }
  const PageItemID id = cursor.CurrentRecordID();
  const bool first = cursor.FirstPosition(), last = cursor.LastPosition();
  // The read overwrites the cursor's record and what its index remembers of it; should the read
  // be made again, a step from a record deleted meanwhile, whose slot a new record took, must
  // still go on from where the deleted record was in the order.
  IndexPositionCache* position = cursor.PositionCache();
  uint8_t* buffer = cursor.CurrentRecordBuffer();
  const bool keep_record = position != nullptr && buffer != nullptr && index_manager_ &&
                           cursor.IndexID() >= 0 && position->index_id == cursor.IndexID() &&
                           position->record_id == id;
  if (keep_record) {
    run_record_.assign(buffer, buffer + Records()->RecordBufferSize());
  }
  DiskPageManager& pages = disk_.PageManager();
  DiskTablePagesCacheManager& cache = pages.TablePagesCacheManager();
  // The page manager trusts what the session checked under the state it loaded, as it would
  // under the lock; whether that held is asked once the read is over. A commit that ended
  // before the read, or ran into it, shows in the counter or the marker then: no check is
  // needed before.
  cache.BeginHeldRead(session_id, table_id_, static_cast<int32_t>(read_run_.table_state));
  std::exception_ptr failure;
  try {
    *result = NamingDamagedPages(read);
  } catch (...) {
    failure = std::current_exception();
  }
  cache.EndHeldRead(session_id);
  int32_t count = 0;
  std::atomic_thread_fence(std::memory_order_acquire);
  if (pages.ReadFinishedCommitCount(&count) && count == read_run_.commit_count) {
    if (failure) std::rethrow_exception(failure);
    return true;
  }
  // What the read found may be out of date or half written. Pages it read are stamped with the
  // table's old state, which a commit that changed the table has replaced.
  read_run_.valid = false;
  cursor.SetCurrentRecordID(id);
  cursor.SetFirstPosition(first);
  cursor.SetLastPosition(last);
  if (keep_record) {
    std::memcpy(buffer, run_record_.data(), run_record_.size());
    index_manager_->RememberRecordOnly(cursor.IndexID(), *position, id, buffer);
  } else if (position != nullptr) {
    *position = IndexPositionCache{};
  }
  return false;
}

}  // namespace vov
