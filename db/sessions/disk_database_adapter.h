#pragma once
// The registry's disk database made of a real file: a DiskDatabaseData behind the small
// interface the registry knows, and the factory the process's registry makes them with.

#include <cstdint>
#include <string>
#include <vector>

#include "db/tables/disk_database_data.h"
#include "db/sessions/disk_database.h"

namespace vov {

class DiskDatabaseAdapter : public DiskDatabase {
 public:
  explicit DiskDatabaseAdapter(const DiskDatabaseOptions& options);

  // Makes one per file and session name, as the registry asks.
  static DiskDatabaseFactory Factory();

  DatabaseData& Data() override { return data_; }
  DiskSessionGrant ConnectSession(const DiskSessionRequest& request) override;
  void DisconnectSession(int32_t session_id) noexcept override;
  std::vector<std::string> GetTablesList() override;
  bool TableExists(const std::string& table_name) override;
  void CreateDatabase() override;
  void TruncateDatabase() override { data_.TruncateDatabase(); }
  int32_t GetDBFileConnectionsCount() override { return data_.GetDBFileConnectionsCount(); }

  bool ReadOnly() const override { return data_.ReadOnly(); }
  bool Encrypted() const override { return data_.Encrypted(); }
  const Password& GetPassword() const override { return data_.Settings().password; }
  int32_t PageSize() const override { return data_.Settings().page_size; }
  int32_t PageCountInExtent() const override { return data_.Settings().page_count_in_extent; }
  int32_t MaxSessionCount() const override { return data_.Settings().max_session_count; }
  bool SuppressDBHeaderErrors() const override { return data_.GetSuppressDBHeaderErrors(); }
  void SetSuppressDBHeaderErrors(bool suppress) override {
    data_.SetSuppressDBHeaderErrors(suppress);
  }

 private:
  // Runs `question` on the open file, opening it for the question alone when no session
  // holds it open.
  template <typename Question>
  auto WithOpenFile(Question question);

  // Its questions take the data object's lock, which the const ones of the interface need too.
  mutable DiskDatabaseData data_;
  // The sizes asked for, which a new file's header may not be able to hold.
  int32_t page_size_;
  int32_t page_count_in_extent_;
};

}  // namespace vov
