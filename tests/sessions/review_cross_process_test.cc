// Two other processes and this one inserting and deleting in one table at the same time, and a
// process killed while it holds a record: what every cursor reads afterwards must agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/tables/disk_database_data.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/sessions/support/session_fixture.h"
#include "tests/sessions/support/shared_table_test.h"

namespace vov::testing {
namespace {

class ReviewCrossProcessTest : public SharedTableTest {};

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

// Scans in both index orders and in stored order while the other process deletes every second
// row and inserts new ones: each scan ends at EOF (never an error), stays in order without
// repeats, and always holds every row nobody touches.
// It failed in about one run of thirty (a BY_ID scan ending at EOF early) until a cursor whose
// record's slot was taken by a new record stepped on from where its own record had been; it also
// stopped with 20236 until record reads waited out the header lock.
TEST_F(ReviewCrossProcessTest, ScansWhileTheOtherProcessDeletesAndInsertsStayWhole) {
  constexpr int kRows = 120;
  auto mine = TableFixture::Open(*session, "BY_NAME");
  auto name_of = [](int i) {
    std::string digits = std::to_string(i);
    return "r" + std::string(4 - digits.size(), '0') + digits;
  };
  for (int i = 0; i < kRows; ++i)
    ASSERT_EQ(TableFixture::Insert(*mine, name_of(i)), 0) << mine->ErrorMessage();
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
  } scans[] = {{mine.get(), 1, "BY_NAME"}, {by_id.get(), 0, "BY_ID"}, {natural.get(), 1, ""}};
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
      if (scan.field == 1 && scan.cursor == mine.get()) {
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
TEST_F(ReviewCrossProcessTest, AReadWaitsWhileAnotherConnectionHoldsTheHeaderLock) {
  auto mine = TableFixture::Open(*session, "BY_NAME");
  for (const char* name : {"ann", "bob"}) ASSERT_EQ(TableFixture::Insert(*mine, name), 0);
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
         mine->InternalFirst();
         return mine->GetRecordBuffer(GetRecordMode::Next);
       }},
      {"next", [&] { return mine->GetRecordBuffer(GetRecordMode::Next); }},
      {"record number",
       [&] { return mine->GetRecNo() == 2 ? GetRecordResult::OK : GetRecordResult::Error; }},
      {"go to record number",
       [&] {
         mine->SetRecNo(1);
         return mine->GetRecordBuffer(GetRecordMode::Current);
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
    EXPECT_EQ(result, GetRecordResult::OK) << r.label << ": " << mine->ErrorMessage();
  }
  mine->CloseTable();
}

// Scans through BY_ID while the other process deletes the rows holding odd numbers and inserts
// new ones, which take the freed slots: no row nobody touched is ever missed. A cursor whose
// record was deleted and whose slot now holds a new record (with a number far above) used to step
// on from the new record, skipping every row in between (13 to 55 of them, one run in four).
TEST_F(ReviewCrossProcessTest, ByIdScansBesideDeletesAndInsertsMissNoUntouchedRow) {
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
TEST_F(ReviewCrossProcessTest, ARecordNumberAcrossLeavesWaitsOutTheHeaderLock) {
  constexpr int kRows = 600;
  auto mine = TableFixture::Open(*session, "BY_NAME");
  for (int i = 0; i < kRows; ++i) {
    std::string digits = std::to_string(i);
    ASSERT_EQ(TableFixture::Insert(*mine, "n" + std::string(4 - digits.size(), '0') + digits), 0)
        << mine->ErrorMessage();
  }
  mine->InternalLast();
  ASSERT_EQ(mine->GetRecordBuffer(GetRecordMode::Prior), GetRecordResult::OK);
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
    rec_no = mine->GetRecNo();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what();
  }
  release.join();
  EXPECT_EQ(rec_no, kRows);
  mine->CloseTable();
}

}  // namespace
}  // namespace vov::testing
