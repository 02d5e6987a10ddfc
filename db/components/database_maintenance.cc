// Rebuilding a database file: repair, compact and a new password. The tables are copied one by
// one into a new file beside the old one; only when that file is complete and flushed does it
// take the old one's place, by a rename over it, so that the database's name names a whole
// database at every moment, whatever is cut short.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QUuid>
#include <cerrno>
#include <filesystem>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/disk/database_file.h"
#include "db/disk/db_header.h"
#include "db/disk/disk_constants.h"
#include "db/sessions/base_session.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"

namespace vov {

namespace {

constexpr int32_t kOperationFailed = 30456;
constexpr int32_t kTargetExists = 30457;
constexpr int32_t kCannotReplace = 30458;
constexpr int32_t kNotEnoughSpace = 20303;
constexpr int64_t kNotCopied = -2;

class RestoreFlag {
 public:
  RestoreFlag(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~RestoreFlag() { flag_ = saved_; }
  RestoreFlag(const RestoreFlag&) = delete;
  RestoreFlag& operator=(const RestoreFlag&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or link in the folder of `path` survive a power cut.
int SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int SyncFile(const std::string& path) {
  File file;
  if (!file.Open(path, FileAccess::ReadWrite, FileShare::DenyNone)) return file.LastError();
  if (!file.DataSync()) return file.LastError();
  return 0;
}

void DeleteQuietly(const std::string& path) { File::Delete(path); }

// A new database file is made under "NAME.new-PID-N" and renamed to NAME once whole; a
// rebuild killed meanwhile leaves that behind. Only a rebuild of the database makes one for
// its ".tmp" file, and the caller holds the database alone: none of them is still being made.
void DeleteUnfinishedCreates(const std::string& path) {
  const std::filesystem::path whole(path);
  const std::string prefix = whole.filename().string() + ".new-";
  std::error_code error;
  const std::filesystem::path folder = whole.has_parent_path() ? whole.parent_path() : ".";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 &&
        name.find_first_not_of("0123456789-", prefix.size()) == std::string::npos) {
      left.push_back(entry.path().string());
    }
  }
  for (const std::string& file : left) DeleteQuietly(file);
}

// The count the table's own state gives, before anything is copied; -1 when the table cannot
// even be opened, which the copy then reports in its own words.
int64_t StoredRecordCount(Table& table) {
  try {
    table.Open();
    const int64_t count = table.RecordCount();
    table.Close();
    return count;
  } catch (const std::exception&) {
    table.Close();
    return -1;
  }
}

// A file cut short (a copy that stopped, a disk that filled up) still counts in its header the
// pages it no longer holds, and no open accepts it so. The repair works on a copy: there the
// missing pages are put back as zeros, so that the repair reads past them as past any page that
// makes no sense, and a page cut through is zeroed whole, since what is left of it cannot be
// trusted. Answers the line of the report that names the missing pages; empty when every page
// is there or the header itself is gone (the open then says what is wrong).
std::string RestoreCutPages(const std::string& copy) {
  DatabaseFile file;
  file.OpenFile(copy, AccessMode::ReadWrite, ShareMode::Exclusive);
  int64_t at = 0;
  if (!file.FindSignature(&at)) return "";
  uint8_t header[DBHeader::kSize];
  uint8_t locked[LockedBytes::kSize];
  DBHeader db;
  LockedBytes bytes;
  const int64_t locked_at = at + kDBHeaderSize + kCryptoHeaderSize;
  if (!file.ReadBuffer(header, DBHeader::kSize, at) ||
      !file.ReadBuffer(locked, LockedBytes::kSize, locked_at)) {
    return "";
  }
  db.Decode(header);
  bytes.Decode(locked);
  if (db.header_size != kDBHeaderSize || db.page_size < 512 || db.total_page_count <= 0 ||
      bytes.locked_byte_size != kLockedByteSize) {
    return "";
  }
  const int64_t first_page = locked_at + kLockedByteSize + kLastObjectIDSize;
  const int64_t size = file.GetSize();
  const int64_t needed = first_page + int64_t{db.total_page_count} * db.page_size;
  if (size >= needed || size < first_page) return "";
  const int64_t whole_pages = (size - first_page) / db.page_size;
  file.SetSize(first_page + whole_pages * db.page_size);
  file.SetSize(needed);
  file.CloseFile();
  return Format("The file is cut short: pages %d to %d of %d are missing; they were read as empty",
                {whole_pages, int64_t{db.total_page_count} - 1, int64_t{db.total_page_count}});
}

Database::FreeSpaceQuery& FreeSpaceOverride() {
  static Database::FreeSpaceQuery query;
  return query;
}

}  // namespace

void Database::SetFreeSpaceQuery(FreeSpaceQuery query) { FreeSpaceOverride() = std::move(query); }

namespace {

// Bytes an unprivileged program may still write in `folder`; -1 when the file system cannot
// say, which lets the rebuild try and fail at the write that finds no room.
int64_t FreeBytesIn(const std::string& folder) {
  if (FreeSpaceOverride()) return FreeSpaceOverride()(folder);
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// A rebuild writes a whole second copy beside the file: it starts only with room for it.
void CheckRoomFor(const std::string& database_file, const std::string& target) {
  struct stat st;
  if (::stat(database_file.c_str(), &st) != 0) return;  // the open reports a missing file
  const int64_t free_bytes = FreeBytesIn(FolderOf(target));
  if (free_bytes >= 0 && free_bytes < static_cast<int64_t>(st.st_size)) {
    throw Exception(kNotEnoughSpace,
                    "There is not enough free space on drive to perform required operation with "
                    "the database file.");
  }
}

}  // namespace

bool Database::RebuildWithProgress(const std::string& target, std::string& log,
                                   const ProgressEvent& progress, const RebuildSettings& settings) {
  PrepareOperation();
  CheckClosed();
  CheckRoomFor(database_file_name_, target);
  if (!settings.ignore_errors) return RebuildFromFile(target, log, progress, settings);
  // A repair reads a damaged file past what it cannot read, noting what it found on the way;
  // it does so in a copy, so that the damaged file stays exactly as it was, whatever happens.
  // The file itself is held alone meanwhile: no change may be made that the copy would miss.
  const std::string path = database_file_name_;
  File held;
  if (!held.Open(path, FileAccess::ReadWrite, FileShare::Exclusive)) {
    throw Exception(kCannotReplace, "Cannot rebuild database file '%s': %s",
                    {path, held.LastError() == EBUSY ? std::string("it is in use by another connection")
                                                     : SystemErrorText(held.LastError())});
  }
  const std::string scratch = path + ".repairing";
  DeleteQuietly(scratch);
  std::error_code copy_error;
  std::filesystem::copy_file(path, scratch, copy_error);
  if (copy_error) {
    DeleteQuietly(scratch);
    throw Exception(kCannotReplace, "Cannot rebuild database file '%s': %s",
                    {path, copy_error.message()});
  }
  bool result = false;
  try {
    const std::string cut = RestoreCutPages(scratch);
    database_file_name_ = scratch;
    result = RebuildFromFile(target, log, progress, settings);
    if (!cut.empty()) log = cut + "\n" + log;
  } catch (...) {
    database_file_name_ = path;
    DeleteQuietly(scratch);
    throw;
  }
  database_file_name_ = path;
  DeleteQuietly(scratch);
  return result;
}

bool Database::RebuildFromFile(const std::string& target, std::string& log,
                               const ProgressEvent& progress, const RebuildSettings& settings) {
  log.clear();
  last_rebuild_.clear();
  if (File::Exists(target))
    throw Exception(kTargetExists, "Cannot create database file '%s': the file already exists",
                    {target});
  const std::string target_name =
      "TempDatabase" + QUuid::createUuid().toString(QUuid::WithBraces).toStdString();
  bool result = false;
  {
    // Held alone for the whole copy: nobody may change what is being copied.
    RestoreFlag exclusive(exclusive_, true);
    RestoreFlag silent(silent_mode_, true);
    Open();
    handle_->SetSuppressDBHeaderErrors(true);
    bool created = false;
    try {
      Database dest;
      dest.SetSessionName(session_name_);
      dest.SetDatabaseName(target_name);
      dest.SetDatabaseFileName(target);
      dest.SetPassword(settings.password);
      dest.SetCryptoAlgorithm(settings.crypto_algorithm);
      // Unless told otherwise, the settings the open found in the file.
      dest.SetPageSize(settings.page_size > 0 ? settings.page_size : page_size_);
      dest.SetPageCountInExtent(settings.page_count_in_extent > 0 ? settings.page_count_in_extent
                                                                  : page_count_in_extent_);
      dest.SetMaxConnections(settings.max_connections > 0 ? settings.max_connections
                                                          : max_connections_);
      dest.SetSilentMode(true);
      dest.CreateDatabase();
      created = true;
      // Open, alone, for the whole copy: every table's copy joins this connection instead of
      // opening the file again, and nobody else's locks need asking about.
      dest.SetExclusive(true);
      dest.Open();
      const std::vector<std::string> tables = handle_->GetTablesList();
      const int n = static_cast<int>(tables.size());
      bool go_on = true;
      result = true;
      for (int i = 0; i < n && result; ++i) {
        Table table;
        table.SetSessionName(session_name_);
        table.SetDatabaseName(database_name_);
        table.SetTableName(tables[i]);
        table.CopyEvents().progress = [&](Table&, int percent, bool& keep_going) {
          if (progress) progress(*this, percent, keep_going);
        };
        last_rebuild_.push_back({tables[i]});
        last_rebuild_.back().found = StoredRecordCount(table);
        // A repair reads each table from what its pages hold, past those that cannot be read.
        table.SetRepairing(settings.ignore_errors);
        // A table that cannot be copied fails the whole rebuild: the old file keeps it. A
        // repair goes on without a table that cannot be read at all, and says so; the old
        // file is then kept beside the new one.
        try {
          result = table.CopyTable(tables[i], log, go_on, target, settings.password,
                                   settings.ignore_errors, false, true, i * 100 / n,
                                   (i + 1) * 100 / n) &&
                   go_on;
        } catch (const std::exception& e) {
          if (!settings.ignore_errors) throw;
          log += "Error copying table \"" + tables[i] +
                 "\". The table cannot be read and was not copied: " + e.what() + "\n";
          last_rebuild_.back().copied = kNotCopied;
        }
      }
      if (result) {
        for (TableRebuild& copied : last_rebuild_) {
          if (copied.copied == kNotCopied) continue;
          Table table;
          table.SetSessionName(session_name_);
          table.SetDatabaseName(target_name);
          table.SetTableName(copied.table_name);
          table.Open();
          copied.copied = table.RecordCount();
          table.Close();
          if (settings.ignore_errors && copied.found > copied.copied) {
            log += "Error copying table \"" + copied.table_name + "\". " +
                   std::to_string(copied.found - copied.copied) + " of " +
                   std::to_string(copied.found) + " records could not be read\n";
          }
        }
        dest.Close();
        bool ignored = true;
        if (progress) progress(*this, 100, ignored);
        if (const int error = SyncFile(target); error != 0)
          throw Exception(kCannotReplace, "Cannot flush database file '%s': %s",
                          {target, SystemErrorText(error)});
        result = settings.ignore_errors || log.empty();
      }
    } catch (...) {
      if (Connected()) handle_->SetSuppressDBHeaderErrors(false);
      Close();
      if (created) DeleteQuietly(target);
      throw;
    }
    handle_->SetSuppressDBHeaderErrors(false);
    Close();
    if (!result && created) DeleteQuietly(target);
  }
  return result;
}

bool Database::RebuildInPlace(std::string& log, MaintenanceOperation operation,
                              const RebuildSettings& settings) {
  PrepareOperation();
  CheckClosed();
  const std::string& path = database_file_name_;
  const std::string fresh = path + ".tmp";
  const std::string backup = path + ".bak";
  {
    // What a rebuild cut short left behind is only a part of a copy; it is made again. Held
    // alone first, so that a rebuild another program is running keeps its file.
    File held;
    if (!held.Open(path, FileAccess::ReadWrite, FileShare::Exclusive)) {
      throw Exception(kCannotReplace, "Cannot rebuild database file '%s': %s",
                      {path, held.LastError() == EBUSY ? std::string("it is in use by another connection")
                                                       : SystemErrorText(held.LastError())});
    }
    DeleteQuietly(fresh);
    DeleteUnfinishedCreates(fresh);
  }
  if (!Rebuild(fresh, log, operation, settings)) return false;
  int error = 0;
  {
    File held;
    if (!held.Open(path, FileAccess::ReadWrite, FileShare::Exclusive)) error = held.LastError();
    // The old file stays reachable under a second name until the new one has taken its place.
    if (error == 0) {
      DeleteQuietly(backup);
      if (::link(path.c_str(), backup.c_str()) != 0) error = errno;
    }
    if (error == 0) error = File::Rename(fresh, path);
    if (error == 0) error = SyncFolderOf(path);
  }
  if (error != 0) {
    DeleteQuietly(fresh);
    DeleteQuietly(backup);
    throw Exception(kCannotReplace, "Cannot replace database file '%s': %s",
                    {path, error == EBUSY ? std::string("it is in use by another connection")
                                          : SystemErrorText(error)});
  }
  // What a repair could not carry over may still be in the old file: it stays beside.
  if (!settings.ignore_errors || log.empty()) DeleteQuietly(backup);
  return true;
}

bool Database::RepairDatabase(const std::string& new_database_file_name, std::string& log) {
  return Rebuild(new_database_file_name, log, MaintenanceOperation::Repair,
                 {password_, crypto_algorithm_, true});
}

std::string Database::RepairDatabase() {
  std::string log;
  if (!RebuildInPlace(log, MaintenanceOperation::Repair, {password_, crypto_algorithm_, true})) {
    throw Exception(kOperationFailed, "Operation %s failed: %s",
                    {std::string("RepairDatabase"), log.empty() ? std::string("Unknown error") : log});
  }
  return log;
}

bool Database::CompactDatabase(const std::string& new_database_file_name) {
  std::string log;
  if (!Rebuild(new_database_file_name, log, MaintenanceOperation::Compact,
               {password_, crypto_algorithm_, false})) {
    throw Exception(kOperationFailed, "Operation %s failed: %s",
                    {std::string("CompactDatabase"), log.empty() ? std::string("Unknown error") : log});
  }
  return true;
}

bool Database::CompactDatabase() {
  std::string log;
  if (!RebuildInPlace(log, MaintenanceOperation::Compact, {password_, crypto_algorithm_, false})) {
    throw Exception(kOperationFailed, "Operation %s failed: %s",
                    {std::string("CompactDatabase"), log.empty() ? std::string("Unknown error") : log});
  }
  return true;
}

std::string Database::ChangePassword(const std::string& new_password,
                                     vov::CryptoAlgorithm new_crypto_algorithm) {
  std::string log;
  if (!RebuildInPlace(log, MaintenanceOperation::ChangePassword,
                      {new_password, new_crypto_algorithm, false})) {
    throw Exception(kOperationFailed, "Operation %s failed: %s",
                    {std::string("ChangePassword"), log.empty() ? std::string("Unknown error") : log});
  }
  password_ = new_password;
  crypto_algorithm_ = new_crypto_algorithm;
  return log;
}

}  // namespace vov
