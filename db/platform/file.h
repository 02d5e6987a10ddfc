#pragma once
// A file of the operating system with the semantics the engine needs: access and share modes,
// positioned I/O, size changes, durable flushes and non-blocking byte-range locks that conflict
// between processes and between handles of one process, including the same handle.
//
// No operation throws: each answers true or false and keeps the system error in LastError().

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vov {

class ReadMapping;

enum class FileAccess { Read, ReadWrite };

// Who else may have the file open while this handle is open.
enum class FileShare {
  Exclusive,  // nobody
  DenyWrite,  // readers only
  DenyNone,   // anybody
};

// What a path names, following symbolic links.
enum class PathKind { Missing, RegularFile, Folder, Other };

// Whether a lock attempt got the bytes, found them held by someone, or failed for another reason.
enum class LockResult { Locked, Busy, Failed };

class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file, or creates a new one when `create` (failing when it exists).
  // A share conflict with another open handle fails with EBUSY.
  bool Open(const std::string& path, FileAccess access, FileShare share, bool create = false);
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }

  // Sees every completed write and sync of this handle, so tests can check what reaches the
  // disk in which order. Unset by default.
  enum class IoEvent { Write, Sync };
  using IoObserver =
      std::function<void(IoEvent event, const void* data, int64_t position, size_t count)>;
  void SetIoObserver(IoObserver observer) { io_observer_ = std::move(observer); }
  // For tests of error paths: asked before every write; a non-zero answer makes the write fail
  // with that system error (ENOSPC, EIO) without touching the file. Unset by default.
  using WriteFault = std::function<int(int64_t position, size_t count)>;
  void SetWriteFault(WriteFault fault) { write_fault_ = std::move(fault); }
  int LastError() const { return last_error_; }
  // For tests of racing creators: called in this process after Open made a new file and before
  // the file is locked, with the file's path. Unset by default.
  static void SetAfterCreateHook(std::function<void(const std::string& path)> hook);
  // For tests of error paths across a whole operation: every handle opened for writing while it
  // is set takes the write fault it answers for the path (null: none). Unset by default.
  static void SetWriteFaultOnOpen(std::function<WriteFault(const std::string& path)> factory);

  // Reads up to `count` bytes at `position`; `*done` receives how many were read (fewer only at
  // the end of the file).
  bool Read(void* buffer, size_t count, int64_t position, size_t* done);
  // From now until Close, reads copy from a mapping of the file where they can, for files read
  // often in small pieces. With `reads_first`, the mapping is made only after that many reads
  // went through the system. False when the system refuses the mapping; reads go on as before.
  bool MapForReading(int reads_first = 0);
  bool IsMappedForReading() const;
  bool Write(const void* buffer, size_t count, int64_t position);
  bool GetSize(int64_t* size);
  bool SetSize(int64_t size);
  bool DataSync();

  // Non-blocking exclusive lock of [offset, offset + count). Busy when any byte of the range is
  // held through any handle, this one included, in this process or another. (A read-only
  // handle holds a shared system lock that it takes only when nobody else holds the range.)
  LockResult Lock(int64_t offset, int64_t count);
  // Releases a lock that was taken with exactly this offset and count through this handle.
  bool Unlock(int64_t offset, int64_t count);
  // What Lock would answer now, without taking anything: Locked when the range is free.
  LockResult ProbeLock(int64_t offset, int64_t count);

  static bool Exists(const std::string& path);
  // 0 on success, else the system error.
  static int Delete(const std::string& path);
  static int Rename(const std::string& from, const std::string& to);
  // Like Rename, but fails with EEXIST instead of replacing an existing `to`.
  static int RenameNoReplace(const std::string& from, const std::string& to);
  static PathKind KindOf(const std::string& path);
  // Whether `path` names the file this handle has open.
  bool IsFileAt(const std::string& path) const;
  // Whether nobody may write the file (no write permission bit).
  static bool IsReadOnly(const std::string& path);
  static int SetReadOnly(const std::string& path, bool read_only);
  // Whether some handle, here or in another process, holds the file open (share markers).
  static bool IsOpenElsewhere(const std::string& path);

 private:
  // A range a lock can name on an open handle; else false with the reason in LastError.
  bool CanLockRange(int64_t offset, int64_t count);
  bool Fail(int error);
  bool TakeShareMarkers(FileAccess access, FileShare share);

  int fd_ = -1;
  int last_error_ = 0;
  IoObserver io_observer_;
  WriteFault write_fault_;
  bool writable_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unique_ptr<ReadMapping> mapping_;  // only after MapForReading
};

// The system's text for an error number.
std::string SystemErrorText(int error);

}  // namespace vov
