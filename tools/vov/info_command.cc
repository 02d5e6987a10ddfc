// vov info FILE [--password P]: every field of the header area, by name.

#include <cinttypes>
#include <cstdio>

#include "db/disk/disk_page_manager.h"
#include "tools/vov/open_database.h"
#include "tools/vov/options.h"

namespace vov::tool {
namespace {

// Printed whole to standard output for --help, and after the error message on standard error when
// the arguments are wrong.
constexpr const char* kInfoUsage =
    "Usage: vov info FILE [--password P]\n"
    "\n"
    "Shows every field of the database header, the crypto header and the lock-byte area.\n"
    "  --password P   the password of an encrypted database\n";

}  // namespace

// An argument mistake ends with exit code 2 and the usage text, and a UsageError from opening ends
// with 2 without it. Any other exception, such as 30445 for a missing password, leaves RunInfo and
// is reported by Run with exit code 1.
int RunInfo(const std::vector<std::string>& raw) {
  ParsedArgs args;
  try {
    args = Parse(raw, {"--password"});
    if (args.help) {
      std::fputs(kInfoUsage, stdout);
      return 0;
    }
    // Only the count is checked here, so "vov info" and "vov info a b" both fail, while "vov info
    // -- -x" names the file "-x".
    if (args.positional.size() != 1) throw UsageError{"info needs exactly one FILE"};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov info: %s\n\n%s", Printable(e.message).c_str(), kInfoUsage);
    return 2;
  }
  DiskPageManager pm;
  bool repair_needed = false;
  try {
    // The returned flag is only printed as RepairNeeded at the end; opening does not stop on it.
    repair_needed = OpenForReading(pm, args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vov info: %s\n", Printable(e.message).c_str());
    return 2;
  }
  const DBHeader& h = pm.GetDBHeader();
  const CryptoHeader& c = pm.GetCryptoHeader();
  std::printf("File:               %s\n", Printable(args.positional[0]).c_str());
  std::printf("HeaderOffset:       %" PRId64 "\n", pm.OffsetToDBHeader());
  std::printf("Signature:          %s\n", h.SignatureText().c_str());
  std::printf("HeaderSize:         %d\n", h.header_size);
  std::printf("Version:            %.2f\n", h.version);
  std::printf("PageSize:           %u\n", h.page_size);
  std::printf("PageCountInExtent:  %u\n", h.page_count_in_extent);
  std::printf("TotalPageCount:     %d\n", h.total_page_count);
  std::printf("LastUsedPageNo:     %d\n", h.last_used_page_no);
  std::printf("State:              %d\n", h.state);
  std::printf("WriteChangesState:  %u\n", h.write_changes_state);
  std::printf("Encrypted:          %s\n", h.encrypted ? "Yes" : "No");
  std::printf("CryptoHeaderSize:   %d\n", c.crypto_header_size);
  // The temporary string lives until the end of the full printf expression, so its c_str() stays
  // valid while printing. The cipher's name is added only for an encrypted file, and an ordinal
  // outside the name table shows as "unknown".
  std::printf("CryptoAlgorithm:    %u%s\n", c.crypto_algorithm,
              h.encrypted ? (" (" + CipherName(c.crypto_algorithm) + ")").c_str() : "");
  std::printf("CryptoMode:         %u\n", c.crypto_mode);
  std::printf("ControlBlockCRC:    0x%08X\n", c.control_block_crc);
  std::printf("LockedByteSize:     %d\n", pm.LockedByteSize());
  std::printf("LastObjectID:       %d\n", pm.PeekLastObjectID());
  std::printf("FirstPageOffset:    %" PRId64 "\n", pm.OffsetToFirstPage());
  std::printf("FileSize:           %" PRId64 "\n", pm.GetDatabaseFile().GetSize());
  std::printf("RepairNeeded:       %s\n", repair_needed ? "Yes" : "No");
  return 0;
}

}  // namespace vov::tool
