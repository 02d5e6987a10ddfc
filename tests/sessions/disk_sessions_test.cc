// Engine sessions on real database files: session numbers, what one session sees of another's
// rows, what a disconnect gives back (changes and locks), wrong passwords, when the file is
// open, and a row seen by another process.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/disk/database_file.h"
#include "db/engine/cursor_errors.h"
#include "db/tables/disk_database_data.h"
#include "db/sessions/disk_database_adapter.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/sessions/support/session_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using Names = std::vector<std::string>;

std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return {e.NativeError(), e.Text()};
  }
  return {0, ""};
}

class DiskSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    path = dir.File("db.vov");
    auto creator = Session();
    creator->SetMaxSessionCount(10);
    creator->CreateDatabase();
  }
  std::unique_ptr<LocalSession> Session(Password password = {}, bool multi_user = true) {
    auto session = std::make_unique<LocalSession>(registry);
    session->SetDatabaseName("DB");
    session->SetDatabaseFileName(path);
    session->SetMultiUser(multi_user);
    session->SetPassword(std::move(password));
    return session;
  }
  std::unique_ptr<LocalSession> Connected(Password password = {}) {
    auto session = Session(std::move(password));
    session->SetConnected(true);
    return session;
  }
  static DiskDatabaseData& Disk(LocalSession& session) {
    return dynamic_cast<DiskDatabaseData&>(*session.GetDatabaseData());
  }
  // Nothing of the file is held: a new database may take its place.
  bool Replaceable() {
    DatabaseFile file;
    try {
      file.CreateAndOpenFile(path);
    } catch (const Exception&) {
      return false;
    }
    file.CloseFile();  // before CommitCreatedFile: the database stays as it was
    return true;
  }
  // Inserts NAME `name` in the session's transaction and leaves it open.
  static void InsertUncommitted(LocalSession& session, const std::string& name) {
    session.StartTransaction();
    auto cursor = TableFixture::Open(session);
    ASSERT_EQ(TableFixture::Insert(*cursor, name), 0) << cursor->ErrorMessage();
    cursor->CloseTable();
  }
  static Names NamesSeenBy(LocalSession& session) {
    auto cursor = TableFixture::Open(session, "BY_NAME");
    Names names = TableFixture::Names(*cursor);
    cursor->CloseTable();
    return names;
  }

  TempDir dir;
  DatabaseRegistry registry;
  std::string path;
};

TEST_F(DiskSessionsTest, SessionsSeeEachOthersCommittedRowsOnly) {
  auto first = Connected();
  auto second = Connected();
  EXPECT_EQ(first->GetDatabaseData(), second->GetDatabaseData());
  EXPECT_NE(first->SessionID(), second->SessionID());
  EXPECT_GE(first->SessionID(), 0);
  EXPECT_GE(second->SessionID(), 0);
  EXPECT_EQ(first->GetDBFileConnectionsCount(), 2);
  EXPECT_EQ(first->MaxSessionCount(), 10);  // the file's, not the session's default
  TableFixture::Create(*first);

  InsertUncommitted(*first, "a");
  EXPECT_EQ(NamesSeenBy(*first), Names{"a"});
  EXPECT_EQ(NamesSeenBy(*second), Names{});
  first->Commit(true);
  EXPECT_EQ(NamesSeenBy(*second), Names{"a"});

  InsertUncommitted(*second, "b");
  EXPECT_EQ(NamesSeenBy(*first), Names{"a"});
  EXPECT_EQ(NamesSeenBy(*second), (Names{"a", "b"}));
  second->Rollback();
  EXPECT_EQ(NamesSeenBy(*second), Names{"a"});
  EXPECT_EQ(NamesSeenBy(*first), Names{"a"});
}

