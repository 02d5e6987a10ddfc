// Running a SELECT: a live result is the base table itself, anything else a read-only copy;
// INTO copies the result into a table of the file or of memory, replacing one that exists; the
// tables' shared locks are waited for a bounded time while another process holds one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "db/engine/field_def.h"
#include "db/engine/local_cursor.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/query/support/select_fixture.h"
#include "tests/sessions/support/session_fixture.h"

namespace vov::testing {
namespace {

class SQLSelectRunTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    MakeTable("T", {"ID:I", "NAME:S"}, {{"1", "a"}, {"2", "b"}, {"3", "c"}});
    MakeTable("U", {"ID:I", "V:S"}, {{"1", "x"}, {"3", "y"}});
  }
};

TEST_F(SQLSelectRunTest, SimpleLiveQueriesGiveTheBaseTableAndOthersAReadOnlyCopy) {
  struct Case {
    const char* sql;
    bool live;
    bool base_table;  // the result is table T itself
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT * FROM T", true, true, {"1|a", "2|b", "3|c"}},
      {"SELECT * FROM T WHERE ID > 1", true, true, {"2|b", "3|c"}},
      {"SELECT NAME FROM T WHERE NAME <> 'b'", true, true, {"a", "c"}},
      {"SELECT * FROM T", false, false, {"1|a", "2|b", "3|c"}},
      {"SELECT * FROM T WHERE ID > 1", false, false, {"2|b", "3|c"}},
      {"SELECT ID + 1 FROM T", true, false, {"2", "3", "4"}},
      {"SELECT TOP 1 ID FROM T", true, false, {"1"}},
      {"SELECT T.ID FROM T JOIN U ON T.ID = U.ID", true, false, {"1", "3"}},
      {"SELECT COUNT(*) FROM T", true, false, {"3"}},
  };
  for (const Case& c : cases) {
    SQLUnion& statement = Prepare(c.sql);
    bool read_only = !c.base_table;
    statement.ExecSQL(true, nullptr, nullptr, c.live, read_only);
    EXPECT_EQ(read_only, !c.base_table) << c.sql;
    LocalCursor* cursor = statement.GetResultCursor();
    ASSERT_NE(cursor, nullptr) << c.sql;
    EXPECT_EQ(cursor->ReadOnly(), read_only) << c.sql;
    EXPECT_EQ(cursor->TableName() == "T", c.base_table) << c.sql << " gave " << cursor->TableName();
    EXPECT_EQ(Read(statement, read_only).rows, c.rows) << c.sql;
  }
}

