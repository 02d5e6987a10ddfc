// The vov tool's output as a hostile user sees it: output that cannot be written is a failure,
// and no byte sequence in a name reaches the terminal as a control.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"

namespace vov {
namespace {

using testing::Contains;
using testing::RunTool;
using testing::ToolResult;

// Runs vov with its standard output on `out_path` (or closed when empty) and its errors on a
// pipe; answers the exit code and fills `errors`.
int RunWithOutput(const std::vector<std::string>& args, const std::string& out_path,
                  std::string* errors) {
  int err[2];
  if (::pipe(err) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_path.empty()) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> argv = {const_cast<char*>(VOV_TOOL_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, VOV_TOOL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) errors->append(buffer, n);
  ::close(err[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A report that never reached its reader is not a success: the exit code says so, and the
// errors say why.
TEST(ReviewVovOutputTest, OutputThatCannotBeWrittenFails) {
  testing::TempDir dir;
  const std::string db = dir.File("a.vov");
  ASSERT_EQ(RunTool({"create", db}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;  // "" = standard output closed
    std::string says;
  };
  const Case cases[] = {
      {{"info", db}, "/dev/full", "No space left on device"},
      {{"pages", db}, "/dev/full", "No space left on device"},
      {{"info", db}, "", "Bad file descriptor"},
      {{"--help"}, "/dev/full", "No space left on device"},
      {{"create", dir.File("b.vov")}, "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    std::string errors;
    const int code = RunWithOutput(c.args, c.out, &errors);
    const std::string line = c.args[0] + " > " + (c.out.empty() ? "closed" : c.out);
    EXPECT_EQ(code, 1) << line << "\n" << errors;
    EXPECT_TRUE(Contains(errors, "vov: cannot write the output: " + c.says)) << line << "\n"
                                                                             << errors;
  }
}

bool HasTerminalControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b != '\n' && (b < 0x20 || b == 0x7F)) return true;
    // C1 controls: as UTF-8 (U+0080..U+009F) and as lone bytes of an 8-bit terminal.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;
    if (b >= 0x80 && b < 0xA0 && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0xC0))
      return true;
  }
  return false;
}

TEST(ReviewVovOutputTest, NamesNeverCarryTerminalControls) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"\xC2\x9B"
       "2J.vov",
       R"(\xc2\x9b2J.vov)"},  // CSI as UTF-8
      {"\x9B"
       "2J.vov",
       R"(\x9b2J.vov)"},  // CSI as one byte
      {"\x1B]0;pwned\x07.vov", R"(\x1b]0;pwned\x07.vov)"},
      {"\xC3\xA9t\xC3\xA9.vov", "\xC3\xA9t\xC3\xA9.vov"},  // a letter is a letter
      {"\xE2\x82"
       ".vov",
       R"(\xe2\x82.vov)"},  // a cut character
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    for (const char* command : {"info", "pages"}) {
      ToolResult r = RunTool({command, path});
      EXPECT_EQ(r.exit_code, 1) << c.shown;
      EXPECT_FALSE(HasTerminalControls(r.out)) << c.shown << ": " << r.out;
      EXPECT_TRUE(Contains(r.out, "'" + dir.Path() + "/" + c.shown + "'")) << r.out;
    }
    ToolResult created = RunTool({"create", path});
    EXPECT_EQ(created.exit_code, 0) << created.out;
    EXPECT_FALSE(HasTerminalControls(created.out)) << c.shown << ": " << created.out;
    EXPECT_TRUE(Contains(created.out, "Created " + dir.Path() + "/" + c.shown + ":"))
        << created.out;
  }
}

// An empty password can open nothing: an encrypted file asks for one, as without --password.
TEST(ReviewVovOutputTest, AnEmptyPasswordIsNoPassword) {
  testing::TempDir dir;
  const std::string secret = dir.File("secret.vov");
  ASSERT_EQ(RunTool({"create", secret, "--password", "s3cret"}).exit_code, 0);
  for (const char* command : {"info", "pages"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, secret, "--password="},
          std::vector<std::string>{command, secret, "--password", ""}}) {
      ToolResult r = RunTool(args);
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_TRUE(Contains(r.out, "'" + secret + "' is encrypted: give --password")) << r.out;
      EXPECT_FALSE(Contains(r.out, "incorrect password")) << r.out;
    }
  }
}

// A word that starts with a dash is an option, known or not: a mistyped one never becomes the
// name of a file to create or replace. After "--" it is a name.
TEST(ReviewVovOutputTest, UnknownShortOptionsAreUsageErrors) {
  testing::TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "-v"}, std::vector<std::string>{"create", "-p", "x"},
        std::vector<std::string>{"info", "-v"}, std::vector<std::string>{"pages", "-x"}}) {
    ToolResult r = RunTool(args, dir.Path());
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1] << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, "vov " + args[0] + ": unknown option " + args[1])) << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  ToolResult named = RunTool({"create", "--", "-v"}, dir.Path());
  EXPECT_EQ(named.exit_code, 0) << named.out;
  EXPECT_TRUE(std::filesystem::exists(dir.File("-v")));
  EXPECT_EQ(RunTool({"info", "--", "-v"}, dir.Path()).exit_code, 0);
}

}  // namespace
}  // namespace vov
