// The table commands beside another program's connection: `vov sessions` sees its slot and
// sees it go, and reading a file in use neither disturbs the other program nor changes a byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"
#include "tests/tools/support/sample_database.h"

namespace vov {
namespace {

using testing::ChildProcess;
using testing::FileBytes;
using testing::RunTool;
using testing::ToolHelperPath;
using testing::ToolResult;

constexpr int kStartMs = 20000;

class VovSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("shared.vov");
    testing::CreateSampleDatabase(path_);
  }
  std::string Sessions() {
    ToolResult r = RunTool({"sessions", path_});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  }
  static void Leave(ChildProcess& holder) {
    holder.CloseInput();
    EXPECT_EQ(holder.ReadLine(kStartMs), "left");
    EXPECT_EQ(holder.Wait(), 0);
  }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(VovSessionsTest, SlotsOfOtherProgramsComeAndGo) {
  EXPECT_EQ(Sessions(), "0 of 10 connection slots held\n");
  ChildProcess first(ToolHelperPath("session_holder"), {path_});
  ASSERT_EQ(first.ReadLine(kStartMs), "connected 0");
  ChildProcess second(ToolHelperPath("session_holder"), {path_});
  ASSERT_EQ(second.ReadLine(kStartMs), "connected 1");
  EXPECT_EQ(Sessions(), "0\n1\n2 of 10 connection slots held\n");
  // The probe took nothing: the next connection still gets the lowest free slot.
  ChildProcess third(ToolHelperPath("session_holder"), {path_});
  ASSERT_EQ(third.ReadLine(kStartMs), "connected 2");
  Leave(first);
  EXPECT_EQ(Sessions(), "1\n2\n2 of 10 connection slots held\n");
  Leave(second);
  Leave(third);
  EXPECT_EQ(Sessions(), "0 of 10 connection slots held\n");
}

// Another program has the file and the table open. The commands read it as one more
// connection and leave; the file's bytes stay as they were, and its slot is free again.
TEST_F(VovSessionsTest, ReadingAFileInUseChangesNothing) {
  ToolResult alone = RunTool({"dump", path_, "ITEMS"});
  ASSERT_EQ(alone.exit_code, 0) << alone.out;
  ChildProcess holder(ToolHelperPath("session_holder"), {path_, "ITEMS"});
  ASSERT_EQ(holder.ReadLine(kStartMs), "connected 0");
  const size_t before = std::hash<std::string>{}(FileBytes(path_));
  ToolResult dump = RunTool({"dump", path_, "ITEMS"});
  EXPECT_EQ(dump.exit_code, 0) << dump.out;
  EXPECT_EQ(dump.out, alone.out);
  for (const char* command : {"tables", "schema"}) {
    ToolResult r = RunTool({command, path_});
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
  }
  EXPECT_EQ(std::hash<std::string>{}(FileBytes(path_)), before);
  EXPECT_EQ(Sessions(), "0\n1 of 10 connection slots held\n");
  Leave(holder);
  EXPECT_EQ(std::hash<std::string>{}(FileBytes(path_)), before);
}

// A single-user program holds every slot: the commands that read tables are refused a
// connection rather than taking the file from it, and `sessions` still shows who is there.
TEST_F(VovSessionsTest, ASingleUserProgramKeepsTheFileToItself) {
  ChildProcess owner(ToolHelperPath("session_holder"), {path_, "ITEMS", "--single-user"});
  ASSERT_EQ(owner.ReadLine(kStartMs), "connected 0");
  const std::string before = FileBytes(path_);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tables", path_}, {"schema", path_}, {"dump", path_, "ITEMS"}}) {
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "all 10 connection slots of " + path_ +
                         " are in use; close a program that uses it - Native error: 20094\n")
        << args[0];
  }
  EXPECT_EQ(Sessions(),
            "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10 of 10 connection slots held (every one: a "
            "single-user connection, or the file is full)\n");
  EXPECT_TRUE(FileBytes(path_) == before) << "the file changed";
  Leave(owner);
  EXPECT_EQ(Sessions(), "0 of 10 connection slots held\n");
}

// Every slot of a small file is held by other programs: the commands that read tables say so,
// how many there are and what to do, with the engine's code.
TEST_F(VovSessionsTest, AFileWhoseSlotsAreAllHeldIsNamedWithItsSlotCount) {
  const std::string small = dir_.File("two slots.vov");
  ASSERT_EQ(RunTool({"create", small, "--connections", "2"}).exit_code, 0);
  ChildProcess first(ToolHelperPath("session_holder"), {small});
  ASSERT_EQ(first.ReadLine(kStartMs), "connected 0");
  ChildProcess second(ToolHelperPath("session_holder"), {small});
  ASSERT_EQ(second.ReadLine(kStartMs), "connected 1");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tables", small}, {"schema", small}, {"dump", small, "T"}}) {
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "all 2 connection slots of " + small +
                         " are in use; close a program that uses it - Native error: 20094\n")
        << args[0];
  }
  Leave(first);
  // One slot free again: the file reads.
  EXPECT_EQ(RunTool({"tables", small}).exit_code, 0);
  Leave(second);
}

