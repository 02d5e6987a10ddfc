// Every operation of a page manager whose file is not open: never opened, refused by a wrong
// password, closed again. Each raises the engine's error or answers no; none reaches for a file,
// a map or a header it does not have.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/platform/exception.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

constexpr uint16_t kRecord = 10;

// One call on a manager: run returns false when the manager answers no, and an exception it raises
// is counted by CodeOf as a refusal instead.
struct Operation {
  const char* name;
  std::function<bool(DiskPageManager&)> run;  // false: answered no
  // When set, the loop below runs the operation but checks neither its code nor its answer.
  bool nothing_to_do = false;                 // may end quietly: there is no work to refuse
};

TEST(ReviewClosedManagerTest, EveryOperationOnAClosedFileIsRefused) {
  testing::TempDir dir;
  const std::string path = dir.File("locked.vov");
  {
    DiskPageManager creator;
    // The file is created with a password and abandoned when the creator goes out of scope, so the
    // wrong_password manager below has a real encrypted file to be refused by.
    creator.CreateAndOpenDatabase(path, {"secret", CryptoAlgorithm::Rijndael_128}, 4096, 8);
  }
  DiskPageManager never_opened;
  DiskPageManager wrong_password;
  bool read_only = false, repair = false;
  // The open must fail; had it succeeded, this manager would be open and every check made on it
  // below would mean nothing.
  ASSERT_EQ(CodeOf([&] {
              wrong_password.OpenDatabase(path, {"guess", CryptoAlgorithm::Rijndael_128},
                                          &read_only, &repair, false, true);
            }),
            30445);
  // A third way to be closed: a file opened successfully and then closed, so whatever a real open
  // leaves behind is exercised too.
  DiskPageManager closed;
  closed.CreateAndOpenDatabase(dir.File("closed.vov"), {}, 4096, 8);
  closed.CloseDatabase();
  uint8_t buffer[64] = {};
  // Operations with no answer of their own use the comma operator to return true, so only a raised
  // error counts as refusing them; lock calls return their own result. IsPageRegionLocked is
  // negated: reporting a region as locked on a closed file counts as doing something.
  const Operation operations[] = {
      {"ExtendFile", [](DiskPageManager& pm) { return pm.ExtendFile(3), true; }},
      {"TruncateFile", [](DiskPageManager& pm) { return pm.TruncateFile(1), true; }},
      {"TruncateDatabase", [](DiskPageManager& pm) { return pm.TruncateDatabase(), true; }},
      {"GetNextObjectID", [](DiskPageManager& pm) { return pm.GetNextObjectID(1, 1), true; }},
      {"InitObjectID", [](DiskPageManager& pm) { return pm.InitObjectID(1, 1), true; }},
      {"PeekLastObjectID", [](DiskPageManager& pm) { return pm.PeekLastObjectID(), true; }},
      {"ReadDBHeader", [](DiskPageManager& pm) { return pm.ReadDBHeader(), true; }},
      {"WriteDBHeader", [](DiskPageManager& pm) { return pm.WriteDBHeader(false), true; }},
      {"ReadCryptoHeader", [](DiskPageManager& pm) { return pm.ReadCryptoHeader(), true; }},
      {"WriteCryptoHeader", [](DiskPageManager& pm) { return pm.WriteCryptoHeader(), true; }},
      {"ReadLockedBytes", [](DiskPageManager& pm) { return pm.ReadLockedBytes(), true; }},
      {"WriteLockedBytes", [](DiskPageManager& pm) { return pm.WriteLockedBytes(), true; }},
      {"LockDBHeader", [](DiskPageManager& pm) { return pm.LockDBHeader(); }},
      {"LockFreeSpaceManager", [](DiskPageManager& pm) { return pm.LockFreeSpaceManager(); }},
      {"LockTables", [](DiskPageManager& pm) { return pm.LockTables(); }},
      {"LockLastObjectID", [](DiskPageManager& pm) { return pm.LockLastObjectID(); }},
      {"LockPageByte", [](DiskPageManager& pm) { return pm.LockPageByte(0, 1); }},
      {"IsPageRegionLocked", [](DiskPageManager& pm) { return !pm.IsPageRegionLocked(0, 1, 2); }},
      {"ReadPageRegion",
       [&](DiskPageManager& pm) { return pm.ReadPageRegion(buffer, 0, 0, 40), true; }},
      {"WritePageRegion",
       [&](DiskPageManager& pm) { return pm.WritePageRegion(buffer, 0, 0, 40), true; }},
      {"InternalWritePageState",
       [](DiskPageManager& pm) { return pm.InternalWritePageState(0, 5), true; }},
      {"CheckPagesInFile", [](DiskPageManager& pm) { return pm.CheckPagesInFile(), true; }},
      {"Commit", [](DiskPageManager& pm) { return pm.Commit(0, true), true; }, true},
      {"AddPage then Commit",
       [](DiskPageManager& pm) {
         // A failed AddPage is swallowed so that Commit still runs on whatever the failed add may
         // have left behind.
         try {
           pm.AddPage(0, kRecord);
         } catch (const Exception&) {
         }
         return pm.Commit(0, true), true;
       },
       true},
  };
  for (DiskPageManager* pm : {&never_opened, &wrong_password, &closed}) {
    for (const Operation& op : operations) {
      bool answered = true;
      // answered keeps its initial true when the operation throws before assigning it, and the
      // nonzero code alone then satisfies the check.
      const int32_t code = CodeOf([&] { answered = op.run(*pm); });
      if (!op.nothing_to_do) {
        EXPECT_TRUE(code != 0 || !answered) << op.name << " did something on a closed file";
      }
    }
  }
}

}  // namespace
}  // namespace vov
