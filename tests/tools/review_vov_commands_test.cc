// vov create-schedule as a careless user meets it: files already lying beside the schedule, and
// names the system refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"

namespace vov {
namespace {

using testing::Contains;
using testing::FileBytes;
using testing::RunTool;
using testing::ToolResult;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ReviewVovCommandsTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

// A csengo.wav of the user's own (or a link of that name to some other file) beside the new
// schedule was overwritten by --demo, although the command promises never to replace anything.
// The demo refuses such a bell and, refusing, leaves no schedule.
TEST_F(ReviewVovCommandsTest, DemoNeverOverwritesABellFileAlreadyBesideTheSchedule) {
  const std::string bell = dir_.File("csengo.wav");
  const std::string other = dir_.File("precious.txt");
  struct Case {
    const char* label;
    bool as_link;
  } cases[] = {{"own file", false}, {"link to another file", true}};
  int n = 0;
  for (const Case& c : cases) {
    std::filesystem::remove(bell);
    WriteText(other, "the user's own bytes");
    if (c.as_link) {
      std::filesystem::create_symlink(other, bell);
    } else {
      WriteText(bell, "the user's own bytes");
    }
    const std::string file = dir_.File("adatok" + std::to_string(n++) + ".vov");
    ToolResult made = RunTool({"create-schedule", "--demo", file});
    // Compared as a truth so a failure shows the tool's words, not a whole sound file.
    EXPECT_TRUE(FileBytes(bell) == "the user's own bytes") << c.label << "\n" << made.out;
    EXPECT_TRUE(FileBytes(other) == "the user's own bytes") << c.label << "\n" << made.out;
    EXPECT_EQ(made.exit_code, 1) << c.label << "\n" << made.out;
    EXPECT_TRUE(Contains(made.out, "csengo.wav already exists")) << made.out;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.label;
  }
}

// A name the system refuses outright (a component longer than the file system allows) is not
// an existing file: the message must give the real reason, not "already exists".
TEST_F(ReviewVovCommandsTest, ANameTooLongIsNotCalledAnExistingFile) {
  const std::string file = dir_.File(std::string(300, 'a') + ".vov");
  ToolResult made = RunTool({"create-schedule", file});
  EXPECT_EQ(made.exit_code, 1) << made.out;
  EXPECT_FALSE(Contains(made.out, "already exists")) << made.out;
  EXPECT_TRUE(Contains(made.out, "File name too long")) << made.out;
}

// Two create-schedules racing for one name: exactly one makes the schedule, the other says it
// already exists, and the file left is a whole schedule. The name used to be checked only before
// the create, which replaces what it finds, and a failure removed the file whoever had made it:
// both could report "Created" (one schedule silently replacing the other) or both fail leaving
// none.
TEST_F(ReviewVovCommandsTest, TwoRacingSchedulesForOneNameMakeExactlyOne) {
  const std::string file = dir_.File("adatok.vov");
  for (int round = 0; round < 25; ++round) {
    std::filesystem::remove(file);
    ToolResult results[2];
    std::thread other([&] { results[1] = RunTool({"create-schedule", file}); });
    results[0] = RunTool({"create-schedule", file});
    other.join();
    const int made = (results[0].exit_code == 0) + (results[1].exit_code == 0);
    EXPECT_EQ(made, 1) << "round " << round << "\n" << results[0].out << results[1].out;
    for (const ToolResult& r : results) {
      if (r.exit_code != 0) {
        EXPECT_TRUE(Contains(r.out, "already exists")) << r.out;
      }
    }
    EXPECT_EQ(RunTool({"tables", file}).exit_code, 0) << "round " << round;
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vov
