// The file layer: positioned I/O, sizes, share modes and byte-range locks that conflict through
// every handle and across processes.

#include "db/platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "db/platform/byte_lock_registry.h"
#include "tests/support/child_process.h"

namespace vov {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vov-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "f.bin").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(FileTest, PositionedReadWriteSizeAndTruncate) {
  File f;
  ASSERT_TRUE(f.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  EXPECT_FALSE(File().Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));  // exists
  ASSERT_TRUE(f.Write("hello", 5, 10));
  int64_t size = 0;
  ASSERT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size, 15);
  char buf[20] = {};
  size_t done = 0;
  ASSERT_TRUE(f.Read(buf, 20, 0, &done));
  EXPECT_EQ(done, 15u);  // short at the end of the file
  EXPECT_EQ(std::string(buf + 10, 5), "hello");
  EXPECT_EQ(buf[0], 0);  // the gap reads as zeros
  ASSERT_TRUE(f.SetSize(12));
  ASSERT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size, 12);
  EXPECT_TRUE(f.DataSync());
  EXPECT_FALSE(f.Write("x", 1, -1));
  EXPECT_EQ(f.LastError(), EINVAL);
  EXPECT_TRUE(f.Close());
}

TEST_F(FileTest, DescriptorsAreClosedOnExec) {
  File f;
  ASSERT_TRUE(f.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  EXPECT_TRUE(::fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileTest, ShareModes) {
  {
    File make;
    ASSERT_TRUE(make.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  }
  struct Case {
    FileAccess first_access;
    FileShare first_share;
    FileAccess second_access;
    FileShare second_share;
    bool second_opens;
  };
  const Case cases[] = {
      {FileAccess::ReadWrite, FileShare::Exclusive, FileAccess::Read, FileShare::DenyNone, false},
      {FileAccess::Read, FileShare::DenyNone, FileAccess::ReadWrite, FileShare::Exclusive, false},
      {FileAccess::ReadWrite, FileShare::DenyNone, FileAccess::ReadWrite, FileShare::DenyNone,
       true},
      {FileAccess::Read, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyNone, true},
      {FileAccess::Read, FileShare::DenyWrite, FileAccess::ReadWrite, FileShare::DenyNone, false},
      {FileAccess::ReadWrite, FileShare::DenyNone, FileAccess::Read, FileShare::DenyWrite, false},
      {FileAccess::Read, FileShare::DenyNone, FileAccess::Read, FileShare::DenyWrite, true},
      // A read-only handle may want the file to itself too.
      {FileAccess::Read, FileShare::Exclusive, FileAccess::Read, FileShare::DenyNone, false},
      {FileAccess::Read, FileShare::Exclusive, FileAccess::ReadWrite, FileShare::DenyNone, false},
      {FileAccess::Read, FileShare::Exclusive, FileAccess::Read, FileShare::Exclusive, false},
      {FileAccess::Read, FileShare::DenyNone, FileAccess::Read, FileShare::Exclusive, false},
      {FileAccess::ReadWrite, FileShare::Exclusive, FileAccess::Read, FileShare::Exclusive, false},
      {FileAccess::Read, FileShare::Exclusive, FileAccess::ReadWrite, FileShare::Exclusive, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    File first, second;
    ASSERT_TRUE(first.Open(path_, c.first_access, c.first_share)) << i;
    EXPECT_EQ(second.Open(path_, c.second_access, c.second_share), c.second_opens) << i;
    if (!c.second_opens) {
      EXPECT_EQ(second.LastError(), EBUSY) << i;
    }
    EXPECT_TRUE(File::IsOpenElsewhere(path_));
    ++i;
  }
  EXPECT_FALSE(File::IsOpenElsewhere(path_));
  // Across processes too.
  File exclusive;
  ASSERT_TRUE(exclusive.Open(path_, FileAccess::ReadWrite, FileShare::Exclusive));
  EXPECT_EQ(testing::InChildProcess([&] {
              File other;
              return other.Open(path_, FileAccess::Read, FileShare::DenyNone) ? 1 : 0;
            }),
            0);
}

TEST_F(FileTest, LocksConflictThroughTheSameHandleOtherHandlesAndProcesses) {
  File a, b;
  ASSERT_TRUE(a.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  ASSERT_TRUE(b.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone));
  EXPECT_EQ(a.Lock(100, 4), LockResult::Locked);
  EXPECT_EQ(a.Lock(100, 4), LockResult::Busy);  // no nesting
  EXPECT_EQ(a.Lock(103, 1), LockResult::Busy);
  EXPECT_EQ(b.Lock(102, 10), LockResult::Busy);
  EXPECT_EQ(b.Lock(104, 1), LockResult::Locked);
  EXPECT_EQ(testing::InChildProcess([&] {
              // The child's copy of the registry would answer for the parent's locks; only the
              // system's locks may keep another process out.
              ByteLockRegistry::RemoveOwner(&a);
              ByteLockRegistry::RemoveOwner(&b);
              File c;
              if (!c.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone)) return 10;
              if (c.Lock(100, 1) != LockResult::Busy) return 11;
              if (c.Lock(104, 1) != LockResult::Busy) return 12;
              if (c.Lock(99, 1) != LockResult::Locked) return 13;
              return 0;
            }),
            0);
  EXPECT_FALSE(a.Unlock(100, 2));  // an unlock must match a lock exactly
  EXPECT_EQ(a.LastError(), ENOLCK);
  EXPECT_FALSE(b.Unlock(100, 4));  // and come through the handle that holds it
  EXPECT_TRUE(a.Unlock(100, 4));
  EXPECT_EQ(b.Lock(100, 4), LockResult::Locked);
  // Closing a handle releases what it held, and only that.
  b.Close();
  EXPECT_EQ(a.Lock(100, 5), LockResult::Locked);
}

// A probe answers what a lock would, through any handle and from another process, and takes
// nothing.
TEST_F(FileTest, ProbesAnswerAsALockWouldAndTakeNothing) {
  File a, b;
  ASSERT_TRUE(a.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  ASSERT_TRUE(b.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone));
  ASSERT_EQ(a.Lock(100, 4), LockResult::Locked);
  const std::vector<std::pair<int64_t, int64_t>> held = {{100, 1}, {103, 1}, {90, 11}, {99, 50}};
  for (const auto& [offset, count] : held) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(a.ProbeLock(offset, count), LockResult::Busy);
    EXPECT_EQ(b.ProbeLock(offset, count), LockResult::Busy);
  }
  EXPECT_EQ(b.ProbeLock(104, 10), LockResult::Locked);
  EXPECT_EQ(b.ProbeLock(104, 10), LockResult::Locked);  // still free: nothing was taken
  EXPECT_EQ(b.Lock(104, 10), LockResult::Locked);
  EXPECT_EQ(testing::InChildProcess([&] {
              ByteLockRegistry::RemoveOwner(&a);
              ByteLockRegistry::RemoveOwner(&b);
              File c;
              if (!c.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone)) return 10;
              if (c.ProbeLock(101, 1) != LockResult::Busy) return 11;
              if (c.ProbeLock(110, 1) != LockResult::Busy) return 12;
              if (c.ProbeLock(200, 1) != LockResult::Locked) return 13;
              return 0;
            }),
            0);
  EXPECT_EQ(a.ProbeLock(-1, 1), LockResult::Failed);
  EXPECT_EQ(a.ProbeLock(0, 0), LockResult::Failed);
  EXPECT_TRUE(a.Unlock(100, 4));
  EXPECT_EQ(b.ProbeLock(100, 4), LockResult::Locked);
}

TEST_F(FileTest, ReadOnlyHandlesLockToo) {
  {
    File make;
    ASSERT_TRUE(make.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  }
  File reader, writer;
  ASSERT_TRUE(reader.Open(path_, FileAccess::Read, FileShare::DenyNone));
  ASSERT_TRUE(writer.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone));
  EXPECT_EQ(reader.Lock(7, 1), LockResult::Locked);
  EXPECT_EQ(writer.Lock(7, 1), LockResult::Busy);
  EXPECT_EQ(testing::InChildProcess([&] {
              ByteLockRegistry::RemoveOwner(&reader);
              ByteLockRegistry::RemoveOwner(&writer);
              File other;
              if (!other.Open(path_, FileAccess::Read, FileShare::DenyNone)) return 10;
              return other.Lock(7, 1) == LockResult::Busy ? 0 : 11;
            }),
            0);
  EXPECT_TRUE(reader.Unlock(7, 1));
  EXPECT_EQ(writer.Lock(7, 1), LockResult::Locked);
  EXPECT_EQ(reader.Lock(7, 1), LockResult::Busy);
}

// A forked child starts with a copy of this process's lock registry, so the cross-process cases
// above also pass through it. Here the parent holds nothing: only the system locks keep the
// children apart. Each child, whenever it believes it holds the byte, claims a marker file that
// only one holder at a time can create.
TEST_F(FileTest, ReadOnlyHandlesInRacingProcessesNeverHoldTheSameByte) {
  {
    File make;
    ASSERT_TRUE(make.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  }
  const std::string marker = (dir_ / "holder").string();
  auto contender = [&](FileAccess access) {
    File f;
    if (!f.Open(path_, access, FileShare::DenyNone)) return 10;
    // Each side keeps at it until it has held the byte often enough; the pause after each
    // release lets the other side in.
    int held = 0;
    for (long attempt = 0; held < 1000; ++attempt) {
      if (attempt > 2000000) return 14;
      LockResult r = f.Lock(7, 1);
      if (r == LockResult::Failed) return 11;
      if (r == LockResult::Busy) continue;
      int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return 12;  // somebody else believes it holds the byte too
      ::close(fd);
      ::unlink(marker.c_str());
      if (!f.Unlock(7, 1)) return 13;
      ++held;
      ::usleep(50);
    }
    return 0;
  };
  struct Case {
    FileAccess first, second;
  };
  const Case cases[] = {{FileAccess::Read, FileAccess::Read},
                        {FileAccess::Read, FileAccess::ReadWrite}};
  for (const Case& c : cases) {
    pid_t pids[2];
    const FileAccess access[2] = {c.first, c.second};
    for (int k = 0; k < 2; ++k) {
      pids[k] = ::fork();
      if (pids[k] == 0) ::_exit(contender(access[k]));
    }
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status)) << static_cast<int>(c.second);
      EXPECT_EQ(WEXITSTATUS(status), 0) << static_cast<int>(c.second);
    }
  }
}

