// vov pages FILE [--password P]: one line per page of the file.

#include <cstdio>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "tools/vov/open_database.h"
#include "tools/vov/options.h"

namespace vov::tool {
namespace {

constexpr const char* kPagesUsage =
    "Usage: vov pages FILE [--password P]\n"
    "\n"
    "Lists every page: its number, type, change counter (State), next page of its chain, owning\n"
    "object and whether the free-space map counts it as used. Headers are never encrypted, so\n"
    "the password is needed only to open an encrypted file.\n"
    "  --password P   the password of an encrypted database\n";

// Codes up to 12 get their name from GetPageTypeName; any larger code is shown with its number in
// an "Unknown Page Type" text.
std::string TypeName(uint16_t code) {
  return code > 12 ? Format("Unknown Page Type: (%d)", {int64_t{code}}) : GetPageTypeName(code);
}

}  // namespace

int RunPages(const std::vector<std::string>& raw) {
  ParsedArgs args;
  try {
    args = Parse(raw, {"--password"});
    if (args.help) {
      std::fputs(kPagesUsage, stdout);
      return 0;
    }
    if (args.positional.size() != 1) throw UsageError{"pages needs exactly one FILE"};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov pages: %s\n\n%s", Printable(e.message).c_str(), kPagesUsage);
    return 2;
  }
  DiskPageManager pm;
  try {
    // The repair flag is not used here. A UsageError ends with code 2, and other exceptions go on
    // to Run.
    OpenForReading(pm, args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov pages: %s\n", Printable(e.message).c_str());
    return 2;
  }
  int32_t total = pm.GetDBHeader().total_page_count;
  std::printf("%8s  %-26s %11s %9s %9s  %s\n", "PageNo", "Type", "State", "Next", "ObjectID",
              "Used");
  // Reads only the fixed-size header at offset 0 of each page from 0 to total_page_count - 1. A
  // total of 0 or less prints just the column heads and the summary.
  for (int32_t no = 0; no < total; ++no) {
    uint8_t header[kDiskPageHeaderSize];
    pm.ReadPageRegion(header, no, 0, kDiskPageHeaderSize);
    bool used = pm.FreeSpaceManager()->GetPageUsageFromPFS(no);
    // The header fields are little-endian. The type is 16 bits at byte 8; State, Next and ObjectID
    // are 32 bits at bytes 4, 10 and 22.
    std::printf("%8d  %-26s %11d %9d %9d  %s\n", no, TypeName(LoadLE<uint16_t>(header + 8)).c_str(),
                LoadLE<int32_t>(header + 4), LoadLE<int32_t>(header + 10),
                LoadLE<int32_t>(header + 22), used ? "yes" : "no");
  }
  std::printf("%d pages, last used page %d\n", total, pm.GetDBHeader().last_used_page_no);
  return 0;
}

}  // namespace vov::tool
