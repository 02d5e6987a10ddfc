#pragma once
// Opening a database file read-only for the inspecting subcommands.

#include <string>

#include "db/disk/disk_page_manager.h"
#include "tools/vov/options.h"

namespace vov::tool {

// Opens FILE (the one positional argument) read-only, shared with everyone; answers whether the
// file reports that it needs repair. An encrypted file without --password raises 30445 saying
// so; --password on a plain file is a usage error.
bool OpenForReading(DiskPageManager& pm, const ParsedArgs& args);

}  // namespace vov::tool
