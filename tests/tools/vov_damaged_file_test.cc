// The table commands on damaged files: a clear error and exit code 1, never a crash, and the
// damaged file left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

constexpr int64_t kFirstPageOffset = 380;  // a plain file's pages start after its header area
constexpr int64_t kPageSize = 4096;
constexpr int64_t kPageHeaderSize = 40;

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::vector<std::string>> Commands(const std::string& path) {
  return {{"tables", path}, {"schema", path}, {"dump", path, "ITEMS"}, {"sessions", path}};
}

class VovDamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_ = dir_.File("sound.vov");
    testing::CreateSampleDatabase(sound_);
    bytes_ = FileBytes(sound_);
    damaged_ = dir_.File("damaged.vov");
  }
  int64_t PageCount() const {
    return (static_cast<int64_t>(bytes_.size()) - kFirstPageOffset) / kPageSize;
  }

  testing::TempDir dir_;
  std::string sound_;
  std::string bytes_;  // the sound file
  std::string damaged_;
};

// Damage every command must notice: the engine's message, with its code.
TEST_F(VovDamagedFileTest, DamageEveryCommandMeetsIsReported) {
  ASSERT_GT(PageCount(), 3);
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  std::string directory_header = bytes_;
  directory_header.replace(kFirstPageOffset + 2 * kPageSize, kPageHeaderSize,
                           std::string(kPageHeaderSize, 'x'));
  const Case cases[] = {
      {"cut inside the first page", bytes_.substr(0, 1000),
       "Invalid database format - Native error: 20237"},
      {"last page cut short", bytes_.substr(0, bytes_.size() - 100),
       "Invalid database format - Native error: 20237"},
      {"system directory page header overwritten", directory_header,
       "Invalid page type. Possible data corruption. Expecting type 4, but found 30840 - Native "
       "error: 20153"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(damaged_, c.bytes);
    for (const auto& args : Commands(damaged_)) {
      SCOPED_TRACE(std::string(c.name) + ": " + args[0]);
      ToolResult r = RunTool(args);
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
    }
    EXPECT_TRUE(FileBytes(damaged_) == c.bytes) << "the file changed: " << c.name;
  }
}

// Junk over the contents of any one page: each command either reads what is left or reports
// an error; it never crashes, hangs or writes.
TEST_F(VovDamagedFileTest, JunkInAnyPageIsReadOrReportedNeverACrash) {
  for (int64_t page = 0; page < PageCount(); ++page) {
    std::string bytes = bytes_;
    const int64_t start = kFirstPageOffset + page * kPageSize + kPageHeaderSize;
    for (int64_t i = start; i < start + kPageSize - kPageHeaderSize; ++i) {
      bytes[static_cast<size_t>(i)] = static_cast<char>(0xA5 ^ (i & 0x3F));
    }
    WriteFileBytes(damaged_, bytes);
    for (const auto& args : Commands(damaged_)) {
      SCOPED_TRACE("page " + std::to_string(page) + ": " + args[0]);
      ToolResult r = RunTool(args);
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.out;
      if (r.exit_code == 1) {
        EXPECT_TRUE(Contains(r.out, "Native error: ")) << r.out;
      }
    }
    EXPECT_TRUE(FileBytes(damaged_) == bytes) << "the file changed";
  }
}

// ITEMS with 123 rows over several record pages, one of them damaged: the dump prints the rows
// it read, then the page error naming the page and the table, and exits 1. The commands that
// read no record page still answer.
TEST_F(VovDamagedFileTest, ADamagedRecordPageEndsTheDumpWithItsErrorAfterTheRowsRead) {
  ChildProcess writer(ToolHelperPath("row_writer"), {sound_, "120", "--one-transaction"});
  ASSERT_EQ(writer.ReadLine(120000), "started");
  ASSERT_EQ(writer.ReadLine(120000), "wrote 120");
  ASSERT_EQ(writer.Wait(), 0);
  bytes_ = FileBytes(sound_);
  std::vector<int64_t> record_pages;
  for (int64_t page = 0; page < PageCount(); ++page) {
    const size_t type_at = static_cast<size_t>(kFirstPageOffset + page * kPageSize + 8);
    if (bytes_[type_at] == 10 && bytes_[type_at + 1] == 0) record_pages.push_back(page);
  }
  ASSERT_GE(record_pages.size(), 3u);
  const int64_t page = record_pages[1];
  const size_t start = static_cast<size_t>(kFirstPageOffset + page * kPageSize);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string zeroed = bytes_;
  zeroed.replace(start, kPageSize, std::string(kPageSize, '\0'));
  std::string retyped = bytes_;
  retyped[start + 8] = 11;
  // The header is sound; the occupancy bit of the page's second record is cleared.
  std::string cleared = bytes_;
  ASSERT_NE(cleared[start + kPageHeaderSize] & 2, 0);
  cleared[start + kPageHeaderSize] = static_cast<char>(cleared[start + kPageHeaderSize] & ~2);
  for (const Case& c : {Case{"zeroed", zeroed}, Case{"page type changed", retyped},
                        Case{"a record's slot cleared", cleared}}) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(damaged_, c.bytes);
    ToolResult dump = RunTool({"dump", damaged_, "ITEMS"});
    EXPECT_EQ(dump.exit_code, 1) << dump.out.substr(0, 300);
    std::istringstream in(dump.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u) << dump.out;
    // The field names, the rows of the first record page, then the error.
    const size_t rows = lines.size() - 2;
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, 123u);
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 11) << lines[i];
    }
    const std::string& error = lines.back();
    EXPECT_TRUE(Contains(error, "Page No: " + std::to_string(page))) << error;
    EXPECT_TRUE(Contains(error, "'ITEMS'")) << error;
    EXPECT_TRUE(Contains(error, "Native error: 20153")) << error;
    for (const char* command : {"tables", "schema"}) {
      ToolResult r = RunTool({command, damaged_});
      EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
    }
    EXPECT_TRUE(FileBytes(damaged_) == c.bytes) << "the file changed";
  }
}

