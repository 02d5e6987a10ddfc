// Cursors of two processes on one table: numbers handed out, searches and counts that see the
// other process's committed rows, edits refused when the other process changed, deleted or
// holds the record, and a table the other process has open kept from renaming. Processes
// inserting and deleting at the same time, one killed while it holds a record, and scans and
// reads beside them: what every cursor reads afterwards must agree. Also two threads of this
// process on one table, one waiting for a lock the other holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/free_space_manager.h"
#include "db/disk/page.h"
#include "db/tables/disk_database_data.h"
#include "db/engine/cursor_errors.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/sessions/support/session_fixture.h"
#include "tests/sessions/support/shared_table_test.h"
#include "tests/support/exception_code.h"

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
  bool FindName(const std::string& name) { return FindName(Cursor(), name); }
  static bool FindName(LocalCursor& c, const std::string& name) {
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

  // Another session of this process on the same database, connected.
  std::unique_ptr<LocalSession> SecondSession() {
    auto second = std::make_unique<LocalSession>(registry);
    second->SetDatabaseName("DB");
    second->SetDatabaseFileName(path);
    second->SetMultiUser(true);
    second->SetConnected(true);
    return second;
  }

  static void SetName(LocalCursor& c, const std::string& name) {
    Variant v;
    v.SetAsAnsiString(name);
    c.SetFieldValue(v, 1, true);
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

// Every process queues its inserts and deletes without waiting for the others; afterwards each
// index holds exactly the rows that were inserted and not deleted, with numbers all different.
TEST_F(CrossProcessCursorTest, ConcurrentInsertsAndDeletesLeaveEveryIndexAgreeing) {
  constexpr int kRows = 40;
  auto first = Peer();
  auto second = Peer();
  LocalCursor& mine = Cursor();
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
    ASSERT_EQ(TableFixture::Insert(mine, name), 0) << mine.ErrorMessage();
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

  const std::vector<std::string> names = TableFixture::Names(mine);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_EQ(mine.GetRecordCount(), static_cast<int64_t>(expected.size()));
  mine.CloseTable();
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
TEST_F(CrossProcessCursorTest, AProcessKilledMidEditLeavesTheRecordUsable) {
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
  LocalCursor& mine = Cursor();
  EXPECT_EQ(TableFixture::Names(mine), (std::vector<std::string>{"ann", "bea"}));
  mine.CloseTable();
}

// Scans in both index orders and in stored order while the other process deletes every second
// row and inserts new ones: each scan ends at EOF (never an error), stays in order without
// repeats, and always holds every row nobody touches.
// It failed in about one run of thirty (a BY_ID scan ending at EOF early) until a cursor whose
// record's slot was taken by a new record stepped on from where its own record had been; it also
// stopped with 20236 until record reads waited out the header lock.
TEST_F(CrossProcessCursorTest, ScansWhileTheOtherProcessDeletesAndInsertsStayWhole) {
  constexpr int kRows = 120;
  LocalCursor& mine = Cursor();
  auto name_of = [](int i) {
    std::string digits = std::to_string(i);
    return "r" + std::string(4 - digits.size(), '0') + digits;
  };
  for (int i = 0; i < kRows; ++i)
    ASSERT_EQ(TableFixture::Insert(mine, name_of(i)), 0) << mine.ErrorMessage();
  auto peer = Peer();
  for (int i = 1; i < kRows; i += 2) {
    peer->Send("delete " + name_of(i));
    peer->Send("insert " + name_of(i) + "x");
  }
  auto by_id = TableFixture::Open(*session, "BY_ID");
  auto natural = TableFixture::Open(*session, "");
  struct Scan {
    LocalCursor* cursor;
    int field;
    const char* label;
  } scans[] = {{&mine, 1, "BY_NAME"}, {by_id.get(), 0, "BY_ID"}, {natural.get(), 1, ""}};
  for (int round = 0; round < 6; ++round) {
    for (const Scan& scan : scans) {
      std::vector<std::string> seen;
      scan.cursor->InternalFirst();
      GetRecordResult result;
      while ((result = scan.cursor->GetRecordBuffer(GetRecordMode::Next)) == GetRecordResult::OK) {
        Variant v;
        scan.cursor->GetFieldValue(v, scan.field, true);
        seen.push_back(scan.field == 0 ? std::to_string(v.AsInteger()) : v.AsAnsiString());
        ASSERT_LT(seen.size(), 4u * kRows) << scan.label << ": the scan does not end";
      }
      EXPECT_EQ(result, GetRecordResult::Eof) << scan.label << ": " << scan.cursor->ErrorMessage();
      EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size())
          << scan.label << " round " << round << ": a row seen twice";
      if (scan.field == 1 && scan.cursor == &mine) {
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "round " << round;
      }
      if (scan.field == 1) {
        const std::set<std::string> all(seen.begin(), seen.end());
        for (int i = 0; i < kRows; i += 2)
          EXPECT_EQ(all.count(name_of(i)), 1u)
              << scan.label << " round " << round << " lost " << name_of(i);
      } else {
        // Numbers 1, 3, 5, ... belong to rows nobody touches.
        const std::set<std::string> all(seen.begin(), seen.end());
        for (int id = 1; id <= kRows; id += 2)
          EXPECT_EQ(all.count(std::to_string(id)), 1u) << "BY_ID round " << round << " lost " << id;
      }
    }
  }
  for (int i = 1; i < kRows; i += 2) {
    EXPECT_EQ(peer->WaitReady(60000), "ready ok") << "delete " << name_of(i);
    EXPECT_EQ(peer->WaitReady(60000).rfind("ready ok ", 0), 0u) << "insert " << name_of(i);
  }
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
  for (const Scan& scan : scans) scan.cursor->CloseTable();
}

// Another connection of the file holds the header lock for a moment, as it does while it commits
// or checks whether its cached pages are stale. A read here must wait the moment out, as page
// reads do. It used to fail at once with 20236 "Database is locked": the record manager checks
// every record number against the page count, and the page count takes the header lock in a single
// attempt (DiskRecordManager::NavigateFrom called DiskPageManager::GetPageCount).
TEST_F(CrossProcessCursorTest, AReadWaitsWhileAnotherConnectionHoldsTheHeaderLock) {
  LocalCursor& mine = Cursor();
  for (const char* name : {"ann", "bob"}) ASSERT_EQ(TableFixture::Insert(mine, name), 0);
  // A second connection of its own file handle, as another process would have.
  DiskDatabaseSettings settings;
  DiskDatabaseData other(path, settings);
  other.ConnectSession(true, false);
  struct Read {
    const char* label;
    std::function<GetRecordResult()> read;
  } reads[] = {
      {"first",
       [&] {
         mine.InternalFirst();
         return mine.GetRecordBuffer(GetRecordMode::Next);
       }},
      {"next", [&] { return mine.GetRecordBuffer(GetRecordMode::Next); }},
      {"record number",
       [&] { return mine.GetRecNo() == 2 ? GetRecordResult::OK : GetRecordResult::Error; }},
      {"go to record number",
       [&] {
         mine.SetRecNo(1);
         return mine.GetRecordBuffer(GetRecordMode::Current);
       }},
  };
  for (const Read& r : reads) {
    // Each read starts while the other connection holds the header lock.
    ASSERT_TRUE(other.PageManager().LockDBHeader());
    std::thread release([&other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      other.PageManager().UnlockDBHeader();
    });
    GetRecordResult result = GetRecordResult::Error;
    try {
      result = r.read();
    } catch (const Exception& e) {
      ADD_FAILURE() << r.label << ": " << e.what();
    }
    release.join();
    EXPECT_EQ(result, GetRecordResult::OK) << r.label << ": " << mine.ErrorMessage();
  }
  mine.CloseTable();
}

// Scans through BY_ID while the other process deletes the rows holding odd numbers and inserts
// new ones, which take the freed slots: no row nobody touched is ever missed. A cursor whose
// record was deleted and whose slot now holds a new record (with a number far above) used to step
// on from the new record, skipping every row in between (13 to 55 of them, one run in four).
TEST_F(CrossProcessCursorTest, ByIdScansBesideDeletesAndInsertsMissNoUntouchedRow) {
  constexpr int kRows = 120;
  constexpr int kCommands = 600;
  auto mine = TableFixture::Open(*session, "BY_ID");
  for (int i = 0; i < kRows; ++i)
    ASSERT_EQ(TableFixture::Insert(*mine, "r" + std::to_string(i)), 0) << mine->ErrorMessage();
  auto peer = Peer();
  for (int i = 0; i < kCommands; ++i) {
    // r0, r2, ... hold the odd numbers; the new rows take numbers above kRows.
    peer->Send(i % 2 == 0 && i < 2 * kRows ? "delete r" + std::to_string(i)
                                           : "insert y" + std::to_string(i));
  }
  for (int round = 0; round < 120; ++round) {
    std::set<int32_t> ids;
    mine->InternalFirst();
    GetRecordResult result;
    while ((result = mine->GetRecordBuffer(GetRecordMode::Next)) == GetRecordResult::OK) {
      Variant v;
      mine->GetFieldValue(v, 0, true);
      ids.insert(v.AsInteger());
    }
    EXPECT_EQ(result, GetRecordResult::Eof) << "round " << round << ": " << mine->ErrorMessage();
    int missing = 0;
    for (int id = 2; id <= kRows; id += 2) missing += ids.count(id) == 0 ? 1 : 0;
    EXPECT_EQ(missing, 0) << "round " << round << ", highest number seen "
                          << (ids.empty() ? -1 : *ids.rbegin());
  }
  for (int i = 0; i < kCommands; ++i) peer->WaitReady(60000);
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
  mine->CloseTable();
}

// The record number of a row far into an index of many leaves, asked while another connection
// holds the header lock for a moment, waits it out like every other read.
TEST_F(CrossProcessCursorTest, ARecordNumberAcrossLeavesWaitsOutTheHeaderLock) {
  constexpr int kRows = 600;
  LocalCursor& mine = Cursor();
  for (int i = 0; i < kRows; ++i) {
    std::string digits = std::to_string(i);
    ASSERT_EQ(TableFixture::Insert(mine, "n" + std::string(4 - digits.size(), '0') + digits), 0)
        << mine.ErrorMessage();
  }
  mine.InternalLast();
  ASSERT_EQ(mine.GetRecordBuffer(GetRecordMode::Prior), GetRecordResult::OK);
  DiskDatabaseSettings settings;
  DiskDatabaseData other(path, settings);
  other.ConnectSession(true, false);
  ASSERT_TRUE(other.PageManager().LockDBHeader());
  std::thread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.PageManager().UnlockDBHeader();
  });
  int64_t rec_no = -1;
  try {
    rec_no = mine.GetRecNo();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what();
  }
  release.join();
  EXPECT_EQ(rec_no, kRows);
  mine.CloseTable();
}

