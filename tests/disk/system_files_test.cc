// The system files of a database: the directory, the table list, the sessions file and a table's
// lock file, byte for byte, and their refusals.

#include "tests/disk/support/system_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/lock_file.h"
#include "db/disk/sessions_file.h"
#include "db/disk/system_directory.h"
#include "db/disk/table_list.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::SystemFilesConnection;

// Pages are read at kFirstPage + page_no × page_size: page 2 of a 4096-byte database starts at 380
// + 8192 = 8572.
constexpr int64_t kFirstPage = 380;

// Each test gets a fresh temporary directory and the path system.vov inside it; no file exists
// until a test creates one.
class SystemFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.File("system.vov"); }
  // The bytes of page `page_no` as stored, for a 4096-byte database.
  std::vector<uint8_t> StoredPage(int32_t page_no, int64_t page_size = 4096) {
    std::vector<uint8_t> all = testing::ReadAll(path_);
    int64_t at = kFirstPage + page_no * page_size;
    // A page past the end of the file gives an empty vector, which callers check before indexing.
    if (static_cast<int64_t>(all.size()) < at + page_size) return {};
    return {all.begin() + at, all.begin() + at + page_size};
  }
  // The content bytes of an internal file's first page: after the page header and file header.
  static std::vector<uint8_t> Content(const std::vector<uint8_t>& page, size_t count) {
    // Content starts at byte 50; bytes 40 to 49 are the file header that FileHeader returns.
    return {page.begin() + 50, page.begin() + 50 + static_cast<int64_t>(count)};
  }
  static std::vector<uint8_t> FileHeader(const std::vector<uint8_t>& page) {
    return {page.begin() + 40, page.begin() + 50};
  }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(SystemFilesTest, NewDatabaseHasItsSystemFilesAtPagesTwoThreeAndFour) {
  testing::CreateSystemDatabase(path_, 10);
  std::vector<uint8_t> directory = StoredPage(2);
  ASSERT_FALSE(directory.empty());
  // Bytes 8 and 9 of a page hold its type, little-endian.
  EXPECT_EQ(LoadLE<uint16_t>(&directory[8]), uint16_t(PageType::FileSystemDirectory));
  EXPECT_EQ(FileHeader(directory), (std::vector<uint8_t>{10, 10, 0, 0, 0, 10, 0, 0, 0, 0}));
  EXPECT_EQ(Content(directory, 10), (std::vector<uint8_t>{2, 3, 0, 0, 0, 1, 4, 0, 0, 0}));

  std::vector<uint8_t> sessions = StoredPage(3);
  EXPECT_EQ(LoadLE<uint16_t>(&sessions[8]), uint16_t(PageType::ActiveSessionList));
  EXPECT_EQ(FileHeader(sessions), (std::vector<uint8_t>{10, 10, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LoadLE<int32_t>(&sessions[10]), -1);  // one page

  std::vector<uint8_t> tables = StoredPage(4);
  EXPECT_EQ(LoadLE<uint16_t>(&tables[8]), uint16_t(PageType::TableList));
  EXPECT_EQ(FileHeader(tables), (std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  SystemFilesConnection c(path_);
  // The lookups agree with the stored directory: the sessions file at 3, the table list at 4, and
  // -1 for a type never registered.
  EXPECT_EQ(c.directory.GetFileFirstPageNo(DBFileType::ActiveSessionsList), 3);
  EXPECT_EQ(c.directory.GetFileFirstPageNo(DBFileType::TablesList), 4);
  EXPECT_EQ(c.directory.GetFileFirstPageNo(DBFileType::Unknown), -1);
  EXPECT_EQ(c.sessions.MaxSessionCount(), 10);
  EXPECT_TRUE(c.tables.Items().empty());
}

// 4046 slots fill one 4096-byte page exactly; one more needs a second page, and the table list
// moves on.
TEST_F(SystemFilesTest, SessionsFileOfOnePageHoldsUpTo4046Slots) {
  struct Case {
    int32_t slots;
    int32_t table_list_page;
  };
  // With 4047 slots the sessions file takes pages 3 and 4, so the table list moves from page 4 to
  // page 5.
  for (Case c : {Case{4046, 4}, Case{4047, 5}}) {
    SCOPED_TRACE(c.slots);
    testing::CreateSystemDatabase(path_, c.slots);
    SystemFilesConnection conn(path_);
    EXPECT_EQ(conn.directory.GetFileFirstPageNo(DBFileType::TablesList), c.table_list_page);
    EXPECT_EQ(conn.sessions.MaxSessionCount(), c.slots);
    // Single-user holds every slot, on both pages when there are two.
    ASSERT_TRUE(conn.sessions.SingleUserConnect());
    // A second connection sees every slot taken and is refused with 20094 until single-user ends;
    // after that it gets slot 0.
    SystemFilesConnection other(path_);
    EXPECT_EQ(other.sessions.GetDBFileConnectionsCount(), c.slots);
    EXPECT_EQ(CodeOf([&] { other.sessions.MultiUserConnect(); }), 20094);
    conn.sessions.SingleUserDisconnect();
    EXPECT_EQ(other.sessions.MultiUserConnect(), 0);
  }
}

TEST_F(SystemFilesTest, DirectoryMustStartAtPageTwo) {
  DiskPageManager pm;
  pm.CreateAndOpenDatabase(path_, {}, 4096, 8);
  pm.PutPage(pm.AddPage(kSystemSessionID, uint16_t(PageType::TableRecord)));  // takes page 2
  SystemDirectory directory(&pm);
  // The checks live in the catch; reaching FAIL means CreateDirectory accepted a start page other
  // than 2.
  try {
    directory.CreateDirectory();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), 30392);
    EXPECT_EQ(e.Text(), "Error Creating SystemDirectory. SystemDirectoryPageNo=3. Real PageNo=2.");
  }
}

TEST_F(SystemFilesTest, TableListItemsAreStoredByteForByte) {
  testing::CreateSystemDatabase(path_, 10);
  {
    SystemFilesConnection c(path_);
    c.tables.AddTable(7, "lista", 11, 12, 13);
    c.tables.AddTable(0x01020304, "Second", -1, 0x7FFFFFFF, 5);
    c.tables.Save();
    c.pm.ApplyChanges(kSystemSessionID);
  }
  std::vector<uint8_t> page = StoredPage(4);
  EXPECT_EQ(FileHeader(page), (std::vector<uint8_t>{10, 0x20, 2, 0, 0, 0x20, 2, 0, 0, 0}));
  // Each item is 272 bytes: a length byte, the name in the bytes after it up to offset 255, and
  // four little-endian int32 values at 256, 260, 264 and 268.
  std::vector<uint8_t> first = Content(page, 272);
  EXPECT_EQ(first[0], 5);
  EXPECT_EQ(std::string(first.begin() + 1, first.begin() + 6), "lista");
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 256, first.end()),
            (std::vector<uint8_t>{7, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0}));
  // The second item follows the first directly, at content offset 272.
  const uint8_t* second = &page[50 + 272];
  EXPECT_EQ(second[0], 6);
  EXPECT_EQ(std::string(second + 1, second + 7), "Second");
  EXPECT_EQ(LoadLE<int32_t>(second + 256), 0x01020304);
  EXPECT_EQ(LoadLE<int32_t>(second + 260), -1);
  EXPECT_EQ(LoadLE<int32_t>(second + 264), 0x7FFFFFFF);
  EXPECT_EQ(LoadLE<int32_t>(second + 268), 5);

  // A new connection rereads the page, and the names come back in the order they were added.
  SystemFilesConnection again(path_);
  std::vector<std::string> names;
  again.tables.GetTablesList(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"lista", "Second"}));
}

