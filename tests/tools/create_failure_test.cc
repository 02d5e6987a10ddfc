// A create that fails part-way (here: the file may not grow past a few pages, as on a full
// disk) leaves the database it was to replace as it was, and nothing beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"
#include "tests/tools/support/sample_database.h"

namespace vov {
namespace {

using testing::FileBytes;
using testing::RunTool;
using testing::ToolResult;

// Runs vov with files limited to `max_bytes`: a write beyond fails with EFBIG.
ToolResult RunWithFileSizeLimit(const std::vector<std::string>& args, rlim_t max_bytes) {
  struct rlimit saved;
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = max_bytes;
  // Ignored, the signal stays ignored in the started program: the write fails instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ToolResult r = RunTool(args);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, old_handler);
  return r;
}

TEST(CreateFailureTest, ACreateThatCannotWriteItsSystemFilesKeepsTheOldDatabase) {
  testing::TempDir dir;
  const std::string path = dir.File("old.vov");
  testing::CreateSampleDatabase(path);
  const std::string before = FileBytes(path);
  // Room for the header area and the first pages, not for the system directory (page 2).
  ToolResult r = RunWithFileSizeLimit({"create", path, "--force"}, 380 + 2 * 4096 + 100);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(testing::Contains(r.out, "Native error: ")) << r.out;
  EXPECT_TRUE(FileBytes(path) == before) << "the file changed";
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "old.vov");
  }
  EXPECT_EQ(entries, 1u);
  ToolResult tables = RunTool({"tables", path});
  EXPECT_EQ(tables.exit_code, 0) << tables.out;
  EXPECT_TRUE(testing::Contains(tables.out, "ITEMS           3")) << tables.out;
}

}  // namespace
}  // namespace vov
