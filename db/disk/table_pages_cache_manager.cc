/*
 * Keeps, for each session, a note on each table it has touched and a stack of the tables it is
 * working with. The note holds how many shared and read-write locks the session holds on the
 * table, and the state counter loaded under them. Lock and unlock calls change the counts;
 * whenever both counts are zero the loaded state is forgotten, so a state only counts as loaded if
 * it was read while some lock was held. Work calls push and pop positions on the stack, and the
 * work-table queries answer from its top. Session ids start at -2, so the per-session vector is
 * indexed by id + 2.
 */
#include "db/disk/table_pages_cache_manager.h"

#include "db/platform/exception.h"

namespace vov {

DiskTablePagesCacheManager::SessionInfo& DiskTablePagesCacheManager::Session(int32_t session_id) {
  // Any id from -2 up is accepted, and the vector grows to fit it: id 5 gives index 7, which makes
  // the vector at least 8 long.
  if (session_id < -2) throw Exception(20186, "Invalid Session ID");
  size_t index = static_cast<size_t>(session_id + 2);
  if (index >= session_info_.size()) session_info_.resize(index + 1);
  return session_info_[index];
}

DiskTablePagesCacheManager::TableInfo& DiskTablePagesCacheManager::Table(int32_t session_id,
                                                                         int32_t table_id) {
  SessionInfo& session = Session(session_id);
  // A linear search. A table not seen yet is appended with zero counts. The append may reallocate
  // table_info, which is why work_tables holds positions rather than pointers.
  for (TableInfo& info : session.table_info) {
    if (info.table_id == table_id) return info;
  }
  session.table_info.push_back(TableInfo{table_id});
  return session.table_info.back();
}

void DiskTablePagesCacheManager::TableIsSLocked(int32_t session_id, int32_t table_id) {
  TableInfo& t = Table(session_id, table_id);
  // The reset runs only on the step from no lock to the first one, so a state read while nothing
  // was locked is never carried into the locked period.
  if (t.table_s_lock_count == 0 && t.table_rw_lock_count == 0) t.Reset();
  ++t.table_s_lock_count;
}

void DiskTablePagesCacheManager::TableIsRWLocked(int32_t session_id, int32_t table_id) {
  TableInfo& t = Table(session_id, table_id);
  if (t.table_s_lock_count == 0 && t.table_rw_lock_count == 0) t.Reset();
  ++t.table_rw_lock_count;
}

void DiskTablePagesCacheManager::TableIsSUnlocked(int32_t session_id, int32_t table_id) {
  TableInfo& t = Table(session_id, table_id);
  // The guard keeps an unmatched unlock from driving the count below zero. The reset then forgets
  // the loaded state once the last lock of either kind is gone.
  if (t.table_s_lock_count > 0) --t.table_s_lock_count;
  if (t.table_s_lock_count == 0 && t.table_rw_lock_count == 0) t.Reset();
}

void DiskTablePagesCacheManager::TableIsRWUnlocked(int32_t session_id, int32_t table_id) {
  TableInfo& t = Table(session_id, table_id);
  if (t.table_rw_lock_count > 0) --t.table_rw_lock_count;
  if (t.table_s_lock_count == 0 && t.table_rw_lock_count == 0) t.Reset();
}

bool DiskTablePagesCacheManager::GetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id) {
  return Table(session_id, table_id).is_most_updated_loaded;
}

void DiskTablePagesCacheManager::SetIsMostUpdatedLoaded(int32_t session_id, int32_t table_id,
                                                        int32_t table_state) {
  TableInfo& t = Table(session_id, table_id);
  // A later load under the same locks does not replace the first one. Only a reset, after every
  // lock has gone, lets a new state in.
  if (t.is_most_updated_loaded) return;
  t.table_state = table_state;
  t.is_most_updated_loaded = true;
}

void DiskTablePagesCacheManager::BeginHeldRead(int32_t session_id, int32_t table_id,
                                               int32_t table_state) {
  TableInfo& t = Table(session_id, table_id);
  if (t.table_s_lock_count == 0 && t.table_rw_lock_count == 0) t.Reset();
  ++t.table_s_lock_count;
  if (!t.is_most_updated_loaded) {
    t.table_state = table_state;
    t.is_most_updated_loaded = true;
  }
  // Table has already grown the session vector to fit this id, so direct indexing is in range. The
  // pushed position is the note's distance from the start of table_info.
  SessionInfo& session = session_info_[static_cast<size_t>(session_id + 2)];
  session.work_tables.push_back(static_cast<size_t>(&t - session.table_info.data()));
}

void DiskTablePagesCacheManager::EndHeldRead(int32_t session_id) {
  SessionInfo& session = Session(session_id);
  if (session.work_tables.empty()) return;
  // Pops whatever is on top of the stack, so this undoes BeginHeldRead only if every
  // BeginWorkWithTable since then has been matched by an EndWorkWithTable.
  TableInfo& t = session.table_info[session.work_tables.back()];
  session.work_tables.pop_back();
  if (t.table_s_lock_count > 0) --t.table_s_lock_count;
  if (t.table_s_lock_count == 0 && t.table_rw_lock_count == 0) t.Reset();
}

void DiskTablePagesCacheManager::BeginWorkWithTable(int32_t session_id, int32_t table_id) {
  const TableInfo& table = Table(session_id, table_id);
  SessionInfo& session = Session(session_id);
  session.work_tables.push_back(static_cast<size_t>(&table - session.table_info.data()));
}

void DiskTablePagesCacheManager::EndWorkWithTable(int32_t session_id) {
  SessionInfo& session = Session(session_id);
  if (!session.work_tables.empty()) session.work_tables.pop_back();
}

bool DiskTablePagesCacheManager::GetWorkTableState(int32_t session_id, int32_t* work_table_state) {
  // The table id of 0 is only filler. When the session works with no table, GetWorkTableStamp
  // writes nothing, so the caller's state comes back unchanged along with false.
  TableStamp stamp{0, *work_table_state};
  bool trusted = GetWorkTableStamp(session_id, &stamp);
  *work_table_state = stamp.table_state;
  return trusted;
}

bool DiskTablePagesCacheManager::GetWorkTableStamp(int32_t session_id, TableStamp* stamp) {
  // WorkTable returns null for such ids instead of raising, so Session is called only to get its
  // exception.
  if (session_id < -2) Session(session_id);  // raises for an invalid session
  const TableInfo* t = WorkTable(session_id);
  if (!t) return false;
  *stamp = {t->table_id, t->table_state};
  // Trusted only when some lock is held and a state was loaded under it. For example, S count 1,
  // RW count 0 and loaded gives true; S count 1 with nothing loaded gives false.
  return t->table_s_lock_count + t->table_rw_lock_count > 0 && t->is_most_updated_loaded;
}

bool DiskTablePagesCacheManager::WorkTableHeldFromCommits(int32_t session_id) {
  const TableInfo* t = WorkTable(session_id);
  // Unlike the stamp query, this ignores whether a state has been loaded; only the lock counts
  // matter.
  return t && t->table_s_lock_count + t->table_rw_lock_count > 0;
}

}  // namespace vov
