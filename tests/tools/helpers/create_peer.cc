// create_peer FILE GO [slow]: a connection that creates a database. It says "waiting", waits
// until the file GO exists, creates FILE and keeps it open until its standard input ends.
// Prints "created <inode of its file>" or "refused <the error>". "slow" makes it pause for
// 300 ms after each new file appears and before it is locked, the moment a rival can strike.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4) {
    vov::File::SetAfterCreateHook([](const std::string&) { ::usleep(300 * 1000); });
  }
  std::printf("waiting\n");
  std::fflush(stdout);
  // Spinning rather than sleeping lets two peers start within microseconds of each other.
  while (::access(argv[2], F_OK) != 0) std::this_thread::yield();
  vov::DiskPageManager pm;
  try {
    pm.CreateAndOpenDatabase(argv[1], {}, 4096, 8);
    struct stat st;
    if (::fstat(pm.GetDatabaseFile().NativeHandle(), &st) != 0) return 3;
    std::printf("created %llu\n", static_cast<unsigned long long>(st.st_ino));
  } catch (const vov::Exception& e) {
    std::printf("refused %s\n", e.what());
  }
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