TEST_F(SystemFilesTest, TableNamesIgnoreCaseAndAreCutTo255Bytes) {
  testing::CreateSystemDatabase(path_, 10);
  SystemFilesConnection c(path_);
  c.tables.AddTable(1, "Lista", 2, 3, 4);
  int32_t id = 0, meta = 0, most = 0, locks = 0;
  // OpenTable finds "Lista" under "LISTA" and fills in the four values given to AddTable.
  c.tables.OpenTable("LISTA", &id, &meta, &most, &locks);
  EXPECT_EQ((std::vector<int32_t>{id, meta, most, locks}), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(c.tables.TableExists("lista"));
  // A name that differs only in case is refused with 30395.
  EXPECT_EQ(CodeOf([&] { c.tables.AddTable(9, "LISTA", 0, 0, 0); }), 30395);

  // 254 ASCII letters and a two-byte letter: cut before the letter, never inside it.
  const std::string long_name = std::string(254, 'a') + "\xC3\xA9";
  // 254 + 2 = 256 bytes exceeds 255; keeping half of the two-byte letter would leave a broken
  // sequence, so the stored name is the 254 letters.
  c.tables.AddTable(2, long_name, 5, 6, 7);
  c.tables.Save();
  c.pm.ApplyChanges(kSystemSessionID);
  // Load rereads the saved page, so Items shows the stored, shortened name.
  c.tables.Load();
  ASSERT_EQ(c.tables.Items().size(), 2u);
  EXPECT_EQ(c.tables.Items()[1].table_name, std::string(254, 'a'));
  // The full 256-byte name is still found after the cut.
  EXPECT_TRUE(c.tables.TableExists(long_name));
}

TEST_F(SystemFilesTest, TableListChangesAndTheirRefusals) {
  testing::CreateSystemDatabase(path_, 10);
  SystemFilesConnection c(path_);
  for (const char* name : {"a", "b", "c"}) c.tables.AddTable(1, name, 1, 1, 1);
  c.tables.Save();
  c.pm.ApplyChanges(kSystemSessionID);

  // RemoveTable ignores case too: "B" removes "b".
  c.tables.RemoveTable("B");
  c.tables.RenameTable("c", "d");
  c.tables.Save();
  c.pm.ApplyChanges(kSystemSessionID);
  std::vector<std::string> names;
  c.tables.GetTablesList(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));

  struct Refusal {
    const char* what;
    std::function<void()> call;
    int32_t code;
    std::string text;
  };
  int32_t id, meta, most, locks;
  // Each refusal is checked for its code and its exact text; the last one opens the already open
  // table list again at page 4.
  const std::vector<Refusal> refusals = {
      {"open", [&] { c.tables.OpenTable("x", &id, &meta, &most, &locks); }, 30396,
       "Table 'x' not exists."},
      {"remove", [&] { c.tables.RemoveTable("x"); }, 30405, "Table 'x' not exists."},
      {"rename", [&] { c.tables.RenameTable("x", "y"); }, 30397, "Table 'x' not exists."},
      {"add", [&] { c.tables.AddTable(1, "A", 1, 1, 1); }, 30395,
       "Cannot create table. Table 'A' already exists"},
      {"open twice", [&] { c.tables.OpenFile(4); }, 30393, "Table list file already opened."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    try {
      r.call();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), r.code);
      EXPECT_EQ(e.Text(), r.text);
    }
  }
  // None of the refusals changed the list.
  c.tables.GetTablesList(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));
}

