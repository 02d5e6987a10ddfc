// vov sql as users run it: the real binary on a real schedule file, the script from a file or
// from standard input, parameters given as SQL literals, and an error's message and status.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"

namespace vov {
namespace {

using testing::ChildProcess;
using testing::Contains;
using testing::RunTool;
using testing::ToolResult;

// The demo schedule has 9 rows (kod 1 to 9), every one due ("N").
class VovSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("adatok.vov");
    ASSERT_EQ(RunTool({"create-schedule", path_, "--demo"}).exit_code, 0);
  }

  std::string ScriptFile(const std::string& text) {
    const std::string file = dir_.File("script.sql");
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  // Runs vov sql with `script` on standard input and `args` after the file.
  ToolResult RunWithInput(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {"sql", path_});
    ChildProcess tool(VOV_TOOL_PATH, args);
    tool.Write(script);
    tool.CloseInput();
    ToolResult r;
    r.out = tool.ReadToEnd();
    r.exit_code = tool.Wait();
    return r;
  }
  // Statements of kinds this build does not have say so; tests that need them stop there.
  static bool Unavailable(const ToolResult& r) { return Contains(r.out, "Native error: 30146"); }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(VovSqlTest, TheScriptComesFromAFileOrStandardInput) {
  const std::string script = "start transaction;\n commit flush;";
  struct Case {
    const char* how;
    ToolResult result;
  } cases[] = {
      {"file", RunTool({"sql", path_, ScriptFile(script)})},
      {"dash", RunWithInput(script, {"-"})},
      {"input that is no terminal", RunWithInput(script, {})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.exit_code, 0) << c.how << ": " << c.result.out;
    EXPECT_EQ(c.result.out, "0 rows affected\n") << c.how;
  }
}

TEST_F(VovSqlTest, AnErrorPrintsTheEnginesMessageAndEndsWithStatusOne) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"bogus", "SQL token expected, but 'bogus' found at line 1, column 1 - Native error: 30154\n"},
      {"start transaction; commit;\n  drop view v",
       "Object type keyword expected, but 'view' found at line 2, column 8 - Native error: "
       "30149\n"},
      {"  ;  ", "Blank SQL command - Native error: 30145\n"},
      {"select 'open", "Unterminated string at line 1, column 8 - Native error: 30061\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunWithInput(c.script, {"-"});
    EXPECT_EQ(r.exit_code, 1) << c.script;
    EXPECT_EQ(r.out, c.message) << c.script;
  }
}

TEST_F(VovSqlTest, UsageMistakesAreRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"sql", "nope.vov", "-", "--param", "n"}, "--param needs NAME=VALUE"},
      {{"sql", "nope.vov", "-", "--param=n=5x"}, "--param n: "},
      {{"sql", "nope.vov", "-", "--param", "d=DATE '2024-13-45'"}, "--param d: "},
      {{"sql", "nope.vov", "-", "--param", "s=x y"}, "--param s: 'x y' is no SQL literal"},
      {{"sql", "nope.vov", "missing.sql"}, "cannot read the script missing.sql"},
      {{"sql"}, "sql needs FILE and at most one SCRIPT"},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool(c.args, dir_.Path());
    EXPECT_EQ(r.exit_code, 2) << c.args.back() << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, std::string("vov sql: ") + c.message)) << r.out;
  }
}

TEST_F(VovSqlTest, AResultPrintsItsColumnsRowsAndCount) {
  const ToolResult r = RunWithInput("select kod, vege from lista where kod <= :n order by kod",
                                    {"-", "--param", "n=2"});
  if (Unavailable(r)) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "kod\tvege\n1\tN\n2\tN\n(2 rows)\n");
}

TEST_F(VovSqlTest, ParametersAreSqlLiteralsOfTheirType) {
  struct Case {
    const char* param;
    const char* rows;
  } cases[] = {
      {"v='N'", "9\n"},
      {"v=NULL", "0\n"},
      {"v='I'", "0\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r =
        RunWithInput("select count(*) as c from lista where vege = :v", {"-", "--param", c.param});
    if (Unavailable(r)) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, std::string("c\n") + c.rows + "(1 rows)\n") << c.param;
  }
}

TEST_F(VovSqlTest, TheResetStatementReportsTheRowsItChanged) {
  const ToolResult r = RunWithInput("update lista set vege='I' where kod > 2;\n"
                                    "update lista set vege='N'",
                                    {"-"});
  if (Unavailable(r)) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // 7 rows above kod 2, then all 9.
  EXPECT_EQ(r.out, "16 rows affected\n");
}

// Statements typed at the prompt of a terminal: each runs once its line ends with ';', a
// failing one is reported and the prompt goes on, lines come back from the history, and an
// empty line ends the session with the status of the worst statement.
TEST_F(VovSqlTest, ThePromptRunsEachStatementAsItIsTyped) {
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(VOV_TOOL_PATH, VOV_TOOL_PATH, "sql", path_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  auto count = [&](const std::string& part) {
    int n = 0;
    for (size_t at = seen.find(part); at != std::string::npos; at = seen.find(part, at + 1)) ++n;
    return n;
  };
  // Reads until `part` has shown `times` times, for at most ten seconds.
  auto wait_for = [&](const std::string& part, int times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count(part) < times && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {terminal, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(terminal, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return count(part) >= times;
  };
  auto type = [&](const std::string& line) {
    ASSERT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  EXPECT_TRUE(wait_for("vov> ")) << seen;
  type("start\n");
  EXPECT_TRUE(wait_for("...> ")) << seen;
  type("transaction;\n");
  EXPECT_TRUE(wait_for("0 rows affected")) << seen;
  type("bogus;\n");
  EXPECT_TRUE(wait_for("'bogus' found at line 1, column 1 - Native error: 30154")) << seen;
  type("rollback;\n");
  EXPECT_TRUE(wait_for("0 rows affected", 2)) << seen;
  EXPECT_TRUE(wait_for("vov> ", 4)) << seen;
  // The arrow up brings the last line back from the history: a second rollback has no
  // transaction left to end.
  type("\x1b[A\n");
  EXPECT_TRUE(wait_for("Native error: 20229")) << seen;
  EXPECT_TRUE(wait_for("vov> ", 5)) << seen;
  type("\n");
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    wait_for("\x01");  // drains what is left, 100 ms at a time
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(terminal);
  ASSERT_EQ(done, pid) << "the prompt did not end: " << seen;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace vov
