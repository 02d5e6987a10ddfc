// The database component's file operations. A file that any connection has open, in this
// process or another, is never created over, deleted or renamed: the file is held alone for
// the length of the operation, so nobody can open it half way either.
#include <sys/stat.h>

#include <vector>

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
constexpr int32_t kTargetExists = 30457;
constexpr int32_t kCannotWrite = 30458;
constexpr size_t kCopyChunk = size_t{1} << 20;  // bytes per read and write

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

class ExclusiveScope {
 public:
  explicit ExclusiveScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  ~ExclusiveScope() { flag_ = saved_; }
  ExclusiveScope(const ExclusiveScope&) = delete;
  ExclusiveScope& operator=(const ExclusiveScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// Appends the whole of `from` to `to` at `*position`; 0 or the system error.
int AppendWhole(File& from, File& to, int64_t* position) {
  std::vector<char> buffer(kCopyChunk);
  for (int64_t at = 0;;) {
    size_t done = 0;
    if (!from.Read(buffer.data(), buffer.size(), at, &done)) return from.LastError();
    if (done == 0) return 0;
    if (!to.Write(buffer.data(), done, *position)) return to.LastError();
    at += static_cast<int64_t>(done);
    *position += static_cast<int64_t>(done);
  }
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

namespace vov {

void Database::TruncateDatabase() {
  PrepareOperation();
  CheckClosed();
  // Alone with the file: nobody may take the pages being given back.
  ExclusiveScope alone(exclusive_);
  Open();
  try {
    LocalHandle().TruncateDatabase();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void Database::MakeExecutableDatabase(const std::string& exe_stub_file_name,
                                      const std::string& exe_db_file_name) {
  PrepareOperation();
  const auto fail = [&](const std::string& what, int error) {
    throw Exception(kCannotWrite, "Cannot make executable database '%s': %s %s",
                    {exe_db_file_name, what, ReasonFor(error)});
  };
  File database;
  // Nobody may change the database while it is copied; readers may go on.
  if (!database.Open(database_file_name_, FileAccess::Read, FileShare::DenyWrite))
    fail("cannot read database file '" + database_file_name_ + "':", database.LastError());
  File stub;
  if (!stub.Open(exe_stub_file_name, FileAccess::Read, FileShare::DenyNone))
    fail("cannot read stub file '" + exe_stub_file_name + "':", stub.LastError());
  // A new file only: the name may be a database or a program somebody uses.
  File target;
  if (!target.Open(exe_db_file_name, FileAccess::ReadWrite, FileShare::Exclusive, true)) {
    if (target.LastError() == EEXIST) {
      throw Exception(kTargetExists, "Cannot create database file '%s': the file already exists",
                      {exe_db_file_name});
    }
    fail("cannot create it:", target.LastError());
  }
  int64_t position = 0;
  int error = AppendWhole(stub, target, &position);
  if (error == 0) error = AppendWhole(database, target, &position);
  if (error == 0 && !target.DataSync()) error = target.LastError();
  struct stat st;
  // The result runs as the stub does.
  if (error == 0 && ::fstat(stub.Handle(), &st) == 0 && (st.st_mode & 0111) != 0 &&
      ::fchmod(target.Handle(), st.st_mode & 07777) != 0) {
    error = errno;
  }
  target.Close();
  if (error != 0) {
    File::Delete(exe_db_file_name);
    fail("", error);
  }
}

}  // namespace vov
