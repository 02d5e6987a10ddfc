// Transactions of a database component and its table lists, over a real file.

#include <gtest/gtest.h>

#include "db/components/session.h"
#include "tests/components/support/components_fixture.h"
#include "tests/sessions/support/session_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using Names = std::vector<std::string>;

// Each test starts from one file holding table T, opened by two components, writer and reader, so
// what one connection commits, rolls back or leaves pending can be checked from the other.
class TransactionTest : public ComponentsTest {
 protected:
  void SetUp() override {
    CreateFile();
    writer = Component();
    writer->Open();
    // The table is created through writer before reader opens, so both connections start from the
    // same committed table.
    TableFixture::Create(Local(*writer));
    reader = Component("db.vov", "reader");
    reader->Open();
  }
  void TearDown() override {
    // Both components are destroyed before the base fixture's TearDown runs.
    writer.reset();
    reader.reset();
    ComponentsTest::TearDown();
  }
  // ASSERT_EQ in a void helper only returns from the helper on failure; the calling test goes on
  // and reports the failed insert.
  static void Insert(Database& database, const std::string& name) {
    auto cursor = TableFixture::Open(Local(database));
    ASSERT_EQ(TableFixture::Insert(*cursor, name), 0) << cursor->ErrorMessage();
    cursor->CloseTable();
  }
  // Reads through the BY_NAME index, so names come back in name order: "gone" before "kept" once
  // both rows are there.
  static Names Seen(Database& database) {
    auto cursor = TableFixture::Open(Local(database), "BY_NAME");
    Names names = TableFixture::Names(*cursor);
    cursor->CloseTable();
    return names;
  }

  std::unique_ptr<Database> writer;
  std::unique_ptr<Database> reader;
};

// Reader sees nothing of an open transaction until Commit(true); after a rollback both connections
// see only the row committed before.
TEST_F(TransactionTest, CommittedRowsStayAndRolledBackRowsGo) {
  writer->StartTransaction();
  EXPECT_TRUE(writer->InTransaction());
  EXPECT_FALSE(reader->InTransaction());
  Insert(*writer, "kept");
  EXPECT_EQ(Seen(*reader), Names{});
  writer->Commit(true);
  EXPECT_FALSE(writer->InTransaction());
  EXPECT_EQ(Seen(*reader), Names{"kept"});

  writer->StartTransaction();
  Insert(*writer, "gone");
  EXPECT_EQ(Seen(*writer), (Names{"gone", "kept"}));
  writer->Rollback();
  EXPECT_FALSE(writer->InTransaction());
  EXPECT_EQ(Seen(*writer), Names{"kept"});
  EXPECT_EQ(Seen(*reader), Names{"kept"});
}

// Close ends the open transaction, and the pending row never reaches reader.
TEST_F(TransactionTest, ClosingInATransactionGivesItsRowsBack) {
  writer->StartTransaction();
  Insert(*writer, "pending");
  writer->Close();
  EXPECT_FALSE(writer->InTransaction());
  EXPECT_EQ(Seen(*reader), Names{});
}

TEST_F(TransactionTest, TransactionsAreRefusedOutOfPlace) {
  writer->StartTransaction();
  // This one message names no component.
  EXPECT_EQ(DatabaseErrorOf([&] { writer->StartTransaction(); }),
            "Database is already within a transaction");
  writer->Rollback();
  // The rollback above ended the transaction, so both Commit and Rollback without one raise 20229.
  EXPECT_EQ(CodeOf([&] { writer->Commit(false); }), 20229);
  EXPECT_EQ(CodeOf([&] { writer->Rollback(); }), 20229);
  writer->Close();
  const std::string closed = "VOVDatabase1: Cannot perform this operation on a closed database";
  EXPECT_EQ(DatabaseErrorOf([&] { writer->StartTransaction(); }), closed);
  EXPECT_EQ(DatabaseErrorOf([&] { writer->Commit(true); }), closed);
  EXPECT_EQ(DatabaseErrorOf([&] { writer->Rollback(); }), closed);
  EXPECT_EQ(DatabaseErrorOf([&] { writer->FlushBuffers(); }), closed);
  EXPECT_EQ(DatabaseErrorOf([&] { writer->GetDBFileConnectionsCount(); }), closed);
  EXPECT_FALSE(writer->InTransaction());
}

// GetTablesList on closed components connects just for the question: afterwards the component is
// unconnected and the file free again.
TEST_F(TransactionTest, TableListsConnectOnlyForTheQuestion) {
  writer->Close();
  reader->Close();
  auto asker = Component("db.vov", "asker");
  Names list;
  asker->GetTablesList(list);
  EXPECT_EQ(list, Names{"T"});
  EXPECT_FALSE(asker->Connected());
  EXPECT_TRUE(FileFree(Path()));
  // TableExists stays connected, and is false only for a missing table.
  EXPECT_TRUE(asker->TableExists("t"));
  EXPECT_FALSE(asker->TableExists("U"));
  EXPECT_TRUE(asker->Connected());
  asker->Close();
  // A session lists a database's tables through the component of that name.
  EXPECT_EQ(asker->GetSession().GetTableNames("ASKER"), Names{"T"});
  EXPECT_EQ(asker->RefCount(), 0);
  asker->Close();
  // A file that cannot be opened lists nothing, but is no missing table.
  auto lost = Component("missing.vov", "lost");
  // The list is filled in advance to show that a failed open leaves it untouched.
  Names none{"before"};
  lost->GetTablesList(none);
  EXPECT_EQ(none, Names{"before"});
  EXPECT_FALSE(lost->Connected());
  EXPECT_EQ(DatabaseErrorOf([&] { lost->TableExists("T"); }),
            "VOVDatabase1: Database file '" + Path("missing.vov") + "' does not exist");
  CreateFile("secret.vov", "right");
  auto locked = Component("secret.vov", "locked");
  // Unlike a missing table, which answers false, a failed open raises 30445 and leaves the
  // component unconnected.
  EXPECT_EQ(CodeOf([&] { locked->TableExists("T"); }), 30445);
  EXPECT_FALSE(locked->Connected());
}

}  // namespace
}  // namespace vov::testing
