// vov create-schedule: the schedule file quelmar expects, read back through the tool's own
// inspecting commands, the demo bell and rows, and the refusals: files already lying beside the
// schedule, names the system refuses, and two commands racing for one name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"

namespace vov {
namespace {

using testing::Contains;
using testing::FileBytes;
using testing::RunTool;
using testing::ToolResult;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

class VovCreateScheduleTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(VovCreateScheduleTest, MakesTheListTableWithItsTimeIndexAndNoRows) {
  const std::string file = dir_.File("adatok.vov");
  ToolResult made = RunTool({"create-schedule", file});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  ToolResult schema = RunTool({"schema", file, "lista"});
  ASSERT_EQ(schema.exit_code, 0) << schema.out;
  for (const char* part : {"kod AUTOINCINTEGER", "ido STRING(20)", "utvonal STRING(200)",
                           "vege STRING(1)"})
    EXPECT_TRUE(Contains(schema.out, part)) << part << "\n" << schema.out;
  EXPECT_TRUE(Contains(schema.out, "ido")) << schema.out;
  // A row added during the day is due that day.
  EXPECT_TRUE(Contains(schema.out, "vege STRING(1) DEFAULT 'N'")) << schema.out;
  ToolResult dump = RunTool({"dump", file, "lista"});
  ASSERT_EQ(dump.exit_code, 0) << dump.out;
  EXPECT_EQ(Lines(dump.out), std::vector<std::string>{"kod\tido\tutvonal\tvege"});
  EXPECT_FALSE(std::filesystem::exists(dir_.File("csengo.wav")));
}

TEST_F(VovCreateScheduleTest, DemoWritesABellAndRowsThatRingIt) {
  const std::string file = dir_.File("adatok.vov");
  ToolResult made = RunTool({"create-schedule", "--demo", file});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  const std::string bell = dir_.File("csengo.wav");
  const std::string wave = FileBytes(bell);
  ASSERT_GT(wave.size(), 44u);
  EXPECT_EQ(wave.substr(0, 4), "RIFF");
  EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wave.substr(36, 4), "data");
  EXPECT_EQ(Le32(wave, 40), wave.size() - 44);
  EXPECT_EQ(Le32(wave, 4), wave.size() - 8);

  ToolResult dump = RunTool({"dump", file, "lista"});
  ASSERT_EQ(dump.exit_code, 0) << dump.out;
  std::vector<std::string> rows = Lines(dump.out);
  ASSERT_EQ(rows.size(), 10u) << dump.out;
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    // kod, a ring time "hh:nn.ss", the bell beside the file, not rung yet.
    std::istringstream fields(rows[i]);
    std::string kod, ido, utvonal, vege;
    std::getline(fields, kod, '\t');
    std::getline(fields, ido, '\t');
    std::getline(fields, utvonal, '\t');
    std::getline(fields, vege, '\t');
    EXPECT_EQ(kod, std::to_string(i));
    ASSERT_EQ(ido.size(), 8u);
    EXPECT_EQ(ido[2], ':');
    EXPECT_EQ(ido.substr(5), ".00");
    EXPECT_EQ(std::filesystem::path(utvonal), std::filesystem::absolute(bell));
    EXPECT_EQ(vege, "N");
  }
}

TEST_F(VovCreateScheduleTest, RefusesToReplaceAnythingAndExplainsUsage) {
  const std::string file = dir_.File("adatok.vov");
  ASSERT_EQ(RunTool({"create-schedule", "--demo", file}).exit_code, 0);
  const std::string before = FileBytes(file);
  ToolResult again = RunTool({"create-schedule", file});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(Contains(again.out, "already exists; give --force to replace it")) << again.out;
  EXPECT_EQ(FileBytes(file), before);

  struct Case {
    std::vector<std::string> args;
  } mistakes[] = {{{"create-schedule"}},
                  {{"create-schedule", file, "other.vov"}},
                  {{"create-schedule", "--demo=yes", dir_.File("x.vov")}},
                  {{"create-schedule", "--rows", "3", dir_.File("x.vov")}}};
  for (const Case& k : mistakes) {
    ToolResult r = RunTool(k.args);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(Contains(r.out, "Usage: vov create-schedule")) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.vov")));
  EXPECT_EQ(RunTool({"create-schedule", "--help"}).exit_code, 0);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// --force replaces a schedule (or any other file) of that name with a new, empty one, but never
// one another program has open, and never a folder; whatever it refuses stays as it was and
// nothing is left beside it.
TEST_F(VovCreateScheduleTest, ForceReplacesAnExistingFileButNeverOneInUse) {
  const std::string file = dir_.File("adatok.vov");
  ASSERT_EQ(RunTool({"create-schedule", "--demo", file}).exit_code, 0);
  std::filesystem::remove(dir_.File("csengo.wav"));
  const std::string plain = dir_.File("notes.txt");
  WriteText(plain, "not a schedule");
  for (const std::string& target : {file, plain}) {
    ToolResult forced = RunTool({"create-schedule", target, "--force"});
    ASSERT_EQ(forced.exit_code, 0) << target << "\n" << forced.out;
    ToolResult dump = RunTool({"dump", target, "lista"});
    EXPECT_EQ(dump.exit_code, 0) << dump.out;
    EXPECT_EQ(Lines(dump.out), std::vector<std::string>{"kod\tido\tutvonal\tvege"}) << target;
  }

  const std::string folder = dir_.File("folder.vov");
  std::filesystem::create_directory(folder);
  ToolResult on_folder = RunTool({"create-schedule", folder, "--force"});
  EXPECT_EQ(on_folder.exit_code, 1) << on_folder.out;
  EXPECT_TRUE(Contains(on_folder.out, "is a folder")) << on_folder.out;
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  ASSERT_EQ(RunTool({"create-schedule", "--demo", file, "--force"}).exit_code, 0);
  const std::string before = FileBytes(file);
  testing::ChildProcess holder(testing::ToolHelperPath("session_holder"), {file});
  ASSERT_EQ(holder.ReadLine(20000), "connected 0");
  ToolResult in_use = RunTool({"create-schedule", file, "--force"});
  EXPECT_EQ(in_use.exit_code, 1) << in_use.out;
  EXPECT_TRUE(Contains(in_use.out, "in use by another connection")) << in_use.out;
  holder.CloseInput();
  EXPECT_EQ(holder.ReadLine(20000), "left");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(FileBytes(file) == before) << "the schedule in use was replaced";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"adatok.vov", "csengo.wav", "folder.vov",
                                            "notes.txt"}));
}

// A csengo.wav of the user's own (or a link of that name to some other file) beside the new
// schedule was overwritten by --demo, although the command promises never to replace anything.
// The demo refuses such a bell and, refusing, leaves no schedule.
TEST_F(VovCreateScheduleTest, DemoNeverOverwritesABellFileAlreadyBesideTheSchedule) {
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
TEST_F(VovCreateScheduleTest, ANameTooLongIsNotCalledAnExistingFile) {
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
TEST_F(VovCreateScheduleTest, TwoRacingSchedulesForOneNameMakeExactlyOne) {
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
