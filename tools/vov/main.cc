// vov: the command-line tool for database files.

#include <cstdio>
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "tools/vov/options.h"

namespace {

constexpr const char* kUsage =
    "Usage: vov COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  create FILE   make a new, empty database file\n"
    "  info FILE     show every field of a database file's header\n"
    "  pages FILE    list the pages of a database file\n"
    "\n"
    "Run 'vov COMMAND --help' for the arguments of a command.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "create") return vov::tool::RunCreate(args);
    if (command == "info") return vov::tool::RunInfo(args);
    if (command == "pages") return vov::tool::RunPages(args);
    std::fprintf(stderr, "vov: unknown command '%s'\n\n%s", vov::tool::Printable(command).c_str(),
                 kUsage);
    return 2;
  } catch (const vov::Exception& e) {
    // what() ends at the first NUL of the text; the text itself is whole.
    std::string message = e.Text().find('\0') == std::string::npos
                              ? std::string(e.what())
                              : e.Text() + " - Native error: " + std::to_string(e.NativeError());
    std::fprintf(stderr, "%s\n", vov::tool::Printable(message).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vov: %s\n", vov::tool::Printable(e.what()).c_str());
    return 1;
  }
}
