#pragma once
// The process's open databases: the memory database "MEMORY" and the temporary database "TEMP"
// for the whole program, and one object per disk file and session name while any session of
// the process is connected to it. Sessions of the process that open the same file under the
// same session name share its object, and so its page cache and its tables.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/sessions/disk_database.h"

namespace vov {

class DatabaseData;
class LocalSession;

class DatabaseRegistry {
 public:
  static constexpr const char* kMemoryDatabaseName = "MEMORY";
  static constexpr const char* kTemporaryDatabaseName = "TEMP";

  // The registry of the process, with memory and temporary databases of B-tree indexes, which
  // opens real database files.
  static DatabaseRegistry& Instance();

  // A registry of its own with memory and temporary databases of B-tree indexes.
  DatabaseRegistry();
  // A registry of its own; it owns both databases.
  DatabaseRegistry(std::unique_ptr<DatabaseData> memory_database,
                   std::unique_ptr<DatabaseData> temporary_database);
  // Frees every database still open; sessions still connected are left disconnected.
  ~DatabaseRegistry();
  DatabaseRegistry(const DatabaseRegistry&) = delete;
  DatabaseRegistry& operator=(const DatabaseRegistry&) = delete;

  // How disk database objects are made; without one, opening a file raises 20094. Memory and
  // temporary databases are matched by name in any case; files by CanonicalFileName and the
  // session name, ignoring its case.
  void SetDiskDatabaseFactory(DiskDatabaseFactory factory);

  // Joins the session to its database's object, registering one for a file first. On failure
  // the session is left disconnected and a newly registered object is gone again.
  void Connect(LocalSession& session);
  // Rolls back the session's uncommitted changes and leaves; the last session of a file frees
  // its object. A failed rollback still ends the connection and is raised afterwards.
  void Disconnect(LocalSession& session);
  // Questions asked by a session that need not be connected; an object registered only to
  // answer them is freed again.
  std::vector<std::string> GetTablesList(LocalSession& session);
  bool TableExists(LocalSession& session, const std::string& table_name);
  // Creates the session's database file; 20092 when this process has it open.
  void CreateDatabase(LocalSession& session);

  // Open databases, "MEMORY" and "TEMP" included.
  size_t DatabaseCount() const;
  // Sessions connected to the object.
  size_t SessionCount(const DatabaseData& data) const;
  DatabaseData& MemoryDatabase() const;
  DatabaseData& TemporaryDatabase() const;

  // Ends what a session left uncommitted under its number. Memory and temporary tables store
  // records at once, so dropping the index pages of those records would leave indexes that
  // disagree with them: their pending pages are kept instead, and nothing stays pending.
  static void GiveBackChanges(DatabaseData& data, bool disk, int32_t session_id);

  // The key a file is matched by: its absolute path with links and dot parts resolved as far
  // as the path exists, compared exactly.
  static std::string CanonicalFileName(const std::string& file_name);

 private:
  struct Entry;

  // The entry of the session's database, or null; *key gets the canonical file name.
  Entry* Find(const LocalSession& session, std::string* key) const;
  Entry& FindOrRegister(const LocalSession& session);
  Entry* EntryOf(const DatabaseData* data) const;
  DiskDatabaseOptions SettingsOf(const LocalSession& session, const std::string& key) const;
  std::unique_ptr<DiskDatabase> MakeDiskDatabase(const DiskDatabaseOptions& settings) const;
  void ConnectTo(Entry& entry, LocalSession& session);
  // Frees a disk database's entry that no session holds.
  void DropIfUnused(Entry* entry);
  // Leaves the session holding nothing.
  static void Forget(LocalSession& session);
  // Answers a question about the session's database; an entry made for it goes again.
  template <typename Question>
  auto Ask(LocalSession& session, Question question);

  mutable std::mutex cs_;  // the registry's lock: finding, registering, joining, leaving
  std::vector<std::unique_ptr<Entry>> entries_;  // "MEMORY", "TEMP", then files
  DiskDatabaseFactory disk_database_factory_;
};

}  // namespace vov