// What another connection stored since this one loaded the list is kept by this one's change.
TEST_F(SystemFilesTest, ChangesStartFromTheStoredList) {
  testing::CreateSystemDatabase(path_, 10);
  // Both connections load the empty list before either changes it.
  SystemFilesConnection mine(path_);
  SystemFilesConnection theirs(path_);
  theirs.tables.AddTable(1, "theirs", 1, 1, 1);
  theirs.tables.Save();
  theirs.pm.ApplyChanges(kSystemSessionID);

  // mine's loaded copy is still empty; if it were saved as is, "theirs" would be lost here.
  mine.tables.AddTable(2, "mine", 2, 2, 2);
  mine.tables.Save();
  mine.pm.ApplyChanges(kSystemSessionID);
  std::vector<std::string> names;
  theirs.tables.GetTablesList(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"theirs", "mine"}));

  theirs.tables.RenameTable("mine", "renamed");
  theirs.tables.Save();
  theirs.pm.ApplyChanges(kSystemSessionID);
  // The rename by theirs and the removal by mine both land, leaving only "renamed".
  mine.tables.RemoveTable("theirs");
  mine.tables.Save();
  mine.pm.ApplyChanges(kSystemSessionID);
  theirs.tables.GetTablesList(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"renamed"}));
}

// A table added while the disk refuses its N-th write: the change either reached the file whole
// or not at all, this connection's list agrees with the file's after the rollback, and neither
// the tables lock nor the header lock is left taken.
TEST_F(SystemFilesTest, TableAddedWhileAWriteFailsIsWholeOrAbsent) {
  // Table "a" is stored first, so every round compares against a non-empty list.
  testing::CreateSystemDatabase(path_, 4);
  {
    SystemFilesConnection c(path_);
    c.tables.AddTable(1, "a", 1, 1, 1);
    c.pm.ApplyChanges(kSystemSessionID);
  }
  // Each round fails one write later than the round before; the loop ends at the first nth the
  // commit never reaches, which then reports no failure.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    SystemFilesConnection c(path_);
    std::vector<std::string> before;
    c.tables.GetTablesList(&before);
    // The tables lock is taken for the change, and a second connection below checks that it was
    // released even after a failure.
    ASSERT_TRUE(c.pm.LockTables());
    int failures = 0;
    {
      // The scope closes before UnlockTables, so the hook is already removed when the lock is
      // given back and the other connection opens.
      testing::WriteFailures refuse(c.pm.GetDatabaseFile());
      refuse.FailNth(nth);
      try {
        c.tables.AddTable(nth + 1, "t" + std::to_string(nth), 2, 2, 2);
        c.pm.ApplyChanges(kSystemSessionID);
      } catch (const Exception&) {
        // After a failure the uncommitted changes are dropped and the list is reloaded, so this
        // connection's items match the stored ones.
        c.pm.CancelChanges(kSystemSessionID);
        c.tables.Load();
      }
      failures = refuse.Failures();
    }
    EXPECT_TRUE(c.pm.UnlockTables());

    // A fresh connection checks from outside that both locks can be taken again, and reads the
    // stored list.
    SystemFilesConnection other(path_);
    EXPECT_TRUE(other.pm.LockTables());
    EXPECT_TRUE(other.pm.UnlockTables());
    EXPECT_TRUE(other.pm.LockDBHeader());
    EXPECT_TRUE(other.pm.UnlockDBHeader());
    std::vector<std::string> stored, mine;
    other.tables.GetTablesList(&stored);
    for (const auto& item : c.tables.Items()) mine.push_back(item.table_name);
    EXPECT_EQ(mine, stored);
    std::vector<std::string> after = before;
    after.push_back("t" + std::to_string(nth));
    // Only the old list, or the old list plus the new table, may be stored; any partial list fails
    // here.
    EXPECT_TRUE(stored == before || stored == after) << stored.size();
    // No failure means nth went past the commit's last write, so the table must be stored.
    if (failures == 0) {
      EXPECT_EQ(stored, after);
      ASSERT_GE(nth, 3);  // the opening mark, the page and the closing mark
      break;
    }
    // A failure at the first or second write, before the closing mark, must leave the old list;
    // later failures may end either way.
    if (nth <= 2) {
      EXPECT_EQ(stored, before);
    }
    // Bounds the loop if some write fails in every round.
    ASSERT_LT(nth, 20);
  }
}

