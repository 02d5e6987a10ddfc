/*
 * Opens and closes the disk database file with its system files and keeps the list of sessions
 * connected to it. CreateDatabase builds a new file holding the system directory, the
 * active-session list and the table list, then closes it again. ConnectSession opens the file on
 * first use and DisconnectSession closes it when the last session leaves. Open builds the page
 * manager, directory, sessions file, table list and table lock manager in that order, the system
 * files finding their first pages through the directory, and Close frees the others before closing
 * the page manager. Most public calls take Lock() and raise 20129 on a closed database.
 */
#include "db/tables/disk_database_data.h"

#include <algorithm>
#include <utility>

#include "db/disk/disk_constants.h"
#include "db/disk/free_space_manager.h"
#include "db/disk/sessions_file.h"
#include "db/disk/system_directory.h"
#include "db/disk/table_list.h"
#include "db/disk/table_lock_manager.h"
#include "db/tables/disk_table_data.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"

namespace vov {

DiskDatabaseData::DiskDatabaseData(std::string file_name, DiskDatabaseSettings settings)
    : DatabaseData(std::move(file_name)), settings_(std::move(settings)) {}

DiskDatabaseData::~DiskDatabaseData() { Close(); }

// A local page manager is used rather than page_manager_, so an open database is not touched, and
// the new file is closed whether creation succeeds or fails.
void DiskDatabaseData::CreateDatabase() {
  auto lock = Lock();
  auto page_manager = std::make_unique<DiskPageManager>();
  // The file takes its name only with its system files: a failure before leaves a file that
  // stood there as it was, never one no connection can open.
  page_manager->CreateAndOpenDatabase(DatabaseName(), settings_.password, settings_.page_size,
                                      settings_.page_count_in_extent, false);
  try {
    SystemDirectory directory(page_manager.get());
    ActiveSessionsFile sessions(page_manager.get());
    TableListFile tables(page_manager.get());
    // The directory must exist before each system file is created and its first page recorded, and
    // it is saved before the system session applies the changes.
    directory.CreateDirectory();
    directory.CreateFile(DBFileType::ActiveSessionsList,
                         sessions.CreateFile(settings_.max_session_count));
    directory.CreateFile(DBFileType::TablesList, tables.CreateFile());
    directory.SaveDirectory();
    page_manager->ApplyChanges(kSystemSessionID);
    page_manager->PublishCreatedDatabase();
  } catch (...) {
    page_manager->CloseDatabase();
    throw;
  }
  page_manager->CloseDatabase();
}

// settings_ takes the read-only flag, password, page size, extent size and session limit from the
// opened file. On any failure Close resets everything, so page_manager_ is null again.
void DiskDatabaseData::Open(bool multi_user, bool exclusive, bool* repair_needed) {
  page_manager_ = std::make_unique<DiskPageManager>();
  multi_user_ = multi_user;
  try {
    bool read_only = settings_.read_only;
    bool repair = false;
    page_manager_->OpenDatabase(DatabaseName(), settings_.password, &read_only, &repair, exclusive,
                                multi_user);
    settings_.read_only = read_only;
    if (repair_needed) *repair_needed = repair;
    settings_.password = page_manager_->GetPassword();
    settings_.page_size = page_manager_->PageSize();
    settings_.page_count_in_extent = page_manager_->GetDBHeader().page_count_in_extent;
    system_dir_ = std::make_unique<SystemDirectory>(page_manager_.get());
    system_dir_->LoadDirectory();
    sessions_file_ = std::make_unique<ActiveSessionsFile>(page_manager_.get());
    sessions_file_->OpenFile(system_dir_->GetFileFirstPageNo(DBFileType::ActiveSessionsList));
    settings_.max_session_count = sessions_file_->MaxSessionCount();
    table_list_ = std::make_unique<TableListFile>(page_manager_.get());
    table_list_->OpenFile(system_dir_->GetFileFirstPageNo(DBFileType::TablesList));
    table_list_->Load();
    // The lock manager is sized by the session limit, so it comes after the sessions file.
    table_lock_manager_ = std::make_unique<DatabaseTableLockManager>(settings_.max_session_count,
                                                                     page_manager_.get());
  } catch (...) {
    Close();
    throw;
  }
}

// The system files are freed before the page manager they work through is closed.
void DiskDatabaseData::Close() noexcept {
  table_lock_manager_.reset();
  table_list_.reset();
  sessions_file_.reset();
  system_dir_.reset();
  if (page_manager_) {
    try {
      page_manager_->CloseDatabase();
    } catch (...) {
      // Closing gives the file's locks and handle back; what it could not write stays as the
      // last commit left it.
    }
  }
  page_manager_.reset();
  // Cleared so the next Open starts without a single-user slot.
  single_user_connected_ = false;
}

// Single-user sessions all get number 0 and only the first of them takes the file's single-user
// slot; when it cannot be taken the session still connects, but settings_ turns read-only. On
// failure the file is closed only if this call opened it.
int32_t DiskDatabaseData::ConnectSession(bool multi_user, bool exclusive, bool* repair_needed) {
  auto lock = Lock();
  const bool opened_here = !IsOpen();
  if (opened_here) Open(multi_user, exclusive, repair_needed);
  try {
    if (multi_user != multi_user_) {
      throw Exception(20235,
                      "Cannot open database in multi-user and signle-user mode at the same time");
    }
    int32_t session_id = 0;
    if (multi_user_) {
      session_id = sessions_file_->MultiUserConnect();
    } else if (!single_user_connected_) {
      single_user_connected_ = sessions_file_->SingleUserConnect();
      if (!single_user_connected_) settings_.read_only = true;
    }
    // Duplicates are kept: each single-user connection adds its own 0.
    sessions_.push_back(session_id);
    return session_id;
  } catch (...) {
    if (opened_here) Close();
    throw;
  }
}

// False for a number that is not connected. If the rollback or the lock release fails, the number
// is put back so the disconnect can be tried again.
bool DiskDatabaseData::DisconnectSession(int32_t session_id) {
  auto lock = Lock();
  auto it = std::find(sessions_.begin(), sessions_.end(), session_id);
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  // Its changes go before its slot does: the next session given this number starts clean.
  // Single-user sessions of a process all share number 0 and so its changes: they go with the
  // last of them.
  if (std::find(sessions_.begin(), sessions_.end(), session_id) == sessions_.end()) {
    try {
      Rollback(session_id);
    } catch (...) {
      sessions_.push_back(session_id);
      throw;
    }
  }
  // Its locks go before its slot does too, those of cursors it left open among them. A lock
  // that cannot be let go keeps the slot: a newcomer must never find it held.
  if (multi_user_) {
    try {
      table_lock_manager_->ReleaseSessionLocks(session_id);
    } catch (...) {
      sessions_.push_back(session_id);
      throw;
    }
  }
  try {
    // The single-user slot goes only with the last session, since all of them share it.
    if (multi_user_) {
      sessions_file_->MultiUserDisconnect(session_id);
    } else if (single_user_connected_ && sessions_.empty()) {
      sessions_file_->SingleUserDisconnect();
      single_user_connected_ = false;
    }
  } catch (...) {
    // Even when giving back the slot fails, the file is closed once no session remains before the
    // error goes on.
    if (sessions_.empty()) Close();
    throw;
  }
  if (sessions_.empty()) Close();
  return true;
}

TableData* DiskDatabaseData::CreateTableData(TableCursor& cursor) {
  auto lock = Lock();
  auto table = std::make_unique<DiskTableData>(*this);
  table->SetTableName(cursor.TableName());
  return &AddTableData(std::move(table));
}

std::vector<std::string> DiskDatabaseData::GetTablesList() {
  auto lock = Lock();
  std::vector<std::string> names;
  OpenedTableList(20129).GetTablesList(&names);
  return names;
}

int32_t DiskDatabaseData::GetNewObjectId() {
  auto lock = Lock();
  if (!IsOpen()) throw Exception(20129, "Pointer is nil");
  return page_manager_->GetNextObjectID(5, 100);
}

// Raises 20233 before anything is written when the modified tables cannot be locked; transaction
// locks are cleared only after the page commit returns.
void DiskDatabaseData::Commit(int32_t session_id, bool do_flush_buffers) {
  auto lock = Lock();
  if (!IsOpen()) throw Exception(20129, "Pointer is nil");
  // The system session works for no connection: it holds no table locks.
  const bool locks = multi_user_ && session_id >= 0;
  // Once committed, a state the transaction's changes shared can be seen by others: the next
  // change must take a new one, whether this commit succeeds or not.
  for (const auto& table : Tables()) table->TransactionEnding(session_id);
  if (locks && !table_lock_manager_->AddRWLocksBeforeCommit(session_id)) {
    throw Exception(20233, "Cannot commit changes. Locks of modified tables failed");
  }
  page_manager_->Commit(session_id, do_flush_buffers);
  if (locks) table_lock_manager_->ClearTransactionLocks(session_id);
}

// On a closed database nothing is done; otherwise tables, transaction locks, page changes and the
// base class are reset in that order.
void DiskDatabaseData::Rollback(int32_t session_id) {
  auto lock = Lock();
  if (!IsOpen()) return;
  for (const auto& table : Tables()) table->TransactionEnding(session_id);
  if (multi_user_ && session_id >= 0) table_lock_manager_->ClearTransactionLocks(session_id);
  page_manager_->CancelChanges(session_id);
  DatabaseData::Rollback(session_id);
}

void DiskDatabaseData::FlushBuffers() {
  auto lock = Lock();
  if (IsOpen()) page_manager_->GetDatabaseFile().FlushFileBuffers();
}

void DiskDatabaseData::TruncateDatabase() {
  auto lock = Lock();
  if (!IsOpen()) throw Exception(20129, "Pointer is nil");
  page_manager_->TruncateDatabase();
}

int32_t DiskDatabaseData::GetDBFileConnectionsCount() {
  auto lock = Lock();
  if (!IsOpen()) throw Exception(20129, "Pointer is nil");
  return sessions_file_->GetDBFileConnectionsCount();
}

// Takes no Lock(); the page manager's lock is tried through TryRepeatedly with tables_lock_tries_
// and tables_lock_delay_ms_, and 20210 is raised when the database is closed or every try failed.
void DiskDatabaseData::LockTables() {
  if (!IsOpen() || !TryRepeatedly(tables_lock_tries_, tables_lock_delay_ms_,
                                  [this] { return page_manager_->LockTables(); })) {
    throw Exception(20210, "Database tables are locked");
  }
}

void DiskDatabaseData::UnlockTables() {
  if (!IsOpen() || !page_manager_->UnlockTables()) {
    throw Exception(20211, "Cannot unlock database tables");
  }
}

// False whenever the database is closed.
bool DiskDatabaseData::GetSuppressDBHeaderErrors() {
  auto lock = Lock();
  return IsOpen() && page_manager_->FreeSpaceManager()->SuppressDBHeaderErrors();
}

void DiskDatabaseData::SetSuppressDBHeaderErrors(bool value) {
  auto lock = Lock();
  if (IsOpen()) page_manager_->FreeSpaceManager()->SetSuppressDBHeaderErrors(value);
}

// Each caller passes its own error number: 20130 for removal, 20131 for renaming, 20129 elsewhere.
TableListFile& DiskDatabaseData::OpenedTableList(int32_t code) {
  if (!table_list_ || !table_list_->IsOpened()) throw Exception(code, "Pointer is nil");
  return *table_list_;
}

void DiskDatabaseData::AddTable(int32_t table_id, const std::string& table_name,
                                int32_t metadata_file_page_no, int32_t most_updated_file_page_no,
                                int32_t locks_file_page_no) {
  auto lock = Lock();
  OpenedTableList(20129).AddTable(table_id, table_name, metadata_file_page_no,
                                  most_updated_file_page_no, locks_file_page_no);
}

void DiskDatabaseData::OpenTable(const std::string& table_name, int32_t* table_id,
                                 int32_t* metadata_file_page_no, int32_t* most_updated_file_page_no,
                                 int32_t* locks_file_page_no) {
  auto lock = Lock();
  OpenedTableList(20129).OpenTable(table_name, table_id, metadata_file_page_no,
                                   most_updated_file_page_no, locks_file_page_no);
}

void DiskDatabaseData::RemoveTable(const std::string& table_name) {
  auto lock = Lock();
  OpenedTableList(20130).RemoveTable(table_name);
}

// Re-reads the table list from the file when it is open; every exception, one from taking the lock
// included, is dropped.
void DiskDatabaseData::ReloadTableListAfterCancel() noexcept {
  try {
    auto lock = Lock();
    if (table_list_ && table_list_->IsOpened()) table_list_->Load();
  } catch (...) {
  }
}

void DiskDatabaseData::RenameTable(const std::string& table_name,
                                   const std::string& new_table_name) {
  auto lock = Lock();
  OpenedTableList(20131).RenameTable(table_name, new_table_name);
}

}  // namespace vov
