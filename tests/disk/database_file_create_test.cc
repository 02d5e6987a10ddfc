// Creating a database file where something already stands: only a regular file that nobody uses
// is replaced, a refusal changes nothing, and the old database stays whole until the new one is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "db/disk/database_file.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::ReadAll;
using testing::TempDir;

std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return {e.NativeError(), e.Text()};
  }
  return {0, ""};
}

mode_t KindOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// A database with one committed page, so that its bytes are worth keeping.
void MakeDatabase(const std::string& path) {
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 1024, 4);
  Page* p = pm.AddPage(0, 10);
  p->Data()[0] = 0x5A;
  pm.PutPage(p);
  pm.ApplyChanges(0);
}

// Nothing of the file is held: it opens for this connection alone.
bool NobodyHoldsIt(const std::string& path) {
  File probe;
  return probe.Open(path, FileAccess::ReadWrite, FileShare::Exclusive);
}

TEST(DatabaseFileCreateTest, OnlyARegularFileIsReplaced) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.vov");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir.File("folder.vov");
  std::filesystem::create_directory(folder);
  const std::string socket_path = dir.File("socket.vov");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string path;
    const char* reason;
  };
  std::vector<Case> cases = {{fifo, "is not a regular file"},
                             {socket_path, "is not a regular file"},
                             {folder, "is a folder"}};
  // A device node of its own (the null device's numbers) where the system lets us make one.
  const std::string device = dir.File("null.vov");
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    cases.push_back({device, "is not a regular file"});
  }
  const std::string link = dir.File("link-to-pipe.vov");
  std::filesystem::create_symlink(fifo, link);
  cases.push_back({link, "is not a regular file"});
  ::alarm(30);  // opening a FIFO may block: a hang is the fault itself
  for (const Case& c : cases) {
    mode_t before = KindOf(c.path);
    DatabaseFile file;
    auto [code, text] = ErrorOf([&] { file.CreateAndOpenFile(c.path); });
    EXPECT_EQ(code, 30361) << c.path;
    EXPECT_NE(text.find("'" + c.path + "'"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(KindOf(c.path), before) << c.path;
    EXPECT_FALSE(file.IsOpened());
  }
  ::alarm(0);
  EXPECT_EQ(KindOf(fifo), S_IFIFO);
  ::close(sock);
}

// A folder whose entries cannot change: immutable for the superuser, who ignores permission
// bits, and without write permission for anyone else.
class SealedFolder {
 public:
  explicit SealedFolder(const std::string& path) : path_(path) {
    if (::geteuid() != 0) {
      sealed_ = ::chmod(path.c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      sealed_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~SealedFolder() {
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), 0755);
      return;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool Sealed() const { return sealed_; }

 private:
  std::string path_;
  bool sealed_ = false;
};

TEST(DatabaseFileCreateTest, ARefusedCreateChangesNothing) {
  TempDir dir;
  const std::string folder = dir.File("sealed");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/old.vov";
  MakeDatabase(path);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::vector<uint8_t> before = ReadAll(path);
  {
    SealedFolder sealed(folder);
    if (!sealed.Sealed()) GTEST_SKIP() << "this file system cannot seal a folder";
    DiskPageManager pm;
    EXPECT_NE(CodeOf([&] { pm.CreateAndOpenDatabase(path, {}, 4096, 8); }), 0);
    EXPECT_FALSE(pm.IsOpened());
  }
  // Held by another connection: refused as well, and just as harmlessly.
  {
    DatabaseFile holder;
    holder.OpenFile(path, AccessMode::ReadOnly, ShareMode::ShareDenyNone);
    DiskPageManager pm;
    auto [code, text] = ErrorOf([&] { pm.CreateAndOpenDatabase(path, {}, 4096, 8); });
    EXPECT_NE(code, 0);
    EXPECT_NE(text.find("is in use by another connection"), std::string::npos) << text;
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(Entries(folder), std::set<std::string>{"old.vov"});
}

// The disk fills up while the new file is written (its N-th write and every later one fail):
// the old database is still there, byte for byte, nothing half-made lies beside it and nothing
// is left locked.
TEST(DatabaseFileCreateTest, AFailedWriteKeepsTheOldDatabase) {
  TempDir dir;
  int total_writes = 0;
  {
    DiskPageManager counter;
    counter.GetDatabaseFile().SetWriteFault([&](int64_t, size_t) {
      ++total_writes;
      return 0;
    });
    counter.CreateAndOpenDatabase(dir.File("counted.vov"), {}, 4096, 8);
  }
  ASSERT_GT(total_writes, 0);
  std::filesystem::remove(dir.File("counted.vov"));
  const std::string path = dir.File("old.vov");
  MakeDatabase(path);
  const std::vector<uint8_t> before = ReadAll(path);
  for (int failing = 1; failing <= total_writes; ++failing) {
    SCOPED_TRACE("write " + std::to_string(failing) + " of " + std::to_string(total_writes));
    DiskPageManager pm;
    int writes = 0;
    pm.GetDatabaseFile().SetWriteFault(
        [&](int64_t, size_t) { return ++writes >= failing ? ENOSPC : 0; });
    auto [code, text] = ErrorOf([&] { pm.CreateAndOpenDatabase(path, {}, 4096, 8); });
    EXPECT_NE(code, 0);
    EXPECT_NE(text.find(SystemErrorText(ENOSPC)), std::string::npos) << text;
    EXPECT_FALSE(pm.IsOpened());
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"old.vov"});
    EXPECT_TRUE(NobodyHoldsIt(path));
  }
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 4096, 8);
  pm.CloseDatabase();
  EXPECT_EQ(std::filesystem::file_size(path), 380u);
  EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"old.vov"});
}


// A database file may take any name a folder entry can hold: the file written first beside it,
// under a name of its own, must fit in an entry too.
TEST(DatabaseFileCreateTest, NamesUpToTheLongestEntryAreCreatedAndReplaced) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string names[] = {
      std::string(200, 'a'), std::string(250, 'b'), std::string(255, 'c'),
      std::string(240, 'd') + euro + euro + euro + euro + euro,  // 255 bytes
  };
  for (const std::string& name : names) {
    TempDir dir;
    const std::string path = dir.File(name);
    for (int round = 0; round < 2; ++round) {  // new, then over the old one
      SCOPED_TRACE(std::to_string(name.size()) + " bytes, round " + std::to_string(round));
      DiskPageManager pm;
      ASSERT_EQ(CodeOf([&] { pm.CreateAndOpenDatabase(path, {}, 1024, 4); }), 0);
      pm.CloseDatabase();
      EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{name});
      bool read_only = true, repair = false;
      DiskPageManager reader;
      reader.OpenDatabase(path, {}, &read_only, &repair, false, true);
      EXPECT_EQ(reader.GetDBHeader().page_size, 1024);
    }
  }
}

TEST(DatabaseFileCreateTest, ANameNoEntryCanHoldIsRefusedAsSuch) {
  TempDir dir;
  DiskPageManager pm;
  std::string message;
  try {
    pm.CreateAndOpenDatabase(dir.File(std::string(256, 'x')), {}, 1024, 4);
  } catch (const Exception& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("Cannot create file: '"), std::string::npos) << message;
  EXPECT_NE(message.find("File name too long - Native error: 30361"), std::string::npos) << message;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace vov
