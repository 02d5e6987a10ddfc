// A connection that dies inside a page allocation. Usage:
//   alloc_crash FILE PAGE   add one page; the process ends, without unwinding or closing, right
//                           after its first write to page PAGE (a map page) has reached the file
// Exit 0 when it ended there, 1 when the allocation finished without touching PAGE, 2 on an
// engine error (its message on stderr).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"

namespace {

int Run(int argc, char** argv) {
  if (argc != 3) return 64;
  vov::DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(argv[1], {}, &read_only, &repair, false, true);
  const int64_t at = pm.GetPageOffset(std::atoi(argv[2]));
  pm.GetDatabaseFile().SetIoObserver(
      [at](vov::File::IoEvent event, const void*, int64_t position, size_t) {
        if (event == vov::File::IoEvent::Write && position == at) ::_exit(0);
      });
  pm.AddPage(0, 10);
  return 1;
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
