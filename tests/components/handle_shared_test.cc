// Engine sessions used by more than one database component: shared handles and assigned
// handles live until their last user lets them go.

#include <gtest/gtest.h>

#include "db/components/session.h"
#include "tests/components/support/components_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

// Checks that several database components can use one engine session. Two components with handle
// sharing on and the same database name and file open onto a single handle and a single file
// connection, and that connection stays open until its last user closes or is destroyed. A handle
// can also be handed to another component with SetHandle, which is refused when the components
// belong to different sessions. Each case ends by checking that the file can again be taken
// exclusively.
class HandleSharedTest : public ComponentsTest {
 protected:
  // Every component built here gets the same database name and file, so a second Open joins the
  // first's handle instead of making a connection of its own.
  std::unique_ptr<Database> Shared(const std::string& component_name) {
    auto database = std::make_unique<Database>();
    database->SetName(component_name);
    database->SetHandleShared(true);
    database->SetDatabaseName("helyi");
    database->SetDatabaseFileName(Path());
    database->SetMultiUser(true);
    database->SetPrompts(&prompts);
    return database;
  }
};

TEST_F(HandleSharedTest, ASharedEngineSessionLivesUntilItsLastUserCloses) {
  CreateFile();
  // Runs the same checks twice, so that either the component that opened first or the one that
  // joined is the one left holding the connection.
  for (bool owner_closes_first : {true, false}) {
    SCOPED_TRACE(owner_closes_first ? "owner closes first" : "borrower closes first");
    auto owner = Shared("Owner");
    auto borrower = Shared("Borrower");
    owner->Open();
    borrower->Open();
    EXPECT_EQ(owner->Handle(), borrower->Handle());
    EXPECT_EQ(owner->GetDBFileConnectionsCount(), 1);
    Database& first = owner_closes_first ? *owner : *borrower;
    Database& last = owner_closes_first ? *borrower : *owner;
    first.Close();
    EXPECT_FALSE(first.Connected());
    ASSERT_TRUE(last.Connected());
    // The one left still works through the connection.
    EXPECT_TRUE(Local(last).Connected());
    EXPECT_EQ(last.GetDBFileConnectionsCount(), 1);
    last.StartTransaction();
    last.Commit(true);
    EXPECT_FALSE(last.TableExists("T"));
    // While one user remains the file is still held, so the fixture's exclusive open fails.
    EXPECT_FALSE(FileFree(Path()));
    last.Close();
    EXPECT_TRUE(FileFree(Path()));
    EXPECT_TRUE(NoFileOpenInProcess());
  }
}

TEST_F(HandleSharedTest, ADestroyedOwnerLeavesTheBorrowerConnected) {
  CreateFile();
  auto owner = Shared("Owner");
  auto borrower = Shared("Borrower");
  owner->Open();
  borrower->Open();
  // Destroying the owner, not just closing it, also gives up only its share of the handle.
  owner.reset();
  EXPECT_EQ(borrower->GetDBFileConnectionsCount(), 1);
  borrower.reset();
  EXPECT_TRUE(FileFree(Path()));
}

TEST_F(HandleSharedTest, AnAssignedHandleMustBelongToTheSessionAndIsOnlyBorrowed) {
  CreateFile();
  auto owner = Component();
  owner->Open();
  Session second;
  second.SetSessionName("Second");
  auto stranger = Component("db.vov", "stranger");
  stranger->SetName("VOVDatabase2");
  stranger->SetSessionName("Second");
  EXPECT_EQ(DatabaseErrorOf([&] { stranger->SetHandle(owner->Handle()); }),
            "VOVDatabase2: Database handle owned by a different session");
  // A refused SetHandle leaves the component unconnected.
  EXPECT_FALSE(stranger->Connected());

  auto colleague = Component("db.vov", "colleague");
  colleague->SetHandle(owner->Handle());
  EXPECT_TRUE(colleague->Connected());
  EXPECT_EQ(colleague->Handle(), owner->Handle());
  // The handle was only borrowed by colleague, yet closing the owner keeps it alive; colleague
  // holds the one connection until it closes too.
  owner->Close();
  EXPECT_EQ(colleague->GetDBFileConnectionsCount(), 1);
  colleague->Close();
  EXPECT_TRUE(FileFree(Path()));
  stranger.reset();
}

}  // namespace
}  // namespace vov::testing
