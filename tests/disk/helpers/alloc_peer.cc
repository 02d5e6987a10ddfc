// A second connection that allocates pages. Usage:
//   alloc_peer die-in-alloc FILE PAGE  add one page; the process ends, without unwinding or
//                                      closing, right after its first write to page PAGE (a map
//                                      page) has reached the file
//   alloc_peer grow FILE COUNT         add COUNT pages and commit them
// Exit 0 on success (for die-in-alloc: it ended there), 1 when die-in-alloc finished without
// touching PAGE, 2 on an engine error (its message on stderr).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"

namespace {

int Run(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::string command = argv[1];
  vov::DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(argv[2], {}, &read_only, &repair, false, true);
  if (command == "die-in-alloc") {
    const int64_t at = pm.GetPageOffset(std::atoi(argv[3]));
    pm.GetDatabaseFile().SetIoObserver(
        [at](vov::File::IoEvent event, const void*, int64_t position, size_t) {
          if (event == vov::File::IoEvent::Write && position == at) ::_exit(0);
        });
    pm.AddPage(0, 10);
    return 1;
  }
  if (command == "grow") {
    for (int i = std::atoi(argv[3]); i > 0; --i) pm.PutPage(pm.AddPage(0, 10));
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
