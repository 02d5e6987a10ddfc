// Reads of a file mapped for reading: what they return must be exactly what a read through the
// system returns, whoever wrote, grew or shortened the file, and a shortened file must never
// bring the process down.

#include "db/platform/read_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/platform/file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

constexpr int64_t kSystemPage = 4096;

class ReadMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writer_.Open(path_, FileAccess::ReadWrite, FileShare::DenyNone, true));
  }

  // Bytes whose value tells their position, so a read from the wrong place shows.
  static std::vector<char> Pattern(int64_t position, size_t count, char salt = 0) {
    std::vector<char> bytes(count);
    for (size_t i = 0; i < count; ++i) {
      bytes[i] = static_cast<char>((position + static_cast<int64_t>(i)) * 7 + salt);
    }
    return bytes;
  }
  void WritePattern(int64_t position, size_t count, char salt = 0) {
    std::vector<char> bytes = Pattern(position, count, salt);
    ASSERT_TRUE(writer_.Write(bytes.data(), count, position));
  }
  // Opens `reader` on the file, mapped for reading.
  void OpenMapped(File& reader) {
    ASSERT_TRUE(reader.Open(path_, FileAccess::Read, FileShare::DenyNone));
    ASSERT_TRUE(reader.MapForReading());
    ASSERT_TRUE(reader.IsMappedForReading());
  }
  // What `reader` returns for the range, as the bytes it read.
  static std::vector<char> ReadThrough(File& reader, int64_t position, size_t count) {
    std::vector<char> bytes(count, '\x5A');
    size_t done = 0;
    EXPECT_TRUE(reader.Read(bytes.data(), count, position, &done));
    bytes.resize(done);
    return bytes;
  }

  testing::TempDir dir_;
  std::string path_ = dir_.File("f.bin");
  File writer_;  // declared last: closed before the folder goes
};

