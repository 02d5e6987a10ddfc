// The vov maintenance commands on real files: repair and compact keep every row and replace the
// file only when done (even when killed part way), refuse a file another program has open and a
// target that exists, and create keeps an existing file unless told to replace it. A repair of
// a damaged file brings back what can be read and says, table by table, what was lost.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"
#include "tests/tools/support/sample_database.h"

namespace vov {
namespace {

using testing::ChildProcess;
using testing::Contains;
using testing::FileBytes;
using testing::RunTool;
using testing::ToolHelperPath;
using testing::ToolResult;

constexpr int kStartMs = 20000;

class VovMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("items.vov");
    testing::CreateSampleDatabase(path_);
    ToolResult dump = RunTool({"dump", path_, "ITEMS"});
    ASSERT_EQ(dump.exit_code, 0) << dump.out;
    rows_ = dump.out;
  }
  // Only the files the test made are in the folder: nothing left beside the database.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void ExpectRowsIn(const std::string& path) {
    ToolResult dump = RunTool({"dump", path, "ITEMS"});
    EXPECT_EQ(dump.exit_code, 0) << dump.out;
    EXPECT_EQ(dump.out, rows_);
    ToolResult tables = RunTool({"tables", path});
    EXPECT_TRUE(Contains(tables.out, "EMPTY")) << tables.out;
  }

  testing::TempDir dir_;
  std::string path_;
  std::string rows_;
};

TEST_F(VovMaintenanceTest, RepairAndCompactKeepEveryRowAndLeaveNothingBeside) {
  ToolResult repaired = RunTool({"repair", path_});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "ITEMS: copied")) << repaired.out;
  // Table by table: what the old file held and what the new one has.
  EXPECT_TRUE(Contains(repaired.out, "ITEMS: copied 3 of 3 records\n")) << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "EMPTY: no records\n")) << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "Nothing was lost.")) << repaired.out;
  ExpectRowsIn(path_);
  ToolResult compacted = RunTool({"compact", path_});
  EXPECT_EQ(compacted.exit_code, 0) << compacted.out;
  ExpectRowsIn(path_);
  EXPECT_EQ(Files(), std::vector<std::string>{"items.vov"});

  const std::string copy = dir_.File("copy.vov");
  ToolResult into = RunTool({"compact", path_, copy});
  EXPECT_EQ(into.exit_code, 0) << into.out;
  ExpectRowsIn(copy);
}