TEST_F(SystemFilesTest, LockFileLayoutAndRecordIdentifiers) {
  testing::CreateSystemDatabase(path_, 10);
  SystemFilesConnection c(path_);
  // A 3-slot lock file is added after the system files, at the page CreateLocksFile returns.
  const int32_t start = testing::CreateLocksFile(c.pm, 3);
  std::vector<uint8_t> page = StoredPage(start);
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(LoadLE<uint16_t>(&page[8]), uint16_t(PageType::TableLocks));
  EXPECT_EQ(FileHeader(page), (std::vector<uint8_t>{10, 36, 0, 0, 0, 0, 0, 0, 0, 0}));

  TableLocksFile file(&c.pm);
  file.OpenFile(start);
  EXPECT_EQ(file.MaxSessionCount(), 3);
  // The record identifier is written into the page, which is read again below; the table lock is
  // checked through the locked bytes.
  ASSERT_TRUE(file.LockRecord(2, {0x0A0B0C0D, 0x0102}));
  ASSERT_TRUE(file.LockTable(1, LockType::XIRW));
  page = StoredPage(start);
  // Record identifiers start at 6 × N = 18; session 2's is at 18 + 12.
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 50 + 30, page.begin() + 50 + 36),
            (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01}));
  // The U flag of session 2 is byte 5 × 3 + 2, the XIRW byte of session 1 is 3 × 3 + 1.
  const int64_t content = kFirstPage + start * 4096 + 50;
  DatabaseFile& db = c.pm.GetDatabaseFile();
  // All 18 flag bytes are checked, so a lock on any wrong byte also fails the test.
  for (int64_t byte = 0; byte < 18; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(db.IsByteLocked(content + byte), byte == 17 || byte == 10);
  }
  // An empty identifier still releases session 2's record lock.
  EXPECT_TRUE(file.UnlockRecord(2, {}));
  EXPECT_TRUE(file.UnlockTable(1, LockType::XIRW));
  EXPECT_FALSE(file.LockTable(0, LockType::X));  // X has no byte
  // A 3-slot file has slots 0 to 2, so session 3 is refused with 20200.
  EXPECT_EQ(CodeOf([&] { file.LockTable(3, LockType::S); }), 20200);

  // A lock file never opened refuses every operation, each with a code of its own.
  TableLocksFile closed(&c.pm);
  struct Refusal {
    const char* what;
    std::function<void()> call;
    int32_t code;
  };
  const std::vector<Refusal> refusals = {
      {"LockTable", [&] { closed.LockTable(0, LockType::S); }, 10483},
      {"UnlockTable", [&] { closed.UnlockTable(0, LockType::S); }, 10489},
      {"IsTableLockAllowed", [&] { closed.IsTableLockAllowed(0, LockType::S, false); }, 10490},
      {"LockRecord", [&] { closed.LockRecord(0, {}); }, 10491},
      {"UnlockRecord", [&] { closed.UnlockRecord(0, {}); }, 10492},
      {"IsRecordLocked", [&] { closed.IsRecordLockedByAnyOtherSession(0, {}); }, 10493},
      {"LockFile", [&] { closed.LockFile(); }, 10494},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(CodeOf(r.call), r.code);
  }
}

