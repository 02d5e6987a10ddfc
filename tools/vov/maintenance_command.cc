// vov repair FILE and vov compact FILE NEW: rebuilding a database file table by table, with a
// progress bar on the terminal. Both are refused while another connection has the file open.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "db/components/database.h"
#include "tools/vov/command.h"
#include "tools/vov/table_transfer.h"

namespace vov::tool {
namespace {

constexpr const char* kRepairUsage =
    "Usage: vov repair FILE [--password P]\n"
    "\n"
    "Rebuilds the database file table by table, keeping every record that can still be read,\n"
    "and prints what was found and fixed. The file is replaced only once the rebuilt one is\n"
    "complete; if anything fails the file stays as it was.\n"
    "  --password P   the password of an encrypted database\n";

constexpr const char* kCompactUsage =
    "Usage: vov compact FILE [NEW] [--password P]\n"
    "\n"
    "Rebuilds the database without its free pages: into NEW (which must not exist yet), or,\n"
    "without NEW, in place, replacing FILE only once the rebuilt file is complete.\n"
    "  --password P   the password of an encrypted database\n";

constexpr const char* kPasswordUsage =
    "Usage: vov password FILE [--password OLD] [--new-password NEW] [--cipher NAME]\n"
    "\n"
    "Rebuilds the database encrypted with NEW (and the cipher NAME, Rijndael_128 by default);\n"
    "without --new-password the rebuilt database is not encrypted. FILE is replaced only once\n"
    "the rebuilt file is complete.\n"
    "  --password OLD       the current password of an encrypted database\n"
    "  --new-password NEW   the password to encrypt with\n"
    "  --cipher NAME        Rijndael_128, Rijndael_256, DES_Single, DES_Triple, Blowfish,\n"
    "                       Twofish_128, Twofish_256 or Square\n";

// Builds the Database component for FILE with multi-user and silent mode set; the password is set
// only when --password was given. The caller owns the result and drives one rebuild call on it.
std::unique_ptr<Database> ClosedComponent(const ParsedArgs& args) {
  auto database = std::make_unique<Database>();
  database->SetDatabaseName("vov");
  database->SetDatabaseFileName(args.positional.at(0));
  database->SetMultiUser(true);
  database->SetSilentMode(true);
  if (auto it = args.options.find("--password"); it != args.options.end())
    database->SetPassword(it->second);
  return database;
}

// The log's lines that name `table` as the one being copied; they are taken out of `rest`.
std::vector<std::string> LinesOfTable(const std::string& table, std::vector<std::string>& rest) {
  // The closing quote and period are part of the prefix, so for table "a" a line about table "ab"
  // does not match.
  const std::string mark = "Error copying table \"" + table + "\".";
  std::vector<std::string> own;
  // Matching lines are moved out of rest, so each log line is printed once: either under its
  // table, or at the end with the lines that name no table.
  for (auto it = rest.begin(); it != rest.end();) {
    if (it->rfind(mark, 0) == 0) {
      own.push_back(*it);
      it = rest.erase(it);
    } else {
      ++it;
    }
  }
  return own;
}

// Table by table what the old file held and what the new one has, each followed by the log's
// lines about it; then whatever the log says beside the tables, and a summary.
void PrintRepairReport(const std::vector<Database::TableRebuild>& tables, const std::string& log) {
  std::vector<std::string> rest;
  // Splits the log at newlines; empty lines are dropped, and a last line without a newline is
  // still taken.
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (end > at) rest.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  int64_t lost = 0;
  int damaged_tables = 0;
  int lost_tables = 0;
  for (const Database::TableRebuild& table : tables) {
    const std::string name = Printable(table.table_name);
    const std::vector<std::string> own = LinesOfTable(table.table_name, rest);
    int64_t missing = 0;
    // A negative copied count means the table was not copied at all. It is counted both as a lost
    // table and as a damaged one, and adds nothing to the lost records.
    if (table.copied < 0) {
      std::printf("%s: not copied\n", name.c_str());
      ++damaged_tables;
      ++lost_tables;
    } else if (table.found < 0) {
      std::printf("%s: the old file's record count could not be read; copied %lld records\n",
                  name.c_str(), static_cast<long long>(table.copied));
    } else if (table.found == 0 && table.copied == 0) {
      std::printf("%s: no records\n", name.c_str());
    } else {
      // More copied than found gives 0, never a negative loss. For example, found 120 and copied
      // 117 prints "copied 117 of 120 records; 3 lost".
      missing = std::max<int64_t>(table.found - table.copied, 0);
      std::printf("%s: copied %lld of %lld records%s\n", name.c_str(),
                  static_cast<long long>(table.copied), static_cast<long long>(table.found),
                  missing > 0 ? ("; " + std::to_string(missing) + " lost").c_str() : "");
    }
    for (const std::string& line : own) std::printf("  %s\n", Printable(line).c_str());
    lost += missing;
    // Tables with copied < 0 were counted above. Here a copied table counts as damaged when
    // records are missing or the log names it.
    if (table.copied >= 0 && (missing > 0 || !own.empty())) ++damaged_tables;
  }
  for (const std::string& line : rest) std::printf("%s\n", Printable(line).c_str());
  // Any log line left unclaimed also turns the summary into the loss line.
  if (lost == 0 && damaged_tables == 0 && rest.empty()) {
    std::printf("Nothing was lost.\n");
  } else {
    std::printf("Lost: %d whole tables and %lld records; %d of %d tables damaged.\n",
                lost_tables, static_cast<long long>(lost), damaged_tables,
                static_cast<int>(tables.size()));
  }
}

}  // namespace

int RunRepair(const std::vector<std::string>& raw) {
  CommandForm form{"repair", kRepairUsage, 1, 1, "repair needs exactly one FILE", {"--password"}};
  // The progress callbacks ignore their bool argument and only redraw the bar with the percentage.
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    auto database = ClosedComponent(args);
    ProgressBar bar("Repairing");
    database->SetOnRepairProgress([&](Database&, int percent, bool&) { bar.Show(percent); });
    // The returned log is both split into the report and used to decide whether the .bak line
    // below is printed.
    const std::string log = database->RepairDatabase();
    bar.Done();
    PrintRepairReport(database->LastRebuild(), log);
    if (!log.empty()) {
      std::printf("The damaged file is kept as %s.bak.\n",
                  Printable(args.positional[0]).c_str());
    }
    return 0;
  });
}

