// The database component's life, properties, closing, transactions and table lists.
#include "db/components/database.h"

#include <algorithm>
#include <mutex>

#include "db/components/attached_data_set.h"
#include "db/components/component_errors.h"
#include "db/components/session.h"
#include "db/components/session_list.h"
#include "db/sessions/local_session.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

Database::Database(ComponentOwner* owner) : Component(owner) {
  // A database owned by a Session attaches to it. Any other owner gets the default session. The
  // database then registers itself in that session's list.
  auto* owning_session = dynamic_cast<Session*>(owner);
  session_ = owning_session != nullptr ? owning_session : &SessionList::Instance().DefaultSession();
  session_name_ = session_->SessionName();
  session_->AddDatabase(*this);
  Session::AdoptAutoSessionName(*this);
}

Database::~Database() {
  try {
    Close();
  } catch (...) {
    // Nobody is left to tell; the engine session is gone either way.
  }
  // Deregistration happens even when Close threw.
  if (session_ != nullptr) session_->RemoveDatabase(*this);
}

void Database::Fail(const std::string& text) const { RaiseComponentError(Name(), text); }

void Database::CheckClosed() const {
  if (Connected()) Fail("Cannot perform this operation on an open database");
}

void Database::CheckOpen() const {
  if (!Connected()) Fail("Cannot perform this operation on a closed database");
}

void Database::SetConnected(bool connected) {
  if (connected)
    Open();
  else
    Close();
}

void Database::Notify(DatabaseEvent event) {
  if (session_ != nullptr) session_->Notify(event, *this);
}

void Database::SetDatabaseFileName(const std::string& file_name) {
  // Setting the same name again does nothing. A different name closes the database before it is
  // stored.
  if (file_name == database_file_name_) return;
  Close();
  database_file_name_ = file_name;
}

void Database::SetDatabaseName(const std::string& database_name) {
  CheckClosed();
  if (database_name == database_name_) return;
  // The name is checked only while attached to a session. ValidateName attaches first.
  if (session_ != nullptr) ValidateNameIn(*session_, database_name);
  database_name_ = database_name;
}

void Database::SetSessionName(const std::string& session_name) {
  CheckClosed();
  session_name_ = session_name;
}

void Database::SetKeepConnection(bool keep) {
  keep_connection_ = keep;
  // Turning keep-connection off closes at once when nothing holds a reference.
  if (!keep && ref_count_ == 0) Close();
}

Session& Database::GetSession() {
  // Attaches lazily, which throws for an unknown session name.
  if (session_ == nullptr) AttachToNamedSession();
  return *session_;
}

void Database::ValidateName(const std::string& database_name) {
  ValidateNameIn(GetSession(), database_name);
}

void Database::ValidateNameIn(Session& session, const std::string& database_name) {
  // An empty name never clashes.
  if (database_name.empty()) return;
  ProcessLock lock;
  for (;;) {
    Database* clash = nullptr;
    for (Database* other : session.databases_) {
      if (other == this || !SameNameIgnoringCase(other->database_name_, database_name)) continue;
      // Two databases that both share their handle may use the same name.
      if (handle_shared_ && other->handle_shared_) continue;
      clash = other;
      break;
    }
    if (clash == nullptr) return;
    // A clash with an unused temporary database frees it and scans again, since freeing changes
    // the list. Any other clash raises.
    if (!clash->temporary_ || clash->ref_count_ != 0)
      Fail(Format("Duplicate database name '%s'", {database_name}));
    session.FreeTemporary(*clash);
  }
}

void Database::AttachTo(Session& session) {
  if (session_ == &session) return;
  // The name is validated before detaching, so a clash leaves the current attachment unchanged.
  ValidateNameIn(session, database_name_);
  if (session_ != nullptr) session_->RemoveDatabase(*this);
  session_ = &session;
  session.AddDatabase(*this);
}

Session& Database::AttachToNamedSession() {
  ProcessLock lock;
  Session* session = SessionList::Instance().FindSession(session_name_);
  if (session == nullptr) throw Exception(20002, "Invalid session name '%s'", {session_name_});
  AttachTo(*session);
  // The session is opened each time, even when this database was already attached to it.
  session->Open();
  return *session;
}

void Database::PrepareOperation() {
  // A temporary database may have no name. Any other database must have one.
  if (database_name_.empty() && !temporary_) Fail("Database name missing");
  AttachToNamedSession();
}

