// The disk database object: creating a file, sessions that connect and leave (in one process and
// across processes), wrong passwords, rollbacks on disconnect, the table list seen by another
// process, and commits that fail part way.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/table_lock_manager.h"
#include "db/tables/disk_database_data.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

class DiskDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("db.vov");
    release_ = dir_.File("release");
    DiskDatabaseSettings settings;
    settings.max_session_count = 10;
    DiskDatabaseData(path_, settings).CreateDatabase();
  }
  std::unique_ptr<DiskDatabaseData> NewDatabase(Password password = {}) {
    DiskDatabaseSettings settings;
    settings.password = std::move(password);
    return std::make_unique<DiskDatabaseData>(path_, settings);
  }
  std::unique_ptr<testing::HelperProcess> Peer(const std::vector<std::string>& args) {
    std::vector<std::string> all{args[0], path_, release_};
    all.insert(all.end(), args.begin() + 1, args.end());
    return std::make_unique<testing::HelperProcess>("disk_db_peer", all);
  }
  void Release() { std::ofstream(release_).put('x'); }
  static bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  testing::TempDir dir_;
  std::string path_;
  std::string release_;
};

TEST_F(DiskDatabaseTest, CreatedClosedThenSessionsTakeSlots) {
  auto db = NewDatabase();
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(db->ConnectSession(true, false), 0);
  EXPECT_EQ(db->ConnectSession(true, false), 1);
  EXPECT_TRUE(db->IsOpen());
  EXPECT_EQ(db->Settings().max_session_count, 10);
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 2);
  EXPECT_EQ(db->GetTablesList(), std::vector<std::string>{});
  // A number that never joined releases nothing.
  EXPECT_FALSE(db->DisconnectSession(5));
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 2);
  EXPECT_TRUE(db->DisconnectSession(1));
  EXPECT_FALSE(db->DisconnectSession(1));
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 1);
  // The freed number is handed out again.
  EXPECT_EQ(db->ConnectSession(true, false), 1);
  EXPECT_TRUE(db->DisconnectSession(0));
  EXPECT_TRUE(db->DisconnectSession(1));
  EXPECT_FALSE(db->IsOpen());
}

TEST_F(DiskDatabaseTest, MultiUserAndSingleUserDoNotMix) {
  auto db = NewDatabase();
  EXPECT_EQ(db->ConnectSession(false, false), 0);
  EXPECT_EQ(CodeOf([&] { db->ConnectSession(true, false); }), 20235);
  // The refused session left the one connected as it was.
  EXPECT_TRUE(db->IsOpen());
  EXPECT_EQ(db->ConnectedSessionCount(), 1);
  EXPECT_FALSE(db->ReadOnly());
  EXPECT_EQ(db->ConnectSession(false, false), 0);
  EXPECT_TRUE(db->DisconnectSession(0));
  EXPECT_TRUE(db->IsOpen());
  EXPECT_TRUE(db->DisconnectSession(0));
  EXPECT_FALSE(db->IsOpen());
}

TEST_F(DiskDatabaseTest, WrongPasswordLeavesNothingConnected) {
  // An encrypted file of its own.
  path_ = dir_.File("secret.vov");
  DiskDatabaseSettings settings;
  settings.password = {"right", CryptoAlgorithm::Rijndael_128};
  DiskDatabaseData(path_, settings).CreateDatabase();
  auto wrong = NewDatabase({"wrong", CryptoAlgorithm::Rijndael_128});
  EXPECT_NE(CodeOf([&] { wrong->ConnectSession(true, false); }), 0);
  EXPECT_FALSE(wrong->IsOpen());
  EXPECT_EQ(wrong->ConnectedSessionCount(), 0);
  auto right = NewDatabase({"right", CryptoAlgorithm::Rijndael_128});
  EXPECT_EQ(right->ConnectSession(true, false), 0);
  EXPECT_TRUE(right->Encrypted());
  // The failed connect held no slot.
  EXPECT_EQ(right->GetDBFileConnectionsCount(), 1);
  right->DisconnectSession(0);
}

