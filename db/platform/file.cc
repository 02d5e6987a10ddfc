#include "db/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/platform/byte_lock_registry.h"
#include "db/platform/read_mapping.h"

namespace vov {
namespace {

// Share modes live as locks on marker bytes far beyond any page a database can reach.
constexpr int64_t kOpenMarker = int64_t{1} << 62;       // every handle: shared; exclusive: sole
constexpr int64_t kWriterMarker = kOpenMarker + 1;      // handles that may write
constexpr int64_t kDenyWriteMarker = kOpenMarker + 2;   // handles that forbid other writers
constexpr int64_t kSoleReaderMarker = kOpenMarker + 3;  // read-only handles that forbid others

// One open-file-description lock request; answers 0 or the system error.
int SetOfdLock(int fd, short type, int64_t offset, int64_t count) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Whether another open file description holds a lock that conflicts with `type` on the byte;
// -1 when the question itself failed.
int HeldByOthers(int fd, short type, int64_t offset) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// EAGAIN when another open file description holds any lock on the range, else 0 or the error.
int AnyLockByOthers(int fd, int64_t offset, int64_t count) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return errno;
  return fl.l_type == F_UNLCK ? 0 : EAGAIN;
}

bool IsContention(int error) { return error == EAGAIN || error == EACCES; }

std::function<void(const std::string&)>& AfterCreateHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::function<File::WriteFault(const std::string&)>& WriteFaultOnOpen() {
  static std::function<File::WriteFault(const std::string&)> factory;
  return factory;
}

}  // namespace

File::File() = default;
File::~File() { Close(); }

void File::SetAfterCreateHook(std::function<void(const std::string& path)> hook) {
  AfterCreateHook() = std::move(hook);
}

void File::SetWriteFaultOnOpen(std::function<WriteFault(const std::string& path)> factory) {
  WriteFaultOnOpen() = std::move(factory);
}

bool File::Fail(int error) {
  last_error_ = error;
  return false;
}

bool File::Open(const std::string& path, FileAccess access, FileShare share, bool create) {
  if (fd_ >= 0) return Fail(EBUSY);
  // Non-blocking only for the open itself: a FIFO would otherwise wait for a writer here.
  int flags = O_CLOEXEC | O_NONBLOCK | (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  if (create) flags |= O_CREAT | O_EXCL;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Fail(errno);
  struct stat st;
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // Only a regular file has the positioned reads, sizes and locks the engine relies on.
    e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    e = errno;
  }
  if (e != 0) {
    ::close(fd);
    return Fail(e);
  }
  fd_ = fd;
  writable_ = access == FileAccess::ReadWrite;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  if (writable_ && WriteFaultOnOpen()) write_fault_ = WriteFaultOnOpen()(path);
  if (create && AfterCreateHook()) AfterCreateHook()(path);
  if (!TakeShareMarkers(access, share)) {
    int e = last_error_;
    ::close(fd_);
    fd_ = -1;
    return Fail(e);
  }
  last_error_ = 0;
  return true;
}

bool File::TakeShareMarkers(FileAccess access, FileShare share) {
  int e = 0;
  if (share == FileShare::Exclusive && access == FileAccess::Read) {
    // A read-only descriptor cannot hold a write lock. It announces itself as an opener and as
    // a sole reader, then makes sure nobody else has the file open; every other opener looks
    // for sole readers after announcing itself, so two racing openers cannot both miss.
    if ((e = SetOfdLock(fd_, F_RDLCK, kOpenMarker, 1)) != 0) {
      return Fail(IsContention(e) ? EBUSY : e);
    }
    if ((e = SetOfdLock(fd_, F_RDLCK, kSoleReaderMarker, 1)) != 0) return Fail(e);
    e = AnyLockByOthers(fd_, kOpenMarker, 1);
    return e == 0 ? true : Fail(e == EAGAIN ? EBUSY : e);
  }
  e = SetOfdLock(fd_, share == FileShare::Exclusive ? F_WRLCK : F_RDLCK, kOpenMarker, 1);
  if (e != 0) return Fail(IsContention(e) ? EBUSY : e);
  if (int held = HeldByOthers(fd_, F_WRLCK, kSoleReaderMarker); held != 0) {
    return Fail(held < 0 ? errno : EBUSY);
  }
  // Each side announces itself before looking for the other, so two racing openers cannot both
  // miss each other.
  if (access == FileAccess::ReadWrite) {
    if ((e = SetOfdLock(fd_, F_RDLCK, kWriterMarker, 1)) != 0) return Fail(e);
  }
  if (share == FileShare::DenyWrite) {
    if ((e = SetOfdLock(fd_, F_RDLCK, kDenyWriteMarker, 1)) != 0) return Fail(e);
    int held = HeldByOthers(fd_, F_WRLCK, kWriterMarker);
    if (held != 0) return Fail(held < 0 ? errno : EBUSY);
  }
  if (access == FileAccess::ReadWrite) {
    int held = HeldByOthers(fd_, F_WRLCK, kDenyWriteMarker);
    if (held != 0) return Fail(held < 0 ? errno : EBUSY);
  }
  return true;
}

