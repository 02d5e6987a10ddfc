// Local sessions: named objects and sequence values, transactions over the database object,
// memory and temporary tables through cursors, and what a disconnect gives back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/memory/memory_page_manager.h"
#include "db/memory/memory_table_data.h"
#include "db/memory/temporary_table_data.h"
#include "tests/sessions/support/session_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests build their sessions through SessionFixture's registry; the helpers below cast references,
// so a session whose database object is not the expected fake type throws std::bad_cast instead of
// yielding null.
class LocalSessionTest : public ::testing::Test, public SessionFixture {
 protected:
  // Gives the fake file object whose commits, rollbacks and fail_next_rollback_code the tests read
  // and set; sessions on one file share it, so any of them can be passed.
  static FakeFileData& Data(LocalSession& session) {
    return dynamic_cast<FakeFileData&>(*session.GetDatabaseData());
  }
  // Looks the table up in the session's database object by name, "T" unless told otherwise; the
  // table must already exist, since the lookup result is dereferenced.
  static MemoryTableData& Table(LocalSession& session, const std::string& name = "T") {
    return dynamic_cast<MemoryTableData&>(*session.GetDatabaseData()->FindTableData(name));
  }
};

TEST_F(LocalSessionTest, NamedObjectsAreReplacedByNameOrIdAndNeverDoubled) {
  LocalSession session(registry);
  session.SetObject(std::make_unique<SessionNamedObject>("Alpha"));
  session.SetObject(std::make_unique<SessionNamedObjectSequenceValue>(7, 70));
  session.SetObject(std::make_unique<SessionNamedObjectSequenceValue>(8, 80));
  auto* alpha = session.GetObjectByName("ALPHA");
  ASSERT_NE(alpha, nullptr);
  // An object made from a name alone carries the id -1.
  EXPECT_EQ(alpha->ObjectID(), -1);
  // The same name in another case replaces it; so does the same id.
  session.SetObject(std::make_unique<SessionNamedObject>("alpha"));
  session.SetObject(std::make_unique<SessionNamedObjectSequenceValue>(7, 71));
  // Three, not five: "alpha" took the place of "Alpha" because names match without regard to case,
  // and the second value of id 7 took the place of the first.
  EXPECT_EQ(session.NamedObjectCount(), 3u);
  EXPECT_EQ(session.GetObjectByName("Alpha")->Name(), "alpha");
  int64_t value = 0;
  ASSERT_TRUE(session.GetSequenceValue(7, &value));
  EXPECT_EQ(value, 71);
  EXPECT_EQ(session.GetObjectByName("Beta"), nullptr);
  EXPECT_EQ(session.GetObjectByID(9), nullptr);
  // Deleting id 7 drops the count from 3 to 2, and removing sequence value 8 below leaves only
  // "alpha".
  session.DeleteObject(7);
  session.DeleteObject(9);  // none: nothing happens
  EXPECT_FALSE(session.GetSequenceValue(7, &value));
  ASSERT_TRUE(session.GetSequenceValue(8, &value));
  EXPECT_EQ(value, 80);
  session.RemoveSequenceValue(8);
  EXPECT_EQ(session.NamedObjectCount(), 1u);

  // An object of that id that holds no value is no sequence value.
  session.SetObject(std::make_unique<SessionNamedObject>(5));
  // SetSequenceValue then takes the place of this valueless object of id 5 instead of adding one:
  // the count goes from 1 to 2, "alpha" plus id 5.
  EXPECT_FALSE(session.GetSequenceValue(5, &value));
  session.SetSequenceValue(5, 50);
  EXPECT_EQ(session.NamedObjectCount(), 2u);
  ASSERT_TRUE(session.GetSequenceValue(5, &value));
  EXPECT_EQ(value, 50);
}

// The limit is 255 bytes: the 254 'a's plus the two-byte UTF-8 'é' come to 256, so the cut falls
// back to 254 rather than splitting the character, while 300 one-byte 'b's cut to exactly 255.
TEST_F(LocalSessionTest, LongNamesAreCutBetweenCharacters) {
  const std::string name = std::string(254, 'a') + "\xC3\xA9" + "tail";  // 'é' over the limit
  SessionNamedObject object(name);
  EXPECT_EQ(object.Name(), std::string(254, 'a'));
  EXPECT_EQ(SessionNamedObject(std::string(300, 'b')).Name().size(), 255u);
}

