// vov create FILE [--page-size N] [--extent-pages N] [--connections N] [--password P --cipher NAME]
//                 [--force]

#include <cstdio>

#include "db/platform/file.h"
#include "db/tables/disk_database_data.h"
#include "tools/vov/options.h"

namespace vov::tool {
namespace {

// Printed to stdout on --help and to stderr after every usage mistake. The ranges it names are the
// bounds passed to NumberOption below.
constexpr const char* kCreateUsage =
    "Usage: vov create FILE [--page-size N] [--extent-pages N] [--connections N]\n"
    "                       [--password P [--cipher NAME]] [--force]\n"
    "\n"
    "Makes a new database file without tables. A file of that name is kept (the command fails)\n"
    "unless --force is given; even then a file in use is never replaced.\n"
    "  --page-size N      bytes per page, 512 to 65535 (default 4096)\n"
    "  --extent-pages N   pages per extent, 1 to 65535 (default 8)\n"
    "  --connections N    connection slots: how many connections may use the file at once,\n"
    "                     1 to 10000 (default 500)\n"
    "  --password P       encrypt the database with this password\n"
    "  --cipher NAME      Rijndael_128 (default), Rijndael_256, DES_Single, DES_Triple,\n"
    "                     Blowfish, Twofish_128, Twofish_256 or Square\n"
    "  --force            replace a database file that already exists\n";

}  // namespace

int RunCreate(const std::vector<std::string>& raw) {
  ParsedArgs args;
  Password password;
  // These stay zero only while parsing is under way. Every path that gets past the catch has set
  // all three through NumberOption.
  int64_t page_size = 0, extent_pages = 0, connections = 0;
  try {
    args = Parse(raw, {"--page-size", "--extent-pages", "--connections", "--password", "--cipher"},
                 {"--force"});
    if (args.help) {
      std::fputs(kCreateUsage, stdout);
      return 0;
    }
    if (args.positional.size() != 1) throw UsageError{"create needs exactly one FILE"};
    // Each call passes a default, then an inclusive lower and upper bound. With no --page-size the
    // value is 4096, and "--page-size 100" is refused as a usage mistake.
    page_size = NumberOption(args, "--page-size", 4096, 512, 65535);
    extent_pages = NumberOption(args, "--extent-pages", 8, 1, 65535);
    connections = NumberOption(args, "--connections", 500, 1, 10000);
    if (auto it = args.options.find("--password"); it != args.options.end()) {
      password.password = it->second;
      // The empty password is what the --cipher check and the final message read as "no
      // encryption", so it cannot also be a value the user asked for.
      if (password.password.empty()) throw UsageError{"--password must not be empty"};
    }
    if (auto it = args.options.find("--cipher"); it != args.options.end()) {
      // Options are looked up in a map, so this check holds whatever order --cipher and --password
      // came in. Without a non-empty password, --cipher is always refused.
      if (password.password.empty()) throw UsageError{"--cipher needs --password"};
      // A name that CipherFromName does not know gives an empty result and a usage error. When
      // --cipher is absent, crypto_algorithm keeps the value Password starts with.
      auto cipher = CipherFromName(it->second);
      if (!cipher) throw UsageError{"unknown cipher '" + it->second + "'"};
      password.crypto_algorithm = *cipher;
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov create: %s\n\n%s", Printable(e.message).c_str(), kCreateUsage);
    return 2;
  }
  // A typo in the name must not cost a database: replacing one is asked for by name.
  if (args.flags.count("--force") == 0 && File::KindOf(args.positional[0]) == PathKind::RegularFile) {
    // Only an existing regular file stops the command here, and --force skips the check entirely.
    // The exit status is 1, not 2, because the arguments themselves were well formed.
    std::fprintf(stderr, "vov create: %s already exists; give --force to replace it\n",
                 Printable(args.positional[0]).c_str());
    return 1;
  }
  // With its system files, so that connections can open it.
  DiskDatabaseSettings settings;
  settings.password = password;
  // These casts cannot truncate: the bounds checked above keep page size and extent pages within
  // 65535 and connections within 10000.
  settings.page_size = static_cast<uint16_t>(page_size);
  settings.page_count_in_extent = static_cast<uint16_t>(extent_pages);
  settings.max_session_count = static_cast<int32_t>(connections);
  // Errors raised while the file is being made are not caught here; they go on to the caller.
  DiskDatabaseData(args.positional[0], settings).CreateDatabase();
  // The cipher text is a temporary string. Its c_str stays valid until the whole printf call has
  // finished, so the pointer can be passed inline.
  std::printf(
      "Created %s: page size %lld, %lld pages per extent, %lld connection slots, %s\n",
      Printable(args.positional[0]).c_str(), static_cast<long long>(page_size),
      static_cast<long long>(extent_pages), static_cast<long long>(connections),
      password.password.empty()
          ? "not encrypted"
          : ("encrypted with " + CipherName(static_cast<uint8_t>(password.crypto_algorithm)))
                .c_str());
  return 0;
}

}  // namespace vov::tool
