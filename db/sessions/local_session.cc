/*
 * Forwards a session's connection and catalogue requests to the registry it was built with, and
 * runs transaction calls on the database object the registry attached. Commit and Rollback both go
 * through TransactionDatabase, so each raises 20229 unless a transaction is open and a database is
 * attached. The calls that only make sense for a file do nothing, or answer 0 or false, when the
 * session has no disk database.
 */
#include "db/sessions/local_session.h"

#include "db/engine/database_data.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"

namespace vov {

LocalSession::LocalSession(DatabaseRegistry& registry) : registry_(registry) {}

LocalSession::LocalSession() : LocalSession(DatabaseRegistry::Instance()) {}

LocalSession::~LocalSession() {
  try {
    // Disconnect may throw, and an exception leaving a destructor would end the process, so any
    // error is dropped here.
    registry_.Disconnect(*this);
  } catch (...) {
    // The connection is gone either way; a destructor has no one to tell.
  }
}

void LocalSession::SetConnected(bool connected) {
  if (connected)
    registry_.Connect(*this);
  else
    registry_.Disconnect(*this);
}

bool LocalSession::SuppressDBHeaderErrors() const {
  return disk_database_ != nullptr && disk_database_->SuppressDBHeaderErrors();
}

void LocalSession::SetSuppressDBHeaderErrors(bool suppress) {
  if (disk_database_ != nullptr) disk_database_->SetSuppressDBHeaderErrors(suppress);
}

void LocalSession::CreateDatabase() { registry_.CreateDatabase(*this); }

std::vector<std::string> LocalSession::GetTablesList() { return registry_.GetTablesList(*this); }

bool LocalSession::TableExists(const std::string& table_name) {
  return registry_.TableExists(*this, table_name);
}

void LocalSession::StartTransaction() { SetInTransaction(true); }

DatabaseData& LocalSession::TransactionDatabase() const {
  if (!InTransaction() || database_data_ == nullptr)
    throw Exception(20229, "Database is not within a transaction. Cannot perform operation");
  return *database_data_;
}

void LocalSession::Commit(bool do_flush_buffers) {
  TransactionDatabase().Commit(SessionID(), do_flush_buffers);
  // The flag is cleared only after Commit returns, so a commit that throws leaves the session
  // still in its transaction; Rollback does the opposite.
  SetInTransaction(false);
}

void LocalSession::Rollback() {
  DatabaseData& database = TransactionDatabase();
  // The transaction is over even when giving its changes back fails.
  SetInTransaction(false);
  // The second argument tells GiveBackChanges whether this session has a disk database.
  DatabaseRegistry::GiveBackChanges(database, disk_database_ != nullptr, SessionID());
}

void LocalSession::FlushBuffers() {
  if (database_data_ != nullptr) database_data_->FlushBuffers();
}

void LocalSession::TruncateDatabase() {
  if (disk_database_ != nullptr) disk_database_->TruncateDatabase();
}

int32_t LocalSession::GetDBFileConnectionsCount() {
  return disk_database_ != nullptr ? disk_database_->GetDBFileConnectionsCount() : 0;
}

}  // namespace vov
