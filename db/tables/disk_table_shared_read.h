#pragma once
// The shared read of a disk table, for the files that implement the table's reads: in a
// multi-user database the table is held under a shared lock, from its stored state, with the
// cursor's temporary indexes brought up to date, for the whole of `read`.

#include "db/disk/disk_random.h"
#include "db/tables/disk_database_data.h"
#include "db/tables/disk_table_data.h"

namespace vov {

inline constexpr int32_t kDiskTableReadLockTries = 2250;

template <typename Read>
auto DiskTableData::SharedRead(TableCursor& cursor, int32_t code, Read read,
                               bool synchronize_temporary_indexes) {
  if (!disk_.MultiUser()) return read();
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
    auto result = read();
    cache.EndWorkWithTable(session_id);
    Unlocks(session_id, LockType::S, true);
    return result;
  } catch (...) {
    cache.EndWorkWithTable(session_id);
    Unlocks(session_id, LockType::S, true);
    throw;
  }
}

}  // namespace vov
