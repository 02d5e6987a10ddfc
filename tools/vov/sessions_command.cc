// vov sessions FILE [--password P]: the connection slots that are held now.

#include <cstdio>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/disk/sessions_file.h"
#include "db/disk/system_directory.h"
#include "tools/vov/command.h"
#include "tools/vov/open_database.h"

namespace vov::tool {
namespace {

constexpr const char* kSessionsUsage =
    "Usage: vov sessions FILE [--password P]\n"
    "\n"
    "Lists the numbers of the connection slots that connections hold now, one per line, then\n"
    "how many of the file's slots are held. Each slot is probed by taking and at once giving\n"
    "back its lock, under the sessions file's guard, so no connection is refused or numbered\n"
    "differently because of it; the tool itself holds no slot.\n"
    "  --password P   the password of an encrypted database\n";

}  // namespace

// Finds the first page of the active-sessions list through the system directory and asks that list
// which slots are held. It prints one slot number per line, then the count line.
int RunSessions(const std::vector<std::string>& raw) {
  CommandForm form{"sessions",    kSessionsUsage, 1, 1, "sessions needs exactly one FILE",
                   {"--password"}};
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    DiskPageManager pm;
    OpenForReading(pm, args);
    SystemDirectory directory(&pm);
    directory.LoadDirectory();
    ActiveSessionsFile sessions(&pm);
    sessions.OpenFile(directory.GetFileFirstPageNo(DBFileType::ActiveSessionsList));
    const std::vector<int32_t> held = sessions.HeldSlots();
    for (int32_t slot : held) std::printf("%d\n", slot);
    const int32_t total = sessions.MaxSessionCount();
    // The note appears only when the file has slots and all of them are held, as in "10 of 10
    // connection slots held (every one: …)". With a total of 0 no note is added.
    std::printf("%zu of %d connection slots held%s\n", held.size(), total,
                total > 0 && held.size() == static_cast<size_t>(total)
                    ? " (every one: a single-user connection, or the file is full)"
                    : "");
    return 0;
  });
}

}  // namespace vov::tool
