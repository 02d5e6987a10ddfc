// UPDATE and DELETE outside a transaction against another process that holds the table's write
// lock, and against a disk that refuses writes part way through the batch.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "db/disk/db_header.h"
#include "db/disk/disk_constants.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"
#include "db/query/sql_update_support.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/query/support/dml_fixture.h"
#include "tests/sessions/support/session_fixture.h"

namespace vov::testing {
namespace {

using Lines = std::vector<std::string>;

class SQLUpdateLocksTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    TableFixture::Create(Local(*database));
    Run("insert into T (NAME) values ('a'), ('b'), ('c')");
  }
  void TearDown() override {
    DmlWriteLockTiming() = WriteLockTiming{};
    DmlTest::TearDown();
  }
  std::unique_ptr<HelperProcess> Peer() {
    auto peer = std::make_unique<HelperProcess>("table_peer", std::vector<std::string>{Path()});
    EXPECT_EQ(peer->WaitReady(30000), "ready connected");
    return peer;
  }
};

// The lock of a transaction that changes the table: readers go on, writers wait.
constexpr const char* kWriteLock = "3";

TEST_F(SQLUpdateLocksTest, StatementsWaitForAnotherProcessesWriteLock) {
  struct Case {
    const char* sql;
    int32_t affected;
    Lines after;
  } cases[] = {
      {"update T set NAME = NAME || 'x'", 3, {"1|ax", "2|bx", "3|cx"}},
      {"delete from T where ID = 2", 1, {"1|a", "3|c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Run("delete from T");
    Run("insert into T values (1, 'a'), (2, 'b'), (3, 'c')");
    // Tries 20 ms apart for up to 10 s: the other process lets go after about 300 ms.
    DmlWriteLockTiming() = WriteLockTiming{500, 20, 15, 100};
    auto peer = Peer();
    ASSERT_EQ(peer->Ask(std::string("lock ") + kWriteLock), "ready ok");
    auto release = std::async(std::launch::async, [&peer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return peer->Ask(std::string("unlock ") + kWriteLock);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(c.sql), c.affected);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(release.get(), "ready ok");
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_EQ(Rows("T"), c.after);
    EXPECT_EQ(peer->Ask("quit"), "");
  }
}

TEST_F(SQLUpdateLocksTest, AWriteLockHeldThroughEveryTryRaisesTableIsLocked) {
  const char* statements[] = {"update T set NAME = 'z'", "delete from T"};
  DmlWriteLockTiming() = WriteLockTiming{5, 10, 15, 100};
  auto peer = Peer();
  ASSERT_EQ(peer->Ask(std::string("lock ") + kWriteLock), "ready ok");
  for (const char* sql : statements) {
    try {
      Run(sql);
      ADD_FAILURE() << sql << " ran";
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), 20223) << sql;
      EXPECT_EQ(e.Text(), "Table is locked") << sql;
    }
    EXPECT_EQ(Rows("T"), (Lines{"1|a", "2|b", "3|c"})) << sql;
  }
  // Nothing of the failed statements is held: the other process changes the table alone.
  ASSERT_EQ(peer->Ask(std::string("unlock ") + kWriteLock), "ready ok");
  EXPECT_EQ(peer->Ask("lock 6"), "ready ok");
  EXPECT_EQ(peer->Ask("unlock 6"), "ready ok");
  EXPECT_EQ(peer->Ask("update a q"), "ready ok");
  EXPECT_EQ(peer->Ask("quit"), "");
  EXPECT_EQ(Rows("T"), (Lines{"1|q", "2|b", "3|c"}));
}

// Every write to the database file from the armed one on is refused as a full disk would.
class RefusedWrites {
 public:
  explicit RefusedWrites(const std::string& path) {
    File::SetWriteFaultOnOpen([this, path](const std::string& opened) -> File::WriteFault {
      if (opened != path) return nullptr;
      return [this](int64_t, size_t) {
        if (fail_from_ == 0) return 0;
        ++writes_;
        if (writes_ < fail_from_ || (only_one_ && writes_ > fail_from_ + 1)) return 0;
        return ENOSPC;
      };
    });
  }
  ~RefusedWrites() { File::SetWriteFaultOnOpen(nullptr); }
  // From the `nth` write on, or (`only_one`) that write and the engine's one retry of it.
  void Arm(int nth, bool only_one) {
    writes_ = 0;
    fail_from_ = nth;
    only_one_ = only_one;
  }
  void Disarm() { fail_from_ = 0; }
  int Writes() const { return writes_; }

 private:
  int fail_from_ = 0;
  bool only_one_ = false;
  int writes_ = 0;
};

TEST_F(SQLUpdateLocksTest, ARefusedWriteInTheBatchLeavesTheRowsAndNoLock) {
  database->Close();
  RefusedWrites refused(Path());
  database->Open();
  DmlWriteLockTiming() = WriteLockTiming{1125, 80, 2, 0};
  const char* statements[] = {"update T set NAME = 'z'", "delete from T"};
  for (const char* sql : statements)
  for (int nth : {1, 2, 3, 5}) {
    SCOPED_TRACE(std::string(sql) + " failing from write " + std::to_string(nth));
    refused.Arm(nth, false);
    EXPECT_THROW(Run(sql), std::exception);
    const int writes = refused.Writes();
    refused.Disarm();
    EXPECT_GE(writes, nth);
    EXPECT_EQ(Rows("T"), (Lines{"1|a", "2|b", "3|c"}));
    // Nothing stays locked: another process takes the table alone.
    auto peer = Peer();
    EXPECT_EQ(peer->Ask("lock 6"), "ready ok");
    EXPECT_EQ(peer->Ask("unlock 6"), "ready ok");
    EXPECT_EQ(peer->Ask("quit"), "");
  }
  // One refused write: the second attempt does the whole change once.
  refused.Arm(1, true);
  EXPECT_EQ(Run("update T set NAME = NAME || 'y'"), 3);
  refused.Disarm();
  EXPECT_EQ(Rows("T"), (Lines{"1|ay", "2|by", "3|cy"}));
}

// A batch commit refused part way (after deleting two of three rows) is undone: the rows, the
// stored record count and the commit marker are as before, and another process changes the
// table alone afterwards.
TEST_F(SQLUpdateLocksTest, ARefusedWriteInAPartialDeleteLeavesTheRows) {
  database->Close();
  RefusedWrites refused(Path());
  database->Open();
  for (int nth : {1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(nth);
    refused.Arm(nth, false);
    EXPECT_THROW(Run("delete from T where ID > 1"), std::exception);
    refused.Disarm();
    EXPECT_EQ(Rows("T"), (Lines{"1|a", "2|b", "3|c"}));
    DBHeader header;
    header.Decode(ReadAll(Path()).data());
    EXPECT_EQ(header.write_changes_state, kWriteChangesDone);
    auto peer = Peer();
    EXPECT_EQ(peer->Ask("update a q"), "ready ok");
    EXPECT_EQ(peer->Ask("quit"), "");
    EXPECT_EQ(Rows("T"), (Lines{"1|q", "2|b", "3|c"}));
    Run("update T set NAME = 'a' where ID = 1");
  }
  EXPECT_EQ(Run("delete from T where ID > 1"), 2);
  EXPECT_EQ(Rows("T"), (Lines{"1|a"}));
}

}  // namespace
}  // namespace vov::testing
