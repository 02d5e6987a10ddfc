#pragma once
// Tells the disk page manager when a cached page may be used without re-reading its state:
// while a session holds a shared or read-write lock on the table it works with and has read
// the table's state counter, that counter cannot change under it.

#include <cstdint>
#include <vector>

#include "db/disk/page.h"

namespace vov {

class DiskTablePagesCacheManager {
 public:
  void TableIsSLocked(int32_t session_id, int32_t table_id);
  void TableIsSUnlocked(int32_t session_id, int32_t table_id);
  void TableIsRWLocked(int32_t session_id, int32_t table_id);
  void TableIsRWUnlocked(int32_t session_id, int32_t table_id);
  bool GetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id);
  // Keeps the first state loaded under the current locks.
  void SetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id, int32_t table_state);
  // A read that runs as though the session held a shared lock on the table with `table_state`
  // loaded (TableIsSLocked, SetIsMostUpdatedLoaded and BeginWorkWithTable at once), for a
  // caller that checks afterwards that no commit ran meanwhile; EndHeldRead ends it.
  void BeginHeldRead(int32_t session_id, int32_t table_id, int32_t table_state);
  void EndHeldRead(int32_t session_id);
  void BeginWorkWithTable(int32_t session_id, int32_t table_id);
  void EndWorkWithTable(int32_t session_id);
  // False when the session works with no table; otherwise the table's state, and whether it can
  // be trusted (locked and loaded).
  bool GetWorkTableState(int32_t session_id, int32_t* work_table_state);
  // The same answer, with the table the state belongs to.
  bool GetWorkTableStamp(int32_t session_id, TableStamp* stamp);
  // Whether the session works with a table it holds under a lock that keeps every other session
  // from committing to it (its own shared or write lock), so the table's pages cannot change.
  bool WorkTableHeldFromCommits(int32_t session_id);

 private:
  struct TableInfo {
    int32_t table_id = 0;
    int32_t table_s_lock_count = 0;
    int32_t table_rw_lock_count = 0;
    bool is_most_updated_loaded = false;
    int32_t table_state = -1;

    void Reset() {
      is_most_updated_loaded = false;
      table_state = -1;
    }
  };
  struct SessionInfo {
    std::vector<TableInfo> table_info;  // only grows, so positions in it stay valid
    std::vector<size_t> work_tables;    // a stack of positions in table_info
  };

  SessionInfo& Session(int32_t session_id);
  TableInfo& Table(int32_t session_id, int32_t table_id);
  // Asked for every cached page a session uses: no search, no growth.
  const TableInfo* WorkTable(int32_t session_id) const {
    if (session_id < -2) return nullptr;
    const auto index = static_cast<size_t>(session_id + 2);
    if (index >= session_info_.size()) return nullptr;
    const SessionInfo& session = session_info_[index];
    return session.work_tables.empty() ? nullptr
                                       : &session.table_info[session.work_tables.back()];
  }

  std::vector<SessionInfo> session_info_;  // index: session id + 2
};

}  // namespace vov
