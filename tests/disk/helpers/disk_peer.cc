// A second connection for the multi-process disk tests. Usage:
//   disk_peer write FILE PAGE BYTE      set the first data byte of PAGE and commit
//   disk_peer hold-header FILE MS       hold the header lock for MS milliseconds
//   disk_peer lock-byte FILE OFFSET MS  hold a byte lock for MS milliseconds
//   disk_peer commit-loop FILE PAGES    commit PAGES pages, each filled with one counter value,
//                                       over and over until killed
//   disk_peer churn-loop FILE PAGES     add PAGES pages and commit, remove them and commit (the
//                                       file grows and shrinks), over and over until killed
//   disk_peer object-ids FILE COUNT OUT take COUNT object identifiers, one per line into OUT
// Prints "ready" once its lock or first commit is in place. Exit 0 on success, 2 on an engine
// error (its message on stderr).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"

namespace {

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

int Run(int argc, char** argv) {
  if (argc < 4) return 64;
  std::string command = argv[1];
  std::string file = argv[2];
  vov::DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(file, {}, &read_only, &repair, false, true);
  if (command == "write" && argc == 5) {
    vov::Page* p = pm.GetPage(0, std::atoi(argv[3]), vov::kAnyPageType, true);
    p->Data()[0] = static_cast<uint8_t>(std::atoi(argv[4]));
    p->SetDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    return 0;
  }
  if (command == "hold-header") {
    if (!pm.LockDBHeader()) return 3;
    Ready();
    vov::SleepMilliseconds(std::atoi(argv[3]));
    pm.UnlockDBHeader();
    return 0;
  }
  if (command == "lock-byte" && argc == 5) {
    if (!pm.GetDatabaseFile().LockByte(std::atoll(argv[3]), 1)) return 3;
    Ready();
    vov::SleepMilliseconds(std::atoi(argv[4]));
    return 0;
  }
  if (command == "commit-loop") {
    int pages = std::atoi(argv[3]);
    std::vector<int32_t> numbers;
    for (int i = 0; i < pages; ++i) {
      vov::Page* p = pm.AddPage(0, 10);
      numbers.push_back(p->PageNo());
      pm.PutPage(p);
    }
    pm.ApplyChanges(0);
    std::printf("ready");
    for (int32_t no : numbers) std::printf(" %d", no);
    std::printf("\n");
    std::fflush(stdout);
    for (uint32_t round = 1;; ++round) {
      for (int32_t no : numbers) {
        vov::Page* p = pm.GetPage(0, no, 10, true);
        std::memset(p->Data(), static_cast<int>(round & 0xFF), p->DataSize());
        p->SetDirty(true);
        pm.PutPage(p);
      }
      pm.Commit(0, round % 2 == 0);
    }
  }
  if (command == "object-ids" && argc == 5) {
    int count = std::atoi(argv[3]);
    std::FILE* out = std::fopen(argv[4], "w");
    if (!out) return 4;
    for (int i = 0; i < count; ++i) std::fprintf(out, "%d\n", pm.GetNextObjectID(5, 100));
    std::fclose(out);
    return 0;
  }
  if (command == "churn-loop") {
    int pages = std::atoi(argv[3]);
    for (uint32_t round = 1;; ++round) {
      std::vector<int32_t> numbers;
      for (int i = 0; i < pages; ++i) {
        vov::Page* p = pm.AddPage(0, 10);
        p->Data()[0] = static_cast<uint8_t>(round);
        numbers.push_back(p->PageNo());
        pm.PutPage(p);
      }
      pm.ApplyChanges(0);
      if (round == 1) Ready();
      for (int32_t no : numbers) pm.RemovePage(0, no);
      pm.ApplyChanges(0);
    }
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
