/*
 * A single process-wide list of sessions. It owns the default session and the unowned sessions
 * made by OpenSession, and it records which manager is current. It also keeps the pool of numbers
 * for automatically named sessions. Each public call holds the recursive mutex, which sessions
 * take too while they hold it.
 */
#include "db/components/session_list.h"

#include <algorithm>

#include "db/components/session.h"
#include "db/sessions/base_session.h"
#include "db/sessions/database_registry.h"
#include "db/sql/expression_hooks.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

SessionList& SessionList::Instance() {
  // The registry is made first so that it outlives the sessions that disconnect from it.
  DatabaseRegistry::Instance();
  // A function-local static: the list is built on first use and only after the registry above.
  static SessionList list;
  return list;
}

SessionList::SessionList() {
  // Field defaults such as 'N' or SYSDATE are expressions from here on.
  InstallDefaultValueExpressions();
  // The default session is built while the list is still empty, which makes it the default in Add;
  // its name is set directly, bypassing SetSessionName's checks.
  default_session_.reset(new Session(nullptr, *this));
  default_session_->session_name_ = "Default";
}

SessionList::~SessionList() {
  // Kept sessions are destroyed first, since deactivating one reads the default session's manager.
  kept_sessions_.clear();
  default_session_.reset();
}

void SessionList::Add(Session& session) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Only the first session to join is the default, which is always the one the constructor makes.
  session.default_ = sessions_.empty();
  sessions_.push_back(&session);
}

void SessionList::Remove(Session& session) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), &session), sessions_.end());
}

Session* SessionList::FindSession(const std::string& session_name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // An empty name stands for the default session; other names are matched ignoring case.
  if (session_name.empty()) return default_session_.get();
  for (Session* session : sessions_)
    if (SameNameIgnoringCase(session->SessionName(), session_name)) return session;
  return nullptr;
}

Session& SessionList::OpenSession(const std::string& session_name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Session* session = FindSession(session_name);
  if (session == nullptr) {
    // If naming the new session fails, the unique_ptr destroys it, and its destructor takes it off
    // the list again.
    auto made = std::make_unique<Session>();
    made->SetSessionName(session_name);
    session = made.get();
    kept_sessions_.push_back(std::move(made));
  }
  session->Open();
  return *session;
}

std::vector<std::string> SessionList::GetSessionNames() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<std::string> names;
  for (Session* session : sessions_) names.push_back(session->SessionName());
  return names;
}

Session* SessionList::CurrentSession() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The current session is the one whose manager is current; with none current, or no session
  // holding that manager, the answer is null.
  if (current_manager_ == nullptr) return nullptr;
  for (Session* session : sessions_)
    if (session->handle_ == current_manager_) return session;
  return nullptr;
}

void SessionList::SetCurrentSession(Session& session) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  session.Open();
  current_manager_ = session.handle_;
}

SessionComponentManager& SessionList::DefaultManager() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The default manager exists only while the default session is active.
  if (!default_manager_) throw Exception(20007, "Database Engine is not initialized");
  return *default_manager_;
}

SessionComponentManager& SessionList::MakeDefaultManager() {
  // The list lock is not taken here; it is reached from Session::Activate, which runs under the
  // lock SetActive holds.
  if (!default_manager_) default_manager_ = std::make_unique<SessionComponentManager>();
  return *default_manager_;
}

void SessionList::DropDefaultManager() {
  // A current pointer to the default manager is cleared before the manager is freed, so it never
  // dangles.
  if (current_manager_ == default_manager_.get()) current_manager_ = nullptr;
  default_manager_.reset();
}

int SessionList::TakeSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The lowest free slot is reused: with slots taken, free, taken the answer is 1; with all taken,
  // a new slot is appended and its index returned.
  auto free = std::find(session_numbers_.begin(), session_numbers_.end(), false);
  const int number = static_cast<int>(free - session_numbers_.begin());
  if (free == session_numbers_.end())
    session_numbers_.push_back(true);
  else
    *free = true;
  return number;
}

void SessionList::ReleaseSessionNumber(int number) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Numbers outside the pool, -1 among them, are ignored.
  if (number >= 0 && number < static_cast<int>(session_numbers_.size()))
    session_numbers_[number] = false;
}

}  // namespace vov
