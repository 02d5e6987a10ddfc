// Another process's connection for the lock tests. Usage:
//   locks_peer connect FILE RELEASE                  take a session slot
//   locks_peer single FILE RELEASE                   take every slot (single-user)
//   locks_peer hold-guard FILE RELEASE PAGE          hold byte 0 of PAGE (an internal file's guard)
//   locks_peer lock-table FILE RELEASE LOCKS SESSION TYPE
//                                                    take a table lock (one attempt)
//   locks_peer lock-record FILE RELEASE LOCKS SESSION PAGE ITEM
//                                                    take a record lock (one attempt)
//   locks_peer add-tables FILE PREFIX COUNT          add COUNT tables named PREFIX0, PREFIX1, ...
//                                                    one at a time under the tables lock
// Prints "ready RESULT" (the SessionID, or 1 / 0 for granted / refused) once in place, then waits
// until the file RELEASE exists, gives back what it took and exits 0. An engine error prints
// "ready error CODE" and exits 2.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/lock_file.h"
#include "db/disk/sessions_file.h"
#include "db/disk/system_directory.h"
#include "db/disk/table_list.h"
#include "db/disk/table_lock_manager.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"

namespace {

void Ready(const std::string& result) {
  std::printf("ready %s\n", result.c_str());
  std::fflush(stdout);
}

void WaitFor(const std::string& release) {
  struct stat st;
  while (::stat(release.c_str(), &st) != 0) vov::SleepMilliseconds(5);
}

struct Connection {
  explicit Connection(const std::string& path) {
    bool read_only = false, repair = false;
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    directory.LoadDirectory();
    sessions.OpenFile(directory.GetFileFirstPageNo(vov::DBFileType::ActiveSessionsList));
    tables.OpenFile(directory.GetFileFirstPageNo(vov::DBFileType::TablesList));
    tables.Load();
  }
  vov::DiskPageManager pm;
  vov::SystemDirectory directory{&pm};
  vov::ActiveSessionsFile sessions{&pm};
  vov::TableListFile tables{&pm};
};

int AddTables(Connection& c, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    if (!vov::TryRepeatedly(vov::kHeaderLockTries, vov::kHeaderLockDelayMS,
                            [&] { return c.pm.LockTables(); })) {
      return 3;
    }
    try {
      c.tables.AddTable(1000 + i, prefix + std::to_string(i), i, i, i);
      c.tables.Save();
      c.pm.ApplyChanges(vov::kSystemSessionID);
    } catch (...) {
      c.pm.CancelChanges(vov::kSystemSessionID);
      c.pm.UnlockTables();
      throw;
    }
    c.pm.UnlockTables();
  }
  Ready("done");
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::string command = argv[1];
  Connection c(argv[2]);
  const std::string release = argv[3];
  if (command == "add-tables" && argc == 5) return AddTables(c, argv[3], std::atoi(argv[4]));
  if (command == "connect") {
    int32_t session = c.sessions.MultiUserConnect();
    Ready(std::to_string(session));
    WaitFor(release);
    c.sessions.MultiUserDisconnect(session);
    return 0;
  }
  if (command == "single") {
    bool connected = c.sessions.SingleUserConnect();
    Ready(connected ? "1" : "0");
    WaitFor(release);
    if (connected) c.sessions.SingleUserDisconnect();
    return 0;
  }
  if (command == "hold-guard" && argc == 5) {
    bool held = c.pm.LockPageByte(std::atoi(argv[4]), 0);
    Ready(held ? "1" : "0");
    WaitFor(release);
    if (held) c.pm.UnlockPageByte(std::atoi(argv[4]), 0);
    return 0;
  }
  if ((command == "lock-table" && argc == 7) || (command == "lock-record" && argc == 8)) {
    vov::TableLocksFile file(&c.pm);
    file.OpenFile(std::atoi(argv[4]));
    const int32_t session = std::atoi(argv[5]);
    vov::DatabaseTableLockManager manager(file.MaxSessionCount(), &c.pm);
    bool granted;
    vov::PageItemID record;
    const bool table = command == "lock-table";
    const auto type = static_cast<vov::LockType>(table ? std::atoi(argv[6]) : 0);
    if (table) {
      granted = manager.LockTable(session, type, file, 1, 1, false, false);
    } else {
      record = {std::atoi(argv[6]), static_cast<uint16_t>(std::atoi(argv[7]))};
      granted = manager.LockRecord(session, file, record, 1, 1);
    }
    Ready(granted ? "1" : "0");
    WaitFor(release);
    if (granted && table) manager.UnlockTable(session, type, file, false, false);
    if (granted && !table) manager.UnlockRecord(session, file, record);
    return 0;
  }
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const vov::Exception& e) {
    std::printf("ready error %d\n", e.NativeError());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