int RunCompact(const std::vector<std::string>& raw) {
  CommandForm form{"compact", kCompactUsage, 1, 2, "compact needs FILE and at most one NEW",
                   {"--password"}};
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    auto database = ClosedComponent(args);
    ProgressBar bar("Compacting");
    database->SetOnCompactProgress([&](Database&, int percent, bool&) { bar.Show(percent); });
    // One positional argument compacts in place; a second one is passed on as the NEW file.
    if (args.positional.size() == 2)
      database->CompactDatabase(args.positional[1]);
    else
      database->CompactDatabase();
    bar.Done();
    return 0;
  });
}

int RunPassword(const std::vector<std::string>& raw) {
  CommandForm form{"password", kPasswordUsage, 1, 1, "password needs exactly one FILE",
                   {"--password", "--new-password", "--cipher"}};
  return RunCommand(form, raw, [](const ParsedArgs& args) {
    // All options are checked before the database is built, so a usage mistake opens no file.
    std::string new_password;
    if (auto it = args.options.find("--new-password"); it != args.options.end()) {
      new_password = it->second;
      // An empty --new-password is refused, so an empty new_password later always means the option
      // was absent and the rebuilt file is not encrypted.
      if (new_password.empty()) throw UsageError{"--new-password must not be empty"};
    }
    CryptoAlgorithm cipher = CryptoAlgorithm::Rijndael_128;
    if (auto it = args.options.find("--cipher"); it != args.options.end()) {
      // --cipher alone is refused; without --cipher the cipher stays Rijndael_128.
      if (new_password.empty()) throw UsageError{"--cipher needs --new-password"};
      auto named = CipherFromName(it->second);
      if (!named) throw UsageError{"unknown cipher '" + it->second + "'"};
      cipher = *named;
    }
    auto database = ClosedComponent(args);
    ProgressBar bar("Changing the password");
    database->SetOnChangePasswordProgress(
        [&](Database&, int percent, bool&) { bar.Show(percent); });
    database->ChangePassword(new_password, cipher);
    bar.Done();
    // The name printed comes from the chosen cipher's ordinal through CipherName, the same table
    // CipherFromName matched against.
    std::printf("%s is now %s\n", Printable(args.positional[0]).c_str(),
                new_password.empty()
                    ? "not encrypted"
                    : ("encrypted with " + CipherName(static_cast<uint8_t>(cipher))).c_str());
    return 0;
  });
}

}  // namespace vov::tool