TEST_F(DiskDatabaseTest, DisconnectRollsBackTheSessionsChanges) {
  auto db = NewDatabase();
  ASSERT_EQ(db->ConnectSession(true, false), 0);
  ASSERT_EQ(db->ConnectSession(true, false), 1);
  Page* page = db->PageManager().AddPage(1, 10);
  page->Data()[0] = 42;
  db->PageManager().PutPage(page);
  ASSERT_TRUE(db->PageManager().HasChanges(1));
  db->DisconnectSession(1);
  // The next session given number 1 inherits nothing.
  ASSERT_EQ(db->ConnectSession(true, false), 1);
  EXPECT_FALSE(db->PageManager().HasChanges(1));
  // Nor does a session that joins after the file was closed and opened again.
  db->DisconnectSession(0);
  Page* other = db->PageManager().AddPage(1, 10);
  db->PageManager().PutPage(other);
  db->DisconnectSession(1);
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(db->ConnectSession(true, false), 0);
  EXPECT_FALSE(db->PageManager().HasChanges(1));
  db->DisconnectSession(0);
}

TEST_F(DiskDatabaseTest, SingleUserSessionsShareTheirChangesUntilTheLastLeaves) {
  auto db = NewDatabase();
  ASSERT_EQ(db->ConnectSession(false, false), 0);
  ASSERT_EQ(db->ConnectSession(false, false), 0);
  Page* page = db->PageManager().AddPage(0, 10);
  db->PageManager().PutPage(page);
  // The other session with number 0 still works on these changes.
  EXPECT_TRUE(db->DisconnectSession(0));
  EXPECT_TRUE(db->PageManager().HasChanges(0));
  EXPECT_TRUE(db->DisconnectSession(0));
  EXPECT_FALSE(db->IsOpen());
  ASSERT_EQ(db->ConnectSession(false, false), 0);
  EXPECT_FALSE(db->PageManager().HasChanges(0));
  db->DisconnectSession(0);
}

TEST_F(DiskDatabaseTest, ObjectIdentifiersNeverRepeat) {
  auto db = NewDatabase();
  db->ConnectSession(true, false);
  int32_t first = db->GetNewObjectId();
  int32_t second = db->GetNewObjectId();
  EXPECT_GT(second, first);
  db->DisconnectSession(0);
  db->ConnectSession(true, false);
  EXPECT_GT(db->GetNewObjectId(), second);
  db->DisconnectSession(0);
  EXPECT_EQ(CodeOf([&] { db->GetNewObjectId(); }), 20129);
}

TEST_F(DiskDatabaseTest, AnotherProcessSeesCommittedTablesOnly) {
  auto db = NewDatabase();
  db->ConnectSession(true, false);
  auto committer = Peer({"add-table", "LISTA", "commit"});
  EXPECT_EQ(committer->WaitReady(20000), "ready done");
  auto rollbacker = Peer({"add-table", "GONE", "rollback"});
  EXPECT_EQ(rollbacker->WaitReady(20000), "ready done");
  std::vector<std::string> names = db->GetTablesList();
  EXPECT_TRUE(Has(names, "LISTA"));
  EXPECT_FALSE(Has(names, "GONE"));
  int32_t id = 0, metadata = 0, most_updated = 0, locks = 0;
  db->OpenTable("lista", &id, &metadata, &most_updated, &locks);
  EXPECT_GT(id, 0);
  // Each peer held a slot of its own while connected.
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 3);
  Release();
  EXPECT_EQ(committer->Wait(), 0);
  EXPECT_EQ(rollbacker->Wait(), 0);
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 1);
  // And a change here reaches the other process.
  db->LockTables();
  db->AddTable(db->GetNewObjectId(), "HERE", -1, -1, -1);
  db->Commit(kSystemSessionID, false);
  db->UnlockTables();
  db->DisconnectSession(0);
  EXPECT_FALSE(db->IsOpen());
  // Closed and opened again, the list is read anew.
  db->ConnectSession(true, false);
  EXPECT_TRUE(Has(db->GetTablesList(), "HERE"));
  db->DisconnectSession(0);
}

