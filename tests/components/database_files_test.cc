// Creating, deleting and renaming database files, refused while any connection has the file
// open, and Exists, which is false only when nothing is there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/components/support/components_fixture.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using DatabaseFilesTest = ComponentsTest;

// Two kinds of holder are checked in turn: a helper process and a second component in this
// process. While either has the file open, create, delete and rename all fail and leave it byte
// for byte as it was.
TEST_F(DatabaseFilesTest, AFileAnyConnectionHasOpenIsNeitherReplacedNorDeletedNorRenamed) {
  CreateFile();
  const std::vector<uint8_t> before = ReadAll(Path());
  struct Holder {
    const char* name;
    std::function<std::shared_ptr<void>()> hold;
  };
  const std::vector<Holder> holders = {
      {"another process",
       [&] {
         auto peer = std::make_shared<HelperProcess>("database_holder",
                                                     std::vector<std::string>{Path(), "multi"});
         // The helper must report that it is ready and has the file open before the refusals are
         // tried.
         EXPECT_EQ(peer->WaitReady(20000), "ready open");
         return std::shared_ptr<void>(peer);
       }},
      {"this process",
       [&] {
         std::shared_ptr<Database> other = Component("db.vov", "other");
         other->Open();
         return std::shared_ptr<void>(other);
       }},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    // The holder stays alive for the whole iteration and lets go of the file when the iteration
    // ends.
    std::shared_ptr<void> holder = h.hold();
    auto database = Component();
    // Creating over a held file may fail with any code as long as it is not zero.
    EXPECT_NE(CodeOf([&] { database->CreateDatabase(); }), 0);
    int32_t code = 0;
    std::string text;
    // The exception is caught by hand here so that both its native code and its text can be
    // checked.
    try {
      database->DeleteDatabase();
    } catch (const Exception& e) {
      code = e.NativeError();
      text = e.Text();
    }
    EXPECT_EQ(code, 30362);
    EXPECT_NE(text.find("it is in use by another connection"), std::string::npos) << text;
    // A refused rename changes neither the component's file name nor anything on disk.
    EXPECT_EQ(CodeOf([&] { database->RenameDatabase(Path("moved.vov")); }), 30378);
    EXPECT_EQ(database->DatabaseFileName(), Path());
    EXPECT_FALSE(std::filesystem::exists(Path("moved.vov")));
    EXPECT_EQ(ReadAll(Path()), before);
  }
  // With every connection gone both go through.
  auto database = Component();
  // Only after every holder is gone does the rename succeed, and the component then follows the
  // file to its new name.
  database->RenameDatabase(Path("moved.vov"));
  EXPECT_EQ(database->DatabaseFileName(), Path("moved.vov"));
  EXPECT_FALSE(std::filesystem::exists(Path()));
  database->Open();
  database->Close();
  database->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(Path("moved.vov")));
}

TEST_F(DatabaseFilesTest, ARenameNeverReplacesAnotherFile) {
  CreateFile();
  CreateFile("taken.vov", "secret");
  const std::vector<uint8_t> taken = ReadAll(Path("taken.vov"));
  auto database = Component();
  // A rename onto an existing file gets the same refusal as a rename of a held file, and the other
  // file stays as it was.
  EXPECT_EQ(CodeOf([&] { database->RenameDatabase(Path("taken.vov")); }), 30378);
  EXPECT_EQ(ReadAll(Path("taken.vov")), taken);
  EXPECT_TRUE(std::filesystem::exists(Path()));
  EXPECT_EQ(database->DatabaseFileName(), Path());
}

TEST_F(DatabaseFilesTest, DeletingAMissingFileIsAnError) {
  auto database = Component("missing.vov");
  // A missing file is refused with the same codes as a file in use, and nothing is created under
  // the new name.
  EXPECT_EQ(CodeOf([&] { database->DeleteDatabase(); }), 30362);
  EXPECT_EQ(CodeOf([&] { database->RenameDatabase(Path("x.vov")); }), 30378);
  EXPECT_FALSE(std::filesystem::exists(Path("x.vov")));
}

