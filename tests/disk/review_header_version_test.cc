// A header whose Version is damaged beyond any number is reported for repair, as an old one is.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "db/disk/disk_page_manager.h"
#include "db/platform/byte_io.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

TEST(ReviewHeaderVersionTest, VersionThatIsNoNumberNeedsRepair) {
  testing::TempDir dir;
  const std::string path = dir.File("v.vov");
  {
    DiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 4096, 8);
  }
  struct Case {
    const char* what;
    double version;
    bool repair;
  };
  // A NaN is neither less nor greater than any version, so a check made only of comparisons with a
  // bound would pass it as clean; both signs of NaN must be flagged like 2.5, while 2.99 is not.
  const Case cases[] = {
      {"current", 6.06, false},
      {"old", 2.5, true},
      {"oldest clean", 2.99, false},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), true},
      {"negative not a number", -std::numeric_limits<double>::quiet_NaN(), true},
  };
  // Each case overwrites the same file's eight Version bytes at offset 18, little-endian, leaving
  // the rest of the header as created.
  for (const Case& c : cases) {
    uint8_t bytes[8];
    StoreDoubleLE(bytes, c.version);
    {
      // Opening with both in and out does not truncate the file, so only those eight bytes change.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(18);
      f.write(reinterpret_cast<const char*>(bytes), 8);
    }
    DiskPageManager pm;
    bool read_only = true, repair = false;
    pm.OpenDatabase(path, {}, &read_only, &repair, false, true);
    EXPECT_EQ(repair, c.repair) << c.what;
  }
}

}  // namespace
}  // namespace vov