TEST_F(FileTest, FailuresOtherThanContentionAreFailures) {
  File a;
  ASSERT_TRUE(a.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  EXPECT_EQ(a.Lock(-1, 1), LockResult::Failed);
  EXPECT_EQ(a.Lock(0, 0), LockResult::Failed);
  ::close(a.Handle());  // lost behind the object's back
  EXPECT_EQ(a.Lock(5, 1), LockResult::Failed);
  EXPECT_EQ(a.LastError(), EBADF);
  File closed;
  EXPECT_EQ(closed.Lock(0, 1), LockResult::Failed);
}

// A path that names something other than a regular file is refused at once: a FIFO would
// otherwise block the open (or the first read) until some writer came along.
TEST_F(FileTest, OnlyRegularFilesOpen) {
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = (dir_ / "folder").string();
  std::filesystem::create_directories(folder);
  struct Case {
    std::string path;
    FileAccess access;
    int error;
  };
  const Case cases[] = {{fifo, FileAccess::Read, EINVAL},
                        {fifo, FileAccess::ReadWrite, EINVAL},
                        {folder, FileAccess::Read, EISDIR},
                        {folder, FileAccess::ReadWrite, EISDIR}};
  ::alarm(30);  // a hang here is the fault itself: let it end the run rather than stall it
  for (const Case& c : cases) {
    File f;
    EXPECT_FALSE(f.Open(c.path, c.access, FileShare::DenyNone)) << c.path;
    EXPECT_EQ(f.LastError(), c.error) << c.path;
    EXPECT_FALSE(f.IsOpen());
  }
  ::alarm(0);
  File regular;
  ASSERT_TRUE(regular.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  EXPECT_EQ(::fcntl(regular.Handle(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(FileTest, DeleteRenameAndReadOnlyAttribute) {
  {
    File make;
    ASSERT_TRUE(make.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  }
  EXPECT_FALSE(File::IsReadOnly(path_));
  EXPECT_EQ(File::SetReadOnly(path_, true), 0);
  EXPECT_TRUE(File::IsReadOnly(path_));
  EXPECT_EQ(File::SetReadOnly(path_, false), 0);
  std::string moved = (dir_ / "g.bin").string();
  EXPECT_EQ(File::Rename(path_, moved), 0);
  EXPECT_FALSE(File::Exists(path_));
  EXPECT_EQ(File::Delete(moved), 0);
  EXPECT_EQ(File::Delete(moved), ENOENT);
  EXPECT_FALSE(SystemErrorText(ENOENT).empty());
}

// Putting a finished file in place: the no-replace rename never overwrites what stands at the
// target, and a handle tells whether a path still names its file after a rename.
TEST_F(FileTest, RenameWithoutReplacingAndIdentityOfAPath) {
  const std::string fresh = (dir_ / "fresh.bin").string();
  const std::string target = (dir_ / "target.bin").string();
  File made;
  ASSERT_TRUE(made.Open(fresh, FileAccess::ReadWrite, FileShare::DenyNone, true));
  ASSERT_TRUE(made.Write("new", 3, 0));
  {
    File old;
    ASSERT_TRUE(old.Open(target, FileAccess::ReadWrite, FileShare::DenyNone, true));
    ASSERT_TRUE(old.Write("old", 3, 0));
  }
  EXPECT_EQ(File::RenameNoReplace(fresh, target), EEXIST);
  EXPECT_TRUE(File::Exists(fresh));
  EXPECT_TRUE(made.IsFileAt(fresh));
  EXPECT_FALSE(made.IsFileAt(target));
  std::filesystem::remove(target);
  EXPECT_EQ(File::RenameNoReplace(fresh, target), 0);
  EXPECT_FALSE(File::Exists(fresh));
  EXPECT_TRUE(made.IsFileAt(target));
  EXPECT_EQ(File::RenameNoReplace((dir_ / "none").string(), fresh), ENOENT);

  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::pair<std::string, PathKind> kinds[] = {{target, PathKind::RegularFile},
                                                    {dir_.string(), PathKind::Folder},
                                                    {fifo, PathKind::Other},
                                                    {"/dev/null", PathKind::Other},
                                                    {fresh, PathKind::Missing}};
  for (const auto& [path, kind] : kinds) EXPECT_EQ(File::KindOf(path), kind) << path;
}

// The test hook that fails writes: the chosen write fails with the given error and nothing of it
// reaches the file; the others go through.
TEST_F(FileTest, AnInjectedWriteFaultFailsThatWriteOnly) {
  File f;
  ASSERT_TRUE(f.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  int writes = 0;
  f.SetWriteFault([&](int64_t, size_t) { return ++writes == 2 ? ENOSPC : 0; });
  EXPECT_TRUE(f.Write("ab", 2, 0));
  EXPECT_FALSE(f.Write("cd", 2, 2));
  EXPECT_EQ(f.LastError(), ENOSPC);
  EXPECT_TRUE(f.Write("ef", 2, 2));
  char buf[8] = {};
  size_t done = 0;
  ASSERT_TRUE(f.Read(buf, sizeof buf, 0, &done));
  EXPECT_EQ(std::string(buf, done), "abef");
}

}  // namespace
}  // namespace vov
