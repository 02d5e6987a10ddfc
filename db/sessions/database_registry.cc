/*
 * Keeps a mutex-guarded list of database entries. The first two entries are always the built-in
 * MEMORY and TEMP databases, and disk-file entries are appended as sessions need them. Connect
 * finds or creates a session's entry, joins the session through the disk object and then hands it
 * the entry's DatabaseData. Disconnect gives back the session's pending changes, leaves the entry
 * and frees a file entry once no session holds it. Sessions are tracked as raw pointers, so the
 * destructor and Forget reset every session still listed before the entries go away.
 */
#include "db/sessions/database_registry.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "db/engine/database_data.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/index/btree_index.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "db/memory/temporary_database_data.h"
#include "db/memory/temporary_table_data.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

// Exactly one of built_in and disk is set. Built-in entries hold built_in, and file entries hold
// disk. The sessions list does not own its sessions.
struct DatabaseRegistry::Entry {
  std::string database_name;  // "MEMORY", "TEMP" or the canonical file name
  std::string session_name;   // upper-cased; files only
  std::unique_ptr<DatabaseData> built_in;
  std::unique_ptr<DiskDatabase> disk;
  std::vector<LocalSession*> sessions;

  DatabaseData& Data() const { return disk ? disk->Data() : *built_in; }
};

namespace {

// "MEMORY" and "TEMP" in any case name the built-in databases; every other name is a file's.
const char* BuiltInName(const std::string& database_name) {
  // Returns the registry's own constant, so a session named "memory" maps to the key "MEMORY" used
  // for lookups.
  const std::string upper = UpperCaseUtf8(database_name);
  if (upper == DatabaseRegistry::kMemoryDatabaseName) return DatabaseRegistry::kMemoryDatabaseName;
  if (upper == DatabaseRegistry::kTemporaryDatabaseName)
    return DatabaseRegistry::kTemporaryDatabaseName;
  return nullptr;
}

// The B-tree factory needs a page manager for each table. Only temporary tables that have one can
// supply it, and any other table raises 20045.
IndexFactory TemporaryBTreeIndexes() {
  return BTreeIndexFactory([](TableData& table) -> PageManager& {
    auto* temporary = dynamic_cast<TemporaryTableData*>(&table);
    if (temporary == nullptr || temporary->PageManager() == nullptr)
      throw Exception(20045, "Pointer is nil");
    return *temporary->PageManager();
  });
}

}  // namespace

DatabaseRegistry& DatabaseRegistry::Instance() {
  // A function-local static is initialised once even under concurrent first calls. The factory is
  // installed before any caller gets the reference, whereas registries built directly have no
  // factory and raise 20094 for files.
  static DatabaseRegistry& registry = *[] {
    static DatabaseRegistry process_registry;
    process_registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    return &process_registry;
  }();
  return registry;
}

DatabaseRegistry::DatabaseRegistry()
    : DatabaseRegistry(std::make_unique<MemoryDatabaseData>(MemoryTableData::BTreeIndexes()),
                       std::make_unique<TemporaryDatabaseData>(TemporaryBTreeIndexes())) {}

DatabaseRegistry::DatabaseRegistry(std::unique_ptr<DatabaseData> memory_database,
                                   std::unique_ptr<DatabaseData> temporary_database) {
  // Builds MEMORY at index 0 and TEMP at index 1, the order that MemoryDatabase, TemporaryDatabase
  // and the destructor's "> 2" test rely on.
  for (auto* name : {kMemoryDatabaseName, kTemporaryDatabaseName}) {
    auto entry = std::make_unique<Entry>();
    entry->database_name = name;
    entries_.push_back(std::move(entry));
  }
  entries_[0]->built_in = std::move(memory_database);
  entries_[1]->built_in = std::move(temporary_database);
}