TEST_F(SQLSelectRunTest, ALiveResultShowsTheSelectedColumnsAndAChangeOfTheTable) {
  SQLUnion& live = Prepare("SELECT NAME FROM T WHERE ID < 3");
  bool read_only = true;
  live.ExecSQL(true, nullptr, nullptr, true, read_only);
  ASSERT_FALSE(read_only);
  LocalCursor& cursor = *live.GetResultCursor();
  ASSERT_EQ(cursor.VisibleFieldDefs().DefCount(), 1);
  EXPECT_EQ(cursor.VisibleFieldDefs().Field(0)->Name(), "NAME");
  SQLUnion& copy = Prepare("SELECT NAME FROM T WHERE ID < 3");
  copy.ExecSQL(true, nullptr, nullptr, false, read_only);
  // A row changed in the table shows in the live result, never in the copy.
  Table table;
  table.SetSessionName(database->SessionName());
  table.SetDatabaseName(database->DatabaseName());
  table.SetTableName("T");
  table.Open();
  table.First();
  table.Edit();
  table.SetFieldValues("NAME", "z");
  table.Post();
  table.Close();
  EXPECT_EQ(Read(live, false).rows, (std::vector<std::string>{"z", "b"}));
  EXPECT_EQ(Read(copy, true).rows, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SQLSelectRunTest, IntoCopiesTheResultIntoAFileOrMemoryTableAndReplacesOneThatExists) {
  struct Case {
    const char* sql;
    const char* table;
    bool in_memory;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT ID, NAME INTO X FROM T WHERE ID < 3", "X", false, {"1|a", "2|b"}},
      // Again into the same table: it is replaced, not refused.
      {"SELECT NAME INTO X FROM T WHERE ID = 3", "X", false, {"c"}},
      {"SELECT T.ID, V INTO MEMORY M FROM T JOIN U ON T.ID = U.ID", "M", true, {"1|x", "3|y"}},
      {"SELECT ID INTO MEMORY IMMEDIATE M2 FROM T WHERE ID > 1", "M2", true, {"2", "3"}},
      {"SELECT * INTO Y FROM (SELECT ID FROM T UNION SELECT ID FROM U) S", "Y", false,
       {"1", "2", "3"}},
      {"SELECT COUNT(*) AS N INTO Z FROM T", "Z", false, {"3"}},
  };
  for (const Case& c : cases) {
    try {
      QueryResult result = Run(c.sql, true);
      // The statement's own result stays its rows, read-only.
      EXPECT_TRUE(result.read_only) << c.sql;
      EXPECT_EQ(TableRows(c.table, c.in_memory), c.rows) << c.sql;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.Text();
    }
  }
}

// With IMMEDIATE the statement's result is the memory table itself, filled as the rows are
// made; without it the result is a table of its own that is copied afterwards.
TEST_F(SQLSelectRunTest, IntoMemoryImmediateFillsTheMemoryTableItself) {
  struct Case {
    const char* sql;
    bool result_is_target;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT ID, NAME INTO MEMORY IMMEDIATE IM FROM T WHERE ID > 1", true, {"2|b", "3|c"}},
      // Again: the table of that name is replaced.
      {"SELECT ID INTO MEMORY IMMEDIATE IM FROM T WHERE ID < 3 ORDER BY ID DESC", true,
       {"1", "2"}},
      {"SELECT T.ID, V INTO MEMORY IMMEDIATE IM FROM T JOIN U ON T.ID = U.ID", true,
       {"1|x", "3|y"}},
      {"SELECT NAME, COUNT(*) AS N INTO MEMORY IMMEDIATE IM FROM T GROUP BY NAME", true,
       {"a|1", "b|1", "c|1"}},
      {"SELECT ID INTO MEMORY IM FROM T WHERE ID = 2", false, {"2"}},
  };
  for (const Case& c : cases) {
    try {
      SQLUnion& statement = Prepare(c.sql);
      bool read_only = false;
      statement.ExecSQL(true, nullptr, nullptr, false, read_only);
      ASSERT_NE(statement.GetResultCursor(), nullptr) << c.sql;
      EXPECT_EQ(statement.GetResultCursor()->TableName() == "IM", c.result_is_target) << c.sql;
      statements.clear();  // the table stays after the statement
      EXPECT_EQ(TableRows("IM", true), c.rows) << c.sql;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.Text();
    }
  }
}

TEST_F(SQLSelectRunTest, MemoryTablesAreReadBesideFileTablesAndByAnInMemoryQuery) {
  MakeTable("T", {"ID:I", "W:S"}, {{"1", "m1"}, {"3", "m3"}}, true);
  struct Case {
    const char* sql;
    bool in_memory;  // the query's own flag
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT * FROM MEMORY T", false, {"1|m1", "3|m3"}},
      {"SELECT * FROM T", true, {"1|m1", "3|m3"}},
      {"SELECT * FROM T", false, {"1|a", "2|b", "3|c"}},
      {"SELECT F.NAME, M.W FROM T F JOIN MEMORY T M ON F.ID = M.ID", false, {"a|m1", "c|m3"}},
  };
  for (const Case& c : cases) {
    lexers.push_back(std::make_unique<Lexer>(c.sql, nullptr, false));
    lexers.back()->GetNextCommand();
    SQLUnion statement(*lexers.back(), {database.get(), c.in_memory});
    bool read_only = false;
    statement.ExecSQL(true, nullptr, nullptr, false, read_only);
    EXPECT_EQ(Read(statement, read_only).rows, c.rows) << c.sql;
  }
}

TEST_F(SQLSelectRunTest, ConditionsOnAnIndexedColumnGiveTheSameRowsAsAScan) {
  // K indexed on ID; the same rows in P without an index.
  const TextRows rows = {{"5", "e"}, {"2", "b"}, {"NULL", "n"}, {"4", "d"}, {"2", "bb"},
                         {"1", "a"}, {"3", "c"}};
  MakeTable("K", {"ID:I", "NAME:S"}, rows, false, "ID");
  MakeTable("P", {"ID:I", "NAME:S"}, rows);
  // "$" stands for the table.
  const char* conditions[] = {
      "$.ID = 2", "$.ID > 1 AND $.ID <= 3", "$.ID BETWEEN 2 AND 4", "2 < $.ID", "$.ID >= 9",
      "$.ID < 0", "$.ID = 2 OR $.ID = 5", "$.ID >= 2 AND $.NAME <> 'bb'", "$.ID = 2 AND $.ID = 3",
      "NOT $.ID = 2", "$.NAME = 'c'",
  };
  auto on = [](std::string text, const std::string& table) {
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$'))
      text.replace(at, 1, table);
    return text;
  };
  for (const char* condition : conditions) {
    for (bool live : {true, false}) {
      std::vector<std::string> indexed =
          Run("SELECT * FROM K WHERE " + on(condition, "K"), live).rows;
      std::vector<std::string> scanned =
          Run("SELECT * FROM P WHERE " + on(condition, "P"), live).rows;
      std::sort(indexed.begin(), indexed.end());
      std::sort(scanned.begin(), scanned.end());
      EXPECT_EQ(indexed, scanned) << condition << (live ? " live" : "");
    }
    // Ordered by another column, and joined: the range does not outlive the index change.
    EXPECT_EQ(Run("SELECT NAME FROM K WHERE " + on(condition, "K") + " ORDER BY NAME").rows,
              Run("SELECT NAME FROM P WHERE " + on(condition, "P") + " ORDER BY NAME").rows)
        << condition;
    EXPECT_EQ(Sorted("SELECT K.NAME FROM K JOIN T ON K.NAME = T.NAME WHERE " + on(condition, "K")),
              Sorted("SELECT P.NAME FROM P JOIN T ON P.NAME = T.NAME WHERE " + on(condition, "P")))
        << condition;
  }
}

// Q has indexes of every kind the range choice must respect; P the same rows and none.
TEST_F(SQLSelectRunTest, AnIndexLimitsTheScanOnlyWhereItKeepsEveryMatchingRow) {
  const TextRows rows = {
      {"1", "5", "a"},  {"2", "4", "A"},    {"3", "3", "b"},  {"4", "2", "B"},
      {"5", "1", "ab"}, {"6", "NULL", "Az"}, {"7", "3", "aB"}, {"NULL", "2", "NULL"},
      {"2", "5", "az"}, {"8", "0", "c"},    {"9", "4", "C"},  {"10", "3", "bA"},
  };
  MakeTable("Q", {"K:I", "X:I", "S:S"}, rows);
  MakeTable("P", {"K:I", "X:I", "S:S"}, rows);
  {
    Table q;
    q.SetSessionName(database->SessionName());
    q.SetDatabaseName(database->DatabaseName());
    q.SetTableName("Q");
    q.AddIndex("BY_K", "K");
    q.AddIndex("BY_S_NO_CASE", "S", kIndexCaseInsensitive, "", "S");
    q.AddIndex("BY_X_DOWN_K", "X;K", kIndexDescending, "X", "");
  }
  struct Case {
    const char* condition;  // "$" stands for the table
    bool range;             // whether the live result of Q is limited to an index range
  };
  const Case cases[] = {
      {"$.K = 2", true},
      {"$.K > 3 AND $.K <= 8", true},
      {"$.K BETWEEN 2 AND 1 + 4", true},
      {"7 > $.K", true},
      {"$.K < 3 AND $.K >= 3", true},
      {"$.K >= 2 AND $.S <> 'A'", true},
      {"$.K = 2 OR $.K = 5", false},          // either side alone would lose rows
      {"($.K > 8 OR $.X = 0) AND $.S = 'c'", true},
      {"NOT $.K = 2", false},
      {"$.K <> 2", false},
      {"$.K = 2.5", false},                    // no integer key equals it
      {"$.K < 2.5", false},
      {"$.K > 1 AND $.K < 2.5", true},         // the upper end stays open, the filter decides
      {"$.K > NULL", false},
      {"$.K IS NULL", false},
      {"$.K = $.X", false},
      {"$.S = 'a'", true},                     // equal with case lies among equal without
      {"$.S < 'b'", false},                    // case-sensitive order is no order of that index
      {"$.S BETWEEN 'a' AND 'B'", true},       // BETWEEN compares ignoring case, as the index
      {"$.S >= 'aZ'", false},
      {"$.X = 3", true},                       // descending: the ends swap
      {"$.X > 2", true},
      {"$.X <= 2 AND $.X > 0", true},
      {"$.X = 3 AND $.K > 3", true},           // the second column of the same index
      {"$.X = 3 AND $.K < 7", true},
      {"$.X = 4 AND $.K BETWEEN 2 AND 9", true},
  };
  auto on = [](std::string text, const std::string& table) {
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$'))
      text.replace(at, 1, table);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    const std::vector<std::string> scanned =
        Sorted("SELECT * FROM P WHERE " + on(c.condition, "P"));
    EXPECT_EQ(Sorted("SELECT * FROM Q WHERE " + on(c.condition, "Q")), scanned);
    SQLUnion& live = Prepare("SELECT * FROM Q WHERE " + on(c.condition, "Q"));
    bool read_only = false;
    live.ExecSQL(true, nullptr, nullptr, true, read_only);
    std::vector<std::string> live_rows = Read(live, read_only).rows;
    std::sort(live_rows.begin(), live_rows.end());
    EXPECT_EQ(live_rows, scanned);
    ASSERT_TRUE(live.RootAO()->IsAOTable());
    EXPECT_EQ(live.RootAO()->ResultDataset()->IsRangeApplied(), c.range);
    // An order on another index, a distinct view and a join keep the same rows.
    EXPECT_EQ(Run("SELECT S FROM Q WHERE " + on(c.condition, "Q") + " ORDER BY S DESC").rows,
              Run("SELECT S FROM P WHERE " + on(c.condition, "P") + " ORDER BY S DESC").rows);
    EXPECT_EQ(Run("SELECT K FROM Q WHERE " + on(c.condition, "Q") + " ORDER BY K").rows,
              Run("SELECT K FROM P WHERE " + on(c.condition, "P") + " ORDER BY K").rows);
    EXPECT_EQ(Sorted("SELECT DISTINCT X FROM Q WHERE " + on(c.condition, "Q")),
              Sorted("SELECT DISTINCT X FROM P WHERE " + on(c.condition, "P")));
    const char* join = " JOIN T ON $.X = T.ID WHERE ";
    EXPECT_EQ(Sorted("SELECT Q.S, T.NAME FROM Q" + on(join, "Q") + on(c.condition, "Q")),
              Sorted("SELECT P.S, T.NAME FROM P" + on(join, "P") + on(c.condition, "P")));
  }
}

// T of the table peer: ID an auto-increment Integer, NAME a String(20).
class SQLSelectLockTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    TableFixture::Create(Local(*database));
    MakeTable("U", {"ID:I"}, {{"1"}});
  }
  std::unique_ptr<HelperProcess> Peer() {
    auto peer = std::make_unique<HelperProcess>("table_peer", std::vector<std::string>{Path()});
    EXPECT_EQ(peer->WaitReady(30000), "ready connected");
    return peer;
  }
};

