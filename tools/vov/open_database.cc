#include "tools/vov/open_database.h"

#include "db/platform/exception.h"

namespace vov::tool {

bool OpenForReading(DiskPageManager& pm, const ParsedArgs& args) {
  const std::string& file = args.positional[0];
  Password password;
  auto given = args.options.find("--password");
  if (given != args.options.end()) password.password = given->second;
  bool read_only = true;
  bool repair_needed = false;
  try {
    pm.OpenDatabase(file, password, &read_only, &repair_needed, false, true);
  } catch (const Exception& e) {
    // Without a password (an empty one is none) the check cannot match; the password was not
    // wrong, it was missing.
    if (e.NativeError() != 30445 || !password.password.empty()) throw;
    throw Exception(30445, "'%s' is encrypted: give --password", {file});
  }
  if (given != args.options.end() && !pm.Encrypted()) {
    pm.CloseDatabase();
    throw UsageError{"'" + file + "' is not encrypted: leave out --password"};
  }
  return repair_needed;
}

}  // namespace vov::tool
