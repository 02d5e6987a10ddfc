// The vov maintenance commands on real files: repair and compact keep every row and replace the
// file only when done, refuse a file another program has open and a target that exists, and
// create keeps an existing file unless told to replace it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
