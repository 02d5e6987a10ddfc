// A file that asks for repair when it opens: who is asked, whether the repair runs, and that the
// repair flag and the process lock come back as they were on every path.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>
#include <stdexcept>

#include "db/platform/byte_io.h"
#include "tests/components/support/components_fixture.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

// Byte offset where VersionBytes writes the file's 8-byte version. Writing 2.5 there leads to the
// old-format path, and writing 6.06 back restores it.
constexpr int64_t kVersionOffset = 18;
// Writing 1 here makes Open ask kQuestion, and writing 2 back makes the file whole again.
constexpr int64_t kWriteChangesStateOffset = 42;
// The prompts fixture records texts with the kind of dialog as a prefix: "confirm:", "inform:" or
// "warn:".
const char* const kQuestion =
    "confirm: Database file was not correctly closed last time. Do you want to repair it?";
const char* const kNotice =
    "inform: Database file you are opening is of old format. It will be converted to the current "
    "Zevuzede Database format now. It is recommended to make a backup of the database before "
    "continuing.";

// Lays the double out little-endian in 8 bytes, ready for PatchBytes.
std::vector<uint8_t> VersionBytes(double version) {
  std::vector<uint8_t> bytes(8);
  StoreDoubleLE(bytes.data(), version);
  return bytes;
}

class DatabaseRepairTest : public ComponentsTest {
 protected:
  void SetUp() override {
    CreateFile();
    // The routine is installed through Database and captures this, so TearDown must remove it
    // before the fixture goes away. It records what it saw, throws when repair_fails is set, and
    // otherwise writes both healthy values back before returning report.
    Database::SetRepairRoutine([this](Database& database) -> std::string {
      // The repair works on a file nobody has open, asking nothing.
      repairs.push_back(database.DatabaseFileName());
      flag_during_repair = database.NoRequestAutoRepair();
      connected_during_repair = database.Connected();
      file_free_during_repair = FileFree(database.DatabaseFileName());
      if (repair_fails) throw std::runtime_error("the file is beyond repair");
      PatchBytes(database.DatabaseFileName(), kWriteChangesStateOffset, {2});
      PatchBytes(database.DatabaseFileName(), kVersionOffset, VersionBytes(6.06));
      return report;
    });
  }
  void TearDown() override {
    Database::SetRepairRoutine(nullptr);
    ComponentsTest::TearDown();
  }

  std::vector<std::string> repairs;
  // Each default is the opposite of what a repaired case expects, so a routine that never ran
  // cannot pass those checks.
  bool flag_during_repair = false;
  bool connected_during_repair = true;
  bool file_free_during_repair = false;
  bool repair_fails = false;
  std::string report;
};

TEST_F(DatabaseRepairTest, TheRepairRunsOnlyWhenWantedAndTheFlagComesBack) {
  struct Case {
    const char* name;
    bool old_format;  // else: not closed correctly
    bool silent;
    bool no_request;
    std::optional<bool> on_need_repair;
    bool confirm;
    std::vector<std::string> asked;
    bool repaired;
  };
  // Traces: "handler answers even with no-request" repairs without a question. "silent" ignores
  // even a handler that says yes. "old format converts" repairs although confirm is false, because
  // it only shows a notice.
  const std::vector<Case> cases = {
      {"asked, yes", false, false, false, {}, true, {kQuestion}, true},
      {"asked, no", false, false, false, {}, false, {kQuestion}, false},
      {"handler repairs", false, false, false, true, false, {}, true},
      {"handler declines", false, false, false, false, true, {}, false},
      {"handler answers even with no-request", false, false, true, true, false, {}, true},
      {"no-request", false, false, true, {}, true, {}, false},
      {"silent", false, true, false, true, true, {}, false},
      {"old format converts", true, false, false, {}, false, {kNotice}, true},
      {"old format with no-request", true, false, true, {}, true, {}, false},
      {"old format silent", true, true, false, {}, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old_format)
      PatchBytes(Path(), kVersionOffset, VersionBytes(2.5));
    else
      PatchBytes(Path(), kWriteChangesStateOffset, {1});
    repairs.clear();
    prompts.asked.clear();
    prompts.confirm_answer = c.confirm;
    auto database = Component();
    database->SetSilentMode(c.silent);
    database->SetNoRequestAutoRepair(c.no_request);
    if (c.on_need_repair) {
      // The handler starts with do_repair false and writes the case's answer into it.
      database->SetOnNeedRepair([&](Database&, bool& do_repair) {
        EXPECT_FALSE(do_repair);
        do_repair = *c.on_need_repair;
      });
    }
    database->Open();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(prompts.asked, c.asked);
    EXPECT_EQ(repairs.size(), c.repaired ? 1u : 0u);
    if (c.repaired) {
      // During the repair, the no-request flag reads true, the component is not connected and the
      // file is free.
      EXPECT_TRUE(flag_during_repair);
      EXPECT_FALSE(connected_during_repair);
      EXPECT_TRUE(file_free_during_repair);
      EXPECT_FALSE(Local(*database).RepairNeeded());  // the new engine session's file is whole
    }
    // Whatever the repair did, the flag reads back as the case set it.
    EXPECT_EQ(database->NoRequestAutoRepair(), c.no_request);
    EXPECT_EQ(database->GetDBFileConnectionsCount(), 1);
    database->Close();
    EXPECT_TRUE(FileFree(Path()));
    // Both bytes are restored so the next case starts from a whole file, whether or not the repair
    // ran.
    PatchBytes(Path(), kWriteChangesStateOffset, {2});
    PatchBytes(Path(), kVersionOffset, VersionBytes(6.06));
  }
}

