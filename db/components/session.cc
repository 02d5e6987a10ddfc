/*
 * A session component tied to the process-wide session list. Its recursive mutex guards each
 * public change. Activating gives the session a manager: the default session shares the list's
 * default manager, and every other session owns its own and opens the default session first.
 * Database components register through AddDatabase and RemoveDatabase. OpenDatabase and
 * CloseDatabase count uses and close or free a database once no use remains. Automatic naming
 * takes a number from the list, builds the name from the component name and passes it to the
 * owner's session users.
 */
#include "db/components/session.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "db/components/component_errors.h"
#include "db/components/database.h"
#include "db/components/session_list.h"
#include "db/sessions/base_session.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

using ListLock = std::lock_guard<std::recursive_mutex>;

}  // namespace

Session::Session(ComponentOwner* owner) : Session(owner, SessionList::Instance()) {}

Session::Session(ComponentOwner* owner, SessionList& list) : Component(owner), list_(list) {
  // The check runs before the session joins the list, so a refused session is never added to it.
  if (Session* named = AutoNamedSessionOf(owner, this)) {
    RaiseComponentError(Name(), Format("Cannot add a session to the form or data-module while "
                                       "session '%s' has AutoSessionName enabled",
                                       {named->SessionName()}));
  }
  list_.Add(*this);
}

Session::~Session() {
  ListLock lock(list_.lock_);
  try {
    Close();
  } catch (...) {
    // A destructor has no one to tell; the connections are gone either way.
  }
  while (!temporary_databases_.empty()) FreeTemporary(*temporary_databases_.back());
  // The rest look their session up by name again when they next need it.
  for (Database* database : databases_) database->session_ = nullptr;
  databases_.clear();
  if (auto_session_name_) list_.ReleaseSessionNumber(session_number_);
  // If closing still left a manager here and it is current, the list stops pointing at it before
  // the session leaves.
  if (handle_ != nullptr && list_.current_manager_ == handle_) list_.SetCurrentManager(nullptr);
  list_.Remove(*this);
}

void Session::SetActive(bool active) {
  ListLock lock(list_.lock_);
  if (active == Active()) return;
  if (active)
    Activate();
  else
    Deactivate();
}

void Session::Activate() {
  // The startup handler runs before the name check, so it can still set the session name.
  if (on_startup_) on_startup_(*this);
  if (session_name_.empty()) RaiseComponentError(Name(), "Session name missing");
  // Opening the default session first makes sure its manager exists before a second manager is
  // made.
  if (!default_) list_.DefaultSession().Open();
  if (default_) {
    handle_ = &list_.MakeDefaultManager();
  } else {
    own_manager_ = std::make_unique<SessionComponentManager>();
    handle_ = own_manager_.get();
  }
  list_.SetCurrentManager(handle_);
}

