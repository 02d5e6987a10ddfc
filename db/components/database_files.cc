// The database component's file operations. A file that any connection has open, in this
// process or another, is never created over, deleted or renamed: the file is held alone for
// the length of the operation, so nobody can open it half way either.
#include <sys/stat.h>

#include <cerrno>

#include "db/components/database.h"
#include "db/components/session_list.h"
#include "db/sessions/local_session.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"

namespace vov {

namespace {

constexpr int32_t kCannotDelete = 30362;
constexpr int32_t kCannotRename = 30378;

std::string ReasonFor(int error) {
  return error == EBUSY ? "it is in use by another connection" : SystemErrorText(error);
}

// Opens the file so that nobody else has it open meanwhile; answers 0 or the system error
// (EBUSY while another connection has it open).
int HoldAlone(File& file, const std::string& path) {
  if (file.Open(path, FileAccess::ReadWrite, FileShare::Exclusive)) return 0;
  // A file without write permission can still be held alone for reading.
  if (file.LastError() != EBUSY && file.Open(path, FileAccess::Read, FileShare::Exclusive))
    return 0;
  return file.LastError();
}

}  // namespace

bool Database::Exists() const {
  struct stat st;
  if (::stat(database_file_name_.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return true;
    Fail(Format("Database file '%s' is not a file", {database_file_name_}));
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return false;
  Fail(Format("Cannot look for database file '%s': %s",
              {database_file_name_, SystemErrorText(error)}));
}

void Database::CreateDatabase() {
  PrepareOperation();
  CheckClosed();
  ProcessLock lock;
  // The engine refuses a file this process has open (20092) or any connection holds.
  MakeEngineSession()->CreateDatabase();
}

void Database::DeleteDatabase() {
  PrepareOperation();
  CheckClosed();
  ProcessLock lock;
  const std::string& path = database_file_name_;
  File held;
  int error = HoldAlone(held, path);
  if (error == 0) error = File::Delete(path);
  held.Close();
  if (error != 0) {
    throw Exception(kCannotDelete, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                    {path, int64_t{error}, ReasonFor(error)});
  }
}

void Database::RenameDatabase(const std::string& new_database_file_name) {
  PrepareOperation();
  CheckClosed();
  ProcessLock lock;
  const std::string& path = database_file_name_;
  File held;
  int error = HoldAlone(held, path);
  // Never over another file: that one may be a database somebody has open.
  if (error == 0) error = File::RenameNoReplace(path, new_database_file_name);
  held.Close();
  if (error != 0) {
    throw Exception(kCannotRename, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
                    {path, new_database_file_name, int64_t{error}, ReasonFor(error)});
  }
  database_file_name_ = new_database_file_name;
}

}  // namespace vov
