#include "tools/vov/command.h"

#include <cstdio>

namespace vov::tool {

int RunCommand(const CommandSpec& spec, const std::vector<std::string>& raw,
               const std::function<int(const ParsedArgs&)>& body) {
  ParsedArgs args;
  try {
    args = Parse(raw, spec.options);
    if (args.help) {
      std::fputs(spec.usage, stdout);
      return 0;
    }
    const size_t n = args.positional.size();
    if (n < spec.min_files || n > spec.max_files) throw UsageError{spec.files_mistake};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov %s: %s\n\n%s", spec.name, Printable(e.message).c_str(), spec.usage);
    return 2;
  }
  try {
    return body(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov %s: %s\n", spec.name, Printable(e.message).c_str());
    return 2;
  }
}

}  // namespace vov::tool