// Both a connected memory session with no transaction and a session that never connected refuse
// Commit and Rollback with code 20229.
TEST_F(LocalSessionTest, CommitAndRollbackNeedATransaction) {
  auto memory = BuiltInSession("MEMORY");
  auto disconnected = BuiltInSession("TEMP");
  memory->SetConnected(true);
  for (LocalSession* s : {memory.get(), disconnected.get()}) {
    for (auto& call :
         std::vector<std::function<void()>>{[&] { s->Commit(false); }, [&] { s->Rollback(); }}) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.NativeError(), 20229);
        EXPECT_THAT(e.what(),
                    HasSubstr("Database is not within a transaction. Cannot perform operation"));
      }
    }
  }
  // Committed once, the transaction is over.
  memory->StartTransaction();
  memory->Commit(false);
  EXPECT_FALSE(memory->InTransaction());
  // CodeOf runs the call and gives the code of the engine exception it throws.
  EXPECT_EQ(CodeOf([&] { memory->Commit(false); }), 20229);
}

// Both sessions open the same file in multi-user mode, so they share one fake object; its commits
// and rollbacks lists record the number of each session that ends a transaction.
TEST_F(LocalSessionTest, TransactionsGoToTheDatabaseObjectUnderTheSessionsNumber) {
  auto first = FileSession("db.vov", "", true);
  auto second = FileSession("db.vov", "", true);
  first->SetConnected(true);
  second->SetConnected(true);
  ASSERT_EQ(second->SessionID(), 1);
  second->StartTransaction();
  EXPECT_TRUE(second->InTransaction());
  EXPECT_FALSE(first->InTransaction());
  second->Commit(true);
  EXPECT_FALSE(second->InTransaction());
  second->StartTransaction();
  second->Rollback();
  EXPECT_FALSE(second->InTransaction());
  // The second session's number 1 is recorded once for its commit and once for its rollback; the
  // first session's later commit appends its own number 0.
  EXPECT_THAT(Data(*first).commits, ElementsAre(1));
  EXPECT_THAT(Data(*first).rollbacks, ElementsAre(1));

  // The other session's transaction is its own.
  first->StartTransaction();
  first->Commit(false);
  EXPECT_THAT(Data(*first).commits, ElementsAre(1, 0));
  EXPECT_FALSE(second->InTransaction());
}

// "MEMORY" and "memory" reach the same built-in database, since the reader sees the writer's
// table.
TEST_F(LocalSessionTest, SessionsShareMemoryTablesThroughCursors) {
  auto writer = BuiltInSession("MEMORY");
  auto reader = BuiltInSession("memory");
  writer->SetConnected(true);
  reader->SetConnected(true);
  TableFixture::Create(*writer);
  auto w = TableFixture::Open(*writer, "BY_NAME");
  for (const char* name : {"c", "a", "b"}) ASSERT_EQ(TableFixture::Insert(*w, name), 0);
  auto r = TableFixture::Open(*reader, "BY_NAME");
  // Rows inserted as c, a, b read back through BY_NAME as a, b, c.
  EXPECT_THAT(TableFixture::Names(*r), ElementsAre("a", "b", "c"));
  EXPECT_TRUE(reader->TableExists("T"));
  // Auto-increment values are the session's own.
  EXPECT_EQ(w->LastAutoincValue(0), 3);
  int64_t value = 0;
  EXPECT_FALSE(reader->GetSequenceValue(w->GetFieldDefs().Field(0)->ObjectID(), &value));
  r.reset();
  // Dropping the table through the writer's cursor removes it for the other session too.
  w->DeleteTable();
  EXPECT_FALSE(reader->TableExists("T"));
}

