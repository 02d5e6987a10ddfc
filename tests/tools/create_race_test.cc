// Two processes that create the same database file at the same moment: exactly one of them owns
// the file afterwards, and only that one reports success.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/support/child_process.h"

namespace vov {
namespace {

using testing::ChildProcess;
using testing::Contains;

void MakeDatabase(const std::string& path) {
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 1024, 4);
}

TEST(CreateRaceTest, ExactlyOneOfTwoRacingCreatesOwnsTheFile) {
  testing::TempDir dir;
  const std::string path = dir.File("raced.vov");
  const std::string go = dir.File("go");
  const std::string peer = testing::ToolHelperPath("create_peer");
  // Rounds at full speed, then rounds where the first peer dawdles between making its file and
  // locking it, so that the other certainly acts in between.
  for (bool slow_first : {false, true}) {
    for (bool over_existing : {false, true}) {
      for (int round = 0; round < (slow_first ? 2 : 15); ++round) {
        SCOPED_TRACE(
            (slow_first ? "one slow peer, " : "") +
            std::string(over_existing ? "over an existing database, round " : "new file, round ") +
            std::to_string(round));
        std::filesystem::remove(path);
        std::filesystem::remove(go);
        if (over_existing) MakeDatabase(path);
        std::vector<std::string> a_args = {path, go};
        if (slow_first) a_args.push_back("slow");
        ChildProcess a(peer, a_args);
        ChildProcess b(peer, {path, go});
        ASSERT_EQ(a.ReadLine(20000), "waiting");
        ASSERT_EQ(b.ReadLine(20000), "waiting");
        std::ofstream(go).put('!');
        std::string said[2] = {a.ReadLine(20000), b.ReadLine(20000)};
        int winners = 0;
        unsigned long long winner_inode = 0;
        for (const std::string& line : said) {
          if (line.rfind("created ", 0) == 0) {
            ++winners;
            winner_inode = std::stoull(line.substr(8));
          } else {
            EXPECT_TRUE(Contains(line, "is in use by another connection")) << line;
          }
        }
        ASSERT_EQ(winners, 1) << said[0] << "\n" << said[1];
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, winner_inode) << "the winner's file is not the one at the path";
        a.CloseInput();
        b.CloseInput();
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_EQ(b.Wait(), 0);
        // Nothing beside it: a refused create leaves no half-made file behind.
        int entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
          entries += e.path().filename() != "go";
        }
        EXPECT_EQ(entries, 1);
      }
    }
  }
  DiskPageManager pm;
  bool read_only = false, repair = false;
  pm.OpenDatabase(path, {}, &read_only, &repair, true, false);
  EXPECT_FALSE(repair);
}

}  // namespace
}  // namespace vov
