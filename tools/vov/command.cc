/*
 * Runs one subcommand in two guarded steps. First it parses the arguments and checks how many
 * positional ones there are; a UsageError there prints the message and the usage text and returns
 * 2. Then it runs the body, where a UsageError prints only the message. Any other exception goes
 * on to the caller.
 */
#include "tools/vov/command.h"

#include <cstdio>

namespace vov::tool {

int RunCommand(const CommandForm& form, const std::vector<std::string>& raw,
               const std::function<int(const ParsedArgs&)>& body) {
  ParsedArgs args;
  try {
    args = Parse(raw, form.options);
    if (args.help) {
      std::fputs(form.usage, stdout);
      return 0;
    }
    const size_t n = args.positional.size();
    if (n < form.min_files || n > form.max_files) throw UsageError{form.files_mistake};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov %s: %s\n\n%s", form.name, Printable(e.message).c_str(), form.usage);
    return 2;
  }
  try {
    return body(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov %s: %s\n", form.name, Printable(e.message).c_str());
    return 2;
  }
}

}  // namespace vov::tool
