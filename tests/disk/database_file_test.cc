// The database file wrapper: open-state checks, mode checks, error texts, byte locks, the
// waiting helper and the table-state bookkeeping of the page cache.

#include "db/disk/database_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "db/disk/disk_page_manager.h"
#include "db/disk/table_pages_cache_manager.h"
#include "db/platform/clock.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"

namespace vov {
namespace {

// Tests the database file wrapper mostly through what it throws: ErrorOf runs a call and reduces
// any Exception to its native code and text, or {0, ""} when nothing is thrown, so each case
// compares codes and messages directly. The cases cover operations refused on a closed or already
// open file, unknown modes, missing or held files, reads past the end, byte locks seen across two
// handles, the TryRepeatedly retry helper, and the page cache's rule that a table state is
// reported only while a lock is held and a load was recorded.
std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return {e.NativeError(), e.Text()};
  }
  return {0, ""};
}

TEST(DatabaseFileTest, OperationsCheckTheOpenState) {
  testing::TempDir dir;
  DatabaseFile file;
  uint8_t buf[4] = {};
  // Each operation must fail with 30376 and name itself in the text while the file is closed;
  // CloseFile is listed, so closing twice is an error as well.
  const std::pair<const char*, std::function<void()>> closed_ops[] = {
      {"CloseFile", [&] { file.CloseFile(); }},
      {"ReadBuffer", [&] { file.ReadBuffer(buf, 1, 0, 1); }},
      {"WriteBuffer", [&] { file.WriteBuffer(buf, 1, 0, 1); }},
      {"FlushFileBuffers", [&] { file.FlushFileBuffers(); }},
      {"LockByte", [&] { file.LockByte(0, 1); }},
      {"UnlockByte", [&] { file.UnlockByte(0, 1); }},
      {"GetSize", [&] { file.GetSize(); }},
      {"SetSize", [&] { file.SetSize(0); }},
      {"GetPosition", [&] { file.GetPosition(); }},
  };
  for (const auto& [name, op] : closed_ops) {
    auto [code, text] = ErrorOf(op);
    EXPECT_EQ(code, 30376) << name;
    EXPECT_EQ(text, std::string("Cannot perform this operation (") + name + ") on a closed file");
  }
  // Once open, the same object refuses to open, create or delete with 30377 instead of switching
  // files.
  file.CreateAndOpenFile(dir.File("f.vov"));
  EXPECT_EQ(ErrorOf([&] {
              file.OpenFile(dir.File("f.vov"), AccessMode::ReadOnly, ShareMode::ShareDenyNone);
            }).first,
            30377);
  EXPECT_EQ(ErrorOf([&] { file.CreateAndOpenFile(dir.File("g.vov")); }).first, 30377);
  EXPECT_EQ(ErrorOf([&] { file.DeleteFile(dir.File("f.vov")); }).first, 30377);
  file.CloseFile();
  // The casts make enum values outside the declared modes; the message echoes the raw number.
  EXPECT_EQ(ErrorOf([&] {
              file.OpenFile(dir.File("f.vov"), static_cast<AccessMode>(7), ShareMode::Exclusive);
            }),
            (std::pair<int32_t, std::string>{30366, "Unknown Access mode: '7'"}));
  EXPECT_EQ(ErrorOf([&] {
              file.OpenFile(dir.File("f.vov"), AccessMode::ReadOnly, static_cast<ShareMode>(9));
            }),
            (std::pair<int32_t, std::string>{30367, "Unknown Share mode: '9'"}));
  // The refused opens left the object closed.
  EXPECT_FALSE(file.IsOpened());
}

TEST(DatabaseFileTest, ReadBeyondTheEndCarriesTheCallersCodeAndTheFacts) {
  testing::TempDir dir;
  DatabaseFile file;
  file.CreateAndOpenFile(dir.File("f.vov"));
  uint8_t data[10] = {1, 2, 3};
  file.WriteBuffer(data, 10, 0, 99);
  uint8_t buf[8];
  // Eight bytes at position 5 of a 10-byte file run three bytes past the end: without an error
  // code the read returns false, with one it throws that code along with position, count and size.
  EXPECT_FALSE(file.ReadBuffer(buf, 8, 5));
  auto [code, text] = ErrorOf([&] { file.ReadBuffer(buf, 8, 5, 10464); });
  EXPECT_EQ(code, 10464);
  EXPECT_NE(text.find("Cannot Read from file: '" + dir.File("f.vov") +
                      "' Position = 5, Count = 8, FilePosition = 0, FileSize = 10, ErrorCode:0"),
            std::string::npos)
      << text;
  // Five bytes at 5 end exactly at byte 10, so this read succeeds.
  EXPECT_TRUE(file.ReadBuffer(buf, 5, 5));
  int64_t at = -1;
  EXPECT_FALSE(file.FindSignature(&at));
  file.SetSize(3);
  EXPECT_EQ(file.GetSize(), 3);
  // A negative position is refused with 30372.
  EXPECT_EQ(ErrorOf([&] { file.SetPosition(-1); }).first, 30372);
}

