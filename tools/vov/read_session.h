#pragma once
// The inspecting subcommands that read tables join the file as one more ordinary multi-user
// connection on a read-only handle: the file cannot be changed through it, other connections
// keep working, and it holds one connection slot while the command runs.

#include <memory>
#include <string>
#include <vector>

#include "db/engine/local_cursor.h"
#include "db/sessions/local_session.h"
#include "tools/vov/options.h"

namespace vov::tool {

class ReadSession {
 public:
  // Connects to FILE (the one positional argument) with --password when given. An encrypted
  // file without a password raises 30445 saying so; --password on a plain file is a usage error.
  explicit ReadSession(const ParsedArgs& args);
  ~ReadSession();
  ReadSession(const ReadSession&) = delete;
  ReadSession& operator=(const ReadSession&) = delete;

  // The stored tables, in the order they were created.
  std::vector<std::string> Tables();
  // A cursor on the table in physical order; 10028 names a table that is not stored.
  std::unique_ptr<LocalCursor> Open(const std::string& table_name);

 private:
  LocalSession session_;
};

}  // namespace vov::tool
