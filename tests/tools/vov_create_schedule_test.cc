// vov create-schedule: the schedule file quelmar expects, read back through the tool's own
// inspecting commands, the demo bell and rows, and the refusals.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
  EXPECT_TRUE(Contains(again.out, "already exists")) << again.out;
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

}  // namespace
}  // namespace vov