TEST_F(DatabaseRepairTest, ARepairReportIsShownAsAWarning) {
  PatchBytes(Path(), kWriteChangesStateOffset, {1});
  prompts.confirm_answer = true;
  report = "2 pages rebuilt";
  auto database = Component();
  database->Open();
  // A non-empty report is shown after the question as a "warn:" text.
  EXPECT_EQ(prompts.asked, (std::vector<std::string>{kQuestion, "warn: 2 pages rebuilt"}));
  database->Close();
}

TEST_F(DatabaseRepairTest, AFailedRepairLeavesNothingOpenAndTheFlagAsItWas) {
  struct Case {
    const char* name;
    bool routine;
    const char* cause;
  };
  for (const Case& c : {Case{"repair fails", true, "the file is beyond repair"}}) {
    SCOPED_TRACE(c.name);
    PatchBytes(Path(), kWriteChangesStateOffset, {1});
    if (!c.routine) Database::SetRepairRoutine(nullptr);
    repair_fails = true;
    prompts.confirm_answer = true;
    auto database = Component();
    std::string text;
    int32_t code = 0;
    try {
      database->Open();
    } catch (const Exception& e) {
      code = e.NativeError();
      text = e.Text();
    }
    // The routine's exception becomes code 20238. The text starts with the conversion message and
    // carries the cause.
    EXPECT_EQ(code, 20238);
    EXPECT_EQ(text.rfind("Cannot convert database to the new format. Please contact", 0), 0u)
        << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->Handle(), nullptr);
    // The flag goes back to false, its value before the open, even though the repair failed
    // partway.
    EXPECT_FALSE(database->NoRequestAutoRepair());
    EXPECT_TRUE(FileFree(Path()));
    EXPECT_TRUE(NoFileOpenInProcess());
    EXPECT_TRUE(ProcessLockFree());
  }
}

// A program without a window cannot ask whether to repair: it is told so, and nothing stays open;
// a handler's answer needs no window, and the repair's report goes to the standard error.
TEST_F(DatabaseRepairTest, AProgramWithoutAWindowIsToldWhatItCannotAsk) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  PatchBytes(Path(), kWriteChangesStateOffset, {1});
  auto database = Component();
  database->SetPrompts(nullptr);
  // The question is quoted inside the error, and the repair routine never runs.
  EXPECT_EQ(DatabaseErrorOf([&] { database->Open(); }),
            "VOVDatabase1: Cannot ask \"Database file was not correctly closed last time. Do you "
            "want to repair it?\": this program has no window");
  EXPECT_FALSE(database->Connected());
  EXPECT_TRUE(FileFree(Path()));
  EXPECT_TRUE(repairs.empty());

  // A handler's answer needs no window. The report then goes to standard error with the
  // component's prefix and a newline.
  database->SetOnNeedRepair([](Database&, bool& do_repair) { do_repair = true; });
  report = "2 pages rebuilt";
  ::testing::internal::CaptureStderr();
  database->Open();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VOVDatabase1: 2 pages rebuilt\n");
  EXPECT_EQ(repairs.size(), 1u);
  database->Close();

  PatchBytes(Path(), kVersionOffset, VersionBytes(2.5));
  // An old-format file needs a notice, which cannot be shown, so Open fails. The repair count
  // stays at 1, so no repair ran.
  EXPECT_EQ(DatabaseErrorOf([&] { database->Open(); }).rfind(
                "VOVDatabase1: Cannot show \"Database file you are opening is of old format.", 0),
            0u);
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(repairs.size(), 1u);
}

}  // namespace
}  // namespace vov::testing