// Lines of a dump of ITEMS that are rows: each has all 12 fields.
size_t RowLines(const std::string& dump, bool* well_formed) {
  std::istringstream in(dump);
  std::string line;
  size_t rows = 0;
  *well_formed = static_cast<bool>(std::getline(in, line)) && line.rfind("ID\tNAME\t", 0) == 0;
  while (std::getline(in, line)) {
    ++rows;
    if (std::count(line.begin(), line.end(), '\t') != 11) *well_formed = false;
  }
  return rows;
}

// A dump and a program that commits row after row run side by side: each row is read under
// its own short lock, so neither waits for the other to finish, and every line is a whole row.
TEST_F(VovSessionsTest, ADumpAndAWriterRunSideBySide) {
  ChildProcess fill(ToolHelperPath("row_writer"), {path_, "500", "--one-transaction"});
  ASSERT_EQ(fill.ReadLine(120000), "started");
  ASSERT_EQ(fill.ReadLine(120000), "wrote 500");
  ASSERT_EQ(fill.Wait(), 0);
  ChildProcess writer(ToolHelperPath("row_writer"), {path_, "2000"});
  ASSERT_EQ(writer.ReadLine(120000), "started");
  ChildProcess dump(VOV_TOOL_PATH, {"dump", path_, "ITEMS"});
  std::string dumped;
  std::thread reader([&] { dumped = dump.ReadToEnd(); });
  EXPECT_EQ(writer.ReadLine(120000), "wrote 2000");
  EXPECT_EQ(writer.Wait(), 0);
  reader.join();
  EXPECT_EQ(dump.Wait(), 0) << dumped.substr(0, 2000);
  bool well_formed = false;
  const size_t rows = RowLines(dumped, &well_formed);
  EXPECT_TRUE(well_formed) << dumped.substr(0, 2000);
  EXPECT_GE(rows, 504u);
  EXPECT_LE(rows, 2503u);
  ToolResult after = RunTool({"dump", path_, "ITEMS"});
  EXPECT_EQ(after.exit_code, 0);
  EXPECT_EQ(RowLines(after.out, &well_formed), 2503u);
  EXPECT_TRUE(well_formed);
}

// Rows with BLOB values come and go while the file is dumped again and again: every dump
// finishes, and every row it prints is whole, its BLOB the one committed with its name.
TEST_F(VovSessionsTest, DumpsBesideAWriterDeletingRowsWithBlobsFinishWithWholeRows) {
  ChildProcess writer(ToolHelperPath("row_writer"), {path_, "400", "--churn"});
  ASSERT_EQ(writer.ReadLine(120000), "started");
  // Dumps run one after another while the writer works; it says when it is done.
  std::string done;
  std::thread waiter([&] { done = writer.ReadLine(600000); });
  std::atomic<bool> writing{true};
  std::thread watch([&] {
    waiter.join();
    writing = false;
  });
  int dumps = 0;
  int failed = 0;
  size_t churned_rows = 0;
  for (; dumps < 400 && (writing || dumps < 3); ++dumps) {
    ToolResult r = RunTool({"dump", path_, "ITEMS"});
    if (r.exit_code != 0) {
      if (++failed <= 3) ADD_FAILURE() << "dump " << dumps << ": " << r.out.substr(0, 600);
      continue;
    }
    bool well_formed = false;
    RowLines(r.out, &well_formed);
    EXPECT_TRUE(well_formed);
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      if (fields.size() != 12 || fields[1].rfind("w", 0) != 0) continue;
      ++churned_rows;
      const int n = std::stoi(fields[1].substr(1));
      static constexpr char kHex[] = "0123456789abcdef";
      const std::string byte{kHex[(n % 256) >> 4], kHex[n % 16]};
      std::string expected;
      for (int i = 0; i < 6000; ++i) expected += byte;
      EXPECT_TRUE(fields[6] == expected) << fields[1] << ": " << fields[6].substr(0, 40);
    }
  }
  watch.join();
  EXPECT_EQ(failed, 0) << "of " << dumps << " dumps";
  EXPECT_EQ(done, "wrote 400");
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_GT(churned_rows, 0u);
}

}  // namespace
}  // namespace vov