TEST_F(VovMaintenanceTest, RefusalsKeepTheFileAsItWas) {
  const std::string other = dir_.File("other.vov");
  testing::CreateSampleDatabase(other);
  const std::string before = FileBytes(path_);
  const std::string other_before = FileBytes(other);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {{"compact", path_, other}, 1, "already exists"},
      {{"compact", path_, path_}, 1, "already exists"},
      {{"compact"}, 2, "compact needs FILE"},
      {{"repair", path_, other}, 2, "repair needs exactly one FILE"},
      {{"create", path_}, 1, "already exists; give --force"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, c.says)) << r.out;
  }
  EXPECT_EQ(FileBytes(path_), before);
  EXPECT_EQ(FileBytes(other), other_before);
  EXPECT_EQ(Files(), (std::vector<std::string>{"items.vov", "other.vov"}));

  // Another program's connection: neither rebuild may take the file from under it.
  ChildProcess holder(ToolHelperPath("session_holder"), {path_});
  ASSERT_EQ(holder.ReadLine(kStartMs), "connected 0");
  for (const char* command : {"repair", "compact"}) {
    ToolResult r = RunTool({command, path_});
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, "in use by another connection")) << command << ": " << r.out;
  }
  holder.CloseInput();
  EXPECT_EQ(holder.ReadLine(kStartMs), "left");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(FileBytes(path_), before);
  EXPECT_EQ(Files(), (std::vector<std::string>{"items.vov", "other.vov"}));

  ToolResult forced = RunTool({"create", path_, "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.out;
  ToolResult tables = RunTool({"tables", path_});
  EXPECT_EQ(tables.out, "Table     Records  Indexes\n0 tables\n");
}

// Encrypted and back again, through two ciphers: every row stays, and each step needs the
// password the previous one set.
TEST_F(VovMaintenanceTest, PasswordThereAndBackKeepsEveryRow) {
  ToolResult on = RunTool({"password", path_, "--new-password", "s3cret", "--cipher", "Blowfish"});
  ASSERT_EQ(on.exit_code, 0) << on.out;
  EXPECT_TRUE(Contains(on.out, "encrypted with Blowfish")) << on.out;
  ToolResult refused = RunTool({"dump", path_, "ITEMS"});
  EXPECT_NE(refused.exit_code, 0) << refused.out;
  ToolResult dump = RunTool({"dump", path_, "ITEMS", "--password", "s3cret"});
  EXPECT_EQ(dump.out, rows_);
  ToolResult other = RunTool({"password", path_, "--password", "s3cret", "--new-password", "n3w",
                              "--cipher", "Twofish_256"});
  ASSERT_EQ(other.exit_code, 0) << other.out;
  EXPECT_EQ(RunTool({"dump", path_, "ITEMS", "--password", "n3w"}).out, rows_);
  ToolResult wrong = RunTool({"password", path_, "--password", "s3cret"});
  EXPECT_EQ(wrong.exit_code, 1) << wrong.out;
  ToolResult off = RunTool({"password", path_, "--password", "n3w"});
  ASSERT_EQ(off.exit_code, 0) << off.out;
  EXPECT_TRUE(Contains(off.out, "not encrypted")) << off.out;
  ExpectRowsIn(path_);
  EXPECT_EQ(Files(), std::vector<std::string>{"items.vov"});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line of `vov pages`: page number, type, next page, owner.
struct PageLine {
  int64_t page_no;
  std::string type;
  int64_t next;
  int64_t owner;
};

std::vector<PageLine> Pages(const std::string& path) {
  ToolResult listed = RunTool({"pages", path});
  std::vector<PageLine> pages;
  for (const std::string& line : Lines(listed.out)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 7 || words[0].find_first_not_of("0123456789") != std::string::npos)
      continue;
    const size_t n = words.size();
    pages.push_back({std::stoll(words[0]), words[1], std::stoll(words[n - 3]),
                     std::stoll(words[n - 2])});
  }
  return pages;
}

void OverwriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr int64_t kFirstPageOffset = 380;  // a plain file's pages start after its header area
constexpr int64_t kPageSize = 4096;
constexpr int64_t kNextPageOffset = 10;    // in a page's header

// Files damaged on purpose: the repair brings back every record it can still read, names what
// it lost table by table, keeps the damaged file beside, and the other table comes through
// whole.
TEST(VovRepairDamageTest, ReadableRecordsComeBackAndTheReportNamesWhatWasLost) {
  testing::TempDir dir;
  const std::string csv = dir.File("rows.csv");
  {
    std::ofstream out(csv);
    out << "ID,NAME\n";
    for (int i = 1; i <= 300; ++i) out << i << ",row " << i << " padded out to fill the pages\n";
  }
  const std::string sound = dir.File("sound.vov");
  ASSERT_EQ(RunTool({"create", sound}).exit_code, 0);
  for (const char* table : {"T", "U"}) ASSERT_EQ(RunTool({"import", sound, table, csv}).exit_code, 0);
  const std::vector<std::string> rows = Lines(RunTool({"dump", sound, "T"}).out);
  ASSERT_EQ(rows.size(), 301u);
  const std::vector<PageLine> pages = Pages(sound);
  // T was made first: its record pages carry the smaller owner, its lock file comes first; U's
  // record pages are the last pages in use.
  std::vector<int64_t> t_records, u_records;
  int64_t t_owner = -1, t_locks = -1, t_metadata = -1;
  for (const PageLine& page : pages) {
    if (page.type == "TableRecord" && (t_owner < 0 || page.owner == t_owner)) {
      t_owner = page.owner;
      t_records.push_back(page.page_no);
    } else if (page.type == "TableRecord") {
      u_records.push_back(page.page_no);
    }
    if (page.type == "TableLocks" && t_locks < 0 && page.next >= 0) t_locks = page.page_no;
    if (page.type == "TableMetaData" && t_metadata < 0) t_metadata = page.page_no;
  }
  ASSERT_GE(t_records.size(), 3u);
  ASSERT_GE(u_records.size(), 3u);
  ASSERT_GE(t_locks, 0);
  ASSERT_GE(t_metadata, 0);
  const int64_t total_pages = static_cast<int64_t>(pages.size());
  for (const PageLine& page : pages) {
    if (page.page_no > u_records.back()) {
      EXPECT_EQ(page.type, "Unknown") << page.page_no;
    }
  }
  const auto cut_at = [](int64_t size) {
    return [size](const std::string& path) { std::filesystem::resize_file(path, size); };
  };
  const auto missing = [&](int64_t first) {
    return "The file is cut short: pages " + std::to_string(first) + " to " +
           std::to_string(total_pages - 1) + " of " + std::to_string(total_pages) +
           " are missing";
  };

  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* damaged;  // the table that loses records, or the whole table
    bool table_lost;
    std::string report;  // what the report says of the file beyond its tables
  };
  const Case cases[] = {
      {"zeroed record page",
       [&](const std::string& path) {
         OverwriteAt(path, kFirstPageOffset + t_records[1] * kPageSize,
                     std::string(kPageSize, '\0'));
       },
       "T", false, ""},
      {"lock file chain pointing at another file's page",
       [&](const std::string& path) {
         const char next[4] = {static_cast<char>(t_metadata), 0, 0, 0};
         OverwriteAt(path, kFirstPageOffset + t_locks * kPageSize + kNextPageOffset,
                     std::string(next, 4));
       },
       "T", true, ""},
      // The page cut through is lost whole: what is left of it cannot be trusted.
      {"file cut in the middle of its last record page",
       cut_at(kFirstPageOffset + u_records.back() * kPageSize + kPageSize / 2), "U", false,
       missing(u_records.back())},
      {"file missing its last record pages",
       cut_at(kFirstPageOffset + u_records[u_records.size() - 2] * kPageSize), "U", false,
       missing(u_records[u_records.size() - 2])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("damaged.vov");
    std::filesystem::copy_file(sound, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(path + ".bak");
    c.damage(path);
    const std::string damaged = FileBytes(path);
    ToolResult repaired = RunTool({"repair", path});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.out;
    const std::string damaged_table = c.damaged;
    const std::string whole_table = damaged_table == "T" ? "U" : "T";
    EXPECT_TRUE(Contains(repaired.out, whole_table + ": copied 300 of 300 records\n"))
        << repaired.out;
    if (!c.report.empty()) {
      EXPECT_TRUE(Contains(repaired.out, c.report)) << repaired.out;
    }
    EXPECT_TRUE(Contains(repaired.out, "The damaged file is kept as " + path + ".bak"))
        << repaired.out;
    // The old file, damage and all, exactly as it was.
    EXPECT_TRUE(FileBytes(path + ".bak") == damaged);
    EXPECT_EQ(Lines(RunTool({"dump", path, whole_table}).out), rows);
    if (c.table_lost) {
      EXPECT_TRUE(Contains(repaired.out, "T: not copied\n  Error copying table \"T\". The table "
                                         "cannot be read and was not copied: "))
          << repaired.out;
      EXPECT_TRUE(Contains(repaired.out, "Lost: 1 whole tables")) << repaired.out;
      EXPECT_FALSE(Contains(RunTool({"tables", path}).out, "T ")) << repaired.out;
      continue;
    }
    const std::vector<std::string> back = Lines(RunTool({"dump", path, damaged_table}).out);
    ASSERT_GT(back.size(), 1u);
    const size_t kept = back.size() - 1;
    EXPECT_LT(kept, 300u);
    // Every record that came back is one of the originals, whole.
    for (const std::string& row : back) {
      EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    }
    const std::string lost = std::to_string(300 - kept);
    EXPECT_TRUE(Contains(repaired.out, damaged_table + ": copied " + std::to_string(kept) +
                                           " of 300 records; " + lost +
                                           " lost\n  Error copying table \"" + damaged_table +
                                           "\". " + lost + " of 300 records could not be read\n"))
        << repaired.out;
    EXPECT_TRUE(Contains(repaired.out, "Lost: 0 whole tables and " + lost + " records; 1 of 2 "
                                       "tables damaged."))
        << repaired.out;
  }
}

// Runs vov with `args`, its output thrown away, and kills it with SIGKILL after `delay`
// microseconds unless it ended first. Answers whether it was killed.
bool RunToolKilledAfter(const std::vector<std::string>& args, int64_t delay_us) {
  std::vector<std::string> argv_text = {VOV_TOOL_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    ::usleep(200);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A compact or repair killed at any moment leaves a whole database with every committed row
// under the file's name, and the next rebuild copes with whatever the killed one left beside.
// VOV_REBUILD_KILLS sets how many kills (30 by default) for a longer run.
TEST_F(VovMaintenanceTest, ARebuildKilledAtAnyMomentLeavesAWholeDatabase) {
  int kills = 30;
  if (const char* text = std::getenv("VOV_REBUILD_KILLS")) kills = std::max(1, std::atoi(text));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunTool({"compact", path_}).exit_code, 0);
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int64_t> delay(0, whole_us);
  int killed = 0;
  for (int round = 0; round < kills; ++round) {
    const char* command = round % 2 == 0 ? "compact" : "repair";
    const int64_t after = delay(random);
    SCOPED_TRACE(std::string(command) + " killed after " + std::to_string(after) + " us");
    killed += RunToolKilledAfter({command, path_}, after);
    ToolResult dump = RunTool({"dump", path_, "ITEMS"});
    ASSERT_EQ(dump.exit_code, 0) << dump.out;
    ASSERT_EQ(dump.out, rows_);
  }
  // Most rounds cut the rebuild short; the rest ran to the end before the kill came.
  EXPECT_GT(killed, kills / 2);
  ToolResult repaired = RunTool({"repair", path_});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.out;
  ExpectRowsIn(path_);
  // What the killed rebuilds left beside the file is gone with the next whole one.
  EXPECT_EQ(Files(), std::vector<std::string>{"items.vov"});
}

TEST_F(VovMaintenanceTest, HelpListsEveryCommandWithItsOptions) {
  ToolResult top = RunTool({"--help"});
  EXPECT_EQ(top.exit_code, 0);
  for (const char* shown : {"create FILE", "--force", "info FILE", "pages FILE", "tables FILE",
                            "schema FILE", "dump FILE TABLE", "sessions FILE",
                            "create-schedule FILE [--demo] [--force]", "export FILE TABLE", "import FILE",
                            "export-sql FILE", "repair FILE", "compact FILE [NEW]",
                            "password FILE", "--new-password"})
    EXPECT_TRUE(Contains(top.out, shown)) << shown;
  for (const char* command : {"repair", "compact", "password"}) {
    ToolResult help = RunTool({command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << command;
    EXPECT_TRUE(Contains(help.out, std::string("Usage: vov ") + command)) << help.out;
  }
}

}  // namespace
}  // namespace vov