void Database::Loaded() {
  // A database streamed as connected opens on load. Otherwise it attaches only if its session
  // exists, with no error when it does not.
  if (streamed_connected_) {
    Open();
    return;
  }
  Session* session = SessionList::Instance().FindSession(session_name_);
  if (session != nullptr) AttachTo(*session);
}

void Database::Close() {
  if (!Connected()) return;
  // Listeners are notified first, while the database is still connected. Then its datasets close,
  // the reference count resets and the handle is released.
  Notify(DatabaseEvent::Close);
  CloseDataSets();
  ref_count_ = 0;
  ReleaseHandle();
}

void Database::ReleaseHandle() {
  std::shared_ptr<BaseSession> engine = std::move(handle_);
  handle_.reset();
  acquired_handle_ = false;
  // Others that share the engine session keep it; the last one ends the connection, and hears
  // what ending it raised.
  if (engine != nullptr && engine.use_count() == 1) engine->SetConnected(false);
}

void Database::SetHandle(std::shared_ptr<BaseSession> handle) {
  // A new handle always replaces the current connection. A null handle leaves the database closed.
  Close();
  if (handle == nullptr) return;
  Session& session = AttachToNamedSession();
  // The handle must belong to the same engine session as the named session.
  if (handle->GetSessionComponentManager() != session.Handle())
    Fail("Database handle owned by a different session");
  handle_ = std::move(handle);
  acquired_handle_ = true;
  Notify(DatabaseEvent::Open);
}

LocalSession& Database::LocalHandle() const {
  CheckOpen();
  auto* local = dynamic_cast<LocalSession*>(handle_.get());
  // Only a handle of the local session type is accepted.
  if (local == nullptr) Fail("Cannot perform this operation on a database of another process");
  return *local;
}

bool Database::InTransaction() const { return handle_ != nullptr && handle_->InTransaction(); }

void Database::StartTransaction() {
  PrepareOperation();
  CheckOpen();
  // A second StartTransaction inside an open transaction raises instead of nesting.
  if (InTransaction()) framework::RaiseDatabaseError("Database is already within a transaction");
  handle_->StartTransaction();
}

void Database::Commit(bool do_flush_buffers) {
  PrepareOperation();
  CheckOpen();
  handle_->Commit(do_flush_buffers);
}

void Database::Rollback() {
  PrepareOperation();
  CheckOpen();
  handle_->Rollback();
}

int32_t Database::GetDBFileConnectionsCount() {
  PrepareOperation();
  return LocalHandle().GetDBFileConnectionsCount();
}

void Database::FlushBuffers() {
  PrepareOperation();
  CheckOpen();
  handle_->FlushBuffers();
}

void Database::GetTablesList(std::vector<std::string>& list) {
  const bool was_connected = Connected();
  try {
    PrepareOperation();
    Open();
    // Names are moved out of the engine's list and appended to the caller's list.
    for (std::string& name : handle_->GetTablesList()) list.push_back(std::move(name));
  } catch (...) {
    // A table list is a convenience: what could not be read is simply not listed.
  }
  try {
    // The database closes again only if this call opened it.
    if (!was_connected) Close();
  } catch (...) {
  }
}

bool Database::TableExists(const std::string& table_name) {
  PrepareOperation();
  Open();
  return handle_->TableExists(table_name);
}

void Database::AddDataSet(AttachedDataSet& data_set) {
  // Adding a dataset twice has no effect.
  if (std::find(data_sets_.begin(), data_sets_.end(), &data_set) == data_sets_.end())
    data_sets_.push_back(&data_set);
}

void Database::RemoveDataSet(AttachedDataSet& data_set) {
  data_sets_.erase(std::remove(data_sets_.begin(), data_sets_.end(), &data_set),
                   data_sets_.end());
}

void Database::CloseDataSets() {
  // Each is taken off the list before it closes: closing a dataset may take it off too.
  for (;;) {
    // Query datasets are closed before all others. The rest close from the back of the list.
    auto query = std::find_if(data_sets_.begin(), data_sets_.end(),
                              [](const AttachedDataSet* d) { return d->IsQueryDataSet(); });
    if (query == data_sets_.end()) break;
    AttachedDataSet* data_set = *query;
    data_sets_.erase(query);
    data_set->CloseDataSet();
  }
  while (!data_sets_.empty()) {
    AttachedDataSet* data_set = data_sets_.back();
    data_sets_.pop_back();
    data_set->CloseDataSet();
  }
}

}  // namespace vov
