// Opening a database component: the missing file, names, the file's settings, passwords asked
// through the prompts or OnPassword, and what a failure leaves behind (nothing).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>

#include "tests/components/support/components_fixture.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using DatabaseOpenTest = ComponentsTest;

// The open must fail before anything touches the disk. Comparing the folder's iterator with the
// end iterator checks that the test folder is still empty, so no file of any kind was left behind,
// not just the database file.
TEST_F(DatabaseOpenTest, MissingFileIsReportedWithTheComponentNameAndNotCreated) {
  auto database = Component("missing.vov");
  EXPECT_EQ(DatabaseErrorOf([&] { database->Open(); }),
            "VOVDatabase1: Database file '" + Path("missing.vov") + "' does not exist");
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->Handle(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("missing.vov")));
  EXPECT_EQ(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator());
  // Creating it first makes it open.
  database->CreateDatabase();
  // The same component opens once the file exists, so the failed open left no state on it that
  // blocks a later open.
  database->Open();
  EXPECT_TRUE(database->Connected());
  database->Close();
  // FileFree after Close checks that closing gave the file back.
  EXPECT_TRUE(FileFree(Path("missing.vov")));
}

TEST_F(DatabaseOpenTest, NamesAreCheckedBeforeAnythingOpens) {
  CreateFile();
  struct Case {
    const char* database_name;
    const char* session_name;
    const char* error;
  };
  // Only one name is bad in each case, so the expected text shows which check fired. The
  // database-name error carries the component's "VOVDatabase1:" prefix; the session-name error has
  // none.
  for (const Case& c : {Case{"", "Default", "VOVDatabase1: Database name missing"},
                        Case{"helyi", "Nobody", "Invalid session name 'Nobody'"}}) {
    SCOPED_TRACE(c.error);
    auto database = Component("db.vov", c.database_name);
    database->SetSessionName(c.session_name);
    EXPECT_EQ(DatabaseErrorOf([&] { database->Open(); }), c.error);
    EXPECT_FALSE(database->Connected());
    // FileFree on the file made by CreateFile shows that neither refusal opened it.
    EXPECT_TRUE(FileFree(Path()));
  }
  auto lost = Component();
  lost->SetSessionName("Nobody");
  // With the fixture's default names and an unknown session, the refusal is checked by its native
  // code rather than its text.
  EXPECT_EQ(CodeOf([&] { lost->Open(); }), 20002);
}

TEST_F(DatabaseOpenTest, SettingsStoredInTheFileWinOverTheComponents) {
  CreateFile();
  auto database = Component();
  // These values differ from what the file holds. After Open they read back as 10, 4096 and 8, so
  // the file's own settings replace whatever was set on the component.
  database->SetMaxConnections(500);
  database->SetPageSize(8192);
  database->SetPageCountInExtent(16);
  database->Open();
  EXPECT_EQ(database->MaxConnections(), 10);
  EXPECT_EQ(database->PageSize(), 4096);
  EXPECT_EQ(database->PageCountInExtent(), 8);
  EXPECT_FALSE(database->ReadOnly());
  // The expected version ends with a space, and the comparison keeps it.
  EXPECT_EQ(database->CurrentVersion(), "6.06 ");
  EXPECT_EQ(database->GetDBFileConnectionsCount(), 1);
  EXPECT_EQ(Local(*database).SessionName(), "Default");  // multi-user: the session's name
  database->Close();
  // Single-user connections are told apart by nothing but the file.
  database->SetMultiUser(false);
  // With multi-user off, the local session has an empty name, unlike "Default" above.
  database->Open();
  EXPECT_EQ(Local(*database).SessionName(), "");
  EXPECT_FALSE(Local(*database).MultiUser());
  database->Close();
  // A read-only open stays read-only.
  database->SetReadOnly(true);
  database->SetMultiUser(true);
  database->Open();
  EXPECT_TRUE(database->ReadOnly());
  EXPECT_TRUE(Local(*database).ReadOnly());
  database->Close();
  // Reset here so that the double open below is a writable one.
  database->SetReadOnly(false);
  // Opening twice is one connection; closing a closed one does nothing.
  database->Open();
  // A second Open on an open component adds no connection, so the count stays at 1.
  database->Open();
  EXPECT_EQ(database->GetDBFileConnectionsCount(), 1);
  database->Close();
  // A second Close on a closed component does nothing and raises nothing.
  database->Close();
  EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseOpenTest, AWrongPasswordIsAskedForAgainUntilRightOrCancelled) {
  CreateFile("secret.vov", "right");
  struct Case {
    const char* name;
    std::vector<std::string> typed;
    bool silent;
    bool opens;
    size_t questions;
  };
  // Trace for "wrong, then right": the preset "guess" fails without a question, the first prompt
  // returns "wrong" and fails, and the second returns "right" and opens, so two questions are
  // asked. An empty list ends in a failed open after one question. Silent mode asks nothing and
  // fails.
  for (const Case& c : {Case{"right at once", {"right"}, false, true, 1},
                        Case{"wrong, then right", {"wrong", "right"}, false, true, 2},
                        Case{"cancelled", {}, false, false, 1},
                        Case{"wrong, then cancelled", {"wrong"}, false, false, 2},
                        Case{"silent", {"right"}, true, false, 0}}) {
    SCOPED_TRACE(c.name);
    auto database = Component("secret.vov");
    // "guess" is wrong in every case, so each non-silent case reaches the prompts.
    database->SetPassword("guess");
    database->SetSilentMode(c.silent);
    prompts.passwords = c.typed;
    // Cleared for each case so the question count is per case.
    prompts.asked.clear();
    const int32_t code = CodeOf([&] { database->Open(); });
    EXPECT_EQ(prompts.asked.size(), c.questions);
    EXPECT_EQ(database->Connected(), c.opens);
    if (c.opens) {
      EXPECT_EQ(code, 0);
      // The password that finally worked is kept on the component.
      EXPECT_EQ(database->Password(), "right");
      database->Close();
    } else {
      // Every failing case, the silent one included, ends with the same code, and no handle is
      // kept.
      EXPECT_EQ(code, 30445);
      EXPECT_EQ(database->Handle(), nullptr);
    }
    EXPECT_TRUE(FileFree(Path("secret.vov")));
    EXPECT_TRUE(ProcessLockFree());
  }
}

