// Another process's connection to a disk database. Usage:
//   disk_db_peer connect FILE RELEASE              connect multi-user
//   disk_db_peer single FILE RELEASE               connect single-user
//   disk_db_peer add-table FILE RELEASE NAME MODE  connect multi-user, add table NAME to the list
//                                                  under the tables lock, then MODE "commit" or
//                                                  "rollback" the change
//   disk_db_peer insert FILE RELEASE ID MODE       connect multi-user, insert a row with ID into
//                                                  table LISTA in a transaction, then MODE
//                                                  "commit" or "rollback" it
// Prints "ready RESULT" once in place (the SessionID; "ro" or "rw" for single; "done" for
// add-table), then waits until the file RELEASE exists, disconnects and exits 0. An engine error
// prints "ready error CODE" and exits 2.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "db/disk/disk_constants.h"
#include "db/disk/lock_types.h"
#include "db/tables/disk_database_data.h"
#include "db/tables/disk_table_data.h"
#include "db/platform/byte_io.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"
#include "tests/memory/support/memory_fixture.h"

namespace {

void Ready(const std::string& result) {
  std::printf("ready %s\n", result.c_str());
  std::fflush(stdout);
}

void WaitFor(const std::string& release) {
  struct stat st;
  while (::stat(release.c_str(), &st) != 0) vov::SleepMilliseconds(5);
}

int Run(int argc, char** argv) {
  const std::string command = argv[1];
  vov::DiskDatabaseData db(argv[2], {});
  if (command == "single") {
    int32_t id = db.ConnectSession(false, false);
    Ready(db.ReadOnly() ? "ro" : "rw");
    WaitFor(argv[3]);
    db.DisconnectSession(id);
    return 0;
  }
  int32_t id = db.ConnectSession(true, false);
  if (command == "connect") {
    Ready(std::to_string(id));
  } else if (command == "add-table" && argc == 6) {
    db.LockTables();
    db.AddTable(db.GetNewObjectId(), argv[4], -1, -1, -1);
    if (std::string(argv[5]) == "commit") {
      db.Commit(vov::kSystemSessionID, true);
    } else {
      db.Rollback(vov::kSystemSessionID);
    }
    db.UnlockTables();
    Ready("done");
  } else if (command == "insert" && argc == 6) {
    vov::testing::TestCursor cursor("LISTA", 4096);  // room for any record of the table
    cursor.session_id = id;
    auto& table = static_cast<vov::DiskTableData&>(db.FindOrCreateTableData(cursor));
    table.OpenTable(cursor);
    // What a cursor does before it posts in a transaction: the table's write lock.
    if (!table.LockTable(cursor, static_cast<int32_t>(vov::LockType::RW), 100, 20, false)) {
      throw vov::Exception(20209, "Cannot open table. Table is locked");
    }
    cursor.in_transaction = true;
    uint8_t* record = cursor.CurrentRecordBuffer();
    table.FieldManager()->InitRecordBuffer(record);
    uint8_t value[4];
    vov::StoreLE<int32_t>(value, std::stoi(argv[4]));
    table.FieldManager()->SetFieldData(0, value, record);
    cursor.inserting = true;
    table.InsertRecord(cursor);
    if (std::string(argv[5]) == "commit") {
      db.Commit(id, true);
    } else {
      db.Rollback(id);
      table.UnlockTable(cursor, static_cast<int32_t>(vov::LockType::RW), true);
    }
    table.CloseTable(cursor);
    Ready("done");
  } else {
    std::fprintf(stderr, "unknown command\n");
    return 1;
  }
  WaitFor(argv[3]);
  db.DisconnectSession(id);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: disk_db_peer COMMAND FILE RELEASE [NAME MODE]\n");
    return 1;
  }
  try {
    return Run(argc, argv);
  } catch (const vov::Exception& e) {
    Ready("error " + std::to_string(e.NativeError()));
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
