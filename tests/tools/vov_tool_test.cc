// The vov tool as users run it: the real binary, its output and exit codes, also when the
// output cannot be written, and its options and passwords as a careless user types them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // Streaming with `>>` skips any run of whitespace, so an empty line gives no words at all, and a
  // word can never be empty or hold a space.
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Because of `Words`, an argument that is empty or holds a space cannot be written this way; the
// tests that need one call `RunTool` with a vector directly.
ToolResult RunLine(const std::string& line) { return RunTool(Words(line)); }

// Each test gets its own directory under the system temp directory, and `TearDown` removes it with
// everything the tool wrote, also after a failed assertion.
class VovToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep two test processes, or two tests of one run, from
    // sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("vov-tool-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name) { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// Top-level help must mention every command, and each command's own `--help` must answer with
// status 0 and its usage line.
TEST_F(VovToolTest, HelpForTheToolAndEachCommand) {
  ToolResult top = RunLine("--help");
  EXPECT_EQ(top.exit_code, 0);
  for (const char* c : {"create", "info", "pages"}) EXPECT_TRUE(Contains(top.out, c)) << c;
  for (const char* c : {"create", "info", "pages"}) {
    ToolResult r = RunLine(std::string(c) + " --help");
    EXPECT_EQ(r.exit_code, 0) << c;
    EXPECT_TRUE(Contains(r.out, std::string("Usage: vov ") + c)) << r.out;
  }
  // `RunLine("")` starts the tool with no arguments, which counts as a usage mistake.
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
  // `Contains` checks each line anywhere in the output, so neither the order of the lines nor any
  // extra lines are tested.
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
  // The empty option stands for the default; the file name embeds the expected count
  // (slots500.vov, slots12.vov), so the two cases never share a file.
  for (const auto& [option, slots] :
       std::vector<std::pair<std::string, std::string>>{{"", "500"}, {" --connections 12", "12"}}) {
    const std::string file = File("slots" + slots + ".vov");
    ToolResult made = RunLine("create " + file + option);
    ASSERT_EQ(made.exit_code, 0) << made.out;
    // The count must appear both in create's own message and in `sessions` after reopening, which
    // shows it was kept in the file.
    EXPECT_TRUE(Contains(made.out, slots + " connection slots")) << made.out;
    ToolResult held = RunLine("sessions " + file);
    ASSERT_EQ(held.exit_code, 0) << held.out;
    EXPECT_TRUE(Contains(held.out, "0 of " + slots + " connection slots held")) << held.out;
  }
}

// Page size, extent and cipher are all non-default here, so the checks below show that each one
// was written to and read back from the encrypted header.
TEST_F(VovToolTest, EncryptedDatabaseNeedsItsPassword) {
  std::string path = File("e.vov");
  ToolResult created =
      RunLine("create " + path +
              " --page-size 1024 --extent-pages 4 --password s3cret --cipher Twofish_256");
  ASSERT_EQ(created.exit_code, 0) << created.out;
  // The separate-word form `--password nope` is used here; the right password below uses the
  // `--password=` form, so both spellings are covered.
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

// Every case names the same x.vov; the check after the loop shows that no refused command created
// it.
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
  // 500 bytes of 'j'; the engine reports the first 16 as the signature it found, as many
  // characters as the signature shown by `info` above.
  std::ofstream(junk) << std::string(500, 'j');
  ToolResult r = RunLine("info " + junk);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.out, "Invalid file format. Found signature: 'jjjjjjjjjjjjjjjj'")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Native error: 10470"));
  ToolResult missing = RunLine("pages " + File("missing.vov"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.out, "Native error: 30364")) << missing.out;
}