// Sessions of one process each get their own slot, the one its lock file bytes are found by.
TEST_F(SystemFilesTest, SessionsOfOneProcessGetSlotsOfTheirOwn) {
  testing::CreateSystemDatabase(path_, 3);
  SystemFilesConnection c(path_);
  // Slots are given out lowest first within one process.
  EXPECT_EQ(c.sessions.MultiUserConnect(), 0);
  EXPECT_EQ(c.sessions.MultiUserConnect(), 1);
  EXPECT_EQ(c.sessions.GetDBFileConnectionsCount(), 2);
  // Single-user is refused while any slot is held.
  EXPECT_FALSE(c.sessions.SingleUserConnect());
  EXPECT_EQ(c.sessions.MultiUserConnect(), 2);
  try {
    c.sessions.MultiUserConnect();
    FAIL() << "a fourth slot";
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), 20094);
    EXPECT_EQ(e.Text(),
              "Cannot connect session. Maximum connections quantity exceeded or database is open "
              "in single-user mode");
  }
  // A freed slot is the first one handed out again.
  c.sessions.MultiUserDisconnect(0);
  EXPECT_EQ(c.sessions.MultiUserConnect(), 0);
  // Slot 7 is out of range and slot 1 is freed twice; both are refused with 20095.
  EXPECT_EQ(CodeOf([&] { c.sessions.MultiUserDisconnect(7); }), 20095);
  for (int32_t s : {0, 1, 2}) c.sessions.MultiUserDisconnect(s);
  EXPECT_EQ(CodeOf([&] { c.sessions.MultiUserDisconnect(1); }), 20095);
  EXPECT_EQ(c.sessions.GetDBFileConnectionsCount(), 0);

  // Single-user takes all 3 slots at once and gives all of them back.
  EXPECT_TRUE(c.sessions.SingleUserConnect());
  EXPECT_EQ(c.sessions.GetDBFileConnectionsCount(), 3);
  c.sessions.SingleUserDisconnect();
  EXPECT_EQ(c.sessions.GetDBFileConnectionsCount(), 0);
}

