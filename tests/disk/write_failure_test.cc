// The injected write failure of the disk tests: a refused write must leave the file as a full or
// failing disk leaves it, reach the caller as the engine's own write error, and keep refusing
// when the engine retries it, also through a reopened handle.

#include "tests/disk/support/write_failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/disk/database_file.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"

namespace vov {
namespace {

using testing::WriteFailures;

constexpr int32_t kCallersCode = 10469;

std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return {e.NativeError(), e.Text()};
  }
  return {0, ""};
}

// A committed 64-byte file holding the bytes 0 to 63, open for writing.
class WriteFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("f.vov");
    for (int i = 0; i < 64; ++i) before_.push_back(static_cast<uint8_t>(i));
    file_.CreateAndOpenFile(path_);
    file_.WriteBuffer(before_.data(), 64, 0, kCallersCode);
    file_.CommitCreatedFile();
    file_.CloseFile();
    file_.OpenFile(path_, AccessMode::ReadWrite, ShareMode::ShareDenyNone);
  }

  void Write(int64_t position, int64_t count) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(count), 0xEE);
    file_.WriteBuffer(bytes.data(), count, position, kCallersCode);
  }

  testing::TempDir dir_;
  std::string path_;
  std::vector<uint8_t> before_;
  DatabaseFile file_;
};

TEST_F(WriteFailuresTest, ARefusedWriteLeavesTheFileAsItWasAndRaisesTheEnginesError) {
  struct Case {
    const char* name;
    int64_t position;
    int64_t count;
    int error;
  };
  const Case cases[] = {
      {"inside the file, disk full", 8, 8, ENOSPC},
      {"across the end, disk full", 60, 16, ENOSPC},
      {"far beyond the end, disk failing", 4096, 4, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteAll(path_, before_);
    {
      WriteFailures failures(file_, c.error);
      failures.FailNth(1);
      auto [code, text] = ErrorOf([&] { Write(c.position, c.count); });
      EXPECT_EQ(code, kCallersCode);
      EXPECT_NE(text.find("Cannot Write to file: '" + path_ + "' Position = " +
                          std::to_string(c.position) + ", Count = " + std::to_string(c.count)),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("FileSize = 64, ErrorCode:" + std::to_string(c.error) +
                          ". ErrorMessage: " + SystemErrorText(c.error)),
                std::string::npos)
          << text;
      // The engine tried the write twice; neither attempt reached the file.
      EXPECT_EQ(testing::ReadAll(path_), before_);
      EXPECT_EQ(failures.Writes(), 1);
      EXPECT_EQ(failures.Failures(), 1);
      // The same write asked for again is a new write, not a retry: it lands.
      Write(c.position, c.count);
      EXPECT_EQ(failures.Writes(), 2);
      EXPECT_EQ(failures.Failures(), 1);
    }
    EXPECT_EQ(file_.GetSize(), std::max<int64_t>(64, c.position + c.count));
  }
}

TEST_F(WriteFailuresTest, OnlyTheChosenWritesFail) {
  struct Case {
    const char* name;
    std::function<void(WriteFailures&)> choose;
    std::vector<bool> fails;  // of the writes at 0, 16, 32 and 48
  };
  const auto from_16 = [](int64_t position, size_t) { return position >= 16; };
  const Case cases[] = {
      {"the third", [](WriteFailures& f) { f.FailNth(3); }, {false, false, true, false}},
      {"the second matching, twice",
       [&](WriteFailures& f) { f.FailMatching(from_16, 2, 2); },
       {false, false, true, true}},
      {"none after a stop",
       [&](WriteFailures& f) {
         f.FailMatching(from_16, 1, 3);
         f.Stop();
       },
       {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteAll(path_, before_);
    WriteFailures failures(file_);
    c.choose(failures);
    std::vector<uint8_t> expected = before_;
    int failed = 0;
    for (int i = 0; i < 4; ++i) {
      const int64_t at = 16 * i;
      EXPECT_EQ(ErrorOf([&] { Write(at, 8); }).first, c.fails[i] ? kCallersCode : 0) << at;
      if (c.fails[i]) {
        ++failed;
      } else {
        std::fill_n(expected.begin() + at, 8, 0xEE);
      }
    }
    EXPECT_EQ(testing::ReadAll(path_), expected);
    EXPECT_EQ(failures.Writes(), 4);
    EXPECT_EQ(failures.Failures(), failed);
  }
}

// DatabaseFile opens the file again when its handle stops answering; the failures stay chosen.
TEST_F(WriteFailuresTest, TheFailuresOutliveAReopenedHandle) {
  WriteFailures failures(file_);
  failures.FailNth(1);
  ::close(file_.NativeHandle());  // the refused write's retry goes through a new handle
  EXPECT_EQ(ErrorOf([&] { Write(8, 8); }).first, kCallersCode);
  EXPECT_EQ(testing::ReadAll(path_), before_);

  ::close(file_.NativeHandle());  // this write lands through a new handle
  Write(0, 8);
  std::vector<uint8_t> expected = before_;
  std::fill_n(expected.begin(), 8, 0xEE);
  EXPECT_EQ(testing::ReadAll(path_), expected);

  failures.FailNth(1);
  EXPECT_EQ(ErrorOf([&] { Write(16, 8); }).first, kCallersCode);
  EXPECT_EQ(testing::ReadAll(path_), expected);
  EXPECT_EQ(failures.Failures(), 2);
}

}  // namespace
}  // namespace vov