// The BLOB page of the sample's values damaged: the dump stops at the first row with a value
// there, naming the page and the table, and exits 1; the other commands read no BLOB.
TEST_F(VovDamagedFileTest, ADamagedBlobPageEndsTheDumpWithItsError) {
  std::vector<int64_t> blob_pages;
  int64_t record_page = -1;
  for (int64_t page = 0; page < PageCount(); ++page) {
    const size_t type_at = static_cast<size_t>(kFirstPageOffset + page * kPageSize + 8);
    if (bytes_[type_at + 1] != 0) continue;
    if (bytes_[type_at] == 11) blob_pages.push_back(page);
    if (bytes_[type_at] == 10) record_page = page;
  }
  ASSERT_EQ(blob_pages.size(), 1u);
  ASSERT_NE(record_page, -1);
  const int64_t page = blob_pages[0];
  const size_t start = static_cast<size_t>(kFirstPageOffset + page * kPageSize);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string zeroed = bytes_;
  zeroed.replace(start, kPageSize, std::string(kPageSize, '\0'));
  std::string retyped = bytes_;
  retyped[start + 8] = 10;
  std::string planted = bytes_;
  planted.replace(start, kPageSize,
                  bytes_.substr(static_cast<size_t>(kFirstPageOffset + record_page * kPageSize),
                                kPageSize));
  for (const Case& c : {Case{"zeroed", zeroed}, Case{"page type changed", retyped},
                        Case{"record page planted", planted}}) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(damaged_, c.bytes);
    ToolResult dump = RunTool({"dump", damaged_, "ITEMS"});
    EXPECT_EQ(dump.exit_code, 1) << dump.out;
    std::istringstream in(dump.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The field names, then the error: the first row has a value on the page.
    ASSERT_EQ(lines.size(), 2u) << dump.out;
    EXPECT_EQ(lines[0].rfind("ID\tNAME", 0), 0u) << lines[0];
    const std::string& error = lines.back();
    EXPECT_TRUE(Contains(error, "Page No: " + std::to_string(page))) << error;
    EXPECT_TRUE(Contains(error, "'ITEMS'")) << error;
    EXPECT_TRUE(Contains(error, "Native error: 20153")) << error;
    for (const char* command : {"tables", "schema"}) {
      ToolResult r = RunTool({command, damaged_});
      EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
    }
    EXPECT_TRUE(FileBytes(damaged_) == c.bytes) << "the file changed";
  }
}

}  // namespace
}  // namespace vov