// Commit makes the pages of a transaction the table's. The memory engine stores records at once,
// so a rollback keeps them, with index pages that agree with them, and leaves nothing pending.
TEST_F(LocalSessionTest, MemoryTransactionsCommitAndRollBackConsistently) {
  auto session = BuiltInSession("MEMORY");
  session->SetConnected(true);
  TableFixture::Create(*session);
  MemoryPageManager& pages = *Table(*session).PageManager();
  auto c = TableFixture::Open(*session, "BY_NAME");
  session->StartTransaction();
  for (const char* name : {"m", "k", "l"}) ASSERT_EQ(TableFixture::Insert(*c, name), 0);
  // Memory sessions work under number 0, so the transaction's pending pages are looked for there.
  EXPECT_TRUE(pages.HasChanges(0));
  session->Commit(false);
  EXPECT_FALSE(pages.HasChanges(0));
  EXPECT_THAT(TableFixture::Names(*c), ElementsAre("k", "l", "m"));

  session->StartTransaction();
  for (const char* name : {"b", "a"}) ASSERT_EQ(TableFixture::Insert(*c, name), 0);
  session->Rollback();
  EXPECT_FALSE(pages.HasChanges(0));
  // The BY_NAME reading is compared with the storage-order reading (empty index name) after
  // sorting, so every stored record has its index entry and no entry points elsewhere.
  const std::vector<std::string> by_name = TableFixture::Names(*c);
  c->SetIndexName("");
  std::vector<std::string> stored = TableFixture::Names(*c);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(by_name, stored);
  EXPECT_THAT(by_name, ElementsAre("a", "b", "k", "l", "m"));
  // Three committed rows plus the two inserted before the rollback.
  EXPECT_EQ(c->GetRecordCount(), 5);
}

TEST_F(LocalSessionTest, TemporaryTablesThroughCursorsInATransaction) {
  auto session = BuiltInSession("TEMP");
  session->SetConnected(true);
  TableFixture::Create(*session, "#T");
  auto c = TableFixture::Open(*session, "BY_ID", "#T");
  session->StartTransaction();
  // Ids inserted as 3, 1, 2 come back through BY_ID as 1, 2, 3.
  for (int id : {3, 1, 2}) ASSERT_EQ(TableFixture::Insert(*c, "x", id), 0);
  session->Commit(false);
  EXPECT_THAT(TableFixture::Ids(*c), ElementsAre(1, 2, 3));
  auto* table = dynamic_cast<TemporaryTableData*>(session->GetDatabaseData()->FindTableData("#T"));
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->PageManager()->HasChanges(0));
  c->DeleteTable();
  // A fresh TEMP session no longer finds "#T" once it is dropped.
  EXPECT_FALSE(BuiltInSession("TEMP")->TableExists("#T"));
}

// The disconnect of a session in a transaction gives its pages back: the next session with its
// number commits nothing of it.
TEST_F(LocalSessionTest, DisconnectRollsBackSoTheNextHolderOfTheNumberInheritsNothing) {
  // Because this session stays connected, the database object and the page manager referenced
  // below outlive the other session's disconnect.
  auto keeper = FileSession("db.vov", "", true);  // keeps the object alive, slot 0
  keeper->SetConnected(true);
  TableFixture::Create(*keeper);
  auto leaving = FileSession("db.vov", "", true);
  leaving->SetConnected(true);
  const int32_t number = leaving->SessionID();
  ASSERT_EQ(number, 1);
  MemoryPageManager& pages = *Table(*keeper).PageManager();
  {
    auto c = TableFixture::Open(*leaving, "BY_NAME");
    leaving->StartTransaction();
    ASSERT_EQ(TableFixture::Insert(*c, "uncommitted"), 0);
  }
  ASSERT_TRUE(pages.HasChanges(number));
  leaving->SetConnected(false);
  EXPECT_FALSE(leaving->InTransaction());
  EXPECT_FALSE(pages.HasChanges(number));
  // The disconnect's rollback is recorded under the leaving session's number, 1.
  EXPECT_THAT(Data(*keeper).rollbacks, ElementsAre(number));

  auto next = FileSession("db.vov", "", true);
  next->SetConnected(true);
  // The freed number 1 goes to the next session, which starts with no transaction and no pending
  // pages.
  ASSERT_EQ(next->SessionID(), number);
  EXPECT_FALSE(next->InTransaction());
  EXPECT_FALSE(pages.HasChanges(number));
}