// A post the stored record refused leaves the row in edit state, and a refused edit leaves
// nothing to post: posting again is an ordinary mistake that gets a code, never the end of the
// process, and nothing stays locked either way.
TEST_F(CrossProcessCursorTest, PostingAgainAfterARefusalGetsTheCodeAgain) {
  LocalCursor& mine = Cursor();
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(TableFixture::Insert(mine, name), 0);
  auto peer = Peer();
  struct Case {
    const char* label;
    bool edit_refused;  // else the edit holds and the post is refused
    std::vector<std::string> meanwhile;  // the other process's commands
    int32_t code;
    int32_t code_again;  // of the posts that follow
  } cases[] = {
      {"post of a row emptied away", false, {"empty", "insert z"}, kRecordToUpdateGone,
       kRecordToUpdateGone},
      // No edit is under way: the buffer, read before the change, is checked as it stands and
      // its ID is now the stored row's.
      {"edit of a row changed there", true, {"update z y"}, kRecordChanged, kPostError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(FindName(c.edit_refused ? "z" : "c"));
    if (!c.edit_refused) {
      mine.InternalEdit();
      ASSERT_EQ(mine.ErrorCode(), 0) << mine.ErrorMessage();
    }
    for (const std::string& command : c.meanwhile)
      ASSERT_EQ(peer->Ask(command).rfind("ready ok", 0), 0u) << command;
    if (c.edit_refused) {
      mine.InternalEdit();
      EXPECT_EQ(mine.ErrorCode(), c.code);
    } else {
      SetName(mine, "d");
      mine.InternalPost(false);
      EXPECT_EQ(mine.ErrorCode(), c.code);
    }
    for (int again = 0; again < 2; ++again) {
      mine.InternalPost(false);
      EXPECT_EQ(mine.ErrorCode(), c.code_again) << "post " << again + 2;
    }
    mine.InternalCancel(false);
    EXPECT_EQ(mine.ErrorCode(), 0);
  }
  // Nothing of either refusal is held here: the other process edits the row at once.
  EXPECT_EQ(peer->Ask("update y x"), "ready ok");
  EXPECT_EQ(TableFixture::Names(mine), Names{"x"});
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

// A second thread's edit waits for the table lock a transaction of this thread holds. Its wait
// must leave the database to this thread, which posts and commits at once and so ends the
// wait; the edit then goes through.
TEST_F(CrossProcessCursorTest, AnEditWaitingForATableLockLeavesTheDatabaseToOtherThreads) {
  LocalCursor& mine = Cursor();
  for (const char* name : {"a", "b"}) ASSERT_EQ(TableFixture::Insert(mine, name), 0);
  auto second = std::make_unique<LocalSession>(registry);
  second->SetDatabaseName("DB");
  second->SetDatabaseFileName(path);
  second->SetMultiUser(true);
  second->SetConnected(true);
  ASSERT_EQ(second->GetDatabaseData(), session->GetDatabaseData());
  auto theirs = TableFixture::Open(*second, "BY_NAME");

  session->StartTransaction();
  ASSERT_TRUE(FindName("a"));
  mine.InternalEdit();
  ASSERT_EQ(mine.ErrorCode(), 0) << mine.ErrorMessage();
  std::atomic<bool> waiting{false};
  std::atomic<int32_t> edit_code{1}, post_code{1};
  std::thread other([&] {
    const bool found = FindName(*theirs, "b");
    waiting = true;
    if (!found) return;
    theirs->InternalEdit();  // waits for this thread's transaction
    edit_code = theirs->ErrorCode();
    if (edit_code != 0) return;
    SetName(*theirs, "bb");
    theirs->InternalPost(false);
    post_code = theirs->ErrorCode();
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the wait
  const auto start = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, [&] {
    SetName(mine, "aa");
    mine.InternalPost(false);
    const int32_t code = mine.ErrorCode();
    session->Commit(true);
    return code;
  });
  // Blocked, the post would last until the other thread gives up (90 s at most).
  EXPECT_EQ(done.wait_for(std::chrono::seconds(95)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0) << mine.ErrorMessage();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  other.join();
  EXPECT_EQ(edit_code, 0) << "the edit waiting beside the transaction";
  EXPECT_EQ(post_code, 0) << theirs->ErrorMessage();
  EXPECT_EQ(TableFixture::Names(mine), (Names{"aa", "bb"}));
  theirs->CloseTable();
  second->SetConnected(false);
}

// The same for a record lock: a second thread's edit of the row this thread is editing waits,
// and this thread's post goes on meanwhile; the waiting edit then finds the row changed instead
// of giving up on the lock.
TEST_F(CrossProcessCursorTest, AnEditWaitingForARecordLockLeavesTheDatabaseToOtherThreads) {
  LocalCursor& mine = Cursor();
  ASSERT_EQ(TableFixture::Insert(mine, "a"), 0);
  auto second = std::make_unique<LocalSession>(registry);
  second->SetDatabaseName("DB");
  second->SetDatabaseFileName(path);
  second->SetMultiUser(true);
  second->SetConnected(true);
  auto theirs = TableFixture::Open(*second, "BY_NAME");
  ASSERT_TRUE(FindName("a"));
  mine.InternalEdit();
  ASSERT_EQ(mine.ErrorCode(), 0) << mine.ErrorMessage();
  std::atomic<bool> waiting{false};
  std::atomic<int32_t> edit_code{1};
  std::thread other([&] {
    const bool found = FindName(*theirs, "a");
    waiting = true;
    if (!found) return;
    theirs->InternalEdit();  // waits up to 1.5 s for the record
    edit_code = theirs->ErrorCode();
    if (edit_code == 0) theirs->InternalCancel(false);
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the wait
  SetName(mine, "aa");
  mine.InternalPost(false);
  EXPECT_EQ(mine.ErrorCode(), 0) << mine.ErrorMessage();
  other.join();
  // Had the post waited for the database, the other edit would have given up (-12) first.
  EXPECT_EQ(edit_code, kRecordChanged) << theirs->ErrorMessage();
  EXPECT_EQ(TableFixture::Names(*theirs), Names{"aa"});
  theirs->CloseTable();
  second->SetConnected(false);
}

// A read of this thread waits for the shared table lock, or an open for the table lock, while
// the other process holds the table (a write lock against the read, an exclusive lock against
// the open). The wait must leave the database to a second thread, whose insert into another
// table goes on at once; once the other process lets go, the waiting read gets the rows.
TEST_F(CrossProcessCursorTest, AReadOrOpenWaitingForTheOtherProcessLeavesTheDatabaseToOtherThreads) {
  struct Case {
    const char* what;
    int lock;         // the stored table lock type the other process holds
    bool open_first;  // this thread's cursor is open before the wait (it waits to read)
  };
  const Case cases[] = {{"a read", 4, true}, {"an open", 6, false}};
  TableFixture::Create(*session, "U");
  auto second = SecondSession();
  auto others = TableFixture::Open(*second, "", "U");
  auto peer = Peer();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "r" + std::to_string(round++);
    {
      auto writer = TableFixture::Open(*session, "BY_NAME");
      ASSERT_EQ(TableFixture::Insert(*writer, row), 0);
      writer->CloseTable();
    }
    std::unique_ptr<LocalCursor> reader;
    if (c.open_first) reader = TableFixture::Open(*session, "BY_NAME");
    ASSERT_EQ(peer->Ask("lock " + std::to_string(c.lock)), "ready ok");
    std::atomic<bool> started{false};
    auto waiting = std::async(std::launch::async, [&]() -> std::string {
      started = true;
      try {
        if (!reader) reader = TableFixture::Open(*session, "BY_NAME");
        Names names = TableFixture::Names(*reader);
        return names.empty() ? std::string() : names.back();
      } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
      }
    });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the wait
    auto work = std::async(std::launch::async, [&] { return TableFixture::Insert(*others, row); });
    // Blocked, the insert would last until the wait ends: seconds for an open, a minute for a
    // read.
    EXPECT_EQ(work.wait_for(std::chrono::milliseconds(1500)), std::future_status::ready);
    EXPECT_EQ(peer->Ask("unlock " + std::to_string(c.lock)), "ready ok");
    EXPECT_EQ(work.get(), 0) << others->ErrorMessage();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(90)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), row);
    reader->CloseTable();
  }
  EXPECT_EQ(TableFixture::Names(*others), (Names{"r0", "r1"}));
  others->CloseTable();
  second->SetConnected(false);
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

// A cursor closed while it edits gives back the edit's record and table locks: the other
// process then edits the same record and writes the table, and so does another session here.
TEST_F(CrossProcessCursorTest, ACursorClosedInAnEditGivesBackItsLocks) {
  ASSERT_EQ(TableFixture::Insert(Cursor(), "a"), 0);
  ASSERT_TRUE(FindName("a"));
  cursor->InternalEdit();
  ASSERT_EQ(cursor->ErrorCode(), 0) << cursor->ErrorMessage();
  cursor->CloseTable();
  cursor.reset();
  auto peer = Peer();
  EXPECT_EQ(peer->Ask("edit a"), "ready ok");
  EXPECT_EQ(peer->Ask("cancel"), "ready ok");
  // A transaction's write lock, which a record being edited keeps off.
  EXPECT_EQ(peer->Ask("lock 3"), "ready ok");
  EXPECT_EQ(peer->Ask("unlock 3"), "ready ok");
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
  auto second = SecondSession();
  auto theirs = TableFixture::Open(*second, "BY_NAME");
  ASSERT_TRUE(FindName(*theirs, "a"));
  theirs->InternalEdit();
  ASSERT_EQ(theirs->ErrorCode(), 0) << theirs->ErrorMessage();
  SetName(*theirs, "b");
  theirs->InternalPost(false);
  EXPECT_EQ(theirs->ErrorCode(), 0) << theirs->ErrorMessage();
  EXPECT_EQ(TableFixture::Names(*theirs), Names{"b"});
  theirs->CloseTable();
  second->SetConnected(false);
}

// Renaming opens the table exclusively first: not while the other process has it open.
TEST_F(CrossProcessCursorTest, ATableTheOtherProcessHasOpenIsNotRenamed) {
  auto peer = Peer();
  {
    LocalCursor renamer(*session->GetDatabaseData(), *session, "T");
    EXPECT_EQ(CodeOf([&] { renamer.RenameTable("U"); }), 20208);
  }
  EXPECT_TRUE(session->TableExists("T"));
  EXPECT_FALSE(session->TableExists("U"));
  EXPECT_EQ(peer->Ask("insert ann").rfind("ready ok", 0), 0u);
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
  LocalCursor renamer(*session->GetDatabaseData(), *session, "T");
  renamer.RenameTable("U");
  EXPECT_TRUE(session->TableExists("U"));
  EXPECT_FALSE(session->TableExists("T"));
  auto renamed = TableFixture::Open(*session, "BY_NAME", "U");
  EXPECT_EQ(TableFixture::Names(*renamed), Names{"ann"});
  renamed->CloseTable();
}

// The record a key search read may serve the read of the current record that follows only
// while nobody has committed to the table since; the other process reads what this one stored.
TEST_F(CrossProcessCursorTest, AReadAfterAKeySearchSeesWhatWasCommittedSince) {
  LocalCursor& mine = Cursor();
  for (const char* name : {"q", "x"}) ASSERT_EQ(TableFixture::Insert(mine, name), 0);
  auto peer = Peer();
  ASSERT_EQ(peer->Ask("seek x"), "ready ok");
  EXPECT_EQ(peer->Ask("current"), "ready ok x");  // nothing committed in between
  ASSERT_EQ(peer->Ask("seek x"), "ready ok");
  ASSERT_TRUE(FindName("x"));
  mine.InternalEdit();
  SetName(mine, "y");
  mine.InternalPost(false);
  ASSERT_EQ(mine.ErrorCode(), 0) << mine.ErrorMessage();
  EXPECT_EQ(peer->Ask("current"), "ready ok y");
  ASSERT_EQ(peer->Ask("seek q"), "ready ok");
  ASSERT_TRUE(FindName("q"));
  mine.InternalDelete();
  ASSERT_EQ(mine.ErrorCode(), 0) << mine.ErrorMessage();
  EXPECT_NE(peer->Ask("current"), "ready ok q");
  EXPECT_EQ(peer->Ask("names"), "ready y");
  peer->Send("quit");
  EXPECT_EQ(peer->Wait(), 0);
}

}  // namespace
}  // namespace vov::testing
