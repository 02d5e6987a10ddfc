#pragma once
// The process's session components: the default session "Default", made with the list, and
// every other session while it exists. One process-wide re-entrant lock serialises session
// activation, database lookup and database opening; the list itself is guarded by it too.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vov {

class Session;
class SessionComponentManager;

class SessionList {
 public:
  // The list of the process, made on first use with its default session.
  static SessionList& Instance();

  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;

  // An empty name gives the default session; names compare ignoring case. Null when none.
  Session* FindSession(const std::string& session_name);
  // Finds the session of that name, or makes one the list keeps; then activates it.
  Session& OpenSession(const std::string& session_name);
  std::vector<std::string> GetSessionNames();
  Session& DefaultSession() { return *default_session_; }

  // The session whose manager is current: the one last activated or locked; null when none.
  Session* CurrentSession();
  // Activates the session and makes its manager current.
  void SetCurrentSession(Session& session);

  // The default session's manager; 20007 "Database Engine is not initialized" before the
  // default session was first activated (or after it was closed).
  SessionComponentManager& DefaultManager();

  // The process lock (re-entrant).
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  bool TryLock() { return lock_.try_lock(); }

 private:
  friend class Session;

  SessionList();
  ~SessionList();

  void Add(Session& session);
  void Remove(Session& session);
  // The lowest number no automatically named session holds, now taken.
  int TakeSessionNumber();
  void ReleaseSessionNumber(int number);
  SessionComponentManager& MakeDefaultManager();
  void DropDefaultManager();
  void SetCurrentManager(SessionComponentManager* manager) { current_manager_ = manager; }

  std::recursive_mutex lock_;
  std::vector<Session*> sessions_;
  std::vector<bool> session_numbers_;  // taken by automatically named sessions
  std::unique_ptr<SessionComponentManager> default_manager_;
  SessionComponentManager* current_manager_ = nullptr;
  std::vector<std::unique_ptr<Session>> kept_sessions_;  // made by OpenSession
  std::unique_ptr<Session> default_session_;
};

// Holds the process lock for a scope.
class ProcessLock {
 public:
  ProcessLock() { SessionList::Instance().Lock(); }
  ~ProcessLock() { SessionList::Instance().Unlock(); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
};

}  // namespace vov