TEST_F(ReadMappingTest, ReadsSeeEveryWriteAndEndWhereTheFileEnds) {
  WritePattern(0, 3 * kSystemPage + 100);
  File reader;
  OpenMapped(reader);
  EXPECT_EQ(ReadThrough(reader, 10, 50), Pattern(10, 50));
  // Across a system page boundary, and a whole page at an offset that is not a page's.
  EXPECT_EQ(ReadThrough(reader, kSystemPage - 3, 6), Pattern(kSystemPage - 3, 6));
  EXPECT_EQ(ReadThrough(reader, 380, 4096), Pattern(380, 4096));

  // A change through another handle shows at once.
  WritePattern(20, 10, 1);
  EXPECT_EQ(ReadThrough(reader, 20, 10), Pattern(20, 10, 1));

  // A change by another process too.
  ASSERT_EQ(testing::InChildProcess([&] {
              int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
              std::vector<char> bytes = Pattern(2 * kSystemPage, 300, 2);
              return fd >= 0 && ::pwrite(fd, bytes.data(), 300, 2 * kSystemPage) == 300 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(ReadThrough(reader, 2 * kSystemPage, 300), Pattern(2 * kSystemPage, 300, 2));

  // At the end: short, then nothing.
  const int64_t size = 3 * kSystemPage + 100;
  EXPECT_EQ(ReadThrough(reader, size - 40, 100), Pattern(size - 40, 40));
  EXPECT_TRUE(ReadThrough(reader, size, 10).empty());
  EXPECT_TRUE(ReadThrough(reader, size + 5 * kSystemPage, 10).empty());

  // Growth after the mapping was made: the new bytes are read, not zeros or an end.
  WritePattern(size, 2 * kSystemPage, 3);
  EXPECT_EQ(ReadThrough(reader, size - 10, 2 * kSystemPage + 10),
            [&] {
              std::vector<char> expected = Pattern(size - 10, 10);
              std::vector<char> grown = Pattern(size, 2 * kSystemPage, 3);
              expected.insert(expected.end(), grown.begin(), grown.end());
              return expected;
            }());
}

// A mapping asked for after some reads is made by the read after them; every read before and
// after returns the file's bytes.
TEST_F(ReadMappingTest, MadeOnlyAfterTheReadsAskedForFirst) {
  WritePattern(0, 2 * kSystemPage);
  File reader;
  ASSERT_TRUE(reader.Open(path_, FileAccess::Read, FileShare::DenyNone));
  ASSERT_TRUE(reader.MapForReading(3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(reader.IsMappedForReading()) << "before read " << i;
    WritePattern(100, 10, static_cast<char>(i));
    EXPECT_EQ(ReadThrough(reader, 100, 10), Pattern(100, 10, static_cast<char>(i)));
  }
  EXPECT_FALSE(reader.IsMappedForReading());
  WritePattern(100, 10, 9);
  EXPECT_EQ(ReadThrough(reader, 100, 10), Pattern(100, 10, 9));
  EXPECT_TRUE(reader.IsMappedForReading());
  EXPECT_EQ(ReadThrough(reader, 2 * kSystemPage - 5, 10), Pattern(2 * kSystemPage - 5, 5));
}

TEST_F(ReadMappingTest, GrowthPastTheReservedAddressSpaceIsReadToo) {
  WritePattern(0, 1000);
  File reader;
  OpenMapped(reader);
  const int64_t far = ReadMapping::ReservationFor(1000) + 3 * kSystemPage + 17;
  WritePattern(far, 5000, 4);
  EXPECT_EQ(ReadThrough(reader, far, 5000), Pattern(far, 5000, 4));
  EXPECT_EQ(ReadThrough(reader, 0, 1000), Pattern(0, 1000));
  std::vector<char> zeros(100, 0);
  EXPECT_EQ(ReadThrough(reader, far - 200, 100), zeros);  // the hole between
}

// Another process shortens the file under a mapping that knew it longer: a read reaching bytes
// that are gone ends where the file now ends, as through the system, and the process lives.
TEST_F(ReadMappingTest, ShortenedUnderTheMappingReadsEndWhereTheFileNowEnds) {
  const int64_t old_size = 8 * kSystemPage;
  struct Case {
    const char* name;
    int64_t new_size;
    int64_t position;
    size_t count;
  };
  const Case cases[] = {
      {"to nothing", 0, 0, 4096},
      {"read wholly past the new end", 3 * kSystemPage, 5 * kSystemPage + 380, 4096},
      {"read from the new end", 3 * kSystemPage + 380, 3 * kSystemPage + 380, 4096},
      {"read across the new end", 3 * kSystemPage + 380, 2 * kSystemPage + 380, 4096},
      {"small read in a page wholly gone", 2 * kSystemPage, 6 * kSystemPage + 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writer_.SetSize(0));
    WritePattern(0, static_cast<size_t>(old_size));
    File reader;
    OpenMapped(reader);
    ASSERT_EQ(ReadThrough(reader, c.position, c.count), Pattern(c.position, c.count));

    ASSERT_EQ(testing::InChildProcess([&] {
                int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                return fd >= 0 && ::ftruncate(fd, c.new_size) == 0 ? 0 : 1;
              }),
              0);
    const int64_t kept = std::clamp<int64_t>(c.new_size - c.position, 0,
                                             static_cast<int64_t>(c.count));
    EXPECT_EQ(ReadThrough(reader, c.position, c.count),
              Pattern(c.position, static_cast<size_t>(kept)));
    // And again, now that the mapping has learnt the new size.
    EXPECT_EQ(ReadThrough(reader, c.position, c.count),
              Pattern(c.position, static_cast<size_t>(kept)));
  }
}

// A bus error that is no copy of the mapping's still reaches whoever handled it before, or
// ends the process as it would have without the mapping.
void TouchShortenedMappingDirectly(const std::string& path) {
  File file;
  if (!file.Open(path, FileAccess::ReadWrite, FileShare::DenyNone)) ::_exit(3);
  std::vector<char> bytes(3 * kSystemPage, 'x');
  if (!file.Write(bytes.data(), bytes.size(), 0) || !file.MapForReading()) ::_exit(3);
  void* own = ::mmap(nullptr, 3 * kSystemPage, PROT_READ, MAP_SHARED, file.Handle(), 0);
  if (own == MAP_FAILED || !file.SetSize(kSystemPage)) ::_exit(3);
  volatile const char* gone = static_cast<const char*>(own) + 2 * kSystemPage;
  (void)*gone;
  ::_exit(0);
}

void ExitWith42(int) { ::_exit(42); }

TEST_F(ReadMappingTest, ABusErrorOutsideACopyIsNotSwallowed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(TouchShortenedMappingDirectly(path_), "");
  EXPECT_EXIT(
      {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = ExitWith42;
        sigaction(SIGBUS, &action, nullptr);
        TouchShortenedMappingDirectly(path_);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace vov