TEST_F(DiskDatabaseTest, SingleUserBesideAnotherProcessIsReadOnly) {
  auto peer = Peer({"connect"});
  ASSERT_EQ(peer->WaitReady(20000), "ready 0");
  auto db = NewDatabase();
  EXPECT_EQ(db->ConnectSession(false, false), 0);
  EXPECT_TRUE(db->ReadOnly());
  db->DisconnectSession(0);
  Release();
  EXPECT_EQ(peer->Wait(), 0);
}

TEST_F(DiskDatabaseTest, SlotsInOneProcessAndAnother) {
  auto db = NewDatabase();
  EXPECT_EQ(db->ConnectSession(true, false), 0);
  auto peer = Peer({"connect"});
  EXPECT_EQ(peer->WaitReady(20000), "ready 1");
  EXPECT_EQ(db->ConnectSession(true, false), 2);
  // A single-user connection elsewhere is refused while any multi-user one is here.
  auto single = Peer({"single"});
  EXPECT_EQ(single->WaitReady(20000), "ready ro");
  Release();
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_EQ(single->Wait(), 0);
  db->DisconnectSession(0);
  db->DisconnectSession(2);
}

TEST_F(DiskDatabaseTest, TablesLockIsExclusiveAcrossObjects) {
  auto db = NewDatabase();
  auto other = NewDatabase();
  db->ConnectSession(true, false);
  other->ConnectSession(true, false);
  other->SetTablesLockWait(3, 1);
  db->LockTables();
  EXPECT_EQ(CodeOf([&] { other->LockTables(); }), 20210);
  db->UnlockTables();
  EXPECT_EQ(CodeOf([&] { db->UnlockTables(); }), 20211);
  other->LockTables();
  other->UnlockTables();
  db->DisconnectSession(0);
  other->DisconnectSession(1);
}

TEST_F(DiskDatabaseTest, FailedCommitKeepsWhatWasCommittedAndLocksNothing) {
  auto db = NewDatabase();
  db->ConnectSession(true, false);
  db->LockTables();
  db->AddTable(db->GetNewObjectId(), "KEPT", -1, -1, -1);
  db->Commit(kSystemSessionID, false);
  db->UnlockTables();
  db->DisconnectSession(0);
  const std::vector<uint8_t> before = testing::ReadAll(path_);
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 100);
    SCOPED_TRACE(nth);
    testing::WriteAll(path_, before);
    bool repair = false;
    db->ConnectSession(true, false, &repair);
    ASSERT_FALSE(repair);
    db->LockTables();
    db->AddTable(db->GetNewObjectId(), "ADDED", -1, -1, -1);
    int32_t code = 0;
    {
      testing::WriteFailures failures(db->PageManager().GetDatabaseFile());
      failures.FailNth(nth);
      code = CodeOf([&] { db->Commit(kSystemSessionID, true); });
    }
    if (code != 0) db->Rollback(kSystemSessionID);
    db->UnlockTables();
    // Nothing stays locked: another process takes the tables lock and commits.
    auto peer = Peer({"add-table", "PEER" + std::to_string(nth), "commit"});
    std::string answer = peer->WaitReady(20000);
    db->DisconnectSession(0);
    Release();
    EXPECT_EQ(peer->Wait(), answer == "ready done" ? 0 : 2);
    std::remove(release_.c_str());
    db->ConnectSession(true, false, &repair);
    std::vector<std::string> names = db->GetTablesList();
    EXPECT_TRUE(Has(names, "KEPT"));
    if (code == 0) {
      EXPECT_EQ(answer, "ready done");
      EXPECT_TRUE(Has(names, "ADDED"));
      db->DisconnectSession(0);
      break;
    }
    // A commit that broke off after writing pages leaves the file marked for repair (and the
    // peer is then refused); one that broke off before keeps the file as it was.
    if (!repair) {
      EXPECT_EQ(answer, "ready done");
      EXPECT_FALSE(Has(names, "ADDED"));
    }
    db->DisconnectSession(0);
  }
}

}  // namespace
}  // namespace vov
