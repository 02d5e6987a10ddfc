// Another process's engine session on a disk database. Usage:
//   session_peer FILE TABLE
// Connects a multi-user session through a registry of its own, reads the NAME column (the
// second) of every record of TABLE, prints "ready NAME,NAME,..." and disconnects. An engine
// error prints "ready error CODE" and exits 2.

#include <cstdio>
#include <string>

#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"

namespace {

void Ready(const std::string& result) {
  std::printf("ready %s\n", result.c_str());
  std::fflush(stdout);
}

std::string ReadNames(vov::LocalSession& session, const std::string& table) {
  vov::LocalCursor cursor(*session.GetDatabaseData(), session, table);
  cursor.OpenTableByFieldDefs();
  std::string names;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(vov::GetRecordMode::Next) == vov::GetRecordResult::OK) {
    vov::Variant v;
    cursor.GetFieldValue(v, 1, true);
    if (!names.empty()) names += ",";
    names += v.IsNull() ? std::string() : v.AsAnsiString();
  }
  cursor.CloseTable();
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: session_peer FILE TABLE\n");
    return 1;
  }
  vov::DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(vov::DiskDatabaseAdapter::Factory());
  vov::LocalSession session(registry);
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(argv[1]);
  session.SetMultiUser(true);
  try {
    session.SetConnected(true);
    Ready(ReadNames(session, argv[2]));
    session.SetConnected(false);
    return 0;
  } catch (const vov::Exception& e) {
    Ready("error " + std::to_string(e.NativeError()));
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
