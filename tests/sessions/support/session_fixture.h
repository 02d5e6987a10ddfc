#pragma once
// A registry of its own with fake disk files in a private folder, sessions on it, and tables
// made through cursors: what the session tests share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/local_session.h"
#include "tests/sessions/support/fake_disk_database.h"
#include "tests/support/temp_dir.h"

namespace vov::testing {

class SessionFixture {
 public:
  SessionFixture();

  // A disconnected session on the built-in database of that name.
  std::unique_ptr<LocalSession> BuiltInSession(const std::string& database_name);
  // A disconnected session on a file of the private folder (or any path when absolute).
  std::unique_ptr<LocalSession> FileSession(const std::string& file_name,
                                            const std::string& session_name = "",
                                            bool multi_user = false);
  std::string Canonical(const std::string& file_name) const;
  FakeFile& File(const std::string& file_name) { return world.File(Canonical(file_name)); }

  TempDir dir;
  FakeDiskWorld world;  // outlives the registry, which frees its objects
  DatabaseRegistry registry;
};

// The table "T": ID an auto-increment Integer, NAME a String(20), with the unique B-tree index
// "BY_ID" on ID and "BY_NAME" on NAME.
class TableFixture {
 public:
  // Creates "T" in the session's database (connected).
  static void Create(LocalSession& session, const std::string& table_name = "T");
  static std::unique_ptr<LocalCursor> Open(LocalSession& session, const std::string& index = "",
                                           const std::string& table_name = "T");
  // Inserts with NAME `name` and, when given, ID `id`; the cursor's error code.
  static int32_t Insert(LocalCursor& cursor, const std::string& name,
                        std::optional<int32_t> id = std::nullopt);
  // NAME of every record in the cursor's order.
  static std::vector<std::string> Names(LocalCursor& cursor);
  static std::vector<int32_t> Ids(LocalCursor& cursor);
};

}  // namespace vov::testing
