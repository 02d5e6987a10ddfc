#include "db/disk/database_file.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/platform/byte_io.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {
namespace {

constexpr int32_t kFindWindow = 10000;
// A match is the 16 signature bytes and the 2-byte header size: windows overlap by one byte less
// than that, so a header cut by one window lies whole in the next.
constexpr int32_t kFindOverlap = 17;

std::string ErrorText(int error) {
  return error == 0 ? std::string("Reached the end of the file") : SystemErrorText(error);
}

// The system's text for a failed open or create, in words that fit what stands at the path.
std::string FileErrorText(const std::string& path, int error) {
  if (error == EBUSY) return "it is in use by another connection";
  if (error == EISDIR || error == EINVAL) {
    switch (File::KindOf(path)) {
      case PathKind::Folder:
        return "it is a folder";
      case PathKind::Other:
        return "it is not a regular file";
      default:
        break;
    }
  }
  return SystemErrorText(error);
}

// The name a create writes its file under before it takes `file_name`: in the same folder, so
// that the rename is atomic, and no longer than a folder entry may be, so that every name a
// file can have can be created. A long last part gives up its end to the suffix, whole
// characters at a time.
std::string SideFileName(const std::string& file_name, const std::string& suffix) {
  const size_t slash = file_name.rfind('/');
  const size_t base_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view base(file_name.data() + base_start, file_name.size() - base_start);
  if (base.size() + suffix.size() <= NAME_MAX) return file_name + suffix;
  const size_t kept = Utf8CutLength(base, NAME_MAX - suffix.size());
  return file_name.substr(0, base_start) + std::string(base.substr(0, kept)) + suffix;
}

FileShare ToFileShare(ShareMode mode) {
  switch (mode) {
    case ShareMode::Exclusive:
      return FileShare::Exclusive;
    case ShareMode::ShareDenyNone:
      return FileShare::DenyNone;
    case ShareMode::ShareDenyWrite:
      return FileShare::DenyWrite;
  }
  throw Exception(30367, "Unknown Share mode: '%d'", {int64_t{static_cast<int32_t>(mode)}});
}

FileAccess ToFileAccess(AccessMode mode) {
  switch (mode) {
    case AccessMode::ReadOnly:
      return FileAccess::Read;
    case AccessMode::ReadWrite:
      return FileAccess::ReadWrite;
  }
  throw Exception(30366, "Unknown Access mode: '%d'", {int64_t{static_cast<int32_t>(mode)}});
}

}  // namespace

void DatabaseFile::CheckOpened(const char* operation) const {
  if (!is_opened_) {
    throw Exception(30376, "Cannot perform this operation (%s) on a closed file",
                    {std::string(operation)});
  }
}

void DatabaseFile::CheckClosed(const char* operation) const {
  if (is_opened_) {
    throw Exception(30377, "Cannot perform this operation (%s) on a opened file",
                    {std::string(operation)});
  }
}

void DatabaseFile::CheckLocksKept() const {
  if (locks_lost_) {
    throw Exception(30375,
                    "Byte locks of file '%s' were lost when its handle was reopened. Close and "
                    "open the database again",
                    {file_name_});
  }
}

void DatabaseFile::RaiseFileError(int32_t code, const std::string& file_name, int error) {
  const char* format = code == 30362 ? "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s"
                                     : "Cannot create file: '%s' Error code: %d. ErrorMessage: %s";
  throw Exception(code, format, {file_name, int64_t{error}, FileErrorText(file_name, error)});
}

void DatabaseFile::HoldForReplacing(const std::string& file_name) {
  // Held for writing when the file allows it: two writers' claims cannot both fail, so of two
  // racing creators one always gets it.
  if (replaced_.Open(file_name, FileAccess::ReadWrite, FileShare::Exclusive)) return;
  if (replaced_.LastError() != EBUSY &&
      replaced_.Open(file_name, FileAccess::Read, FileShare::Exclusive)) {
    return;
  }
  int error = replaced_.LastError();
  RaiseFileError(error == EBUSY ? 30362 : 30361, file_name, error);
}