TEST_F(DatabaseOpenTest, OnPasswordAnswersInsteadOfAnyDialog) {
  CreateFile("secret.vov", "right");
  auto database = Component("secret.vov");
  int calls = 0;
  // The handler always receives continue_open as false. On the first call only, it sets the right
  // password and asks Open to try again.
  database->SetOnPassword([&](Database& sender, bool& continue_open) {
    EXPECT_FALSE(continue_open);
    ++calls;
    if (calls == 1) {
      sender.SetPassword("right");
      continue_open = true;
    }
  });
  database->Open();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(prompts.asked.empty());
  database->Close();
  // A handler that gives up lets the engine's refusal through.
  database->SetPassword("wrong");
  EXPECT_EQ(CodeOf([&] { database->Open(); }), 30445);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseOpenTest, AProgramWithoutAWindowIsToldItCannotBeAskedForAPassword) {
  // The test depends on there being no QCoreApplication in this process.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  CreateFile("secret.vov", "right");
  auto database = Component("secret.vov");
  database->SetPrompts(nullptr);  // the program's own: it has no window
  // The message names the file and the two settings that avoid the question.
  EXPECT_EQ(DatabaseErrorOf([&] { database->Open(); }),
            "VOVDatabase1: Cannot ask for the password of database file '" + Path("secret.vov") +
                "': this program has no window. Set Password or OnPassword before opening");
  EXPECT_FALSE(database->Connected());
  EXPECT_TRUE(FileFree(Path("secret.vov")));
}

// A file another process holds alone: the open fails in the engine and leaves nothing behind.
TEST_F(DatabaseOpenTest, AFileAnotherProcessHoldsAloneLeavesNothingOpenHere) {
  CreateFile();
  {
    // The helper holds the file with "exclusive"; the test waits for its "ready open" line before
    // trying its own open.
    HelperProcess holder("database_holder", {Path(), "exclusive"});
    ASSERT_EQ(holder.WaitReady(20000), "ready open");
    auto database = Component();
    // Any non-zero code counts as the refusal here.
    EXPECT_NE(CodeOf([&] { database->Open(); }), 0);
    EXPECT_FALSE(database->Connected());
    EXPECT_TRUE(NoFileOpenInProcess());
    EXPECT_TRUE(ProcessLockFree());
  }
  // Once the holder's scope has ended, the file is free and a fresh component opens it with one
  // connection.
  EXPECT_TRUE(FileFree(Path()));
  auto database = Component();
  database->Open();
  EXPECT_EQ(database->GetDBFileConnectionsCount(), 1);
}

}  // namespace
}  // namespace vov::testing
