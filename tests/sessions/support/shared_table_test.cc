/*
 * Builds a multi-user database file with table T, connected through one local session, and starts
 * a helper process that works on the same file. SetUp makes the file through the disk adapter
 * factory before any test body runs, and Peer hands the helper the file path and waits for its
 * ready line.
 */
#include "tests/sessions/support/shared_table_test.h"

#include <vector>

#include "db/sessions/disk_database_adapter.h"
#include "tests/sessions/support/session_fixture.h"

namespace vov::testing {

void SharedTableTest::SetUp() {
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

std::unique_ptr<HelperProcess> SharedTableTest::Peer() {
  auto peer = std::make_unique<HelperProcess>("table_peer", std::vector<std::string>{path});
  EXPECT_EQ(peer->WaitReady(30000), "ready connected");
  return peer;
}

}  // namespace vov::testing
