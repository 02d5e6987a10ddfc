#pragma once
// An engine session on a database of this process: it joins the process's registry of open
// databases, and its transactions are those of the database object it holds.

#include <cstdint>
#include <string>
#include <vector>

#include "db/sessions/base_session.h"
#include "db/streams/encryption.h"

namespace vov {

class DatabaseData;
class DatabaseRegistry;
class DiskDatabase;

class LocalSession : public BaseSession {
 public:
  // The registry must outlive the session.
  explicit LocalSession(DatabaseRegistry& registry);
  LocalSession();  // in the process's registry
  // Disconnects first.
  ~LocalSession() override;

  bool Connected() const override { return database_data_ != nullptr; }
  void SetConnected(bool connected) override;
  bool SuppressDBHeaderErrors() const override;
  void SetSuppressDBHeaderErrors(bool suppress) override;
  void CreateDatabase() override;
  // The database component handles the file itself.
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  std::vector<std::string> GetTablesList() override;
  bool TableExists(const std::string& table_name) override;
  void StartTransaction() override;
  // 20229 outside a transaction.
  void Commit(bool do_flush_buffers) override;
  void Rollback() override;
  void FlushBuffers() override;
  // A disk database's; nothing / 0 otherwise.
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();

  // Null while disconnected.
  DatabaseData* GetDatabaseData() const { return database_data_; }
  const Password& GetPassword() const { return password_; }
  void SetPassword(Password password) { password_ = std::move(password); }
  int32_t PageSize() const { return page_size_; }
  void SetPageSize(int32_t page_size) { page_size_ = page_size; }
  int32_t PageCountInExtent() const { return page_count_in_extent_; }
  void SetPageCountInExtent(int32_t count) { page_count_in_extent_ = count; }

 private:
  friend class DatabaseRegistry;

  // 20229 unless a transaction is open; the connected database otherwise.
  DatabaseData& TransactionDatabase() const;

  DatabaseRegistry& registry_;
  DatabaseData* database_data_ = nullptr;  // held while connected
  DiskDatabase* disk_database_ = nullptr;  // its disk form, for a file
  Password password_;
  int32_t page_size_ = 4096;
  int32_t page_count_in_extent_ = 8;
};

}  // namespace vov