TEST_F(DatabaseFilesTest, FileOperationsNeedAClosedComponentWithAName) {
  CreateFile();
  auto database = Component();
  database->Open();
  const std::string open_error = "VOVDatabase1: Cannot perform this operation on an open database";
  // While the component is open, file operations and name changes all fail with one message.
  EXPECT_EQ(DatabaseErrorOf([&] { database->CreateDatabase(); }), open_error);
  EXPECT_EQ(DatabaseErrorOf([&] { database->DeleteDatabase(); }), open_error);
  EXPECT_EQ(DatabaseErrorOf([&] { database->RenameDatabase(Path("x.vov")); }), open_error);
  EXPECT_EQ(DatabaseErrorOf([&] { database->SetDatabaseName("other"); }), open_error);
  EXPECT_EQ(DatabaseErrorOf([&] { database->SetSessionName("Other"); }), open_error);
  database->Close();
  auto nameless = Component("db.vov", "");
  // Delete on a component whose name is empty fails before it touches the file.
  EXPECT_EQ(DatabaseErrorOf([&] { nameless->DeleteDatabase(); }),
            "VOVDatabase1: Database name missing");
  EXPECT_TRUE(std::filesystem::exists(Path()));
}

TEST_F(DatabaseFilesTest, ChangingTheFileNameDisconnects) {
  CreateFile();
  auto database = Component();
  database->Open();
  // Changing the file name of an open component disconnects it and lets go of the old file.
  database->SetDatabaseFileName(Path("other.vov"));
  EXPECT_FALSE(database->Connected());
  EXPECT_TRUE(FileFree(Path()));
}

TEST_F(DatabaseFilesTest, ExistsIsFalseOnlyWhenNothingIsThere) {
  CreateFile();
  EXPECT_TRUE(Component()->Exists());
  EXPECT_FALSE(Component("missing.vov")->Exists());
  EXPECT_FALSE(Component("db.vov/inside.vov")->Exists());  // under a file: nothing can be there
  // An empty path also counts as nothing there.
  EXPECT_FALSE(Component("")->Exists());
  std::filesystem::create_directory(Path("folder"));
  // A folder in the file's place is an error rather than a false result.
  EXPECT_EQ(DatabaseErrorOf([&] { Component("folder")->Exists(); }),
            "VOVDatabase1: Database file '" + Path("folder") + "' is not a file");
  // Paths the system cannot look at are errors, not missing files.
  std::filesystem::create_symlink("loop", Path("loop"));
  for (const std::string& path : {Path("loop"), Path(std::string(300, 'x'))}) {
    const std::string error = DatabaseErrorOf([&] { Component(path)->Exists(); });
    // The rfind at position 0 checks that the message starts with this prefix, whatever reason the
    // system gives after it.
    EXPECT_EQ(error.rfind("VOVDatabase1: Cannot look for database file '" + path + "': ", 0), 0u)
        << error;
  }
  if (::geteuid() != 0) {  // permissions do not stop the superuser
    std::filesystem::create_directory(Path("locked"));
    // With no permissions on the folder, a lookup inside it fails and is reported as an error;
    // owner access is restored afterwards.
    std::filesystem::permissions(Path("locked"), std::filesystem::perms::none);
    const std::string error = DatabaseErrorOf([&] { Component("locked/db.vov")->Exists(); });
    EXPECT_EQ(error.rfind("VOVDatabase1: Cannot look for database file '" + Path("locked/db.vov"),
                          0),
              0u)
        << error;
    std::filesystem::permissions(Path("locked"), std::filesystem::perms::owner_all);
  }
  // A folder in the file's place is refused as such when opening.
  auto database = Component("folder");
  EXPECT_EQ(DatabaseErrorOf([&] { database->Open(); }),
            "VOVDatabase1: Database file '" + Path("folder") + "' is not a file");
  EXPECT_FALSE(database->Connected());
}

}  // namespace
}  // namespace vov::testing