TEST_F(LocalSessionTest, MemorySessionsShareNumberZeroButNotEachOthersTransactions) {
  auto staying = BuiltInSession("MEMORY");
  auto leaving = BuiltInSession("MEMORY");
  staying->SetConnected(true);
  leaving->SetConnected(true);
  TableFixture::Create(*staying);
  MemoryPageManager& pages = *Table(*staying).PageManager();
  // A session without a transaction leaves the shared number's pending pages alone.
  staying->StartTransaction();
  auto c = TableFixture::Open(*staying, "BY_NAME");
  ASSERT_EQ(TableFixture::Insert(*c, "kept"), 0);
  ASSERT_TRUE(pages.HasChanges(0));
  // The leaving session has no transaction, so its disconnect rolls nothing back under the shared
  // number 0.
  leaving->SetConnected(false);
  EXPECT_TRUE(pages.HasChanges(0));
  staying->Commit(false);
  EXPECT_FALSE(pages.HasChanges(0));
  // The last holder of a number gives back whatever was left under it.
  staying->StartTransaction();
  ASSERT_EQ(TableFixture::Insert(*c, "dropped"), 0);
  c.reset();
  // This is now the only memory session, so its disconnect clears what was pending under number 0.
  staying->SetConnected(false);
  EXPECT_FALSE(pages.HasChanges(0));
  auto next = BuiltInSession("MEMORY");
  next->SetConnected(true);
  // An empty transaction by a new holder of number 0 commits nothing left over; the index check
  // below then confirms that records and index still agree.
  next->StartTransaction();
  next->Commit(false);
  auto check = TableFixture::Open(*next, "BY_NAME");
  std::vector<std::string> by_name = TableFixture::Names(*check);
  check->SetIndexName("");
  std::vector<std::string> stored = TableFixture::Names(*check);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(by_name, stored);
  check->DeleteTable();
}

TEST_F(LocalSessionTest, AFailedRollbackStillEndsTheConnection) {
  auto keeper = FileSession("db.vov", "", true);
  auto session = FileSession("db.vov", "", true);
  keeper->SetConnected(true);
  session->SetConnected(true);
  session->StartTransaction();
  // The next rollback on the shared fake object throws 30099, here the one run by the disconnect.
  Data(*keeper).fail_next_rollback_code = 30099;
  EXPECT_EQ(CodeOf([&] { session->SetConnected(false); }), 30099);
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(session->InTransaction());
  // Though the rollback failed, the session is disconnected, its slot is freed (only the keeper's
  // 0 remains) and the registry counts one session on the object.
  EXPECT_EQ(File("db.vov").taken_slots, std::set<int32_t>{0});
  EXPECT_EQ(registry.SessionCount(*keeper->GetDatabaseData()), 1u);
  // The last session of the file: its object goes even when the rollback fails.
  keeper->StartTransaction();
  Data(*keeper).fail_next_rollback_code = 30099;
  // The last session's failed rollback still frees the object and closes the file, leaving the
  // registry at two entries with no file object held.
  EXPECT_EQ(CodeOf([&] { keeper->SetConnected(false); }), 30099);
  EXPECT_EQ(world.live_objects, 0);
  EXPECT_FALSE(File("db.vov").open);
  EXPECT_EQ(registry.DatabaseCount(), 2u);
}

// Destroying a session that is connected and in a transaction disconnects it: the object is freed
// and the file closed exactly once.
TEST_F(LocalSessionTest, DestroyingAConnectedSessionDisconnectsIt) {
  {
    auto session = FileSession("db.vov");
    session->SetConnected(true);
    session->StartTransaction();
  }
  EXPECT_EQ(world.live_objects, 0);
  EXPECT_FALSE(File("db.vov").open);
  EXPECT_EQ(File("db.vov").close_count, 1);
  EXPECT_EQ(registry.DatabaseCount(), 2u);
}

}  // namespace
}  // namespace vov::testing
