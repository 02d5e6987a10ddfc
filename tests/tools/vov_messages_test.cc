// What the vov tool says when a file is not what it should be: whole messages with their codes,
// bytes from the file never raw on the terminal, and a plain reason for each refusal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/disk/database_file.h"
#include "db/disk/disk_page_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"

namespace vov {
namespace {

using testing::Contains;
using testing::RunTool;
using testing::ToolResult;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool HasControlBytes(const std::string& text) {
  for (unsigned char c : text) {
    if (c != '\n' && (c < 0x20 || c == 0x7F)) return true;
  }
  return false;
}

TEST(VovToolMessagesTest, BytesFromTheFileAreEscapedAndTheMessageIsWhole) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string found;  // the signature as the message shows it
  };
  const Case cases[] = {
      {"zeros.vov", std::string(380, '\0'), std::string(16 * 4, ' ')},
      {"escape.vov",
       "\x1b[2J\x7f\xff"
       "owned!\a"
       "abc" +
           std::string(364, 'x'),
       R"(\x1b[2J\x7f\xffowned!\x07abc)"},
      {"backslash.vov", R"(C:\x00 not a db!)" + std::string(364, '\n'), R"(C:\\x00 not a db!)"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    WriteBytes(path, c.bytes);
    for (const char* command : {"info", "pages"}) {
      ToolResult r = RunTool({command, path});
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_FALSE(HasControlBytes(r.out)) << c.name << ": " << r.out;
      std::string found = c.found;
      if (c.name == "zeros.vov") {
        found.clear();
        for (int i = 0; i < 16; ++i) found += R"(\x00)";
      }
      EXPECT_TRUE(Contains(r.out, "Invalid file format. Found signature: '" + found +
                                      "', expected: 'DOD0OZURIVAVIZIR' - Native error: 10470"))
          << c.name << ": " << r.out;
    }
  }
}

TEST(VovToolMessagesTest, EachRefusalSaysWhy) {
  testing::TempDir dir;
  const std::string fifo = dir.File("pipe.vov");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir.File("folder.vov");
  std::filesystem::create_directory(folder);
  const std::string held = dir.File("held.vov");
  const std::string plain = dir.File("plain.vov");
  const std::string secret = dir.File("secret.vov");
  ASSERT_EQ(RunTool({"create", held}).exit_code, 0);
  ASSERT_EQ(RunTool({"create", plain}).exit_code, 0);
  ASSERT_EQ(RunTool({"create", secret, "--password", "s3cret"}).exit_code, 0);
  struct stat made;
  ASSERT_EQ(::stat(held.c_str(), &made), 0);
  DatabaseFile holder;  // another connection, in this process, has it alone
  holder.OpenFile(held, AccessMode::ReadWrite, ShareMode::Exclusive);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {{"create", fifo}, 1, "is not a regular file"},
      {{"info", fifo}, 1, "is not a regular file"},
      {{"pages", fifo}, 1, "is not a regular file"},
      {{"create", folder}, 1, "is a folder"},
      {{"info", folder}, 1, "is a folder"},
      {{"create", held}, 1, "is in use by another connection"},
      {{"info", held}, 1, "is in use by another connection"},
      {{"info", secret}, 1, "is encrypted: give --password"},
      {{"pages", secret}, 1, "is encrypted: give --password"},
      {{"info", secret, "--password", "wrong"}, 1, "Cannot open database - incorrect password"},
      {{"info", plain, "--password", "s3cret"}, 2, "is not encrypted"},
      {{"pages", plain, "--password", "s3cret"}, 2, "is not encrypted"},
  };
  ::alarm(60);
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    std::string line = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exit_code, c.exit_code) << line << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, c.says)) << line << "\n" << r.out;
    // Each names the file, but for a wrong password, which is the engine's own message.
    if (!Contains(c.says, "incorrect password")) {
      EXPECT_TRUE(Contains(r.out, "'" + c.args[1] + "'")) << line << "\n" << r.out;
    }
  }
  ::alarm(0);
  EXPECT_FALSE(Contains(RunTool({"info", secret}).out, "incorrect password"));
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The file in use is the one created before: not replaced, not grown, not cut.
  ASSERT_EQ(::stat(held.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, made.st_ino);
  EXPECT_EQ(st.st_size, made.st_size);
}

// "--" ends the options: whatever follows is a file name, even one that starts with dashes.
TEST(VovToolMessagesTest, DoubleDashEndsTheOptions) {
  testing::TempDir dir;
  ToolResult created = RunTool({"create", "--page-size", "1024", "--", "--help"}, dir.Path());
  ASSERT_EQ(created.exit_code, 0) << created.out;
  EXPECT_TRUE(std::filesystem::exists(dir.File("--help")));
  ToolResult info = RunTool({"info", "--", "--help"}, dir.Path());
  ASSERT_EQ(info.exit_code, 0) << info.out;
  EXPECT_TRUE(Contains(info.out, "PageSize:           1024")) << info.out;
  ToolResult pages = RunTool({"pages", "--", "--help"}, dir.Path());
  EXPECT_EQ(pages.exit_code, 0) << pages.out;
  ToolResult dash = RunTool({"create", "--", "-x.vov", "--password"}, dir.Path());
  EXPECT_EQ(dash.exit_code, 2) << dash.out;  // two files
  EXPECT_FALSE(std::filesystem::exists(dir.File("-x.vov")));
  ToolResult single = RunTool({"create", "--", "-x.vov"}, dir.Path());
  EXPECT_EQ(single.exit_code, 0) << single.out;
  EXPECT_TRUE(std::filesystem::exists(dir.File("-x.vov")));
}

}  // namespace
}  // namespace vov