bool File::Close() {
  if (fd_ < 0) return true;
  mapping_.reset();
  ByteLockRegistry::RemoveOwner(this);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return Fail(errno);
  return true;
}

bool File::MapForReading(int reads_first) {
  if (fd_ < 0) return Fail(EBADF);
  if (!mapping_) mapping_ = std::make_unique<ReadMapping>();
  if (mapping_->Map(fd_, reads_first)) return true;
  mapping_.reset();
  return false;
}

bool File::IsMappedForReading() const { return mapping_ && mapping_->IsMapped(); }

bool File::Read(void* buffer, size_t count, int64_t position, size_t* done) {
  *done = 0;
  if (position < 0) return Fail(EINVAL);
  if (mapping_ && mapping_->Read(buffer, count, position)) {
    *done = count;
    return true;
  }
  auto* out = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t n = ::pread(fd_, out + *done, count - *done, position + static_cast<int64_t>(*done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

bool File::Write(const void* buffer, size_t count, int64_t position) {
  if (position < 0) return Fail(EINVAL);
  if (write_fault_) {
    if (int e = write_fault_(position, count); e != 0) return Fail(e);
  }
  const auto* in = static_cast<const char*>(buffer);
  size_t written = 0;
  while (written < count) {
    ssize_t n =
        ::pwrite(fd_, in + written, count - written, position + static_cast<int64_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(EIO);
    written += static_cast<size_t>(n);
  }
  if (io_observer_) io_observer_(IoEvent::Write, buffer, position, count);
  return true;
}

bool File::GetSize(int64_t* size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(errno);
  *size = st.st_size;
  return true;
}

bool File::SetSize(int64_t size) {
  if (size < 0) return Fail(EINVAL);
  if (::ftruncate(fd_, size) != 0) return Fail(errno);
  if (mapping_) mapping_->LearnSize();
  return true;
}

bool File::DataSync() {
  if (::fdatasync(fd_) != 0) return Fail(errno);
  if (io_observer_) io_observer_(IoEvent::Sync, nullptr, 0, 0);
  return true;
}

bool File::CanLockRange(int64_t offset, int64_t count) {
  if (offset < 0 || count <= 0 || offset > INT64_MAX - count) {
    last_error_ = EINVAL;
    return false;
  }
  if (fd_ < 0) {
    last_error_ = EBADF;
    return false;
  }
  return true;
}

LockResult File::Lock(int64_t offset, int64_t count) {
  if (!CanLockRange(offset, count)) return LockResult::Failed;
  if (!ByteLockRegistry::TryAdd(device_, inode_, this, offset, count)) return LockResult::Busy;
  int e = 0;
  if (writable_) {
    e = SetOfdLock(fd_, F_WRLCK, offset, count);
  } else {
    // A read-only descriptor cannot hold a write lock. It holds a read lock, which every write
    // lock conflicts with, and keeps it only when no other holder has any lock on the range.
    // Looking only before taking it would let two read-only handles that look at the same
    // moment both believe they hold the bytes; looking again after taking it means at worst
    // both back off and try again.
    e = AnyLockByOthers(fd_, offset, count);
    if (e == 0) e = SetOfdLock(fd_, F_RDLCK, offset, count);
    if (e == 0) {
      e = AnyLockByOthers(fd_, offset, count);
      if (e != 0) SetOfdLock(fd_, F_UNLCK, offset, count);
    }
  }
  if (e == 0) return LockResult::Locked;
  ByteLockRegistry::Remove(device_, inode_, this, offset, count);
  last_error_ = e;
  return IsContention(e) ? LockResult::Busy : LockResult::Failed;
}

LockResult File::ProbeLock(int64_t offset, int64_t count) {
  if (!CanLockRange(offset, count)) return LockResult::Failed;
  if (ByteLockRegistry::AnyHeld(device_, inode_, offset, count)) return LockResult::Busy;
  // The registry has every lock of this process; the system knows those of the others.
  const int e = AnyLockByOthers(fd_, offset, count);
  if (e == 0) return LockResult::Locked;
  last_error_ = e;
  return IsContention(e) ? LockResult::Busy : LockResult::Failed;
}

bool File::Unlock(int64_t offset, int64_t count) {
  if (fd_ < 0) return Fail(EBADF);
  if (!ByteLockRegistry::Remove(device_, inode_, this, offset, count)) return Fail(ENOLCK);
  int e = SetOfdLock(fd_, F_UNLCK, offset, count);
  return e == 0 ? true : Fail(e);
}

bool File::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int File::Delete(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int File::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int File::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link cannot replace anything either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

PathKind File::KindOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

bool File::IsFileAt(const std::string& path) const {
  struct stat st;
  return fd_ >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool File::IsReadOnly(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int File::SetReadOnly(const std::string& path, bool read_only) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  mode = read_only ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

bool File::IsOpenElsewhere(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
  if (fd < 0) return false;
  int held = HeldByOthers(fd, F_WRLCK, kOpenMarker);
  ::close(fd);
  return held != 0;
}

std::string SystemErrorText(int error) {
  char buf[256];
  // The GNU variant may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(error, buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

}  // namespace vov
