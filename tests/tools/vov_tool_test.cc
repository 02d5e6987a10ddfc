// The vov tool as users run it: the real binary, its output and exit codes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "tests/tools/support/child_process.h"

namespace vov {
namespace {

using testing::Contains;
using testing::RunTool;
using testing::ToolResult;

// The words of a command line, split at spaces (the tests' paths have none).
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

ToolResult RunLine(const std::string& line) { return RunTool(Words(line)); }

class VovToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vov-tool-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name) { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(VovToolTest, HelpForTheToolAndEachCommand) {
  ToolResult top = RunLine("--help");
  EXPECT_EQ(top.exit_code, 0);
  for (const char* c : {"create", "info", "pages"}) EXPECT_TRUE(Contains(top.out, c)) << c;
  for (const char* c : {"create", "info", "pages"}) {
    ToolResult r = RunLine(std::string(c) + " --help");
    EXPECT_EQ(r.exit_code, 0) << c;
    EXPECT_TRUE(Contains(r.out, std::string("Usage: vov ") + c)) << r.out;
  }
  EXPECT_EQ(RunLine("").exit_code, 2);
  ToolResult unknown = RunLine("frobnicate");
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(Contains(unknown.out, "unknown command 'frobnicate'"));
}

TEST_F(VovToolTest, CreateThenInfoShowsEveryHeaderField) {
  std::string path = File("a.vov");
  ToolResult created = RunLine("create " + path);
  ASSERT_EQ(created.exit_code, 0) << created.out;
  // The header area, then pages 0 to 4 (free-space maps, system directory, sessions file,
  // table list) and one more free page of the file's first growth.
  EXPECT_EQ(std::filesystem::file_size(path), 380u + 6 * 4096);
  ToolResult info = RunLine("info " + path);
  ASSERT_EQ(info.exit_code, 0) << info.out;
  for (const char* line :
       {"Signature:          DOD0OZURIVAVIZIR", "HeaderSize:         76",
        "Version:            6.06", "PageSize:           4096", "PageCountInExtent:  8",
        "TotalPageCount:     6", "LastUsedPageNo:     4", "State:              1",
        "WriteChangesState:  2", "Encrypted:          No", "CryptoHeaderSize:   280",
        "LockedByteSize:     20", "LastObjectID:       0", "RepairNeeded:       No"}) {
    EXPECT_TRUE(Contains(info.out, line)) << line << "\n" << info.out;
  }
}

TEST_F(VovToolTest, CreateGivesTheFileTheConnectionSlotsAskedFor) {
  for (const auto& [option, slots] :
       std::vector<std::pair<std::string, std::string>>{{"", "500"}, {" --connections 12", "12"}}) {
    const std::string file = File("slots" + slots + ".vov");
    ToolResult made = RunLine("create " + file + option);
    ASSERT_EQ(made.exit_code, 0) << made.out;
    EXPECT_TRUE(Contains(made.out, slots + " connection slots")) << made.out;
    ToolResult held = RunLine("sessions " + file);
    ASSERT_EQ(held.exit_code, 0) << held.out;
    EXPECT_TRUE(Contains(held.out, "0 of " + slots + " connection slots held")) << held.out;
  }
}

TEST_F(VovToolTest, EncryptedDatabaseNeedsItsPassword) {
  std::string path = File("e.vov");
  ToolResult created =
      RunLine("create " + path +
              " --page-size 1024 --extent-pages 4 --password s3cret --cipher Twofish_256");
  ASSERT_EQ(created.exit_code, 0) << created.out;
  ToolResult wrong = RunLine("info " + path + " --password nope");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(
      Contains(wrong.out, "Cannot open database - incorrect password - Native error: 30445"))
      << wrong.out;
  ToolResult right = RunLine("info " + path + " --password=s3cret");
  ASSERT_EQ(right.exit_code, 0) << right.out;
  EXPECT_TRUE(Contains(right.out, "Encrypted:          Yes"));
  EXPECT_TRUE(Contains(right.out, "CryptoAlgorithm:    6 (Twofish_256)"));
  EXPECT_TRUE(Contains(right.out, "PageSize:           1024"));
  EXPECT_TRUE(Contains(right.out, "PageCountInExtent:  4"));
}

TEST_F(VovToolTest, UsageMistakesExplainThemselves) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"create " + File("x.vov") + " --page-size 100",
       "--page-size must be a whole number from 512"},
      {"create " + File("x.vov") + " --page-size 4k", "not '4k'"},
      {"create " + File("x.vov") + " --extent-pages 0", "--extent-pages must be"},
      {"create " + File("x.vov") + " --connections 0", "--connections must be"},
      {"create " + File("x.vov") + " --connections 10001", "--connections must be"},
      {"create " + File("x.vov") + " --password p --cipher Enigma", "unknown cipher 'Enigma'"},
      {"create " + File("x.vov") + " --cipher Square", "--cipher needs --password"},
      {"create " + File("x.vov") + " --colour red", "unknown option --colour"},
      {"create", "create needs exactly one FILE"},
      {"info", "info needs exactly one FILE"},
      {"pages a b", "pages needs exactly one FILE"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunLine(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args;
    EXPECT_TRUE(Contains(r.out, c.message)) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(File("x.vov")));
}

TEST_F(VovToolTest, EngineErrorsCarryTheEngineMessage) {
  std::string junk = File("junk.vov");
  std::ofstream(junk) << std::string(500, 'j');
  ToolResult r = RunLine("info " + junk);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.out, "Invalid file format. Found signature: 'jjjjjjjjjjjjjjjj'")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Native error: 10470"));
  ToolResult missing = RunLine("pages " + File("missing.vov"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.out, "Native error: 30364")) << missing.out;
}

TEST_F(VovToolTest, PagesListsEachPage) {
  std::string path = File("p.vov");
  {
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 4096, 8);
    Page* a = pm.AddPage(0, 10);
    a->SetObjectID(77);
    Page* b = pm.AddPage(0, 6);
    a->SetNextPageNo(b->PageNo());
    pm.PutPage(a);
    pm.PutPage(b);
    pm.ApplyChanges(0);
  }
  ToolResult r = RunLine("pages " + path);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "PFS Page")) << r.out;
  EXPECT_TRUE(Contains(r.out, "EAM Page"));
  EXPECT_TRUE(Contains(r.out, "TableList Page"));
  EXPECT_TRUE(Contains(r.out, "6 pages, last used page 3"));
  // Page 2: a record page of object 77 chained to page 3.
  bool found = false;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (Contains(line, "TableRecord Page")) {
      found = true;
      EXPECT_TRUE(Contains(line, " 3 ")) << line;
      EXPECT_TRUE(Contains(line, " 77 ")) << line;
      EXPECT_TRUE(Contains(line, "yes")) << line;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(Contains(r.out, "  no"));  // pages 4 and 5 are free
}

}  // namespace
}  // namespace vov
