/*
 * Sits between the engine's CursorSession interface and the concrete sessions. The connection
 * itself (connect, create, transactions, table questions) is pure virtual, while the identity, the
 * mode flags and the named-object list are plain fields kept here. The shown registry fills those
 * fields in when a session joins a database: it sets the id, the transaction flag and the repair
 * flag, and it copies a file's read-only, size and session-count values back over the requested
 * ones.
 */
#pragma once
// One connection of a database component to one database: its identity in the database, its
// requested modes, its transaction state and its own named objects. Derived sessions make the
// connection itself.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor_session.h"
#include "db/sessions/session_named_object.h"

namespace vov {

// Marks which session component a database component and an engine session belong to; only
// its address matters.
class SessionComponentManager {};

// Not copyable, because the registry keeps raw pointers to connected sessions and owned objects
// sit in the list.
class BaseSession : public CursorSession {
 public:
  BaseSession() = default;
  ~BaseSession() override = default;
  BaseSession(const BaseSession&) = delete;
  BaseSession& operator=(const BaseSession&) = delete;

  // Declared pure here; what counts as connected is for the derived session to decide.
  virtual bool Connected() const = 0;
  virtual void SetConnected(bool connected) = 0;
  virtual bool SuppressDBHeaderErrors() const = 0;
  virtual void SetSuppressDBHeaderErrors(bool suppress) = 0;
  virtual void CreateDatabase() = 0;
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(const std::string& new_database_file_name) = 0;
  virtual std::vector<std::string> GetTablesList() = 0;
  virtual bool TableExists(const std::string& table_name) = 0;
  // Takes the object, replacing one of the same name (id -1) or the same id.
  virtual void SetObject(std::unique_ptr<SessionNamedObject> value);
  // The first object of that name, ignoring case; null when none.
  virtual SessionNamedObject* GetObjectByName(const std::string& object_name) const;
  // The first object whose id matches, or null. Ids other than -1 are unique because SetObject
  // replaces by id.
  virtual SessionNamedObject* GetObjectByID(int32_t id) const;
  // Removes only the first object with that id.
  virtual void DeleteObject(int32_t id);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool do_flush_buffers) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  // CursorSession.
  int32_t SessionID() const override { return session_id_; }
  // Only the protected setter changes the flag; the registry clears it when it forgets a session.
  bool InTransaction() const override { return in_transaction_; }
  // Before connecting this is the requested mode. For a disk file the registry overwrites it with
  // the file's actual mode.
  bool IsMultiUser() const override { return multi_user_; }
  // Stored as a named object under object_id, so it replaces any object with that id.
  void SetSequenceValue(int32_t object_id, int64_t value) override;
  bool GetSequenceValue(int32_t object_id, int64_t* value) const override;
  // Deletes whatever object has that id, even one that is not a sequence value.
  void RemoveSequenceValue(int32_t object_id) override { DeleteObject(object_id); }

  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(std::string name) { database_name_ = std::move(name); }
  const std::string& DatabaseFileName() const { return database_file_name_; }
  void SetDatabaseFileName(std::string name) { database_file_name_ = std::move(name); }
  // For MEMORY and TEMP the registry resets this to false on connecting. For a file it becomes the
  // file's own read-only state.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool in_memory) { in_memory_ = in_memory; }
  const std::string& Login() const { return login_; }
  void SetLogin(std::string login) { login_ = std::move(login); }
  // Only the address is meaningful; the session does not own the manager.
  SessionComponentManager* GetSessionComponentManager() const { return session_handle_; }
  void SetSessionComponentManager(SessionComponentManager* manager) { session_handle_ = manager; }
  // The requested limit is sent to a new disk database, and after joining it is replaced by the
  // file's limit.
  int32_t MaxSessionCount() const { return max_session_count_; }
  void SetMaxSessionCount(int32_t count) { max_session_count_ = count; }
  // Set from the file's grant only for the first session to join that file's object; later
  // sessions keep their own value.
  bool RepairNeeded() const { return repair_needed_; }
  bool MultiUser() const { return multi_user_; }
  void SetMultiUser(bool multi_user) { multi_user_ = multi_user; }
  // Part of a file's registry key, compared upper-cased. Two sessions share a file object only
  // when their names match in that sense.
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(std::string name) { session_name_ = std::move(name); }
  size_t NamedObjectCount() const { return session_named_object_list_.size(); }

 protected:
  // Used when joining: the session's slot number, 0 for built-in databases, -1 when not joined.
  void SetSessionID(int32_t id) { session_id_ = id; }
  void SetInTransaction(bool in_transaction) { in_transaction_ = in_transaction; }
  void SetRepairNeeded(bool repair_needed) { repair_needed_ = repair_needed; }

 private:
  std::string database_name_;
  std::string database_file_name_;
  int32_t session_id_ = -1;  // -1 until connected
  bool in_transaction_ = false;
  bool read_only_ = false;
  bool exclusive_ = false;
  bool in_memory_ = false;
  std::string login_;
  SessionComponentManager* session_handle_ = nullptr;
  // Owns each object; the order of insertion decides which object name lookups and DeleteObject
  // find first.
  std::vector<std::unique_ptr<SessionNamedObject>> session_named_object_list_;
  int32_t max_session_count_ = 500;
  bool repair_needed_ = false;
  bool multi_user_ = false;
  std::string session_name_;
};

}  // namespace vov
