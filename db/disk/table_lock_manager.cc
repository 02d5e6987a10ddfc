/*
 * Coordinates table and record locks across sessions and processes. Each session's TableLockList
 * is the bookkeeping, while a TableLocksFile holds the physical bytes under a file-wide guard that
 * is taken before bytes are locked. A lock covered by a stronger one the session already holds is
 * only counted, and it is made physical when that stronger lock is released. Bookkeeping runs
 * under c_sect_, a recursive mutex that an owning Section lets go during sleeps between attempts.
 * When the page manager reports exclusive use, LockTable, UnlockTable and ReleaseSessionLocks
 * return at once without touching the file.
 */
#include "db/disk/table_lock_manager.h"

#include <exception>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/disk_random.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"

namespace vov {

// The bookkeeping lock as one operation holds it: left while sleeping, unless the caller held it
// already (then the caller's hold stays and the sleep keeps it).
class DatabaseTableLockManager::Section {
 public:
  // With enter false the section borrows the caller's hold and neither locks nor unlocks.
  Section(std::recursive_mutex& cs, bool enter) : c_sect_(cs), owned_(enter) {
    if (owned_) c_sect_.lock();
  }
  ~Section() {
    if (owned_) c_sect_.unlock();
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // A caller's `sleep` runs only with the bookkeeping lock let go: another thread may take the
  // database lock and then this one, so holding it across a sleep that leaves the database lock
  // could deadlock.
  void Sleep(int32_t milliseconds, const Sleeper& sleep = {}) {
    if (owned_) c_sect_.unlock();
    // Without ownership the caller's sleeper is not used and the plain sleep runs instead.
    if (owned_ && sleep) {
      sleep(milliseconds);
    } else {
      SleepMilliseconds(milliseconds);
    }
    if (owned_) c_sect_.lock();
  }

 private:
  std::recursive_mutex& c_sect_;
  bool owned_;
};

namespace {

// Gives the guard back on every way out of a guarded step, unless told to keep it.
class GuardHold {
 public:
  explicit GuardHold(TableLocksFile& file) : file_(file) {}
  ~GuardHold() {
    if (!held_) return;
    try {
      file_.UnlockFile();
    } catch (...) {
      // A lost handle has dropped the guard with every other lock of this process.
    }
  }
  GuardHold(const GuardHold&) = delete;
  GuardHold& operator=(const GuardHold&) = delete;

  // The result is remembered so that the destructor gives back only a guard that was actually
  // taken.
  bool Take() { return held_ = file_.LockFile(); }
  // Stops the destructor from releasing, so the guard stays held past this scope.
  void Keep() { held_ = false; }