DatabaseRegistry::~DatabaseRegistry() {
  std::lock_guard<std::mutex> lock(cs_);
  // Files first, while the built-in databases their tables may still refer to exist.
  while (entries_.size() > 2) {
    Entry& entry = *entries_.back();
    // Each session still listed is left on the file by its slot number and then reset, so it holds
    // no pointer to the entry that is about to be freed.
    for (LocalSession* session : entry.sessions) {
      try {
        entry.disk->DisconnectSession(session->SessionID());
      } catch (...) {
        // The file closes with its object below, and the system lets go of its locks.
      }
      Forget(*session);
    }
    entries_.pop_back();
  }
  // Built-in databases have no slots to give back, so their sessions are only reset.
  for (const auto& entry : entries_)
    for (LocalSession* session : entry->sessions) Forget(*session);
}

void DatabaseRegistry::Forget(LocalSession& session) {
  // Clears exactly what joining set. With id -1 and null data pointers, the session refers to
  // nothing that the registry frees.
  session.SetInTransaction(false);
  session.SetSessionID(-1);
  session.database_data_ = nullptr;
  session.disk_database_ = nullptr;
}

void DatabaseRegistry::SetDiskDatabaseFactory(DiskDatabaseFactory factory) {
  std::lock_guard<std::mutex> lock(cs_);
  disk_database_factory_ = std::move(factory);
}

// With the working directory /srv, "data/../db.vdb" becomes "/srv/db.vdb". An empty name, or a
// path that the filesystem cannot resolve, raises 20093.
std::string DatabaseRegistry::CanonicalFileName(const std::string& file_name) {
  if (file_name.empty()) throw Exception(20093, "Database file name is not specified");
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(file_name, error);
  if (!error) path = std::filesystem::weakly_canonical(path, error);
  if (error)
    throw Exception(20093, "Cannot resolve database file name '%s': %s",
                    {file_name, error.message()});
  return path.lexically_normal().string();
}

// This may raise through CanonicalFileName. For a file, both the canonical path and the
// upper-cased session name must match, so "Main" and "MAIN" share one object.
DatabaseRegistry::Entry* DatabaseRegistry::Find(const LocalSession& session,
                                                std::string* key) const {
  if (const char* built_in = BuiltInName(session.DatabaseName())) {
    *key = built_in;
    for (const auto& e : entries_)
      if (e->built_in && e->database_name == built_in) return e.get();
    return nullptr;
  }
  *key = CanonicalFileName(session.DatabaseFileName());
  const std::string session_name = UpperCaseUtf8(session.SessionName());
  for (const auto& e : entries_)
    if (e->disk && e->database_name == *key && e->session_name == session_name) return e.get();
  return nullptr;
}

DiskDatabaseOptions DatabaseRegistry::SettingsOf(const LocalSession& session,
                                                 const std::string& key) const {
  DiskDatabaseOptions settings;
  settings.database_file_name = key;
  settings.read_only = session.ReadOnly();
  settings.max_session_count = session.MaxSessionCount();
  settings.password = session.GetPassword();
  settings.page_size = session.PageSize();
  settings.page_count_in_extent = session.PageCountInExtent();
  settings.session_name = session.SessionName();
  return settings;
}

std::unique_ptr<DiskDatabase> DatabaseRegistry::MakeDiskDatabase(
    const DiskDatabaseOptions& settings) const {
  // A missing factory raises 20094, and a factory that returns null raises 20045.
  if (!disk_database_factory_)
    throw Exception(20094, "Cannot open database '%s' - disk databases are not available",
                    {settings.database_file_name});
  std::unique_ptr<DiskDatabase> disk = disk_database_factory_(settings);
  if (!disk) throw Exception(20045, "Pointer is nil");
  return disk;
}

DatabaseRegistry::Entry& DatabaseRegistry::FindOrRegister(const LocalSession& session) {
  std::string key;
  if (Entry* found = Find(session, &key)) return *found;
  // MEMORY and TEMP entries always exist, so a built-in name that Find missed cannot happen and is
  // reported as 20045.
  if (BuiltInName(session.DatabaseName()) != nullptr) throw Exception(20045, "Pointer is nil");
  auto entry = std::make_unique<Entry>();
  entry->database_name = key;
  entry->session_name = UpperCaseUtf8(session.SessionName());
  // The entry is listed only after the disk object was made, so a failed factory leaves nothing
  // registered.
  entry->disk = MakeDiskDatabase(SettingsOf(session, key));
  entries_.push_back(std::move(entry));
  return *entries_.back();
}