void DatabaseFile::CreateAndOpenFile(const std::string& file_name) {
  CheckClosed("CreateFile");
  if (file_name.empty()) throw Exception(30374, "Cannot create file with blank FileName");
  // Only a regular file is ever replaced: unlinking a FIFO, a socket or a device node in its
  // place would destroy something that was never a database.
  switch (File::KindOf(file_name)) {
    case PathKind::Folder:
      RaiseFileError(30361, file_name, EISDIR);
    case PathKind::Other:
      RaiseFileError(30361, file_name, EINVAL);
    case PathKind::RegularFile:
      HoldForReplacing(file_name);
      break;
    case PathKind::Missing:
      break;
  }
  // The new file is written under a name of its own beside the old one, so that a failure
  // before it is complete leaves the old database whole.
  // A name no folder entry can hold is refused as such, not by the rename at the end.
  if (file_name.size() - (file_name.rfind('/') + 1) > NAME_MAX) {
    replaced_.Close();
    RaiseFileError(30361, file_name, ENAMETOOLONG);
  }
  static std::atomic<uint32_t> serial{0};
  std::string created;
  for (int attempt = 0;; ++attempt) {
    created = SideFileName(file_name,
                           ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    if (file_.Open(created, FileAccess::ReadWrite, FileShare::Exclusive, true)) {
      MapForReading();
      break;
    }
    int error = file_.LastError();
    if (error != EEXIST || attempt == 100) {
      replaced_.Close();
      RaiseFileError(30361, file_name, error);
    }
  }
  file_name_ = file_name;
  created_path_ = created;
  access_mode_ = AccessMode::ReadWrite;
  share_mode_ = ShareMode::Exclusive;
  is_opened_ = true;
  locks_lost_ = false;
  held_lock_count_ = 0;
}

void DatabaseFile::CommitCreatedFile() {
  CheckOpened("CreateFile");
  if (created_path_.empty()) return;
  FlushFileBuffers();
  if (!replaced_.IsOpen()) {
    // Nothing stood there at the start: take the name only if it is still free.
    int error = File::RenameNoReplace(created_path_, file_name_);
    if (error == 0) {
      created_path_.clear();
      return;
    }
    if (error != EEXIST) RenameFile(created_path_, file_name_);  // raises with the error
    HoldForReplacing(file_name_);
  }
  // Whoever holds the old file alone decides what replaces it; a file that is no longer the one
  // held was put there by someone else and is theirs.
  if (!replaced_.IsFileAt(file_name_)) RaiseFileError(30362, file_name_, EBUSY);
  RenameFile(created_path_, file_name_);
  created_path_.clear();
  replaced_.Close();
}

void DatabaseFile::OpenFile(const std::string& file_name, AccessMode access_mode,
                            ShareMode share_mode) {
  CheckClosed("OpenFile");
  FileAccess access = ToFileAccess(access_mode);
  FileShare share = ToFileShare(share_mode);
  file_name_ = file_name;
  access_mode_ = access_mode;
  share_mode_ = share_mode;
  if (!file_.Open(file_name, access, share)) {
    int error = file_.LastError();
    throw Exception(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                    {file_name, int64_t{error}, FileErrorText(file_name, error)});
  }
  MapForReading();
  is_opened_ = true;
  locks_lost_ = false;
  held_lock_count_ = 0;
}

void DatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  is_opened_ = false;
  locks_lost_ = false;
  held_lock_count_ = 0;
  position_ = 0;
  bool closed = file_.Close();
  int error = file_.LastError();
  if (!created_path_.empty()) {
    // A create that did not finish: the old file, if any, was never touched.
    File::Delete(created_path_);
    created_path_.clear();
  }
  replaced_.Close();
  if (!closed) {
    throw Exception(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                    {file_name_, int64_t{error}, SystemErrorText(error)});
  }
}

void DatabaseFile::DeleteFile(const std::string& file_name) {
  CheckClosed("DeleteFile");
  std::string name = file_name.empty() ? file_name_ : file_name;
  int error = File::IsOpenElsewhere(name) ? EBUSY : File::Delete(name);
  if (error != 0) RaiseFileError(30362, name, error);
}

