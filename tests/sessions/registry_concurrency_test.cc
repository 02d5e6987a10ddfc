// Several threads connecting, disconnecting and asking questions at once: the registry's lock
// keeps one object per file, gives every session its own slot and frees each object once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/sessions/support/session_fixture.h"

namespace vov::testing {
namespace {

// Threads per RunThreads call; the second test also sizes its session vector by it.
constexpr int kThreads = 4;

class RegistryConcurrencyTest : public ::testing::Test, public SessionFixture {
 protected:
  // Starts kThreads threads, passing each its index 0 to kThreads-1, and joins them all, so checks
  // after the call see every thread's work finished.
  template <typename Body>
  static void RunThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
  }
};

TEST_F(RegistryConcurrencyTest, ConnectsAndDisconnectsFromManyThreads) {
  File("tables.vov").stored_tables = {"LISTA"};
  constexpr int kRounds = 1000;
  std::atomic<int> failures{0};
  // Guards the set, which several threads insert into at once.
  std::mutex seen_cs;
  std::set<DatabaseData*> multi_user_objects;
  RunThreads([&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_ptr<LocalSession> session;
      // The kind of session depends on (t + i) % 5, so at a given round each of the four threads
      // uses a different kind.
      switch ((t + i) % 5) {
        case 0:
          session = BuiltInSession("MEMORY");
          break;
        case 1:
          session = BuiltInSession("temp");
          break;
        case 2:
          session = FileSession("multi.vov", "S", true);
          break;
        case 3:
          session = FileSession("single.vov");
          break;
        // Questions about tables are answered without connecting; continue skips the connect and
        // transaction steps below.
        default: {
          auto asking = FileSession("tables.vov");
          if (!asking->TableExists("LISTA") || asking->GetTablesList().size() != 1) ++failures;
          continue;
        }
      }
      session->SetConnected(true);
      DatabaseData* data = session->GetDatabaseData();
      if (data == nullptr || registry.SessionCount(*data) == 0 || session->SessionID() < 0)
        ++failures;
      if ((t + i) % 5 == 2) {
        std::lock_guard<std::mutex> lock(seen_cs);
        multi_user_objects.insert(data);
      }
      session->StartTransaction();
      session->Commit(false);
      session->SetConnected(false);
      // A disconnected session reports the session number -1.
      if (session->Connected() || session->SessionID() != -1) ++failures;
    }
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  EXPECT_EQ(world.live_objects, 0);
  EXPECT_EQ(registry.SessionCount(registry.MemoryDatabase()), 0u);
  EXPECT_EQ(registry.SessionCount(registry.TemporaryDatabase()), 0u);
  // Each file object was opened and closed the same number of times, and every slot was given
  // back.
  for (const char* name : {"multi.vov", "single.vov", "tables.vov"}) {
    SCOPED_TRACE(name);
    const FakeFile& file = File(name);
    EXPECT_FALSE(file.open);
    EXPECT_GT(file.open_count, 0);
    EXPECT_EQ(file.open_count, file.close_count);
    EXPECT_TRUE(file.taken_slots.empty());
  }
}

// While one session holds each file, threads joining it all share its object and each gets a
// slot no other connected session has.
TEST_F(RegistryConcurrencyTest, SessionsJoiningAnOpenFileShareItsObjectWithSlotsOfTheirOwn) {
  // The holder keeps the file open, so every joining session must share its object instead of
  // opening the file again.
  auto holder = FileSession("db.vov", "", true);
  holder->SetConnected(true);
  constexpr int kPerThread = 8;
  std::vector<std::unique_ptr<LocalSession>> sessions(kThreads * kPerThread);
  RunThreads([&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      auto& session = sessions[t * kPerThread + i];
      session = FileSession("db.vov", "", true);
      session->SetConnected(true);
    }
  });
  std::set<int32_t> ids{holder->SessionID()};
  for (const auto& s : sessions) {
    EXPECT_EQ(s->GetDatabaseData(), holder->GetDatabaseData());
    ids.insert(s->SessionID());
  }
  // One more than the joiners: the holder's slot plus one distinct slot per joining session.
  EXPECT_EQ(ids.size(), sessions.size() + 1);
  EXPECT_EQ(File("db.vov").open_count, 1);
  EXPECT_EQ(registry.SessionCount(*holder->GetDatabaseData()), sessions.size() + 1);
  RunThreads([&](int t) {
    for (int i = 0; i < kPerThread; ++i) sessions[t * kPerThread + i]->SetConnected(false);
  });
  // Once the joiners leave, only the holder's slot is taken and the file stays open until the
  // holder goes.
  EXPECT_EQ(File("db.vov").taken_slots, std::set<int32_t>{holder->SessionID()});
  EXPECT_TRUE(File("db.vov").open);
  holder->SetConnected(false);
  EXPECT_EQ(File("db.vov").close_count, 1);
  EXPECT_EQ(world.live_objects, 0);
}

// Sessions of several threads insert into one memory table, some in transactions, while
// others connect and leave: every record arrives once and the index agrees with the records.
TEST_F(RegistryConcurrencyTest, ThreadsWriteOneMemoryTableThroughTheirOwnSessions) {
  auto owner = BuiltInSession("MEMORY");
  owner->SetConnected(true);
  TableFixture::Create(*owner);
  constexpr int kRows = 60;
  std::atomic<int> failures{0};
  RunThreads([&](int t) {
    auto session = BuiltInSession("MEMORY");
    session->SetConnected(true);
    auto c = TableFixture::Open(*session, "BY_NAME");
    for (int i = 0; i < kRows; ++i) {
      // Every third row, 20 of the 60 per thread, is inserted inside a transaction.
      const bool in_transaction = i % 3 == 0;
      if (in_transaction) session->StartTransaction();
      if (TableFixture::Insert(*c, "t" + std::to_string(t) + "_" + std::to_string(i)) != 0)
        ++failures;
      if (in_transaction) session->Commit(false);
      // The temporary session is destroyed at the end of the statement, which disconnects it.
      BuiltInSession("MEMORY")->SetConnected(true);  // joins and leaves again at once
    }
    c.reset();
    session->SetConnected(false);
  });
  EXPECT_EQ(failures, 0);
  auto check = TableFixture::Open(*owner, "BY_NAME");
  const std::vector<std::string> by_name = TableFixture::Names(*check);
  // Four threads of 60 rows give 240 names, each stored once, in index order.
  EXPECT_EQ(by_name.size(), static_cast<size_t>(kThreads * kRows));
  EXPECT_TRUE(std::is_sorted(by_name.begin(), by_name.end()));
  std::vector<int32_t> ids = TableFixture::Ids(*check);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  check->DeleteTable();
  // After every thread's session disconnected, only the owner remains connected to the memory
  // database.
  EXPECT_EQ(registry.SessionCount(registry.MemoryDatabase()), 1u);
}

}  // namespace
}  // namespace vov::testing