 private:
  TableLocksFile& file_;
  bool held_ = false;
};

// The delay becomes its lower half plus DiskRandom of the rest; for example, 20 ms gives 10 plus
// DiskRandom(10). Delays of 1 or less come back unchanged.
int32_t Jitter(int32_t delay_ms) {
  if (delay_ms <= 1) return delay_ms;
  const int32_t low = delay_ms / 2;
  return low + static_cast<int32_t>(DiskRandom(static_cast<uint32_t>(delay_ms - low)));
}

}  // namespace

DatabaseTableLockManager::DatabaseTableLockManager(int32_t max_session_count,
                                                   DiskPageManager* page_manager)
    : max_session_count_(max_session_count),
      page_manager_(page_manager),
      unlock_tries_(kHeaderLockTries),
      unlock_delay_ms_(kHeaderLockDelayMS) {
  // One list per slot is made up front, so session IDs index the vector directly and no list is
  // created while sessions run.
  for (int32_t s = 0; s < max_session_count; ++s) {
    session_lock_list_.push_back(std::make_unique<TableLockList>());
  }
}

TableLockList& DatabaseTableLockManager::ListOf(int32_t session_id) {
  // Any ID outside [0, max_session_count_) raises 20200 instead of indexing past the vector.
  if (session_id < 0 || session_id >= max_session_count_) {
    throw Exception(20200,
                    "Cannot set table lock. Try to repair database or to increase number of "
                    "allowed connections");
  }
  return *session_lock_list_[static_cast<size_t>(session_id)];
}

const TableLockList& DatabaseTableLockManager::SessionLocks(int32_t session_id) const {
  // This goes through ListOf only for its range check and changes nothing.
  return const_cast<DatabaseTableLockManager*>(this)->ListOf(session_id);
}

bool DatabaseTableLockManager::Exclusive() const { return page_manager_->Exclusive(); }

template <typename Attempt>
bool DatabaseTableLockManager::Poll(int32_t tries, int32_t delay_ms, Section& section,
                                    Attempt attempt) {
  // Makes up to `tries` attempts and sleeps only between them; for example, 3 tries give at most 2
  // sleeps, and 0 tries answer false without an attempt.
  for (int32_t i = 0; i < tries; ++i) {
    if (attempt()) return true;
    if (i + 1 < tries) section.Sleep(delay_ms);
  }
  return false;
}

std::unique_ptr<TableLocksFile> DatabaseTableLockManager::OpenLocksFile(
    int32_t locks_file_page_no) {
  auto file = std::make_unique<TableLocksFile>(page_manager_);
  file->OpenFile(locks_file_page_no);
  return file;
}

bool DatabaseTableLockManager::TryLockTableOnce(int32_t session_id, LockType lock_type,
                                                TableLocksFile& file, bool allow_xirw_after_sirw) {
  // Any early return or throw gives the guard back through the destructor, for example when the
  // lock is not allowed now.
  GuardHold guard(file);
  if (!guard.Take()) return false;
  if (!file.IsTableLockAllowed(session_id, lock_type, allow_xirw_after_sirw)) return false;
  // For X no byte is locked; the guard stays taken until UnlockFile releases it.
  if (lock_type == LockType::X) {
    guard.Keep();  // holding X is holding the guard
  } else if (!file.LockTable(session_id, lock_type)) {
    throw Exception(20203, "Cannot set table lock");
  }
  // The entry is recorded only after the file holds the lock, so the bookkeeping never claims a
  // physical lock that is not there.
  ListOf(session_id).AddLock(lock_type, file.StartPageNo(), true, allow_xirw_after_sirw);
  return true;
}

bool DatabaseTableLockManager::LockTable(int32_t session_id, LockType lock_type,
                                         TableLocksFile& file, int32_t try_count, int32_t delay_ms,
                                         bool no_thread_lock, bool allow_xirw_after_sirw,
                                         const Sleeper& sleep) {
  // Exclusive use takes no locks and records none.
  if (Exclusive()) return true;
  Section section(c_sect_, !no_thread_lock);
  TableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  // A type already held is only counted again, without touching the file, except that a second
  // SIRW on the same table answers false.
  if (list.LockExists(lock_type, table)) {
    if (lock_type == LockType::SIRW) return false;
    list.AddLock(lock_type, table, true, allow_xirw_after_sirw);
    return true;
  }
  // A covering lock already held means the file needs nothing new; the entry is recorded as
  // non-physical, to be made physical if the stronger lock goes.
  if (list.StrongerLockExists(lock_type, table)) {
    list.AddLock(lock_type, table, false, true);
    return true;
  }
  for (int32_t attempt = 0; attempt < try_count; ++attempt) {
    if (TryLockTableOnce(session_id, lock_type, file, allow_xirw_after_sirw)) return true;
    // There is no sleep after the last attempt, so a try_count of 1 tries once and never sleeps.
    if (attempt + 1 < try_count) section.Sleep(Jitter(delay_ms), sleep);
  }
  return false;
}

bool DatabaseTableLockManager::MakeWeakerLocksPhysical(int32_t session_id, LockType lock_type,
                                                       TableLocksFile& file, Section& section) {
  TableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  bool any = false;
  // A first pass runs without the guard, so when no entry needs a byte the guard is never waited
  // for.
  for (size_t i = 0; i < list.Entries().size() && !any; ++i) {
    any = list.Entries()[i].locks_file_page_no == table &&
          list.IsWeakerNonPhysicalLock(i, lock_type);
  }
  if (!any) return true;  // nothing to take over, so no guard to take
  GuardHold guard(file);
  // An X holder has the guard already.
  if (lock_type != LockType::X &&
      !Poll(unlock_tries_, unlock_delay_ms_, section, [&] { return guard.Take(); })) {
    return false;
  }
  for (size_t i = 0; i < list.Entries().size(); ++i) {
    const TableLockEntry& entry = list.Entries()[i];
    if (entry.locks_file_page_no != table || !list.IsWeakerNonPhysicalLock(i, lock_type)) continue;
    // A U entry locks its own record, and any other type locks the table byte of its type.
    bool locked = entry.lock_type == LockType::U ? file.LockRecord(session_id, entry.record_id)
                                                 : file.LockTable(session_id, entry.lock_type);
    if (!locked) throw Exception(20203, "Cannot set table lock");
    // Each entry is marked only after its file call succeeds, so a throw leaves the later entries
    // non-physical.
    list.SetPhysicalLock(i);
  }
  return true;
}

bool DatabaseTableLockManager::ReleaseInFile(int32_t session_id, LockType lock_type,
                                             TableLocksFile& file, Section& /*section*/) {
  // Releasing X means releasing the guard that the X holder kept.
  if (lock_type == LockType::X) return file.UnlockFile();
  // Letting a byte go needs no guard: the guard keeps two connections from taking bytes that
  // conflict, and a release can only turn another's "held" into "free".
  if (!file.UnlockTable(session_id, lock_type)) throw Exception(20204, "Cannot unlock table");
  return true;
}

bool DatabaseTableLockManager::UnlockTable(int32_t session_id, LockType lock_type,
                                           TableLocksFile& file, bool ignore_if_no_lock,
                                           bool ignore_count) {
  if (Exclusive()) return true;
  Section section(c_sect_, true);
  TableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  // The entry is copied before removal so that a failed release can put it back as it was.
  const TableLockEntry* held = list.Find(lock_type, table);
  if (!held && ignore_if_no_lock) return true;
  const TableLockEntry before = held ? *held : TableLockEntry{};
  // Nothing reaches the file while the count stays above zero or when the entry goes without a
  // physical lock; both cases answer true.
  if (!list.RemoveLock(lock_type, table, ignore_count)) return true;
  // The last physical hold goes: the bookkeeping keeps it until the file has let it go.
  bool released = false;
  // Covered weaker locks get their own bytes before this byte goes, so the session's remaining
  // entries stay backed by the file.
  try {
    released = MakeWeakerLocksPhysical(session_id, lock_type, file, section) &&
               ReleaseInFile(session_id, lock_type, file, section);
  } catch (...) {
    list.Restore(before);
    throw;
  }
  // A release that answers false restores the entry, so the bookkeeping still shows the lock the
  // file still holds.
  if (!released) list.Restore(before);
  return released;
}

bool DatabaseTableLockManager::LockRecord(int32_t session_id, TableLocksFile& file,
                                          PageItemID record_id, int32_t try_count,
                                          int32_t delay_ms) {
  // The clock starts before the wait for the mutex, so that wait counts against the time budget
  // too.
  const int64_t start = TickCountMilliseconds();
  Section section(c_sect_, true);
  TableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  // A session keeps at most one U entry per table, so asking for a second one answers false.
  if (list.LockExists(LockType::U, table)) return false;
  // Under X, or under XIRW taken without the xirw-after-sirw flag, the record is covered. Its ID
  // is kept so the record can be locked in the file when that stronger lock goes.
  if (list.LockExists(LockType::X, table) || list.LockExists(LockType::XIRW, table, false)) {
    list.AddLock(LockType::U, table, false, false, record_id);
    return true;
  }
  // For example, 10 tries 50 ms apart give 500 ms; the loop stops at whichever runs out first, the
  // tries or the time.
  const int64_t budget = int64_t{try_count} * delay_ms;
  for (int32_t attempt = 0; attempt < try_count; ++attempt) {
    bool locked = false;
    {
      // The block is scoped so the guard is given back before the sleep below.
      GuardHold guard(file);
      // The check and the lock happen under one hold of the guard, so no lock taken under the
      // guard can come between them.
      if (guard.Take() && !file.IsRecordLockedByAnyOtherSession(session_id, record_id)) {
        if (!file.LockRecord(session_id, record_id)) throw Exception(20205, "Cannot lock record");
        locked = true;
      }
    }
    if (locked) {
      list.AddLock(LockType::U, table, true, false, record_id);
      return true;
    }
    if (attempt + 1 >= try_count || TickCountMilliseconds() - start >= budget) break;
    section.Sleep(delay_ms);
  }
  return false;
}

bool DatabaseTableLockManager::UnlockRecord(int32_t session_id, TableLocksFile& file,
                                            PageItemID record_id) {
  Section section(c_sect_, true);
  TableLockList& list = ListOf(session_id);
  const int32_t table = file.StartPageNo();
  const TableLockEntry* held = list.Find(LockType::U, table);
  // A record not held answers false; one held with a count above 1 only has its count lowered and
  // answers true.
  if (!held) return false;
  const TableLockEntry before = *held;
  if (!list.RemoveLock(LockType::U, table, false)) return true;
  bool released = false;
  try {
    // Unlike table bytes, the record is let go under the guard, retried up to unlock_tries_ times.
    released = Poll(unlock_tries_, unlock_delay_ms_, section, [&] {
      GuardHold guard(file);
      if (!guard.Take()) return false;
      if (!file.UnlockRecord(session_id, record_id)) throw Exception(20206, "Cannot unlock record");
      return true;
    });
  } catch (...) {
    list.Restore(before);
    throw;
  }
  if (!released) list.Restore(before);
  return released;
}

bool DatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t session_id) {
  Section section(c_sect_, true);
  TableLockList& list = ListOf(session_id);
  // Copied because LockTable below appends entries, which would invalidate iteration over the live
  // vector.
  const std::vector<TableLockEntry> entries = list.Entries();
  bool all = true;
  for (const TableLockEntry& entry : entries) {
    if (entry.lock_type != LockType::XIRW) continue;
    const int32_t table = entry.locks_file_page_no;
    if (list.LockExists(LockType::RW, table) || list.StrongerLockExists(LockType::RW, table)) {
      continue;
    }
    auto file = OpenLocksFile(table);
    // no_thread_lock is true because this section already holds c_sect_, so the nested call keeps
    // that hold through its sleeps.
    if (!LockTable(session_id, LockType::RW, *file, commit_tries_, commit_delay_ms_, true,
                   entry.is_xirw_after_sirw_allowed)) {
      // Stops at the first table that cannot get RW; the RW locks are then given back below.
      all = false;
      break;
    }
  }
  if (all) return true;
  const std::vector<TableLockEntry> taken = list.Entries();
  // Each RW entry is given back one count; any RW entry still left afterwards raises 20234.
  for (const TableLockEntry& entry : taken) {
    if (entry.lock_type != LockType::RW) continue;
    auto file = OpenLocksFile(entry.locks_file_page_no);
    UnlockTable(session_id, LockType::RW, *file, false, false);
  }
  for (const TableLockEntry& entry : list.Entries()) {
    if (entry.lock_type == LockType::RW) throw Exception(20234, "Some table locks still exist");
  }
  return false;
}

bool DatabaseTableLockManager::ClearTransactionLocks(int32_t session_id) {
  Section section(c_sect_, true);
  TableLockList& list = ListOf(session_id);
  bool all = true;
  const std::vector<TableLockEntry> records = list.Entries();
  for (const TableLockEntry& entry : records) {
    // Only U entries on tables that have no SIRW yet get an SIRW taken, through the same nested,
    // non-owning section as above.
    if (entry.lock_type != LockType::U ||
        list.LockExists(LockType::SIRW, entry.locks_file_page_no)) {
      continue;
    }
    auto file = OpenLocksFile(entry.locks_file_page_no);
    if (!LockTable(session_id, LockType::SIRW, *file, commit_tries_, commit_delay_ms_, true,
                   true)) {
      all = false;
      break;
    }
  }
  // The transaction's write locks go whatever happened above: keeping them would lock the
  // tables for everybody until this session ends.
  std::exception_ptr first_error;
  const std::vector<TableLockEntry> writes = list.Entries();
  for (const TableLockEntry& entry : writes) {
    if (entry.lock_type != LockType::XIRW && entry.lock_type != LockType::RW) continue;
    try {
      auto file = OpenLocksFile(entry.locks_file_page_no);
      // With ignore_count the whole entry goes whatever its count, and with ignore_if_no_lock an
      // entry already gone is not an error.
      if (!UnlockTable(session_id, entry.lock_type, *file, true, true)) all = false;
    } catch (...) {
      all = false;
      // The first error is kept and rethrown only after every write lock has been tried.
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
  return all;
}

void DatabaseTableLockManager::ReleaseSessionLocks(int32_t session_id) {
  // An out-of-range ID returns quietly here instead of raising 20200 through ListOf.
  if (Exclusive() || session_id < 0 || session_id >= max_session_count_) return;
  Section section(c_sect_, true);
  TableLockList& list = ListOf(session_id);
  const std::vector<TableLockEntry> entries = list.Entries();
  // The list is cleared before the file is touched, so the bookkeeping ends empty even when a
  // release below fails.
  list.Clear();
  std::exception_ptr first_error;
  for (const TableLockEntry& entry : entries) {
    // Non-physical entries never reached the file, so clearing the bookkeeping was all they
    // needed.
    if (!entry.has_physical_lock) continue;
    try {
      auto file = OpenLocksFile(entry.locks_file_page_no);
      // Letting bytes go needs no guard (see ReleaseInFile); holding X is holding the guard.
      bool released = false;
      if (entry.lock_type == LockType::X) {
        released = file->UnlockFile();
      } else if (entry.lock_type == LockType::U) {
        released = file->UnlockRecord(session_id, entry.record_id);
        // A failed record release raises 20206 before the general check below could raise 20204.
        if (!released) throw Exception(20206, "Cannot unlock record");
      } else {
        released = file->UnlockTable(session_id, entry.lock_type);
      }
      if (!released) throw Exception(20204, "Cannot unlock table");
    } catch (...) {
      // Every remaining entry is still tried, and only the first error is rethrown at the end.
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace vov
