#pragma once
// A session component: groups database components by their database names, gives them an
// identity towards the engine (its manager) while active, and finds or makes the database
// component a dataset names.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/component.h"

namespace vov {

class Database;
class SessionComponentManager;
class SessionList;

enum class DatabaseEvent { Open, Close, Add, Remove };

class Session : public Component, public ComponentOwner {
 public:
  using DBNotifyEvent = std::function<void(DatabaseEvent event, Database& database)>;
  using StartupEvent = std::function<void(Session& session)>;

  // Joins the process's session list. Refused when a session of `owner` names itself
  // automatically.
  explicit Session(ComponentOwner* owner = nullptr);
  // Closes; frees the temporary database components and leaves the others without a session.
  ~Session() override;

  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool AutoSessionName() const { return auto_session_name_; }
  void SetAutoSessionName(bool on);
  bool KeepConnections() const { return keep_connections_; }
  void SetKeepConnections(bool keep) { keep_connections_ = keep; }
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& session_name);
  // The number of an automatically named session; -1 otherwise.
  int SessionNumber() const { return session_number_; }
  bool IsDefault() const { return default_; }
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  Database& Databases(int index) const { return *databases_.at(index); }
  // The session's identity towards the engine; reading it activates the session.
  SessionComponentManager* Handle();
  void SetOnStartup(StartupEvent event) { on_startup_ = std::move(event); }
  void SetOnDBNotify(DBNotifyEvent event) { on_db_notify_ = std::move(event); }

  // The database component a dataset of `requester` names, opened and counted as used: one of
  // the requester's own that shares handles, else any of that name, else a temporary one.
  Database& OpenDatabase(const std::string& database_name,
                         const ComponentOwner* requester = nullptr);
  // One use less; unused and not kept connected, it is closed (a temporary one freed).
  void CloseDatabase(Database& database);
  Database* FindDatabase(const std::string& database_name) const;
  // Frees the temporary database components nobody uses.
  void DropConnections();
  // Sorted.
  std::vector<std::string> GetDatabaseNames() const;
  std::vector<std::string> GetTableNames(const std::string& database_name);
  // Takes the process lock and makes this session's manager current.
  void LockSession();
  void UnlockSession();

  // Gives a component of an owner whose session names itself automatically that name.
  static void AdoptAutoSessionName(Component& component);

 protected:
  void NameChanged() override;

 private:
  friend class Database;
  friend class SessionList;

  Session(ComponentOwner* owner, SessionList& list);

  void Activate();
  void Deactivate();
  void UpdateAutoSessionName();
  // A session of the owner, other than this one, that names itself automatically.
  static Session* AutoNamedSessionOf(const ComponentOwner* owner, const Session* except);
  void AddDatabase(Database& database);
  void RemoveDatabase(Database& database);
  Database& MakeTemporaryDatabase(const std::string& database_name);
  void FreeTemporary(Database& database);
  void Notify(DatabaseEvent event, Database& database);

  SessionList& list_;
  SessionComponentManager* handle_ = nullptr;  // null while inactive
  std::unique_ptr<SessionComponentManager> own_manager_;  // every session but the default
  std::vector<Database*> databases_;
  std::vector<std::unique_ptr<Database>> temporary_databases_;  // a part of databases_
  bool keep_connections_ = true;
  bool default_ = false;
  bool auto_session_name_ = false;
  bool updating_auto_session_name_ = false;
  std::string session_name_;
  int session_number_ = -1;
  DBNotifyEvent on_db_notify_;
  StartupEvent on_startup_;
};

}  // namespace vov