// The file is built with the page manager instead of the tool, so the page layout is known; the
// block ends the manager's lifetime before the tool reads the file.
TEST_F(VovToolTest, PagesListsEachPage) {
  std::string path = File("p.vov");
  {
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 4096, 8);
    Page* a = pm.AddPage(0, 10);
    a->SetObjectID(77);
    Page* b = pm.AddPage(0, 6);
    // Chains page a to page b, which the listing must show as a's next page number.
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
  // Each line naming a TableRecord page must show next page 3, object 77 and "yes"; `found` makes
  // sure at least one such line exists.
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

// Runs vov with its standard output on `out_path` (or closed when empty) and its errors on a
// pipe; answers the exit code and fills `errors`.
int RunWithOutput(const std::vector<std::string>& args, const std::string& out_path,
                  std::string* errors) {
  int err[2];
  // -1 is never an exit code this function returns for a child that ran, since those are 0 to 255
  // or 128 plus a signal number.
  if (::pipe(err) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A closed descriptor 1 makes the tool's writes fail with "Bad file descriptor". Without O_CREAT
  // the path must already exist, as /dev/full does, and every write to it fails with "No space
  // left on device".
  if (out_path.empty()) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child keeps only the write end of the pipe, on descriptor 2.
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // `argv[0]` is the tool path. The pointers come from `args`, which outlives the spawn; the casts
  // only fit the `char* const[]` parameter.
  std::vector<char*> argv = {const_cast<char*>(VOV_TOOL_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, VOV_TOOL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  char buffer[4096];
  // Draining the pipe before `waitpid` keeps a child with a lot of error output from blocking on a
  // full pipe; the loop ends when every write end is closed.
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) errors->append(buffer, n);
  ::close(err[0]);
  // After a failed spawn the pipe is already drained and closed, and there is no child to wait
  // for.
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is reported as 128 plus its number, for example 137 for SIGKILL (9), so it
  // can never look like status 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A report that never reached its reader is not a success: the exit code says so, and the
// errors say why.
TEST_F(VovToolTest, OutputThatCannotBeWrittenFails) {
  const std::string db = File("a.vov");
  ASSERT_EQ(RunTool({"create", db}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    // Each case must end with status 1 and the tool's own message carrying the system's error
    // text.
    std::string out;  // "" = standard output closed
    std::string says;
  };
  const Case cases[] = {
      {{"info", db}, "/dev/full", "No space left on device"},
      {{"pages", db}, "/dev/full", "No space left on device"},
      {{"info", db}, "", "Bad file descriptor"},
      {{"--help"}, "/dev/full", "No space left on device"},
      {{"create", File("b.vov")}, "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    std::string errors;
    const int code = RunWithOutput(c.args, c.out, &errors);
    // Labels failures, for example "info > closed" or "pages > /dev/full".
    const std::string line = c.args[0] + " > " + (c.out.empty() ? "closed" : c.out);
    EXPECT_EQ(code, 1) << line << "\n" << errors;
    EXPECT_TRUE(Contains(errors, "vov: cannot write the output: " + c.says)) << line << "\n"
                                                                             << errors;
  }
}

// An empty password can open nothing: an encrypted file asks for one, as without --password.
TEST_F(VovToolTest, AnEmptyPasswordIsNoPassword) {
  const std::string secret = File("secret.vov");
  // No `--cipher` is given, so the file uses the tool's default cipher.
  ASSERT_EQ(RunTool({"create", secret, "--password", "s3cret"}).exit_code, 0);
  for (const char* command : {"info", "pages"}) {
    // Both spellings of an empty password must give the "is encrypted" message, never "incorrect
    // password", just as if the option were left out.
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
TEST_F(VovToolTest, UnknownShortOptionsAreUsageErrors) {
  // Each command runs with `dir_` as its working directory, so any file a mistaken option turned
  // into would appear there.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "-v"}, std::vector<std::string>{"create", "-p", "x"},
        std::vector<std::string>{"info", "-v"}, std::vector<std::string>{"pages", "-x"}}) {
    ToolResult r = RunTool(args, dir_.string());
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1] << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, "vov " + args[0] + ": unknown option " + args[1])) << r.out;
  }
  // An empty directory shows that none of the refused commands created a file such as "-v" or "x".
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  // After "--", "-v" is a file name; `info` succeeding on it afterwards shows that a real database
  // was created.
  ToolResult named = RunTool({"create", "--", "-v"}, dir_.string());
  EXPECT_EQ(named.exit_code, 0) << named.out;
  EXPECT_TRUE(std::filesystem::exists(File("-v")));
  EXPECT_EQ(RunTool({"info", "--", "-v"}, dir_.string()).exit_code, 0);
}

}  // namespace
}  // namespace vov
