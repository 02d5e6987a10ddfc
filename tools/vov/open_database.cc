#include "tools/vov/open_database.h"

namespace vov::tool {

bool OpenForReading(DiskPageManager& pm, const ParsedArgs& args) {
  Password password;
  if (auto it = args.options.find("--password"); it != args.options.end()) {
    password.password = it->second;
  }
  bool read_only = true;
  bool repair_needed = false;
  pm.OpenDatabase(args.positional[0], password, &read_only, &repair_needed, false, true);
  return repair_needed;
}

}  // namespace vov::tool