// Each insert reloads the table's saved state; the number it was given must survive the reload,
// or the next insert hands out the same one again.
TEST_F(DiskSessionsTest, AutoIncrementNumbersGoOnAcrossInsertsInEveryMode) {
  struct Case {
    bool multi_user;
    bool in_transaction;
  };
  for (const Case& c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "multi-user " << c.multi_user << " transaction " << c.in_transaction);
    path = dir.File("autoinc" + std::to_string(c.multi_user) + std::to_string(c.in_transaction));
    Session()->CreateDatabase();
    auto session = Session({}, c.multi_user);
    session->SetConnected(true);
    TableFixture::Create(*session);
    for (const char* name : {"a", "b", "c"}) {
      if (c.in_transaction) session->StartTransaction();
      auto cursor = TableFixture::Open(*session);
      EXPECT_EQ(TableFixture::Insert(*cursor, name), 0) << cursor->ErrorMessage();
      cursor->CloseTable();
      if (c.in_transaction) session->Commit(false);
    }
    auto cursor = TableFixture::Open(*session, "BY_ID");
    EXPECT_EQ(TableFixture::Ids(*cursor), (std::vector<int32_t>{1, 2, 3}));
    cursor->CloseTable();
  }
}

TEST_F(DiskSessionsTest, DisconnectRollsBackTheSessionsUncommittedRows) {
  auto stays = Connected();
  TableFixture::Create(*stays);
  auto leaves = Connected();
  const int32_t number = leaves->SessionID();
  InsertUncommitted(*leaves, "gone");
  leaves->SetConnected(false);
  EXPECT_FALSE(leaves->InTransaction());
  EXPECT_EQ(stays->GetDBFileConnectionsCount(), 1);
  EXPECT_EQ(NamesSeenBy(*stays), Names{});
  // The number comes back clean to the next session given it.
  leaves->SetConnected(true);
  EXPECT_EQ(leaves->SessionID(), number);
  EXPECT_EQ(NamesSeenBy(*leaves), Names{});
  leaves->StartTransaction();
  leaves->Commit(true);
  EXPECT_EQ(NamesSeenBy(*stays), Names{});
}

