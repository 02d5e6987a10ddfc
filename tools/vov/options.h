#pragma once
// Command-line parsing shared by the subcommands of the vov tool.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/streams/encryption.h"

namespace vov::tool {

// A usage mistake: printed with the subcommand's usage line, exit code 2.
struct UsageError {
  std::string message;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--page-size" -> "4096"
  std::set<std::string> flags;                 // options without a value: "--demo"
  bool help = false;
};

// Splits `args` into positional arguments and the given options, each of which takes a value
// ("--name value" or "--name=value"). Unknown options, and any other word that starts with a
// dash but "-", are usage errors. After "--" every argument is positional, so a file name may
// start with dashes. `flags` are options that take no value.
ParsedArgs Parse(const std::vector<std::string>& args, const std::vector<std::string>& known,
                 const std::vector<std::string>& flags = {});

// The option as a number in [low, high], or `fallback` when absent.
int64_t NumberOption(const ParsedArgs& args, const std::string& name, int64_t fallback, int64_t low,
                     int64_t high);

// "Rijndael_128", "craRijndael_128" and the like, in any case.
std::optional<CryptoAlgorithm> CipherFromName(const std::string& name);
std::string CipherName(uint8_t ordinal);

// `text` with control characters (C0, DEL and C1) and malformed UTF-8 as \xHH per byte, so that
// nothing from a file or an argument can steer the terminal.
std::string Printable(std::string_view text);

int RunCreate(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunPages(const std::vector<std::string>& args);
int RunTables(const std::vector<std::string>& args);
int RunSchema(const std::vector<std::string>& args);
int RunDump(const std::vector<std::string>& args);
int RunSessions(const std::vector<std::string>& args);
int RunCreateSchedule(const std::vector<std::string>& args);
int RunExport(const std::vector<std::string>& args);
int RunImport(const std::vector<std::string>& args);
int RunExportSql(const std::vector<std::string>& args);
int RunRepair(const std::vector<std::string>& args);
int RunCompact(const std::vector<std::string>& args);
int RunPassword(const std::vector<std::string>& args);
int RunSql(const std::vector<std::string>& args);

}  // namespace vov::tool
