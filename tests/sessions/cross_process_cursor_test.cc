// Cursors of two processes on one table: numbers handed out, searches and counts that see the
// other process's committed rows, and edits refused when the other process changed, deleted or
// holds the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/free_space_manager.h"
#include "db/disk/page.h"
#include "db/tables/disk_database_data.h"
#include "db/engine/cursor_errors.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/platform/byte_io.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/sessions/support/session_fixture.h"
#include "tests/sessions/support/shared_table_test.h"

namespace vov::testing {
namespace {

using Names = std::vector<std::string>;

class CrossProcessCursorTest : public SharedTableTest {
 protected:
  void TearDown() override {
    if (cursor) cursor->CloseTable();
  }
  LocalCursor& Cursor() {
    if (!cursor) cursor = TableFixture::Open(*session, "BY_NAME");
    return *cursor;
  }
  bool FindName(const std::string& name) {
    LocalCursor& c = Cursor();
    c.InternalInitKeyBuffer(c.KeyBuffer());
    Variant v;
    v.SetAsAnsiString(name);
    c.SetFieldValue(v, 1, true, c.KeyBuffer());
    c.SetKeyFieldCount(1);
    if (!c.FindKey(SearchCondition::Equal)) return false;
    return c.GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK;
  }

  // Pages in use whose header, read from the file, says they belong to an index.
  int32_t IndexPagesInTheFile() {
    DiskPageManager& pages =
        dynamic_cast<DiskDatabaseData&>(*session->GetDatabaseData()).PageManager();
    int32_t count = 0;
    for (int32_t no = 0, total = pages.GetPageCount(); no < total; ++no) {
      uint8_t header[kDiskPageHeaderSize];
      pages.ReadPageRegion(header, no, 0, kDiskPageHeaderSize);
      if (pages.FreeSpaceManager()->GetPageUsageFromPFS(no) &&
          LoadLE<uint16_t>(header + page_header::kPageType) ==
              static_cast<uint16_t>(PageType::TableIndex))
        ++count;
    }
    return count;
  }

