#pragma once
// What the registry needs of a disk database object: the object itself lives in the disk
// tables layer; DiskDatabaseAdapter makes one of it, and its factory is the process registry's
// (DatabaseRegistry::SetDiskDatabaseFactory).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/streams/encryption.h"

namespace vov {

class DatabaseData;

// Everything a new disk database object is made from, taken from the session that needs it.
struct DiskDatabaseOptions {
  std::string database_file_name;  // canonical path
  bool read_only = false;
  int32_t max_session_count = 500;
  Password password;
  int32_t page_size = 4096;
  int32_t page_count_in_extent = 8;
  std::string session_name;
};

// What a session asks for when it joins, and what the file grants it.
struct DiskSessionRequest {
  bool exclusive = false;
  bool multi_user = false;
};
struct DiskSessionGrant {
  int32_t session_id = -1;  // a slot of the active-sessions list, or 0 single-user
  bool repair_needed = false;
  bool multi_user = false;  // the file's mode
};

class DiskDatabase {
 public:
  virtual ~DiskDatabase() = default;

  virtual DatabaseData& Data() = 0;
  // The first session opens the file. Raises, leaving nothing joined, when the file cannot be
  // opened or its mode differs from the request.
  virtual DiskSessionGrant ConnectSession(const DiskSessionRequest& request) = 0;
  // Rolls the session back and frees its slot; the last one closes the file. Never raises.
  virtual void DisconnectSession(int32_t session_id) noexcept = 0;
  // Opens the file for the question when no session holds it open.
  virtual std::vector<std::string> GetTablesList() = 0;
  virtual bool TableExists(const std::string& table_name) = 0;
  virtual void CreateDatabase() = 0;
  virtual void TruncateDatabase() = 0;
  virtual int32_t GetDBFileConnectionsCount() = 0;

  virtual bool ReadOnly() const = 0;
  virtual bool Encrypted() const = 0;
  virtual const Password& GetPassword() const = 0;
  virtual int32_t PageSize() const = 0;
  virtual int32_t PageCountInExtent() const = 0;
  virtual int32_t MaxSessionCount() const = 0;
  virtual bool SuppressDBHeaderErrors() const = 0;
  virtual void SetSuppressDBHeaderErrors(bool suppress) = 0;
};

using DiskDatabaseFactory =
    std::function<std::unique_ptr<DiskDatabase>(const DiskDatabaseOptions& settings)>;

}  // namespace vov