void DatabaseFile::RenameFile(const std::string& old_file_name, const std::string& new_file_name) {
  int error = File::Rename(old_file_name, new_file_name);
  if (error != 0) {
    throw Exception(30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
                    {old_file_name, new_file_name, int64_t{error}, SystemErrorText(error)});
  }
}

bool DatabaseFile::ReopenDatabaseFile() {
  if (!is_opened_) return false;
  int64_t size;
  if (file_.IsOpen() && file_.GetSize(&size)) return true;
  file_.Close();
  if (held_lock_count_ > 0) locks_lost_ = true;
  held_lock_count_ = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (file_.Open(OpenPath(), ToFileAccess(access_mode_), ToFileShare(share_mode_))) {
      MapForReading();
      return true;
    }
    SleepMilliseconds(1000);
  }
  return false;
}

void DatabaseFile::MapForReading() {
  // Pages are read a few bytes or one page at a time, most of them over and over: copies from
  // a mapping spare a system call each. A file opened for a handful of reads (a tool's look,
  // a schedule loaded at start) is done before a mapping would pay for itself, so the first
  // reads go through the system. Without a mapping every read does.
  constexpr int kReadsBeforeMapping = 64;
  file_.MapForReading(kReadsBeforeMapping);
}

bool DatabaseFile::TryRead(void* buffer, int64_t count, int64_t position, int* error) {
  size_t done = 0;
  if (!file_.Read(buffer, static_cast<size_t>(count), position, &done)) {
    *error = file_.LastError();
    return false;
  }
  *error = 0;
  return static_cast<int64_t>(done) == count;
}

void DatabaseFile::RaiseReadOrWrite(bool write, int32_t code, int64_t position, int64_t count,
                                    int error) {
  int64_t size = -1;
  file_.GetSize(&size);
  std::string format = write ? "Cannot Write to file: '%s' " : "Cannot Read from file: '%s' ";
  format +=
      "Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: "
      "%s";
  throw Exception(code, format,
                  {file_name_, position, count, position_, size, int64_t{error}, ErrorText(error)});
}

void DatabaseFile::ReadBuffer(void* buffer, int64_t count, int64_t position, int32_t error_code) {
  CheckOpened("ReadBuffer");
  CheckLocksKept();
  if (count < 0 || position < 0) RaiseReadOrWrite(false, error_code, position, count, EINVAL);
  int error = 0;
  if (TryRead(buffer, count, position, &error)) return;
  if (TryRead(buffer, count, position, &error)) return;
  if (ReopenDatabaseFile()) {
    CheckLocksKept();
    if (TryRead(buffer, count, position, &error)) return;
  }
  RaiseReadOrWrite(false, error_code, position, count, error);
}

bool DatabaseFile::ReadBuffer(void* buffer, int64_t count, int64_t position) {
  CheckOpened("ReadBuffer");
  CheckLocksKept();
  if (count < 0 || position < 0) return false;
  int error = 0;
  if (TryRead(buffer, count, position, &error)) return true;
  if (error == 0) return false;  // the end of the file, not a lost handle
  if (!ReopenDatabaseFile()) return false;
  CheckLocksKept();
  return TryRead(buffer, count, position, &error);
}

void DatabaseFile::WriteBuffer(const void* buffer, int64_t count, int64_t position,
                               int32_t error_code) {
  CheckOpened("WriteBuffer");
  CheckLocksKept();
  if (count < 0 || position < 0) RaiseReadOrWrite(true, error_code, position, count, EINVAL);
  if (file_.Write(buffer, static_cast<size_t>(count), position)) return;
  int error = file_.LastError();
  if (ReopenDatabaseFile()) {
    CheckLocksKept();
    if (file_.Write(buffer, static_cast<size_t>(count), position)) return;
    error = file_.LastError();
  }
  RaiseReadOrWrite(true, error_code, position, count, error);
}

void DatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  CheckLocksKept();
  if (file_.DataSync()) return;
  int error = file_.LastError();
  if (ReopenDatabaseFile() && file_.DataSync()) return;
  error = file_.LastError() != 0 ? file_.LastError() : error;
  throw Exception(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                  {file_name_, int64_t{error}, SystemErrorText(error)});
}

