#include "tools/vov/read_session.h"

#include "db/disk/disk_page_manager.h"
#include "db/disk/sessions_file.h"
#include "db/disk/system_directory.h"
#include "db/platform/exception.h"
#include "db/tables/disk_database_data.h"
#include "tools/vov/open_database.h"

namespace vov::tool {
namespace {

constexpr int32_t kNoFreeSlot = 20094;

// The number of connection slots of the file; 0 when it cannot be read.
int32_t SlotCount(const ParsedArgs& args) {
  try {
    DiskPageManager pm;
    OpenForReading(pm, args);
    SystemDirectory directory(&pm);
    directory.LoadDirectory();
    ActiveSessionsFile sessions(&pm);
    sessions.OpenFile(directory.GetFileFirstPageNo(DBFileType::ActiveSessionsList));
    return sessions.MaxSessionCount();
  } catch (const Exception&) {
    return 0;
  }
}

}  // namespace

ReadSession::ReadSession(const ParsedArgs& args) {
  const std::string& file = args.positional[0];
  auto given = args.options.find("--password");
  Password password;
  if (given != args.options.end()) password.password = given->second;
  session_.SetDatabaseName("vov");
  session_.SetDatabaseFileName(file);
  session_.SetSessionName("vov");
  session_.SetMultiUser(true);
  session_.SetReadOnly(true);
  session_.SetPassword(password);
  try {
    session_.SetConnected(true);
  } catch (const Exception& e) {
    // Say how many slots there are and what to do; when even that cannot be read, the
    // engine's own message stands.
    if (const int32_t slots = e.NativeError() == kNoFreeSlot ? SlotCount(args) : 0; slots > 0) {
      throw Exception(kNoFreeSlot,
                      "all %d connection slots of %s are in use; close a program that uses it",
                      {int64_t{slots}, file});
    }
    // Without a password (an empty one is none) the check cannot match; the password was not
    // wrong, it was missing.
    if (e.NativeError() != 30445 || !password.password.empty()) throw;
    throw Exception(30445, "'%s' is encrypted: give --password", {file});
  }
  auto& disk = dynamic_cast<DiskDatabaseData&>(*session_.GetDatabaseData());
  if (given != args.options.end() && !disk.Encrypted()) {
    session_.SetConnected(false);
    throw UsageError{"'" + file + "' is not encrypted: leave out --password"};
  }
}

ReadSession::~ReadSession() {
  try {
    session_.SetConnected(false);
  } catch (...) {
    // A read-only connection has nothing to give back but its slot, which goes with the handle.
  }
}

std::vector<std::string> ReadSession::Tables() {
  return session_.GetDatabaseData()->GetTablesList();
}

std::unique_ptr<LocalCursor> ReadSession::Open(const std::string& table_name) {
  auto cursor = std::make_unique<LocalCursor>(*session_.GetDatabaseData(), session_, table_name);
  cursor->OpenTableByFieldDefs();
  return cursor;
}

}  // namespace vov::tool