TEST(DatabaseFileTest, FileNameErrors) {
  testing::TempDir dir;
  DatabaseFile file;
  EXPECT_EQ(ErrorOf([&] { file.CreateAndOpenFile(""); }).first, 30374);
  // A missing parent folder gives 30361, the code for a file that cannot be created.
  EXPECT_EQ(ErrorOf([&] { file.CreateAndOpenFile(dir.File("no/such/dir.vov")); }).first, 30361);
  EXPECT_EQ(ErrorOf([&] {
              file.OpenFile(dir.File("none.vov"), AccessMode::ReadWrite, ShareMode::ShareDenyNone);
            }).first,
            30364);
  EXPECT_EQ(ErrorOf([&] { DatabaseFile::RenameFile(dir.File("none"), dir.File("x")); }).first,
            30378);
  EXPECT_EQ(ErrorOf([&] { file.DeleteFile(dir.File("none.vov")); }).first, 30362);
  // A file another connection holds open is neither deleted nor replaced.
  DatabaseFile holder;
  holder.CreateAndOpenFile(dir.File("held.vov"));
  holder.CommitCreatedFile();
  // Deleting and replacing a file held open elsewhere both give 30362, the same code as deleting a
  // missing file.
  EXPECT_EQ(ErrorOf([&] { file.DeleteFile(dir.File("held.vov")); }).first, 30362);
  EXPECT_EQ(ErrorOf([&] { file.CreateAndOpenFile(dir.File("held.vov")); }).first, 30362);
}

TEST(DatabaseFileTest, ByteLocksAnswerTheTruthAndProbesLeaveNothingHeld) {
  testing::TempDir dir;
  DatabaseFile a, b;
  a.CreateAndOpenFile(dir.File("f.vov"));
  a.CommitCreatedFile();
  a.CloseFile();
  // ShareDenyNone lets a and b hold the same file at once, so their byte locks can be compared.
  a.OpenFile(dir.File("f.vov"), AccessMode::ReadWrite, ShareMode::ShareDenyNone);
  b.OpenFile(dir.File("f.vov"), AccessMode::ReadWrite, ShareMode::ShareDenyNone);
  EXPECT_FALSE(a.IsByteLocked(360));
  EXPECT_TRUE(b.LockByte(360, 1));  // the probe released what it took
  EXPECT_TRUE(a.IsByteLocked(360));
  // The region 355..364 covers byte 360; the region starting at 361 does not.
  EXPECT_TRUE(a.IsRegionLocked(355, 10));
  EXPECT_FALSE(a.IsRegionLocked(361, 10));
  EXPECT_FALSE(a.UnlockByte(360, 1));  // not a's lock
  EXPECT_TRUE(b.UnlockByte(360, 1));
  EXPECT_FALSE(b.UnlockByte(360, 1));
  EXPECT_FALSE(a.IsByteLocked(360));
}

TEST(TryRepeatedlyTest, StopsAtTheFirstSuccessAndSleepsBetweenFailures) {
  int calls = 0;
  int64_t start = TickCountMilliseconds();
  // Success on the third call comes after two failures, so two 20 ms sleeps make at least 40 ms.
  EXPECT_TRUE(TryRepeatedly(10, 20, [&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
  EXPECT_GE(TickCountMilliseconds() - start, 40);
  calls = 0;
  EXPECT_FALSE(TryRepeatedly(4, 1, [&] {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 4);
  // With zero tries the function is never called and the result is false.
  EXPECT_FALSE(TryRepeatedly(0, 1, [] { return true; }));
}

TEST(TablePagesCacheManagerTest, TrustNeedsALockAndALoadedState) {
  DiskTablePagesCacheManager m;
  int32_t state = 0;
  EXPECT_FALSE(m.GetWorkTableState(0, &state));  // no table in work
  m.BeginWorkWithTable(0, 7);
  // Beginning work alone sets the state to -1 and reports it as untrusted.
  EXPECT_FALSE(m.GetWorkTableState(0, &state));
  EXPECT_EQ(state, -1);
  m.TableIsSLocked(0, 7);
  EXPECT_FALSE(m.GetWorkTableState(0, &state));  // locked but not loaded
  m.SetIsMostUpdatedLoaded(0, 7, 12);
  m.SetIsMostUpdatedLoaded(0, 7, 13);  // the first load under the lock counts
  EXPECT_TRUE(m.GetWorkTableState(0, &state));
  EXPECT_EQ(state, 12);
  // With both an S and an RW lock held, dropping the S lock keeps the state trusted.
  m.TableIsRWLocked(0, 7);
  m.TableIsSUnlocked(0, 7);
  EXPECT_TRUE(m.GetWorkTableState(0, &state));  // still read-write locked
  m.TableIsRWUnlocked(0, 7);
  EXPECT_FALSE(m.GetWorkTableState(0, &state));  // all locks gone: forgotten
  // Forgetting the table also clears its loaded flag.
  EXPECT_FALSE(m.GetIsMostUpdatedLoaded(0, 7));
  m.TableIsRWUnlocked(0, 7);  // an extra unlock does no harm
  // Other sessions and the system session keep their own books.
  m.BeginWorkWithTable(-2, 7);
  EXPECT_FALSE(m.GetWorkTableState(-2, &state));
  // After ending work for session 0, nothing is reported for it.
  m.EndWorkWithTable(0);
  EXPECT_FALSE(m.GetWorkTableState(0, &state));
}

}  // namespace
}  // namespace vov