// Sessions that take no slot of the file (an exclusive open, or a process connected
// single-user) still get numbers of their own: the numbers name their private pages and locks.
TEST_F(SystemFilesTest, SessionsWithoutSlotsGetNumbersOfTheirOwn) {
  testing::CreateSystemDatabase(path_, 3);
  struct Case {
    const char* what;
    bool exclusive;
    int32_t slots_held;  // what the file says while they are connected
  };
  for (const Case& c : {Case{"exclusive", true, 0}, Case{"single-user", false, 3}}) {
    SCOPED_TRACE(c.what);
    // Both cases open multi-user; the exclusive open takes no slot in the file, while the
    // single-user case holds all 3.
    SystemFilesConnection conn(path_, true, c.exclusive);
    if (!c.exclusive) {
      ASSERT_TRUE(conn.sessions.SingleUserConnect());
    }
    // Session numbers still run from 0 to 2 and a fourth is refused, whatever the file holds.
    EXPECT_EQ(conn.sessions.MultiUserConnect(), 0);
    EXPECT_EQ(conn.sessions.MultiUserConnect(), 1);
    EXPECT_EQ(conn.sessions.MultiUserConnect(), 2);
    EXPECT_EQ(CodeOf([&] { conn.sessions.MultiUserConnect(); }), 20094);
    conn.sessions.MultiUserDisconnect(1);
    EXPECT_EQ(CodeOf([&] { conn.sessions.MultiUserDisconnect(1); }), 20095);
    EXPECT_EQ(conn.sessions.MultiUserConnect(), 1);
    EXPECT_EQ(conn.sessions.GetDBFileConnectionsCount(), c.slots_held);
    for (int32_t s : {0, 1, 2}) conn.sessions.MultiUserDisconnect(s);
    // SingleUserDisconnect also runs in the exclusive case, with no single-user connect before it,
    // and the count stays 0.
    conn.sessions.SingleUserDisconnect();
    EXPECT_EQ(conn.sessions.GetDBFileConnectionsCount(), 0);
  }
}

// The guard decides before any slot is taken: when it cannot be had, nothing is taken at all.
TEST_F(SystemFilesTest, ConnectWithoutTheGuardTakesNoSlot) {
  testing::CreateSystemDatabase(path_, 3);
  SystemFilesConnection c(path_);
  c.sessions.SetGuardWait(3, 1);
  const int32_t guard_page = c.sessions.StartPageNo();
  ASSERT_TRUE(c.pm.LockPageByte(guard_page, 0));  // someone else connecting
  // With the guard byte held, MultiUserConnect fails with 20094 and SingleUserConnect returns
  // false.
  EXPECT_EQ(CodeOf([&] { c.sessions.MultiUserConnect(); }), 20094);
  EXPECT_FALSE(c.sessions.SingleUserConnect());
  ASSERT_TRUE(c.pm.UnlockPageByte(guard_page, 0));
  // The refused attempts took no slot, and once the guard is free slot 0 is given.
  EXPECT_EQ(c.sessions.GetDBFileConnectionsCount(), 0);
  EXPECT_EQ(c.sessions.MultiUserConnect(), 0);
}

}  // namespace
}  // namespace vov
