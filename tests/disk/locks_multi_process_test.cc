// Connections and locks of separate processes on one database: session slots, the sessions
// guard, table and record locks, a process killed while holding locks, and table lists changed
// by two processes at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/disk/lock_file.h"
#include "db/disk/table_lock_manager.h"
#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/system_files.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using testing::HelperProcess;
// How long Result waits for a peer's ready line.
constexpr int kReadyMs = 20000;

class LocksMultiProcessTest : public ::testing::Test {
 protected:
  // Creates the shared database at path_ with the given number of session slots.
  void Create(int32_t slots) {
    path_ = dir_.File("shared.vov");
    testing::CreateSystemDatabase(path_, slots);
  }
  // A peer that holds what it took until Release(name).
  std::unique_ptr<HelperProcess> Peer(const std::string& name, const std::string& command,
                                      std::vector<std::string> args = {}) {
    // locks_peer reads the command, the database path and the release file first. Peers given the
    // same name share one release file, so a single Release frees them all.
    args.insert(args.begin(), {command, path_, dir_.File("release-" + name)});
    return std::make_unique<HelperProcess>("locks_peer", args);
  }
  // Only the file's existence matters to the peer, not its contents.
  void Release(const std::string& name) { std::ofstream(dir_.File("release-" + name)) << "go"; }
  static std::string Result(HelperProcess& p) {
    std::string line = p.WaitReady(kReadyMs);
    // Strips the six characters of "ready ". A shorter line means the peer ended without
    // announcing, and it is returned labelled so a failed expectation shows it.
    return line.size() > 6 ? line.substr(6) : "(ended: " + line + ")";
  }

  testing::TempDir dir_;
  std::string path_;
};

// Worked: a takes slot 0 and b slot 1. After a exits, c gets 0, the lowest free, so this process,
// as the third connection, gets 2. The count goes from 2 before it connects to 1 once b and c are
// gone, leaving only its own slot.
TEST_F(LocksMultiProcessTest, ProcessesGetTheLowestFreeSlot) {
  Create(10);
  auto a = Peer("a", "connect");
  EXPECT_EQ(Result(*a), "0");
  auto b = Peer("b", "connect");
  EXPECT_EQ(Result(*b), "1");
  Release("a");
  EXPECT_EQ(a->Wait(), 0);
  auto c = Peer("c", "connect");
  EXPECT_EQ(Result(*c), "0");
  testing::SystemFilesConnection mine(path_);
  EXPECT_EQ(mine.sessions.GetDBFileConnectionsCount(), 2);
  EXPECT_EQ(mine.sessions.MultiUserConnect(), 2);
  Release("b");
  Release("c");
  EXPECT_EQ(b->Wait(), 0);
  EXPECT_EQ(c->Wait(), 0);
  EXPECT_EQ(mine.sessions.GetDBFileConnectionsCount(), 1);
}

