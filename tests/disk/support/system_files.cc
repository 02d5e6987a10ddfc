/*
 * Builds and opens the system files of a test database in the engine's order. A new database gets
 * the directory, then the sessions file and the table list, each registered in the directory and
 * committed under the system session. A connection loads the directory and opens both files at the
 * start pages it names.
 */
#include "tests/disk/support/system_files.h"

#include "db/disk/lock_file.h"

namespace vov::testing {

// CreateDirectory runs before any other page is added, since it requires page 2.
void CreateSystemDatabase(const std::string& path, int32_t max_sessions, uint16_t page_size) {
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, page_size, 8);
  SystemDirectory directory(&pm);
  ActiveSessionsFile sessions(&pm);
  TableListFile tables(&pm);
  directory.CreateDirectory();
  directory.CreateFile(DBFileType::ActiveSessionsList, sessions.CreateFile(max_sessions));
  directory.CreateFile(DBFileType::TablesList, tables.CreateFile());
  directory.SaveDirectory();
  pm.ApplyChanges(kSystemSessionID);
  pm.CloseDatabase();
}

int32_t CreateLocksFile(DiskPageManager& pm, int32_t max_sessions) {
  TableLocksFile file(&pm);
  int32_t start = file.CreateFile(max_sessions);
  pm.ApplyChanges(kSystemSessionID);
  return start;
}

SystemFilesConnection::SystemFilesConnection(const std::string& path, bool multi_user,
                                             bool exclusive) {
  bool read_only = false, repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, exclusive, multi_user);
  directory.LoadDirectory();
  sessions.OpenFile(directory.GetFileFirstPageNo(DBFileType::ActiveSessionsList));
  tables.OpenFile(directory.GetFileFirstPageNo(DBFileType::TablesList));
  tables.Load();
}

}  // namespace vov::testing