bool DatabaseFile::LockByte(int64_t offset, int64_t count) {
  CheckOpened("LockByte");
  CheckLocksKept();
  LockResult result = file_.Lock(offset, count);
  if (result == LockResult::Failed && ReopenDatabaseFile()) {
    CheckLocksKept();
    result = file_.Lock(offset, count);
  }
  if (result == LockResult::Locked) {
    ++held_lock_count_;
    return true;
  }
  if (result == LockResult::Busy) return false;
  int error = file_.LastError();
  throw Exception(30368,
                  "Cannot lock bytes of file '%s'. Offset = %d, Count = %d, ErrorCode:%d. "
                  "ErrorMessage: %s",
                  {file_name_, offset, count, int64_t{error}, SystemErrorText(error)});
}

bool DatabaseFile::UnlockByte(int64_t offset, int64_t count) {
  CheckOpened("UnlockByte");
  CheckLocksKept();
  if (file_.Unlock(offset, count)) {
    if (held_lock_count_ > 0) --held_lock_count_;
    return true;
  }
  if (file_.LastError() == ENOLCK) return false;  // nothing held there by this object
  if (ReopenDatabaseFile()) CheckLocksKept();
  return false;
}

bool DatabaseFile::IsByteLocked(int64_t offset) { return IsRegionLocked(offset, 1); }

bool DatabaseFile::IsRegionLocked(int64_t offset, int64_t count) {
  CheckOpened("IsRegionLocked");
  CheckLocksKept();
  LockResult result = file_.ProbeLock(offset, count);
  if (result == LockResult::Failed && ReopenDatabaseFile()) {
    CheckLocksKept();
    result = file_.ProbeLock(offset, count);
  }
  if (result == LockResult::Locked) return false;
  if (result == LockResult::Busy) return true;
  int error = file_.LastError();
  throw Exception(30368,
                  "Cannot lock bytes of file '%s'. Offset = %d, Count = %d, ErrorCode:%d. "
                  "ErrorMessage: %s",
                  {file_name_, offset, count, int64_t{error}, SystemErrorText(error)});
}

bool DatabaseFile::FindSignature(int64_t* offset) {
  CheckOpened("FindSignature");
  const std::string_view signature = kDatabaseSignature;
  std::vector<uint8_t> window(kFindWindow);
  int64_t size = GetSize();
  int64_t start = 0;
  while (start < size) {
    int64_t count = std::min<int64_t>(kFindWindow, size - start);
    if (count < kFindOverlap + 1) break;
    if (!ReadBuffer(window.data(), count, start)) return false;
    for (int64_t i = 0; i + kFindOverlap < count; ++i) {
      if (std::memcmp(window.data() + i, signature.data(), signature.size()) == 0 &&
          LoadLE<int16_t>(window.data() + i + 16) == kDBHeaderSize) {
        *offset = start + i;
        return true;
      }
    }
    if (start + count >= size) break;
    start += count - kFindOverlap;
  }
  return false;
}

void DatabaseFile::SetPosition(int64_t position) {
  CheckOpened("SetPosition");
  if (position < 0) {
    int64_t size = -1;
    file_.GetSize(&size);
    throw Exception(30372,
                    "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = "
                    "%d",
                    {position, file_name_, position_, size});
  }
  position_ = position;
}

int64_t DatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  return position_;
}

int64_t DatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = 0;
  if (file_.GetSize(&size)) return size;
  int error = file_.LastError();
  if (ReopenDatabaseFile() && file_.GetSize(&size)) return size;
  throw Exception(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                  {file_name_, int64_t{error}, SystemErrorText(error)});
}

void DatabaseFile::SetSize(int64_t size) {
  CheckOpened("SetSize");
  CheckLocksKept();
  if (file_.SetSize(size)) return;
  int error = file_.LastError();
  if (ReopenDatabaseFile()) {
    CheckLocksKept();
    if (file_.SetSize(size)) return;
    error = file_.LastError();
  }
  throw Exception(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                  {file_name_, size, int64_t{error}, SystemErrorText(error)});
}

}  // namespace vov