TEST_F(SQLSelectLockTest, ATableAnotherProcessHoldsIsWaitedForThenRefused) {
  TableLockRetry defaults;
  EXPECT_EQ(defaults.attempts, 900);
  EXPECT_EQ(defaults.pause, std::chrono::milliseconds(100));

  auto peer = Peer();
  ASSERT_EQ(peer->Ask("insert a"), "ready ok 1");
  ASSERT_EQ(peer->Ask("lock 4"), "ready ok");
  SQLUnion& statement = Prepare("SELECT NAME FROM T");
  statement.SetLockRetry({3, std::chrono::milliseconds(20)});
  bool read_only = false;
  const auto start = std::chrono::steady_clock::now();
  try {
    statement.ExecSQL(true, nullptr, nullptr, false, read_only);
    ADD_FAILURE() << "ran while the table was locked";
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), 20225);
    EXPECT_EQ(e.Text(), "Table is locked");
  }
  // Three attempts, two pauses between them at the least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  // A table nobody holds is read meanwhile.
  EXPECT_EQ(Run("SELECT ID FROM U").rows, (std::vector<std::string>{"1"}));
  // Released, the same statement runs, and holds no lock afterwards.
  ASSERT_EQ(peer->Ask("unlock 4"), "ready ok");
  statement.ExecSQL(true, nullptr, nullptr, false, read_only);
  EXPECT_EQ(Read(statement, read_only).rows, (std::vector<std::string>{"a"}));
  EXPECT_EQ(peer->Ask("lock 4"), "ready ok");
  EXPECT_EQ(peer->Ask("unlock 4"), "ready ok");
  EXPECT_EQ(peer->Ask("quit"), "");
}

}  // namespace
}  // namespace vov::testing