DatabaseRegistry::Entry* DatabaseRegistry::EntryOf(const DatabaseData* data) const {
  // Matches by the address of the data object, so a connected session is found even if its names
  // have since changed.
  for (const auto& e : entries_)
    if (&e->Data() == data) return e.get();
  return nullptr;
}

void DatabaseRegistry::DropIfUnused(Entry* entry) {
  // Built-in entries and entries that still have sessions are never dropped.
  if (entry == nullptr || !entry->disk || !entry->sessions.empty()) return;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& e) { return e.get() == entry; });
  if (it == entries_.end()) return;
  // Out of the list before it is freed, so that nothing finds it half destroyed.
  std::unique_ptr<Entry> doomed = std::move(*it);
  entries_.erase(it);
}

void DatabaseRegistry::ConnectTo(Entry& entry, LocalSession& session) {
  if (!entry.disk) {
    // Every session of a built-in database gets id 0 and read-write access, so these sessions
    // share one number; Disconnect relies on that.
    session.SetSessionID(0);
    session.SetReadOnly(false);
    entry.sessions.push_back(&session);
    return;
  }
  DiskDatabase& disk = *entry.disk;
  // A file another session opened already knows its password: a wrong one never joins.
  if (!entry.sessions.empty() && disk.Encrypted() &&
      session.GetPassword().password != disk.GetPassword().password)
    throw Exception(20298, "Database password is invalid.");
  const DiskSessionGrant grant = disk.ConnectSession({session.Exclusive(), session.MultiUser()});
  // What the file decided is read before the session counts as joined: a failure here must
  // give the slot back.
  bool read_only = false;
  Password password;
  int32_t page_size = 0, page_count_in_extent = 0, max_session_count = 0;
  try {
    read_only = disk.ReadOnly();
    password = disk.GetPassword();
    page_size = disk.PageSize();
    page_count_in_extent = disk.PageCountInExtent();
    max_session_count = disk.MaxSessionCount();
    entry.sessions.push_back(&session);
  } catch (...) {
    disk.DisconnectSession(grant.session_id);
    throw;
  }
  session.SetSessionID(grant.session_id);
  // Only the first joiner gets the grant's repair flag, because later sessions join a file that is
  // already open.
  if (entry.sessions.size() == 1) session.SetRepairNeeded(grant.repair_needed);
  session.SetMultiUser(grant.multi_user);
  session.SetReadOnly(read_only);
  session.SetPassword(std::move(password));
  session.SetPageSize(page_size);
  session.SetPageCountInExtent(page_count_in_extent);
  session.SetMaxSessionCount(max_session_count);
  session.disk_database_ = &disk;
}

// The registry lock is held throughout, so registering an entry and joining it cannot interleave
// with another session leaving that entry.
void DatabaseRegistry::Connect(LocalSession& session) {
  std::lock_guard<std::mutex> lock(cs_);
  // A second Connect on a session that is already connected is a no-op.
  if (session.Connected()) return;
  Entry& entry = FindOrRegister(session);
  try {
    ConnectTo(entry, session);
  } catch (...) {
    // The entry may have been created just for this call, so DropIfUnused removes it again when no
    // session joined.
    session.SetSessionID(-1);
    session.disk_database_ = nullptr;
    DropIfUnused(&entry);
    throw;
  }
  // The data pointer is set only after the join succeeded, so a failed session never points at an
  // entry.
  session.database_data_ = &entry.Data();
}