// A session that leaves with a cursor still open, in the middle of an edit, gives back every
// table and record lock it held: the next session given its number, in another process or in
// this one, opens and edits the table as if it were the first; and the forgotten cursor,
// closed at last, takes nothing from it.
TEST_F(DiskSessionsTest, DisconnectGivesBackEveryLockEvenWithCursorsOpen) {
  auto stays = Connected();
  TableFixture::Create(*stays);
  {
    auto writer = TableFixture::Open(*stays);
    ASSERT_EQ(TableFixture::Insert(*writer, "ann"), 0);
    writer->CloseTable();
  }
  auto leaves = Connected();
  const int32_t number = leaves->SessionID();
  auto forgotten = TableFixture::Open(*leaves, "BY_NAME");
  forgotten->InternalFirst();
  ASSERT_EQ(forgotten->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  forgotten->InternalEdit();
  ASSERT_EQ(forgotten->ErrorCode(), 0) << forgotten->ErrorMessage();
  leaves->SetConnected(false);

  {
    HelperProcess peer("table_peer", {path});
    EXPECT_EQ(peer.WaitReady(30000), "ready connected");
    EXPECT_EQ(peer.Ask("update ann amy"), "ready ok");
    EXPECT_EQ(peer.Ask("edit amy"), "ready ok");  // held while this process tries below
    auto other = TableFixture::Open(*stays, "BY_NAME");
    other->InternalFirst();
    ASSERT_EQ(other->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
    other->InternalEdit();
    EXPECT_EQ(other->ErrorCode(), kRecordLockFailed);
    other->CloseTable();
    EXPECT_EQ(peer.Ask("cancel"), "ready ok");
    peer.Send("quit");
    EXPECT_EQ(peer.Wait(), 0);
  }

  auto newcomer = Connected();
  EXPECT_EQ(newcomer->SessionID(), number);
  auto cursor = TableFixture::Open(*newcomer, "BY_NAME");
  cursor->InternalFirst();
  ASSERT_EQ(cursor->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  cursor->InternalEdit();
  ASSERT_EQ(cursor->ErrorCode(), 0) << cursor->ErrorMessage();
  // The forgotten cursor goes; the newcomer's edit keeps its record.
  forgotten->CloseTable();
  auto rival = TableFixture::Open(*stays, "BY_NAME");
  rival->InternalFirst();
  ASSERT_EQ(rival->GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  rival->InternalEdit();
  EXPECT_EQ(rival->ErrorCode(), kRecordLockFailed);
  rival->CloseTable();
  Variant v;
  v.SetAsAnsiString("ada");
  cursor->SetFieldValue(v, 1, true);
  cursor->InternalPost(false);
  EXPECT_EQ(cursor->ErrorCode(), 0) << cursor->ErrorMessage();
  cursor->CloseTable();
  EXPECT_EQ(NamesSeenBy(*stays), Names{"ada"});
}

TEST_F(DiskSessionsTest, WrongPasswordLeavesNothingConnected) {
  path = dir.File("secret.vov");
  const Password right{"right", CryptoAlgorithm::Rijndael_128};
  Session(right)->CreateDatabase();
  const Password wrong{"wrong", CryptoAlgorithm::Rijndael_128};
  struct Case {
    const char* name;
    bool file_open;  // another session of the process holds the file
    int32_t code;
    const char* text;
  };
  for (const Case& c : {Case{"opening", false, 30445, "Cannot open database - incorrect password"},
                        Case{"joining", true, 20298, "Database password is invalid."}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LocalSession> holder = c.file_open ? Connected(right) : nullptr;
    auto intruder = Session(wrong);
    EXPECT_EQ(ErrorOf([&] { intruder->SetConnected(true); }),
              std::make_pair(c.code, std::string(c.text)));
    EXPECT_FALSE(intruder->Connected());
    EXPECT_EQ(intruder->SessionID(), -1);
    EXPECT_EQ(registry.DatabaseCount(), c.file_open ? 3u : 2u);
    if (holder) {
      EXPECT_EQ(holder->GetDBFileConnectionsCount(), 1);
      EXPECT_TRUE(Disk(*holder).Encrypted());
      holder->SetConnected(false);
    }
    EXPECT_TRUE(Replaceable());
    // The right password still opens it, and the failure held no slot.
    auto owner = Connected(right);
    EXPECT_EQ(owner->GetDBFileConnectionsCount(), 1);
  }
}

TEST_F(DiskSessionsTest, FirstConnectionOpensTheFileAndTheLastClosesIt) {
  auto first = Connected();
  DiskDatabaseData& disk = Disk(*first);
  EXPECT_TRUE(disk.IsOpen());
  EXPECT_FALSE(Replaceable());
  auto second = Connected();
  EXPECT_EQ(disk.ConnectedSessionCount(), 2);
  EXPECT_EQ(ErrorOf([&] { Session()->CreateDatabase(); }).first, 20092);
  first->SetConnected(false);
  EXPECT_TRUE(disk.IsOpen());
  EXPECT_FALSE(Replaceable());
  second->SetConnected(false);
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  EXPECT_TRUE(Replaceable());
  // Connecting again opens it again, a new file in its place included.
  std::filesystem::remove(path);
  Session()->CreateDatabase();
  auto again = Connected();
  EXPECT_TRUE(again->GetTablesList().empty());
}

// A table stored in the file has no table object until a cursor opens it.
TEST_F(DiskSessionsTest, StoredTablesOpenAfterTheFileWasClosed) {
  {
    auto owner = Connected();
    TableFixture::Create(*owner);
    InsertUncommitted(*owner, "kept");
    owner->Commit(true);
  }
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  auto reader = Connected();
  EXPECT_EQ(NamesSeenBy(*reader), Names{"kept"});
  // A table that is not stored is still not found, and leaves no table object behind.
  LocalCursor missing(*reader->GetDatabaseData(), *reader, "NONE");
  EXPECT_EQ(CodeOf([&] { missing.OpenTableByFieldDefs(); }), 10028);
  EXPECT_EQ(reader->GetDatabaseData()->FindTableData("NONE"), nullptr);
}

TEST_F(DiskSessionsTest, QuestionsOfADisconnectedSessionOpenTheFileForThemAlone) {
  {
    auto owner = Connected();
    TableFixture::Create(*owner);
  }
  EXPECT_TRUE(Replaceable());
  auto asker = Session();
  EXPECT_EQ(asker->GetTablesList(), Names{"T"});
  EXPECT_TRUE(asker->TableExists("t"));
  EXPECT_FALSE(asker->TableExists("U"));
  EXPECT_FALSE(asker->Connected());
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  EXPECT_TRUE(Replaceable());
  // Asked while another session holds it, the question takes no slot of its own.
  auto holder = Connected();
  EXPECT_EQ(asker->GetTablesList(), Names{"T"});
  EXPECT_EQ(holder->GetDBFileConnectionsCount(), 1);
  // A missing file is reported, and leaves nothing registered.
  path = dir.File("missing.vov");
  auto lost = Session();
  EXPECT_NE(ErrorOf([&] { lost->GetTablesList(); }).first, 0);
  EXPECT_NE(ErrorOf([&] { lost->SetConnected(true); }).first, 0);
  EXPECT_EQ(registry.DatabaseCount(), 3u);
}

TEST_F(DiskSessionsTest, PageGeometryANewFileCannotHoldIsRefused) {
  struct Case {
    int32_t page_size;
    int32_t extent;
  };
  for (const Case& c : {Case{70000, 8}, Case{-1, 8}, Case{4096, 1 << 16}, Case{100, 8}}) {
    SCOPED_TRACE(c.page_size);
    path = dir.File("geometry.vov");
    auto creator = Session();
    creator->SetPageSize(c.page_size);
    creator->SetPageCountInExtent(c.extent);
    auto [code, text] = ErrorOf([&] { creator->CreateDatabase(); });
    EXPECT_EQ(code, 10463);
    EXPECT_EQ(text, "Invalid page size " + std::to_string(c.page_size) +
                        " or page count in extent " + std::to_string(c.extent));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST_F(DiskSessionsTest, AnotherProcessSeesCommittedRowsOnly) {
  auto writer = Connected();
  TableFixture::Create(*writer);
  InsertUncommitted(*writer, "kept");
  writer->Commit(true);
  InsertUncommitted(*writer, "pending");
  {
    HelperProcess peer("session_peer", {path, "T"});
    EXPECT_EQ(peer.WaitReady(20000), "ready kept");
    EXPECT_EQ(peer.Wait(), 0);
  }
  writer->Rollback();
  EXPECT_EQ(NamesSeenBy(*writer), Names{"kept"});
}

// A commit whose N-th write fails: the rows committed before stay, the session can roll back
// and leave, and the file is left to nobody.
TEST_F(DiskSessionsTest, CommitThatFailsAtAnyWriteKeepsWhatWasCommittedBefore) {
  {
    auto owner = Connected();
    TableFixture::Create(*owner);
    InsertUncommitted(*owner, "kept");
    owner->Commit(true);
  }
  const std::vector<uint8_t> before = ReadAll(path);
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 200);
    SCOPED_TRACE(nth);
    WriteAll(path, before);
    auto writer = Connected();
    ASSERT_FALSE(writer->RepairNeeded());
    InsertUncommitted(*writer, "new");
    int32_t code = 0;
    {
      WriteFailures failures(Disk(*writer).PageManager().GetDatabaseFile());
      failures.FailNth(nth);
      code = CodeOf([&] { writer->Commit(true); });
    }
    if (code != 0) {
      EXPECT_TRUE(writer->InTransaction());
      writer->Rollback();
    }
    writer->SetConnected(false);
    EXPECT_EQ(registry.DatabaseCount(), 2u);
    EXPECT_TRUE(Replaceable());
    auto reader = Connected();
    if (code == 0) {
      EXPECT_EQ(NamesSeenBy(*reader), (Names{"kept", "new"}));
      EXPECT_GT(nth, 1);  // the commit writes: some failure was injected before this
      break;
    }
    // A commit that broke off after writing pages leaves the file marked for repair; one that
    // broke off before keeps the file as it was.
    if (!reader->RepairNeeded()) {
      EXPECT_EQ(NamesSeenBy(*reader), Names{"kept"});
    }
  }
}

// The process's registry opens real files.
TEST(ProcessDiskSessionsTest, ProcessRegistryOpensRealFiles) {
  TempDir dir;
  LocalSession session;
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(dir.File("process.vov"));
  session.SetMultiUser(true);
  session.CreateDatabase();
  session.SetConnected(true);
  EXPECT_NE(dynamic_cast<DiskDatabaseData*>(session.GetDatabaseData()), nullptr);
  EXPECT_EQ(session.GetDBFileConnectionsCount(), 1);
  session.SetConnected(false);
}

}  // namespace
}  // namespace vov::testing
