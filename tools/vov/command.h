#pragma once
// The frame every inspecting subcommand shares: its arguments, --help, and usage mistakes.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/vov/options.h"

namespace vov::tool {

struct CommandForm {
  const char* name;   // "dump"
  const char* usage;  // the --help text, starting "Usage: vov NAME"
  size_t min_files;   // positional arguments: FILE and what follows it
  size_t max_files;
  const char* files_mistake;         // "dump needs FILE and TABLE"
  std::vector<std::string> options;  // known options, each taking a value
};

// Parses `raw` and runs `body`. --help prints the usage (0); a usage mistake, while parsing or
// raised by `body` as a UsageError, prints it (2); engine errors go on to the caller (1).
int RunCommand(const CommandForm& form, const std::vector<std::string>& raw,
               const std::function<int(const ParsedArgs&)>& body);

}  // namespace vov::tool
