// A database file may take any name a folder entry can hold: the file written first beside it,
// under a name of its own, must fit in an entry too.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/disk/disk_page_manager.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

TEST(ReviewCreateNameTest, NamesUpToTheLongestEntryAreCreatedAndReplaced) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string names[] = {
      std::string(200, 'a'), std::string(250, 'b'), std::string(255, 'c'),
      std::string(240, 'd') + euro + euro + euro + euro + euro,  // 255 bytes
  };
  for (const std::string& name : names) {
    testing::TempDir dir;
    const std::string path = dir.File(name);
    for (int round = 0; round < 2; ++round) {  // new, then over the old one
      SCOPED_TRACE(std::to_string(name.size()) + " bytes, round " + std::to_string(round));
      DiskPageManager pm;
      ASSERT_EQ(CodeOf([&] { pm.CreateAndOpenDatabase(path, {}, 1024, 4); }), 0);
      pm.CloseDatabase();
      int entries = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
        EXPECT_EQ(e.path().filename().string(), name);
      }
      EXPECT_EQ(entries, 1);
      bool read_only = true, repair = false;
      DiskPageManager reader;
      reader.OpenDatabase(path, {}, &read_only, &repair, false, true);
      EXPECT_EQ(reader.GetDBHeader().page_size, 1024);
    }
  }
}

TEST(ReviewCreateNameTest, ANameNoEntryCanHoldIsRefusedAsSuch) {
  testing::TempDir dir;
  DiskPageManager pm;
  std::string message;
  try {
    pm.CreateAndOpenDatabase(dir.File(std::string(256, 'x')), {}, 1024, 4);
  } catch (const Exception& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("Cannot create file: '"), std::string::npos) << message;
  EXPECT_NE(message.find("File name too long - Native error: 30361"), std::string::npos) << message;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace vov