void Session::Deactivate() {
  // This session's manager is made current first, so the databases close under it.
  list_.SetCurrentManager(handle_);
  // Every database is closed even when one of them fails to; the first failure is raised.
  std::exception_ptr failure;
  // The loop walks backwards and checks the bound on every step, because freeing a temporary
  // database can shrink the vector.
  for (size_t i = databases_.size(); i-- > 0;) {
    if (i >= databases_.size()) continue;  // freeing one may have taken others with it
    Database& database = *databases_[i];
    try {
      if (database.Temporary())
        FreeTemporary(database);
      else
        database.Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  handle_ = nullptr;
  if (default_) {
    list_.DropDefaultManager();
  } else {
    own_manager_.reset();
    // The default session's handle is null when it is inactive, and then no manager is current.
    list_.SetCurrentManager(list_.DefaultSession().handle_);
  }
  if (failure) std::rethrow_exception(failure);
}

SessionComponentManager* Session::Handle() {
  Open();
  return handle_;
}

void Session::SetSessionName(const std::string& session_name) {
  ListLock lock(list_.lock_);
  // Only UpdateAutoSessionName may rename an automatically named session, by setting the flag
  // around its call.
  if (auto_session_name_ && !updating_auto_session_name_)
    RaiseComponentError(Name(), "Cannot modify SessionName while AutoSessionName is enabled");
  if (Active()) RaiseComponentError(Name(), "Cannot perform this operation on an active session");
  // An empty name skips the duplicate check, since FindSession answers the default session for it.
  if (!session_name.empty()) {
    Session* other = list_.FindSession(session_name);
    if (other != nullptr && other != this)
      RaiseComponentError(Name(), Format("Duplicate session name '%s'", {session_name}));
  }
  session_name_ = session_name;
}

Session* Session::AutoNamedSessionOf(const ComponentOwner* owner, const Session* except) {
  if (owner == nullptr) return nullptr;
  for (Component* component : owner->Components()) {
    auto* session = dynamic_cast<Session*>(component);
    if (session != nullptr && session != except && session->auto_session_name_) return session;
  }
  return nullptr;
}

void Session::SetAutoSessionName(bool on) {
  ListLock lock(list_.lock_);
  if (on == auto_session_name_) return;
  if (!on) {
    list_.ReleaseSessionNumber(session_number_);
    session_number_ = -1;
    auto_session_name_ = false;
    return;
  }
  if (Owner() != nullptr) {
    for (Component* component : Owner()->Components()) {
      if (component != this && dynamic_cast<Session*>(component) != nullptr) {
        RaiseComponentError(Name(),
                            "Cannot enable AutoSessionName property with more than one session "
                            "on a form or data-module");
      }
    }
  }
  if (Active()) RaiseComponentError(Name(), "Cannot perform this operation on an active session");
  // The list hands out its lowest free number. If naming fails, the number is released and the
  // flag cleared, so the session is left as before.
  session_number_ = list_.TakeSessionNumber();
  auto_session_name_ = true;
  try {
    UpdateAutoSessionName();
  } catch (...) {
    list_.ReleaseSessionNumber(session_number_);
    session_number_ = -1;
    auto_session_name_ = false;
    throw;
  }
}

void Session::UpdateAutoSessionName() {
  // The number shows 1-based: a component named Session1 holding number 0 becomes Session1_1.
  const std::string name = Format("%s_%d", {Name(), int64_t{session_number_} + 1});
  updating_auto_session_name_ = true;
  try {
    SetSessionName(name);
  } catch (...) {
    // The flag is cleared on both paths, so a failed rename does not leave later SetSessionName
    // calls unchecked.
    updating_auto_session_name_ = false;
    throw;
  }
  updating_auto_session_name_ = false;
  if (Owner() == nullptr) return;
  // Every session user on the same owner whose name differs is renamed to follow.
  for (Component* component : Owner()->Components()) {
    auto* user = dynamic_cast<SessionUser*>(component);
    if (user != nullptr && user->SessionName() != name) user->SetSessionName(name);
  }
}

// A renamed component renames its automatically named session, and through it the session users.
void Session::NameChanged() {
  if (auto_session_name_) UpdateAutoSessionName();
}

void Session::AdoptAutoSessionName(Component& component) {
  // The first automatically named session among the component's owner's components; nothing
  // happens if there is none or the component is not a session user.
  Session* session = AutoNamedSessionOf(component.Owner(), nullptr);
  auto* user = dynamic_cast<SessionUser*>(&component);
  if (session != nullptr && user != nullptr && user->SessionName() != session->SessionName())
    user->SetSessionName(session->SessionName());
}

void Session::AddDatabase(Database& database) {
  ListLock lock(list_.lock_);
  databases_.push_back(&database);
  Notify(DatabaseEvent::Add, database);
}

void Session::RemoveDatabase(Database& database) {
  ListLock lock(list_.lock_);
  auto it = std::find(databases_.begin(), databases_.end(), &database);
  if (it == databases_.end()) return;
  databases_.erase(it);
  Notify(DatabaseEvent::Remove, database);
}

void Session::Notify(DatabaseEvent event, Database& database) {
  if (on_db_notify_) on_db_notify_(event, database);
}

Database* Session::FindDatabase(const std::string& database_name) const {
  ListLock lock(list_.lock_);
  for (Database* database : databases_)
    if (SameNameIgnoringCase(database->DatabaseName(), database_name)) return database;
  return nullptr;
}

Database& Session::MakeTemporaryDatabase(const std::string& database_name) {
  // The session owns the component, which is flagged temporary, silent and keeps connections as
  // this session does; FreeTemporary is what destroys it.
  auto made = std::make_unique<Database>(this);
  made->temporary_ = true;
  made->SetDatabaseName(database_name);
  made->SetKeepConnection(keep_connections_);
  made->SetSilentMode(true);
  temporary_databases_.push_back(std::move(made));
  return *temporary_databases_.back();
}

void Session::FreeTemporary(Database& database) {
  auto it = std::find_if(temporary_databases_.begin(), temporary_databases_.end(),
                         [&](const auto& owned) { return owned.get() == &database; });
  // A database not owned here is ignored, so freeing twice does nothing.
  if (it == temporary_databases_.end()) return;
  // Out of the list before it is freed: its destructor reaches back into this session.
  std::unique_ptr<Database> doomed = std::move(*it);
  temporary_databases_.erase(it);
}

Database& Session::OpenDatabase(const std::string& database_name,
                                const ComponentOwner* requester) {
  ListLock lock(list_.lock_);
  Database* database = nullptr;
  // The requester's own handle-sharing database is preferred over any database of that name in the
  // session, ignoring case.
  if (requester != nullptr) {
    for (Database* candidate : databases_) {
      if (candidate->Owner() == requester && candidate->HandleShared() &&
          SameNameIgnoringCase(candidate->DatabaseName(), database_name)) {
        database = candidate;
        break;
      }
    }
  }
  if (database == nullptr) database = FindDatabase(database_name);
  const bool made = database == nullptr;
  if (made) database = &MakeTemporaryDatabase(database_name);
  try {
    database->Open();
  } catch (...) {
    // A temporary database made for this call is freed again if it fails to open; one that already
    // existed stays.
    if (made) FreeTemporary(*database);
    throw;
  }
  // The use is counted only after a successful open, so a failed call needs no CloseDatabase.
  ++database->ref_count_;
  return *database;
}

void Session::CloseDatabase(Database& database) {
  ListLock lock(list_.lock_);
  // The count never drops below zero. A database with 2 uses goes to 1 and stays open; a kept
  // connection stays open even at 0.
  if (database.ref_count_ > 0) --database.ref_count_;
  if (database.ref_count_ > 0 || database.KeepConnection()) return;
  if (database.Temporary())
    FreeTemporary(database);
  else
    database.Close();
}

void Session::DropConnections() {
  ListLock lock(list_.lock_);
  for (size_t i = temporary_databases_.size(); i-- > 0;) {
    // The bound is checked again on each step, since freeing one temporary database can remove
    // others from the vector.
    if (i >= temporary_databases_.size()) continue;
    if (temporary_databases_[i]->ref_count_ == 0) FreeTemporary(*temporary_databases_[i]);
  }
}

std::vector<std::string> Session::GetDatabaseNames() const {
  ListLock lock(list_.lock_);
  std::vector<std::string> names;
  for (Database* database : databases_) names.push_back(database->DatabaseName());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CollateUtf8(a.data(), static_cast<int64_t>(a.size()), b.data(),
                       static_cast<int64_t>(b.size()), false) < 0;
  });
  return names;
}

std::vector<std::string> Session::GetTableNames(const std::string& database_name) {
  Database& database = OpenDatabase(database_name);
  std::vector<std::string> names;
  // Every successful open is matched by a close, also when listing fails, so the use count returns
  // to where it was.
  try {
    database.GetTablesList(names);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
  return names;
}

void Session::LockSession() {
  list_.Lock();
  // If opening fails the process lock is released again. On success it stays held until
  // UnlockSession.
  try {
    Open();
  } catch (...) {
    list_.Unlock();
    throw;
  }
  list_.SetCurrentManager(handle_);
}

void Session::UnlockSession() { list_.Unlock(); }

}  // namespace vov
