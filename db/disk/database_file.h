#pragma once
// The database file as the disk engine sees it: one operating-system file with the engine's
// error messages, a retry through a reopened handle when the handle is lost, and byte locks.

#include <cstdint>
#include <string>

#include "db/platform/file.h"

namespace vov {

enum class AccessMode : int32_t { ReadOnly = 0, ReadWrite = 1 };
enum class ShareMode : int32_t { Exclusive = 0, ShareDenyNone = 1, ShareDenyWrite = 2 };

class DatabaseFile {
 public:
  DatabaseFile() = default;
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  // Starts a new file that is to replace any regular file of that name (also a read-only one)
  // that nobody else has open; anything else there is refused and left as it is. The new file
  // is written beside the name, and the old one is held alone until CommitCreatedFile puts the
  // new one in its place; closing before that removes the new file and keeps the old one.
  void CreateAndOpenFile(const std::string& file_name);
  // Makes the created file durable and gives it its name. Raises when another connection made
  // or took a file of that name in the meantime: then the caller closes and owns nothing.
  void CommitCreatedFile();
  void OpenFile(const std::string& file_name, AccessMode access_mode, ShareMode share_mode);
  void CloseFile();
  void DeleteFile(const std::string& file_name);
  static void RenameFile(const std::string& old_file_name, const std::string& new_file_name);

  // Keeps a handle that still answers; otherwise opens the file again (3 attempts, 1 s apart).
  // Locks held through a replaced handle are gone: later lock-dependent work raises 30375.
  bool ReopenDatabaseFile();

  void ReadBuffer(void* buffer, int64_t count, int64_t position, int32_t error_code);
  bool ReadBuffer(void* buffer, int64_t count, int64_t position);
  void WriteBuffer(const void* buffer, int64_t count, int64_t position, int32_t error_code);
  void FlushFileBuffers();
  // For tests: see every write and sync that reaches the file.
  void SetIoObserver(File::IoObserver observer) { file_.SetIoObserver(std::move(observer)); }
  // For tests: make chosen writes fail (see File::SetWriteFault).
  void SetWriteFault(File::WriteFault fault) { file_.SetWriteFault(std::move(fault)); }

  // False only when another holder has a byte of the range; other failures raise 30368.
  bool LockByte(int64_t offset, int64_t count);
  bool UnlockByte(int64_t offset, int64_t count);
  bool IsByteLocked(int64_t offset);
  bool IsRegionLocked(int64_t offset, int64_t count);

  // Locates the database header: its signature followed by the header size 76.
  bool FindSignature(int64_t* offset);

  void SetPosition(int64_t position);
  int64_t GetPosition();
  int64_t GetSize();
  void SetSize(int64_t size);

  const std::string& FileName() const { return file_name_; }
  AccessMode GetAccessMode() const { return access_mode_; }
  ShareMode GetShareMode() const { return share_mode_; }
  bool IsOpened() const { return is_opened_; }
  bool LocksLost() const { return locks_lost_; }
  // Raises 30375 when a reopen lost the locks this object held.
  void CheckLocksKept() const;
  // The system handle; tests close it behind the object's back to simulate a lost handle.
  int NativeHandle() const { return file_.Handle(); }

 private:
  // Takes the existing file of that name for this object alone, or raises why it cannot.
  void HoldForReplacing(const std::string& file_name);
  // Raises 30362 (delete) or 30361 (create) for `file_name` with the reason for `error`.
  [[noreturn]] void RaiseFileError(int32_t code, const std::string& file_name, int error);
  // Where the open handle's file lives now: beside its name while a create is in progress.
  const std::string& OpenPath() const { return created_path_.empty() ? file_name_ : created_path_; }
  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;

  [[noreturn]] void RaiseReadOrWrite(bool write, int32_t code, int64_t position, int64_t count,
                                     int error);
  void MapForReading();
  bool TryRead(void* buffer, int64_t count, int64_t position, int* error);

  std::string file_name_;
  AccessMode access_mode_ = AccessMode::ReadWrite;
  ShareMode share_mode_ = ShareMode::Exclusive;
  File file_;
  std::string created_path_;  // the new file while it is written beside its name
  File replaced_;             // the old file of that name, held alone until it is replaced
  bool is_opened_ = false;
  int32_t held_lock_count_ = 0;  // byte locks this object took and has not released
  bool locks_lost_ = false;      // a reopen replaced the handle while locks were held
  int64_t position_ = 0;         // only for Get/SetPosition; all I/O is positioned
};

}  // namespace vov
