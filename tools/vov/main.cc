// vov: the command-line tool for database files.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "tools/vov/options.h"

namespace {

// Printed to standard output with exit code 0 for --help, -h or help, and to standard error with
// exit code 2 when no command is given or the command is unknown.
constexpr const char* kUsage =
    "Usage: vov COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  create FILE [--page-size N] [--extent-pages N] [--connections N]\n"
    "              [--password P [--cipher NAME]] [--force]\n"
    "                make a new, empty database file (--force: replace an existing one)\n"
    "  info FILE     show every field of a database file's header\n"
    "  pages FILE    list the pages of a database file\n"
    "  tables FILE   list the tables with their record counts and indexes\n"
    "  schema FILE [TABLE]\n"
    "                show fields, indexes and constraints of each table\n"
    "  dump FILE TABLE\n"
    "                write a table's rows as tab-separated text\n"
    "  sessions FILE list the connection slots held now\n"
    "  create-schedule FILE [--demo] [--force]\n"
    "                make a new, empty schedule file for quelmar (--force: replace an\n"
    "                existing file)\n"
    "  export FILE TABLE [--format csv|sql] [-o OUT]\n"
    "                write a table as CSV text or as an SQL script\n"
    "  import FILE TABLE IN.csv\n"
    "                append the records of a CSV file, making the table when missing\n"
    "  export-sql FILE [-o OUT]\n"
    "                write the whole database as an SQL script that makes it again\n"
    "  repair FILE [--password P]\n"
    "                rebuild the file keeping every readable record; report what was lost\n"
    "  compact FILE [NEW] [--password P]\n"
    "                rebuild the file without its free pages, in place or into NEW\n"
    "  password FILE [--password OLD] [--new-password NEW] [--cipher NAME]\n"
    "                re-encrypt the file with NEW, or decrypt it without --new-password\n"
    "  sql FILE [SCRIPT | -] [--password P] [--param NAME=VALUE]...\n"
    "                run SQL statements from a file, standard input or a prompt\n"
    "\n"
    "Run 'vov COMMAND --help' for the arguments of a command.\n";

// A closed standard descriptor would be taken by the next file opened, and what the tool prints
// there would land in a database file: each one closed is held by /dev/null instead. Answers
// whether standard output was closed.
bool HoldStandardDescriptors() {
  // Descriptors 0 to 2 are checked in order, so when one is closed the lower ones are already held
  // and open() returns the lowest free number, which is the one being checked. Any other result
  // ends the process at once with code 1.
  bool output_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails with EBADF only for a descriptor that is not open; an open one, or a failure
    // for another reason, is left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) output_closed = true;
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) std::_Exit(1);
  }
  return output_closed;
}

int Run(std::vector<std::string> args);

}  // namespace

// A report that never reached its reader is no success.
int main(int argc, char** argv) {
  // Must come before Run, so that no database or output file opened by a command gets descriptor
  // 0, 1 or 2.
  const bool output_closed = HoldStandardDescriptors();
  int code = Run(std::vector<std::string>(argv + 1, argv + argc));
  int error = output_closed ? EBADF : 0;
  // Cleared so that an errno left over from Run is not reported as the cause of a failed flush; a
  // failure that sets no errno is reported as EIO.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) error = errno != 0 ? errno : EIO;
  // Only a run that would succeed is turned into a failure; a nonzero code from the command is
  // kept with its own message. For example, "vov info f >&-" prints into /dev/null, so error is
  // EBADF and the exit code becomes 1.
  if (error != 0 && code == 0) {
    std::fprintf(stderr, "vov: cannot write the output: %s\n", std::strerror(error));
    code = 1;
  }
  return code;
}

namespace {

// Takes the arguments by value, so removing the command name leaves each subcommand only its own
// arguments.
int Run(std::vector<std::string> args) {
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
    if (command == "tables") return vov::tool::RunTables(args);
    if (command == "schema") return vov::tool::RunSchema(args);
    if (command == "dump") return vov::tool::RunDump(args);
    if (command == "sessions") return vov::tool::RunSessions(args);
    if (command == "create-schedule") return vov::tool::RunCreateSchedule(args);
#ifndef VOV_NO_TABLE_TRANSFER
    if (command == "export") return vov::tool::RunExport(args);
    if (command == "import") return vov::tool::RunImport(args);
    if (command == "export-sql") return vov::tool::RunExportSql(args);
    if (command == "repair") return vov::tool::RunRepair(args);
    if (command == "compact") return vov::tool::RunCompact(args);
    if (command == "password") return vov::tool::RunPassword(args);
#endif
#ifndef VOV_NO_SQL
    if (command == "sql") return vov::tool::RunSql(args);
#endif
    std::fprintf(stderr, "vov: unknown command '%s'\n\n%s", vov::tool::Printable(command).c_str(),
                 kUsage);
    return 2;
  } catch (const vov::Exception& e) {
    // What was read before the error comes first, then the error.
    std::fflush(stdout);
    // what() ends at the first NUL of the text; the text itself is whole.
    std::string message = e.Text().find('\0') == std::string::npos
                              ? std::string(e.what())
                              : e.Text() + " - Native error: " + std::to_string(e.NativeError());
    // Printable also turns a NUL inside the text into \x00, so the whole message reaches the
    // terminal as text.
    std::fprintf(stderr, "%s\n", vov::tool::Printable(message).c_str());
    return 1;
  } catch (const std::exception& e) {
    // Any other standard exception gets the "vov: " prefix and exit code 1.
    std::fprintf(stderr, "vov: %s\n", vov::tool::Printable(e.what()).c_str());
    return 1;
  }
}

}  // namespace
