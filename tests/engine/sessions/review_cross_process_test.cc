// Two other processes and this one inserting and deleting in one table at the same time, and a
// process killed while it holds a record: what every cursor reads afterwards must agree.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/engine/sessions/disk_database_adapter.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/engine/sessions/support/session_fixture.h"

namespace vov::testing {
namespace {

class ReviewCrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    path = dir.File("db.vov");
    session = std::make_unique<LocalSession>(registry);
    session->SetDatabaseName("DB");
    session->SetDatabaseFileName(path);
    session->SetMultiUser(true);
    session->SetMaxSessionCount(10);
    session->CreateDatabase();
    session->SetConnected(true);
    TableFixture::Create(*session);
  }
  std::unique_ptr<HelperProcess> Peer() {
    auto peer = std::make_unique<HelperProcess>("table_peer", std::vector<std::string>{path});
    EXPECT_EQ(peer->WaitReady(30000), "ready connected");
    return peer;
  }

  TempDir dir;
  DatabaseRegistry registry;
  std::string path;
  std::unique_ptr<LocalSession> session;
};

// Every process queues its inserts and deletes without waiting for the others; afterwards each
// index holds exactly the rows that were inserted and not deleted, with numbers all different.
TEST_F(ReviewCrossProcessTest, ConcurrentInsertsAndDeletesLeaveEveryIndexAgreeing) {
  constexpr int kRows = 40;
  auto first = Peer();
  auto second = Peer();
  auto mine = TableFixture::Open(*session, "BY_NAME");
  for (int i = 0; i < kRows; ++i) {
    first->Send("insert p" + std::to_string(i));
    second->Send("insert q" + std::to_string(i));
    if (i % 4 == 3) {
      first->Send("delete p" + std::to_string(i - 1));
      second->Send("delete q" + std::to_string(i - 1));
    }
  }
  std::set<std::string> expected;
  for (int i = 0; i < kRows; ++i) {
    const std::string name = "m" + std::to_string(i);
    ASSERT_EQ(TableFixture::Insert(*mine, name), 0) << mine->ErrorMessage();
    expected.insert(name);
  }
  std::set<int32_t> ids;
  auto collect = [&](HelperProcess& peer, const std::string& prefix) {
    for (int i = 0; i < kRows; ++i) {
      const std::string answer = peer.WaitReady(60000);
      ASSERT_EQ(answer.rfind("ready ok ", 0), 0u) << prefix << i << ": " << answer;
      EXPECT_TRUE(ids.insert(std::stoi(answer.substr(9))).second) << "number repeated: " << answer;
      expected.insert(prefix + std::to_string(i));
      if (i % 4 == 3) {
        EXPECT_EQ(peer.WaitReady(60000), "ready ok") << "delete " << prefix << i - 1;
        expected.erase(prefix + std::to_string(i - 1));
      }
    }
    peer.Send("quit");
    EXPECT_EQ(peer.Wait(), 0);
  };
  collect(*first, "p");
  collect(*second, "q");

  const std::vector<std::string> names = TableFixture::Names(*mine);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_EQ(mine->GetRecordCount(), static_cast<int64_t>(expected.size()));
  mine->CloseTable();
  auto by_id = TableFixture::Open(*session, "BY_ID");
  const std::vector<int32_t> stored = TableFixture::Ids(*by_id);
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_EQ(std::set<int32_t>(stored.begin(), stored.end()).size(), stored.size());
  by_id->CloseTable();
  auto natural = TableFixture::Open(*session, "");
  EXPECT_EQ(TableFixture::Names(*natural).size(), expected.size());
  natural->CloseTable();
}

// A process killed while it edits a record leaves no lock behind: the record can be changed
// and deleted here, and the rows it had committed are all still there.
TEST_F(ReviewCrossProcessTest, AProcessKilledMidEditLeavesTheRecordUsable) {
  auto peer = Peer();
  for (const char* name : {"ann", "bob", "cyd"})
    ASSERT_EQ(peer->Ask(std::string("insert ") + name).rfind("ready ok ", 0), 0u);
  ASSERT_EQ(peer->Ask("edit bob"), "ready ok");
  peer->Kill(SIGKILL);
  EXPECT_EQ(peer->Wait(), 128 + SIGKILL);

  auto again = Peer();
  EXPECT_EQ(again->Ask("update bob bea"), "ready ok");
  EXPECT_EQ(again->Ask("delete cyd"), "ready ok");
  EXPECT_EQ(again->Ask("names"), "ready ann,bea");
  again->Send("quit");
  EXPECT_EQ(again->Wait(), 0);
  auto mine = TableFixture::Open(*session, "BY_NAME");
  EXPECT_EQ(TableFixture::Names(*mine), (std::vector<std::string>{"ann", "bea"}));
  mine->CloseTable();
}

}  // namespace
}  // namespace vov::testing
