#pragma once
// A database with its system files, made as a new database is made (directory at page 2, the
// sessions file, the table list) and opened as a connection opens it.

#include <cstdint>
#include <string>

#include "db/disk/disk_page_manager.h"
#include "db/disk/sessions_file.h"
#include "db/disk/system_directory.h"
#include "db/disk/table_list.h"

namespace vov::testing {

// Creates the file with `max_sessions` connection slots, commits and closes it.
void CreateSystemDatabase(const std::string& path, int32_t max_sessions, uint16_t page_size = 4096);

// Creates a table lock file of `max_sessions` slots and commits it; answers its start page.
int32_t CreateLocksFile(DiskPageManager& pm, int32_t max_sessions);

// One process's connection: the file open, the directory read, the sessions file and the table
// list open and loaded. No slot is taken.
struct SystemFilesConnection {
  explicit SystemFilesConnection(const std::string& path, bool multi_user = true,
                                 bool exclusive = false);

  DiskPageManager pm;
  SystemDirectory directory{&pm};
  ActiveSessionsFile sessions{&pm};
  TableListFile tables{&pm};
};

}  // namespace vov::testing