void DatabaseRegistry::Disconnect(LocalSession& session) {
  // The failure is held until the lock is released and the session is fully detached, so an error
  // from the rollback still leaves the session disconnected.
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(cs_);
    if (!session.Connected()) return;
    Entry* entry = EntryOf(session.database_data_);
    const int32_t id = session.SessionID();
    if (entry != nullptr) {
      auto& list = entry->sessions;
      list.erase(std::remove(list.begin(), list.end(), &session), list.end());
      // Changes left under this number would otherwise pass to the next session given it.
      // Sessions sharing the number (memory, single-user) keep theirs unless this one has a
      // transaction open, which may have left pages of its own.
      const bool shared = std::any_of(list.begin(), list.end(),
                                      [&](const LocalSession* s) { return s->SessionID() == id; });
      // Suppose two memory sessions share id 0. When the first leaves without a transaction, its
      // changes stay pending, and the last one to leave gives them all back.
      if (session.InTransaction() || !shared) {
        try {
          GiveBackChanges(entry->Data(), entry->disk != nullptr, id);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      // Runs even after a failed rollback, so the slot is always freed; DisconnectSession never
      // raises.
      if (entry->disk) entry->disk->DisconnectSession(id);
    }
    Forget(session);
    DropIfUnused(entry);
  }
  if (failure) std::rethrow_exception(failure);
}

void DatabaseRegistry::GiveBackChanges(DatabaseData& data, bool disk, int32_t session_id) {
  // Disk changes are rolled back, while memory and temporary changes are committed without
  // flushing.
  if (disk)
    data.Rollback(session_id);
  else
    data.Commit(session_id, false);
}

template <typename Question>
auto DatabaseRegistry::Ask(LocalSession& session, Question question) {
  std::lock_guard<std::mutex> lock(cs_);
  // A connected session asks the object it holds, whatever its names say now.
  Entry* entry = session.Connected() ? EntryOf(session.database_data_) : nullptr;
  // An unconnected session may register a file entry just to answer the question, and that entry
  // is dropped again afterwards.
  if (entry == nullptr) entry = &FindOrRegister(session);
  try {
    auto answer = question(*entry);
    // Drops the entry on both the normal and the exception path, so no unheld file entry outlives
    // the question.
    DropIfUnused(entry);
    return answer;
  } catch (...) {
    DropIfUnused(entry);
    throw;
  }
}

std::vector<std::string> DatabaseRegistry::GetTablesList(LocalSession& session) {
  return Ask(session, [](Entry& entry) {
    return entry.disk ? entry.disk->GetTablesList() : entry.built_in->GetTablesList();
  });
}

bool DatabaseRegistry::TableExists(LocalSession& session, const std::string& table_name) {
  return Ask(session, [&](Entry& entry) {
    return entry.disk ? entry.disk->TableExists(table_name)
                      : entry.built_in->TableExists(table_name);
  });
}

void DatabaseRegistry::CreateDatabase(LocalSession& session) {
  std::lock_guard<std::mutex> lock(cs_);
  std::string key;
  // A built-in name always finds its entry, so asking to create MEMORY or TEMP raises 20092 as
  // well.
  if (Find(session, &key) != nullptr)
    throw Exception(20092, "Cannot create database. Database is already open");
  // Nobody else can find it while the lock is held, so it is never listed.
  MakeDiskDatabase(SettingsOf(session, key))->CreateDatabase();
}

size_t DatabaseRegistry::DatabaseCount() const {
  std::lock_guard<std::mutex> lock(cs_);
  return entries_.size();
}

size_t DatabaseRegistry::SessionCount(const DatabaseData& data) const {
  std::lock_guard<std::mutex> lock(cs_);
  const Entry* entry = EntryOf(&data);
  // Unknown data objects report 0 sessions rather than raising.
  return entry ? entry->sessions.size() : 0;
}

// No lock is taken, because entries 0 and 1 are never removed: DropIfUnused skips built-in entries
// and the destructor stops at two.
DatabaseData& DatabaseRegistry::MemoryDatabase() const { return *entries_[0]->built_in; }
DatabaseData& DatabaseRegistry::TemporaryDatabase() const { return *entries_[1]->built_in; }

}  // namespace vov
