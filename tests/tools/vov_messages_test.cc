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

// Bytes a terminal would take as a control: C0 controls but the newline, DEL, and C1 controls.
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
      EXPECT_FALSE(HasTerminalControls(r.out)) << c.name << ": " << r.out;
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
      {{"create", held, "--force"}, 1, "is in use by another connection"},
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

// A file's name reaches the terminal with its controls escaped and its letters as they are.
TEST(VovToolMessagesTest, NamesNeverCarryTerminalControls) {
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

}  // namespace
}  // namespace vov