  std::unique_ptr<LocalCursor> cursor;
};

// Each process's cursor was opened before the other's inserts: the numbers it hands out must
// still follow the ones the other stored, or the unique index refuses the row (or, without one,
// two rows share a number).
TEST_F(CrossProcessCursorTest, AutoIncrementNumbersFollowTheOtherProcesssInserts) {
  LocalCursor& mine = Cursor();
  auto peer = Peer();
  std::set<int32_t> ids;
  for (int round = 0; round < 3; ++round) {
    const std::string theirs = peer->Ask("insert p" + std::to_string(round));
    ASSERT_EQ(theirs.rfind("ready ok ", 0), 0u) << theirs;
    ids.insert(std::stoi(theirs.substr(9)));
    ASSERT_EQ(TableFixture::Insert(mine, "a" + std::to_string(round)), 0) << mine.ErrorMessage();
    Variant id;
    mine.GetFieldValue(id, 0, true);
    ids.insert(id.AsInteger());
  }
  EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
  auto by_id = TableFixture::Open(*session, "BY_ID");
  EXPECT_EQ(TableFixture::Ids(*by_id), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  by_id->CloseTable();
}

// The cursor opened on an empty table; every way of reading afterwards starts from what the
// other process stored since.
TEST_F(CrossProcessCursorTest, SearchesCountsAndScansSeeRowsTheOtherProcessCommitted) {
  LocalCursor& mine = Cursor();
  EXPECT_EQ(mine.GetRecordCount(), 0);
  auto peer = Peer();
  ASSERT_EQ(peer->Ask("insert zed").rfind("ready ok", 0), 0u);
  ASSERT_EQ(peer->Ask("insert amy").rfind("ready ok", 0), 0u);

  EXPECT_EQ(mine.GetRecordCount(), 2);
  EXPECT_TRUE(FindName("zed"));
  EXPECT_TRUE(FindName("amy"));
  EXPECT_EQ(TableFixture::Names(mine), (Names{"amy", "zed"}));

  ASSERT_EQ(peer->Ask("delete zed"), "ready ok");
  EXPECT_FALSE(FindName("zed"));
  EXPECT_EQ(mine.GetRecordCount(), 1);
  EXPECT_EQ(TableFixture::Names(mine), Names{"amy"});
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

TEST_F(CrossProcessCursorTest, EditsOfARecordTheOtherProcessChangedDeletedOrHoldsAreRefused) {
  LocalCursor& mine = Cursor();
  for (const char* name : {"ann", "bob", "cyd", "dan"})
    ASSERT_EQ(TableFixture::Insert(mine, name), 0) << mine.ErrorMessage();
  auto peer = Peer();

  // Read here, changed there: the edit finds the stored record differs.
  ASSERT_TRUE(FindName("ann"));
  ASSERT_EQ(peer->Ask("update ann amy"), "ready ok");
  mine.InternalEdit();
  EXPECT_EQ(mine.ErrorCode(), kRecordChanged);

  // Read here, deleted there.
  ASSERT_TRUE(FindName("cyd"));
  ASSERT_EQ(peer->Ask("delete cyd"), "ready ok");
  mine.InternalEdit();
  EXPECT_EQ(mine.ErrorCode(), kRecordToUpdateGone);

  // An edit held here: the other process may edit another record but not this one.
  ASSERT_TRUE(FindName("dan"));
  mine.InternalEdit();
  ASSERT_EQ(mine.ErrorCode(), 0);
  EXPECT_EQ(peer->Ask("edit dan"), "ready error " + std::to_string(kRecordLockFailed));
  EXPECT_EQ(peer->Ask("update amy ada"), "ready ok");
  Variant v;
  v.SetAsAnsiString("don");
  mine.SetFieldValue(v, 1, true);
  mine.InternalPost(false);
  EXPECT_EQ(mine.ErrorCode(), 0) << mine.ErrorMessage();
  // Released by the post: now the other process may edit it.
  EXPECT_EQ(peer->Ask("update don dot"), "ready ok");

  EXPECT_EQ(peer->Ask("names"), "ready ada,bob,dot");
  EXPECT_EQ(TableFixture::Names(mine), (Names{"ada", "bob", "dot"}));
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

// A restricted view's bitmap is outdated by the other process's changes as by this one's.
TEST_F(CrossProcessCursorTest, FilteredViewsFollowTheOtherProcesssRows) {
  LocalCursor& mine = Cursor();
  ASSERT_EQ(TableFixture::Insert(mine, "ann"), 0) << mine.ErrorMessage();
  mine.SetFilterRecord([&mine](const uint8_t* record) {
    char name[64] = {};
    return mine.GetFieldData(1, name, record) && std::string(name) < "m";
  });
  EXPECT_EQ(mine.GetRecordCount(), 1);
  auto peer = Peer();
  ASSERT_EQ(peer->Ask("insert bob").rfind("ready ok", 0), 0u);
  ASSERT_EQ(peer->Ask("insert zed").rfind("ready ok", 0), 0u);
  EXPECT_EQ(mine.GetRecordCount(), 2);
  EXPECT_EQ(TableFixture::Names(mine), (Names{"ann", "bob"}));
  ASSERT_EQ(peer->Ask("delete ann"), "ready ok");
  EXPECT_EQ(TableFixture::Names(mine), Names{"bob"});
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

// A temporary index is this process's own: building it takes no page of the shared file, and
// it follows the rows the other process stores.
TEST_F(CrossProcessCursorTest, TemporaryIndexesStayOutOfTheFileAndFollowTheOtherProcess) {
  LocalCursor& mine = Cursor();
  for (const char* name : {"bob", "ann"})
    ASSERT_EQ(TableFixture::Insert(mine, name), 0) << mine.ErrorMessage();
  const int32_t index_pages = IndexPagesInTheFile();
  bool created = false;
  const std::string name = mine.FindOrCreateIndex({"NAME"}, {"DESC"}, {"CASE"}, &created);
  ASSERT_TRUE(created);
  mine.SetIndexName(name);
  EXPECT_EQ(TableFixture::Names(mine), (Names{"bob", "ann"}));
  EXPECT_EQ(IndexPagesInTheFile(), index_pages);

  auto peer = Peer();
  ASSERT_EQ(peer->Ask("insert cyd").rfind("ready ok", 0), 0u);
  EXPECT_EQ(TableFixture::Names(mine), (Names{"cyd", "bob", "ann"}));
  ASSERT_EQ(peer->Ask("delete bob"), "ready ok");
  EXPECT_EQ(TableFixture::Names(mine), (Names{"cyd", "ann"}));
  ASSERT_EQ(TableFixture::Insert(mine, "dan"), 0) << mine.ErrorMessage();
  EXPECT_EQ(TableFixture::Names(mine), (Names{"dan", "cyd", "ann"}));
  EXPECT_EQ(peer->Ask("names"), "ready ann,cyd,dan");
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}


// The changes of one transaction share a table state, and another process trusts the pages it
// checked while the state it loads stays the same: what each commit stored must still reach a
// process that read the table before, between and during the transactions.
TEST_F(CrossProcessCursorTest, EachCommittedTransactionReachesAProcessThatReadInBetween) {
  LocalCursor& mine = Cursor();
  auto peer = Peer();
  auto rename = [&](const std::string& from, const std::string& to) {
    ASSERT_TRUE(FindName(from));
    mine.InternalEdit();
    Variant v;
    v.SetAsAnsiString(to);
    mine.SetFieldValue(v, 1, true);
    mine.InternalPost(false);
    ASSERT_EQ(mine.ErrorCode(), 0);
  };
  session->StartTransaction();
  for (const char* name : {"ann", "bob", "cyd"}) {
    ASSERT_EQ(TableFixture::Insert(mine, name), 0) << mine.ErrorMessage();
  }
  EXPECT_EQ(peer->Ask("names").find("ann"), std::string::npos);
  session->Commit(true);
  EXPECT_EQ(peer->Ask("names"), "ready ann,bob,cyd");

  session->StartTransaction();
  rename("bob", "bea");
  rename("bea", "bez");
  EXPECT_EQ(peer->Ask("names"), "ready ann,bob,cyd");
  session->Commit(true);
  EXPECT_EQ(peer->Ask("names"), "ready ann,bez,cyd");

  // A second transaction on the pages the other process has just checked again.
  session->StartTransaction();
  rename("cyd", "cat");
  session->Commit(true);
  EXPECT_EQ(peer->Ask("names"), "ready ann,bez,cat");

  // And a change outside any transaction after them.
  rename("ann", "amy");
  EXPECT_EQ(peer->Ask("names"), "ready amy,bez,cat");
  session->StartTransaction();
  rename("amy", "abe");
  session->Rollback();
  EXPECT_EQ(peer->Ask("names"), "ready amy,bez,cat");
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}


// The other process commits transaction after transaction that add and remove rows beside the
// rows looked up here, so the pages holding them are rewritten and split while the lookups run.
// Every lookup, whichever commits it falls between, finds its row with the number it was given.
TEST_F(CrossProcessCursorTest, LookupsBetweenTheOtherProcesssCommitsFindEveryRowWhole) {
  LocalCursor& mine = Cursor();
  auto fixed = [](int i) {
    char name[8];
    std::snprintf(name, sizeof name, "k%04d", i);
    return std::string(name);
  };
  std::vector<int64_t> ids;
  session->StartTransaction();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(TableFixture::Insert(mine, fixed(i)), 0) << mine.ErrorMessage();
    Variant id;
    mine.GetFieldValue(id, 0, true);
    ids.push_back(id.AsInteger());
  }
  session->Commit(true);
  auto peer = Peer();
  peer->Send("churn 120");
  std::string reply;
  int rounds = 0;
  for (bool done = false; !done; ++rounds) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(FindName(fixed(i))) << fixed(i) << " in round " << rounds;
      Variant id;
      mine.GetFieldValue(id, 0, true);
      ASSERT_EQ(id.AsInteger(), ids[static_cast<size_t>(i)]) << fixed(i);
    }
    done = peer->ReadLine(0, &reply);
  }
  EXPECT_EQ(reply, "ready ok");
  EXPECT_GE(rounds, 2);  // the lookups ran while the other process committed
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

// A scan in stored order reads record after record from pages it has already checked: each
// read must still show what the other process committed since the one before, and nothing of
// a transaction it has not committed yet.
TEST_F(CrossProcessCursorTest, ScansSeeEachCommitOfTheOtherProcessBetweenTwoReads) {
  for (const char* name : {"ann", "bob", "cyd"}) {
    ASSERT_EQ(TableFixture::Insert(Cursor(), name), 0);
  }
  auto scan = TableFixture::Open(*session);
  auto next = [&] {
    if (scan->GetRecordBuffer(GetRecordMode::Next) != GetRecordResult::OK) return std::string();
    Variant v;
    scan->GetFieldValue(v, 1, true);
    return v.AsAnsiString();
  };
  auto peer = Peer();
  scan->InternalFirst();
  ASSERT_EQ(next(), "ann");
  ASSERT_EQ(next(), "bob");
  ASSERT_EQ(peer->Ask("update cyd cat"), "ready ok");
  EXPECT_EQ(next(), "cat");
  EXPECT_EQ(next(), "");

  ASSERT_EQ(peer->Ask("begin"), "ready ok");
  ASSERT_EQ(peer->Ask("update bob bea"), "ready ok");
  ASSERT_EQ(peer->Ask("insert dan").rfind("ready ok", 0), 0u);
  scan->InternalFirst();
  EXPECT_EQ(next(), "ann");
  EXPECT_EQ(next(), "bob");
  EXPECT_EQ(next(), "cat");
  EXPECT_EQ(next(), "");
  scan->InternalFirst();
  EXPECT_EQ(next(), "ann");
  ASSERT_EQ(peer->Ask("commit"), "ready ok");
  EXPECT_EQ(next(), "bea");
  EXPECT_EQ(next(), "cat");
  EXPECT_EQ(next(), "dan");

  scan->InternalFirst();
  EXPECT_EQ(next(), "ann");
  ASSERT_EQ(peer->Ask("delete cat"), "ready ok");
  EXPECT_EQ(next(), "bea");
  EXPECT_EQ(next(), "dan");
  EXPECT_EQ(next(), "");
  scan->CloseTable();
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

// Whole scans in stored order while the other process commits transaction after transaction
// beside the scanned rows: every scan meets each of the rows that stay exactly once, and no
// other row but whole, distinct rows of the other process's transactions.
TEST_F(CrossProcessCursorTest, ScansBetweenTheOtherProcesssCommitsMeetEveryRowWholeOnce) {
  LocalCursor& mine = Cursor();
  auto fixed = [](int i) {
    char name[8];
    std::snprintf(name, sizeof name, "k%04d", i);
    return std::string(name);
  };
  session->StartTransaction();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(TableFixture::Insert(mine, fixed(i)), 0);
  session->Commit(true);
  auto scan = TableFixture::Open(*session);
  auto peer = Peer();
  peer->Send("churn 120");
  std::string reply;
  int rounds = 0;
  for (bool done = false; !done; ++rounds) {
    std::vector<std::string> names = TableFixture::Names(*scan);
    std::sort(names.begin(), names.end());
    std::vector<std::string> stay, added;
    for (const std::string& name : names) (name.size() == 5 ? stay : added).push_back(name);
    ASSERT_EQ(stay.size(), 200u) << "round " << rounds;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(stay[static_cast<size_t>(i)], fixed(i));
    EXPECT_EQ(std::adjacent_find(added.begin(), added.end()), added.end());
    for (const std::string& name : added) {
      int row = 0, transaction = 0, item = 0;
      char rest = 0;
      ASSERT_EQ(std::sscanf(name.c_str(), "k%4d-%d-%d%c", &row, &transaction, &item, &rest), 3)
          << name;
      EXPECT_TRUE(row < 200 && transaction < 120 && item < 5) << name;
    }
    done = peer->ReadLine(0, &reply);
  }
  EXPECT_EQ(reply, "ready ok");
  EXPECT_GE(rounds, 2);  // the scans ran while the other process committed
  scan->CloseTable();
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

// Two sessions of this process share the table's in-memory counters. One session's reads in
// the middle of the other's transaction load the committed counters; the transaction's next
// insert must number from its own view again, not from what the reader loaded.
TEST_F(CrossProcessCursorTest, AnotherSessionsReadInTheMiddleOfATransactionChangesNoNumbers) {
  LocalCursor& mine = Cursor();
  ASSERT_EQ(TableFixture::Insert(mine, "old"), 0);
  auto reader_session = std::make_unique<LocalSession>(registry);
  reader_session->SetDatabaseName("DB");
  reader_session->SetDatabaseFileName(path);
  reader_session->SetMultiUser(true);
  reader_session->SetConnected(true);
  auto reader = TableFixture::Open(*reader_session, "BY_NAME");

  session->StartTransaction();
  for (const char* name : {"ann", "bob"}) ASSERT_EQ(TableFixture::Insert(mine, name), 0);
  EXPECT_EQ(reader->GetRecordCount(), 1);
  EXPECT_EQ(TableFixture::Names(*reader), Names{"old"});
  ASSERT_EQ(TableFixture::Insert(mine, "cyd"), 0);
  EXPECT_EQ(mine.GetRecordCount(), 4);
  session->Commit(true);

  EXPECT_EQ(reader->GetRecordCount(), 4);
  std::vector<int32_t> ids = TableFixture::Ids(*reader);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  // And the next transaction goes on from there.
  session->StartTransaction();
  ASSERT_EQ(TableFixture::Insert(mine, "dan"), 0);
  EXPECT_EQ(reader->GetRecordCount(), 4);
  session->Rollback();
  ASSERT_EQ(TableFixture::Insert(mine, "eve"), 0);
  EXPECT_EQ(reader->GetRecordCount(), 5);
  reader->CloseTable();
  reader_session->SetConnected(false);
}

}  // namespace
}  // namespace vov::testing