TEST_F(LocksMultiProcessTest, EleventhConnectionOfTenIsRefused) {
  Create(10);
  std::vector<std::unique_ptr<HelperProcess>> peers;
  std::set<std::string> slots;
  for (int i = 0; i < 10; ++i) {
    // All ten peers are named "all", so one Release frees them together.
    peers.push_back(Peer("all", "connect"));
    slots.insert(Result(*peers.back()));
  }
  EXPECT_EQ(slots, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  testing::SystemFilesConnection mine(path_);
  EXPECT_EQ(CodeOf([&] { mine.sessions.MultiUserConnect(); }), 20094);
  auto eleventh = Peer("late", "connect");
  // The eleventh peer prints "ready error" with the code and exits 2 through locks_peer's main.
  EXPECT_EQ(Result(*eleventh), "error 20094");
  EXPECT_EQ(eleventh->Wait(), 2);
  EXPECT_EQ(mine.sessions.GetDBFileConnectionsCount(), 10);
  Release("all");
  for (auto& p : peers) EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(mine.sessions.MultiUserConnect(), 0);
}

TEST_F(LocksMultiProcessTest, SingleUserAndMultiUserExcludeEachOther) {
  Create(4);
  testing::SystemFilesConnection mine(path_);
  auto single = Peer("single", "single");
  // The single-user peer holds every slot, so this process can connect neither way.
  EXPECT_EQ(Result(*single), "1");
  EXPECT_EQ(CodeOf([&] { mine.sessions.MultiUserConnect(); }), 20094);
  EXPECT_FALSE(mine.sessions.SingleUserConnect());
  Release("single");
  EXPECT_EQ(single->Wait(), 0);

  EXPECT_EQ(mine.sessions.MultiUserConnect(), 0);
  auto refused = Peer("refused", "single");
  EXPECT_EQ(Result(*refused), "0");
  Release("refused");
  EXPECT_EQ(refused->Wait(), 0);
  EXPECT_EQ(mine.sessions.GetDBFileConnectionsCount(), 1);  // the refused one took nothing
}

// While another process holds the sessions guard, a connect fails and takes no slot.
TEST_F(LocksMultiProcessTest, ConnectFailsWhileTheGuardIsHeldElsewhere) {
  Create(4);
  testing::SystemFilesConnection mine(path_);
  // Sets this connection's guard wait so the refused calls below return while the peer still holds
  // the guard.
  mine.sessions.SetGuardWait(5, 2);
  // The guard is byte 0 of the sessions file's start page, which the peer locks.
  auto guard = Peer("guard", "hold-guard", {std::to_string(mine.sessions.StartPageNo())});
  ASSERT_EQ(Result(*guard), "1");
  EXPECT_EQ(CodeOf([&] { mine.sessions.MultiUserConnect(); }), 20094);
  EXPECT_FALSE(mine.sessions.SingleUserConnect());
  Release("guard");
  EXPECT_EQ(guard->Wait(), 0);
  // Refused connects took no slot.
  EXPECT_EQ(mine.sessions.GetDBFileConnectionsCount(), 0);
  EXPECT_EQ(mine.sessions.MultiUserConnect(), 0);
}

class LocksAcrossProcessesTest : public LocksMultiProcessTest {
 protected:
  // Four slots, a locks file for four sessions and a manager. This process acts as session 0, and
  // each peer is handed its session number.
  void SetUp() override {
    Create(4);
    mine_ = std::make_unique<testing::SystemFilesConnection>(path_);
    locks_ = std::make_unique<TableLocksFile>(&mine_->pm);
    locks_->OpenFile(testing::CreateLocksFile(mine_->pm, 4));
    manager_ = std::make_unique<DatabaseTableLockManager>(4, &mine_->pm);
  }
  std::string PeerTable(const std::string& name, int32_t session, LockType type) {
    peers_.push_back(Peer(name, "lock-table",
                          {std::to_string(locks_->StartPageNo()), std::to_string(session),
                           std::to_string(int(type))}));
    return Result(*peers_.back());
  }
  std::string PeerRecord(const std::string& name, int32_t session, PageItemID record) {
    peers_.push_back(Peer(name, "lock-record",
                          {std::to_string(locks_->StartPageNo()), std::to_string(session),
                           std::to_string(record.page_no), std::to_string(record.page_item_no)}));
    return Result(*peers_.back());
  }
  // Peers are released by their index in peers_, so each must be named "p" plus its position; a
  // peer with another name would keep waiting for its release file.
  void ReleasePeers() {
    for (size_t i = 0; i < peers_.size(); ++i) Release("p" + std::to_string(i));
  }

  std::unique_ptr<testing::SystemFilesConnection> mine_;
  std::unique_ptr<TableLocksFile> locks_;
  std::unique_ptr<DatabaseTableLockManager> manager_;
  std::vector<std::unique_ptr<HelperProcess>> peers_;
};

TEST_F(LocksAcrossProcessesTest, SharedLockRefusesRwAndAllowsSirw) {
  ASSERT_TRUE(manager_->LockTable(0, LockType::S, *locks_, 1, 1, false, false));
  // With S held by session 0, RW and X are refused and SIRW is granted.
  EXPECT_EQ(PeerTable("p0", 1, LockType::RW), "0");
  EXPECT_EQ(PeerTable("p1", 2, LockType::SIRW), "1");
  EXPECT_EQ(PeerTable("p2", 3, LockType::X), "0");
  ReleasePeers();
  for (auto& p : peers_) EXPECT_EQ(p->Wait(), 0);
  ASSERT_TRUE(manager_->UnlockTable(0, LockType::S, *locks_, false, false));
  // Clearing peers_ makes the next peer index 0 again, matching its name "p0".
  peers_.clear();
  EXPECT_EQ(PeerTable("p0", 1, LockType::RW), "1");  // nothing left in the way
  ReleasePeers();
  EXPECT_EQ(peers_[0]->Wait(), 0);
}

TEST_F(LocksAcrossProcessesTest, RecordLocksMeetAcrossProcesses) {
  // Session 1 in another process locks record {12, 4}; the lines below check that the lock binds
  // this process too.
  EXPECT_EQ(PeerRecord("p0", 1, {12, 4}), "1");
  EXPECT_FALSE(manager_->LockRecord(0, *locks_, {12, 4}, 2, 1));
  ASSERT_TRUE(manager_->LockRecord(0, *locks_, {12, 5}, 2, 1));
  EXPECT_FALSE(manager_->LockRecord(0, *locks_, {12, 6}, 2, 1));  // its second on the table
  EXPECT_EQ(PeerRecord("p1", 2, {12, 5}), "0");
  EXPECT_EQ(PeerRecord("p2", 3, {12, 6}), "1");
  ReleasePeers();
  for (auto& p : peers_) EXPECT_EQ(p->Wait(), 0);
  // Once session 1's process has exited, its record lock is gone.
  EXPECT_TRUE(manager_->LockRecord(1, *locks_, {12, 4}, 2, 1));  // given back by its process
  EXPECT_TRUE(manager_->UnlockRecord(1, *locks_, {12, 4}));
  EXPECT_TRUE(manager_->UnlockRecord(0, *locks_, {12, 5}));
}

// The operating system drops a killed process's locks: its slot, its table lock and the guard
// it kept for X are free again.
TEST_F(LocksAcrossProcessesTest, KilledProcessLeavesNothingLocked) {
  auto connected = Peer("c", "connect");
  ASSERT_EQ(Result(*connected), "0");
  // The peer holds X as session 1, so this process's IS is refused until the peer dies.
  EXPECT_EQ(PeerTable("p0", 1, LockType::X), "1");
  EXPECT_FALSE(manager_->LockTable(0, LockType::IS, *locks_, 2, 2, false, false));
  EXPECT_EQ(mine_->sessions.GetDBFileConnectionsCount(), 1);
  connected->Kill(SIGKILL);
  peers_[0]->Kill(SIGKILL);
  // HelperProcess reports death by a signal as 128 plus the signal number.
  EXPECT_EQ(connected->Wait(), 128 + SIGKILL);
  EXPECT_EQ(peers_[0]->Wait(), 128 + SIGKILL);
  // The killed peer's slot is free with no disconnect.
  EXPECT_EQ(mine_->sessions.GetDBFileConnectionsCount(), 0);
  ASSERT_TRUE(manager_->LockTable(0, LockType::X, *locks_, 2, 2, false, false));
  EXPECT_TRUE(manager_->UnlockTable(0, LockType::X, *locks_, false, false));

  // The same holds for a record lock: held by a peer, refused here, and free once the peer is
  // killed.
  EXPECT_EQ(PeerRecord("p1", 2, {3, 3}), "1");
  EXPECT_FALSE(manager_->LockRecord(0, *locks_, {3, 3}, 2, 2));
  peers_[1]->Kill(SIGKILL);
  EXPECT_EQ(peers_[1]->Wait(), 128 + SIGKILL);
  EXPECT_TRUE(manager_->LockRecord(0, *locks_, {3, 3}, 2, 2));
  EXPECT_TRUE(manager_->UnlockRecord(0, *locks_, {3, 3}));
}

// Each process adds its tables one at a time under the tables lock; whatever the interleaving,
// no table another process stored is lost.
TEST_F(LocksMultiProcessTest, TablesAddedByTwoProcessesAtOnceAreAllKept) {
  Create(4);
  constexpr int kEach = 40;
  // These peers are started without a release file: add-tables takes the prefix as its third
  // argument and exits once it is done.
  auto a = std::make_unique<HelperProcess>(
      "locks_peer", std::vector<std::string>{"add-tables", path_, "A", std::to_string(kEach)});
  auto b = std::make_unique<HelperProcess>(
      "locks_peer", std::vector<std::string>{"add-tables", path_, "B", std::to_string(kEach)});
  EXPECT_EQ(Result(*a), "done");
  EXPECT_EQ(Result(*b), "done");
  EXPECT_EQ(a->Wait(), 0);
  EXPECT_EQ(b->Wait(), 0);
  testing::SystemFilesConnection mine(path_);
  std::vector<std::string> names;
  mine.tables.GetTablesList(&names);
  std::vector<std::string> expected;
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < kEach; ++i) expected.push_back(prefix + std::to_string(i));
  }
  // Both lists are sorted because the order depends on the interleaving; exact equality also
  // catches a table stored twice.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace vov
