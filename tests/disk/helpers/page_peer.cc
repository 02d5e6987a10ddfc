// A second connection that changes pages under the test's cache. Usage:
//   page_peer fill-loop FILE PASSWORD MS PAGE  fill the data of PAGE with one byte value and
//                                               commit, a new value each round, for MS ms
//   page_peer retype FILE PAGE TYPE            set the header type of PAGE and commit
// PASSWORD "-" opens a file without encryption. fill-loop prints "ready" after its first
// commit. Exit 0 on success, 2 on an engine error (its message on stderr).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"

namespace {

int Run(int argc, char** argv) {
  if (argc < 5) return 64;
  std::string command = argv[1];
  vov::Password password;
  if (command == "fill-loop" && std::strcmp(argv[3], "-") != 0) password.password = argv[3];
  vov::DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(argv[2], password, &read_only, &repair, false, true);
  if (command == "fill-loop" && argc == 6) {
    const int64_t end = vov::TickCountMilliseconds() + std::atoi(argv[4]);
    const int32_t page_no = std::atoi(argv[5]);
    for (uint32_t round = 1;; ++round) {
      vov::Page* p = pm.GetPage(0, page_no, vov::kAnyPageType, true);
      std::memset(p->Data(), static_cast<int>(round & 0xFF), p->DataSize());
      p->SetDirty(true);
      pm.PutPage(p);
      pm.ApplyChanges(0);
      if (round == 1) {
        std::printf("ready\n");
        std::fflush(stdout);
      }
      if (vov::TickCountMilliseconds() >= end) return 0;
    }
  }
  if (command == "retype") {
    vov::Page* p = pm.GetPage(0, std::atoi(argv[3]), vov::kAnyPageType, true);
    p->SetPageType(static_cast<uint16_t>(std::atoi(argv[4])));
    p->SetDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    return 0;
  }
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
