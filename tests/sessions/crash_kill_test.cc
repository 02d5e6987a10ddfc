// Processes killed with SIGKILL while they write a database: a writer killed at random moments,
// inside commits and between them, leaves a file that opens (clean, or reported for repair),
// holds every transaction reported committed and nothing of one half applied, with indexes that
// agree with the records; a process killed while it holds a connection leaves its slot and its
// locks to the next connection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/local_blob_stream.h"
#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/streams/compression.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/sessions/support/crash_workload.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using namespace crash;

struct StoredRow {
  int32_t id, txn, check;
  std::string name, data;
};

int32_t IntegerOf(LocalCursor& cursor, int32_t field) {
  Variant v;
  cursor.GetFieldValue(v, field, true);
  return v.IsNull() ? -1 : v.AsInteger();
}

// Every row in the cursor's order, BLOB values included.
std::vector<StoredRow> ReadRows(LocalCursor& cursor, const std::string& index) {
  cursor.SetIndexName(index);
  std::vector<StoredRow> rows;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
    StoredRow row{IntegerOf(cursor, kIdField), IntegerOf(cursor, kTxnField),
                  IntegerOf(cursor, kCheckField), "", ""};
    Variant name;
    cursor.GetFieldValue(name, kNameField, true);
    if (!name.IsNull()) row.name = name.AsAnsiString();
    if (LocalBLOBStream* blob =
            cursor.InternalCreateBlobStream(false, false, kDataField, BLOBOpenMode::Read)) {
      row.data.resize(static_cast<size_t>(blob->Size()));
      row.data.resize(static_cast<size_t>(blob->Read(row.data.data(), blob->Size())));
      cursor.InternalCloseBLOB(kDataField);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Describe(const Model& model) {
  std::string text;
  for (const auto& [id, txn] : model) text += std::to_string(id) + "@" + std::to_string(txn) + " ";
  return text;
}

class CrashKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    path_ = dir_.File("crash.vov");
    auto creator = Session();
    creator->SetPageSize(kPageSize);
    creator->SetPageCountInExtent(4);
    creator->SetMaxSessionCount(4);
    creator->CreateDatabase();
    creator->SetConnected(true);
    CreateTable(*creator);
  }
  std::unique_ptr<LocalSession> Session() {
    auto session = std::make_unique<LocalSession>(registry_);
    session->SetDatabaseName("DB");
    session->SetDatabaseFileName(path_);
    session->SetMultiUser(true);
    return session;
  }
  static void CreateTable(LocalSession& session) {
    FieldDefs fields;
    auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
      return f;
    };
    add("ID", AdvancedFieldType::Integer, 0);
    add("TXN", AdvancedFieldType::Integer, 0);
    add("CHK", AdvancedFieldType::Integer, 0);
    add("NAME", AdvancedFieldType::String, kNameSize);
    FieldDef* data = add("DATA", AdvancedFieldType::Blob, 0);
    data->SetBLOBCompressionAlgorithm(static_cast<uint8_t>(CompressionAlgorithm::ZLIB));
    data->SetBLOBCompressionMode(1);
    fields.RecalcFieldOffsets();
    IndexDefs indexes;
    ConstraintDefs constraints;
    LocalCursor creator(*session.GetDatabaseData(), session, kTable);
    creator.SetDesignMode(true);
    creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    auto index = [&](const char* name, const char* column, bool unique) {
      IndexDef def;
      def.SetName(name);
      def.AssignByNames({column}, {"ASC"}, {"CASE"});
      def.SetUnique(unique);
      creator.AddIndex(def);
    };
    index("BY_ID", "ID", true);
    index("BY_NAME", "NAME", false);
    creator.CloseTable();
  }

  // Opens the file as a new connection of this process would after the kill. Answers the rows
  // found, or nothing when the open reports that the file needs repair; every check of what a
  // clean file holds is made here.
  std::optional<Model> Reopen() {
    DatabaseRegistry registry;
    registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    LocalSession session(registry);
    session.SetDatabaseName("DB");
    session.SetDatabaseFileName(path_);
    session.SetMultiUser(true);
    session.SetConnected(true);
    EXPECT_EQ(session.GetDBFileConnectionsCount(), 1);  // the killed writer's slot is free
    LocalCursor cursor(*session.GetDatabaseData(), session, kTable);
    if (session.RepairNeeded()) {
      // Reading a file cut inside a commit may fail, but only with the engine's own errors.
      CodeOf([&] {
        cursor.OpenTableByFieldDefs();
        for (const char* index : {"", "BY_ID", "BY_NAME"}) ReadRows(cursor, index);
      });
      return std::nullopt;
    }
    cursor.OpenTableByFieldDefs();
    const std::vector<StoredRow> physical = ReadRows(cursor, "");
    Model model;
    for (const StoredRow& row : physical) {
      SCOPED_TRACE(row.id);
      EXPECT_EQ(row.name, NameOf(row.id, row.txn));
      EXPECT_EQ(row.data, DataOf(row.id, row.txn));
      EXPECT_EQ(row.check, CheckOf(row.id, row.txn, row.name, row.data));
      EXPECT_TRUE(model.emplace(row.id, row.txn).second) << "row stored twice";
    }
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int64_t>(physical.size()));
    auto same_rows = [&](std::vector<StoredRow> rows, const char* index) {
      SCOPED_TRACE(index);
      std::vector<int32_t> ids, txns;
      for (const StoredRow& row : rows) ids.push_back(row.id);
      if (std::string(index) == "BY_ID") {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      } else {
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                                   [](auto& a, auto& b) { return a.name < b.name; }));
      }
      Model seen;
      for (const StoredRow& row : rows) seen[row.id] = row.txn;
      EXPECT_EQ(seen, model);
      EXPECT_EQ(rows.size(), physical.size());
    };
    same_rows(ReadRows(cursor, "BY_ID"), "BY_ID");
    same_rows(ReadRows(cursor, "BY_NAME"), "BY_NAME");
    cursor.CloseTable();
    return model;
  }

  TempDir dir_;
  DatabaseRegistry registry_;
  std::string path_;
};

// One writer process after another on the same file, each killed at a moment drawn from a fixed
// seed: half of the kills follow the writer's "commit" line by 0 to 0.6 ms, so they land inside
// commits; the others come 1 to 40 ms after the writer started.
TEST_F(CrashKillTest, KilledWriterLeavesEveryReportedTransactionAndNoHalfOfAnother) {
  constexpr uint64_t kSeed = 20261213;
  constexpr int kRounds = 60;
  Random timing(kSeed);
  Model verified;            // what the file held at the last clean check
  int32_t verified_txn = 0;  // the transaction that state ends with
  std::vector<uint8_t> snapshot = ReadAll(path_);
  int clean = 0, repaired = 0, reported = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Every third writer connects single-user: its commits take no table locks.
    HelperProcess writer("crash_peer",
                         {"write", path_, std::to_string(kSeed), std::to_string(verified_txn + 1),
                          round % 3 == 2 ? "single" : "multi"});
    std::string line;
    ASSERT_TRUE(writer.ReadLine(20000, &line));
    ASSERT_EQ(line, "ready");
    int32_t last_committed = verified_txn, last_started = verified_txn;
    auto take = [&](const std::string& l) {
      EXPECT_EQ(l.rfind("error", 0), std::string::npos) << l;
      if (l.rfind("committed ", 0) == 0) last_committed = std::stoi(l.substr(10));
      if (l.rfind("commit ", 0) == 0) last_started = std::stoi(l.substr(7));
    };
    if (round % 2 == 0) {
      // Inside or right after a commit, a few transactions in.
      const int32_t target = verified_txn + 1 + timing.Below(4);
      while (last_started < target) {
        ASSERT_TRUE(writer.ReadLine(20000, &line)) << "writer stopped";
        take(line);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(timing.Below(600)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + timing.Below(40)));
    }
    writer.Kill(SIGKILL);
    ASSERT_EQ(writer.Wait(), 128 + SIGKILL);
    while (writer.ReadLine(0, &line)) take(line);
    reported += last_committed - verified_txn;

    // The states the file may hold: up to the last transaction reported committed, or one more
    // when the writer was already committing it.
    std::vector<Model> allowed{verified};
    for (int32_t t = verified_txn + 1; t <= last_started; ++t) {
      allowed.push_back(Apply(allowed.back(), OpsOf(kSeed, t, allowed.back()), t));
    }
    const std::optional<Model> found = Reopen();
    if (::testing::Test::HasFailure()) return;
    if (!found) {
      // A kill between the commit's two header writes; the system reports it and leaves the
      // repair to its caller. A writer that goes on with the cut file anyway meets the engine's
      // errors at worst, never a crash; then the next round starts from the last file checked
      // clean.
      ++repaired;
      {
        HelperProcess careless("crash_peer", {"write", path_, std::to_string(kSeed),
                                              std::to_string(last_started + 1), "multi"});
        std::string said;
        for (int lines = 0; lines < 20 && careless.ReadLine(300, &said); ++lines) {
        }
        careless.Kill(SIGKILL);
        const int status = careless.Wait();
        EXPECT_TRUE(status == 128 + SIGKILL || status == 2) << "status " << status << ": " << said;
      }
      WriteAll(path_, snapshot);
      continue;
    }
    ++clean;
    const size_t committed_index = static_cast<size_t>(last_committed - verified_txn);
    if (*found == allowed[committed_index]) {
      verified_txn = last_committed;
    } else if (committed_index + 1 < allowed.size() && *found == allowed[committed_index + 1]) {
      verified_txn = last_committed + 1;
    } else {
      FAIL() << "the file holds neither the state after transaction " << last_committed
             << " (reported committed) nor the one after " << last_started << " (" << found->size()
             << " rows: " << Describe(*found) << "; expected " << Describe(allowed[committed_index])
             << ")";
    }
    verified = *found;
    snapshot = ReadAll(path_);
  }
  std::printf("kills: %d, clean opens: %d, reported for repair: %d, transactions reported: %d\n",
              kRounds, clean, repaired, reported);
  EXPECT_GE(clean, kRounds / 6);  // the clean path is checked often enough to count
  EXPECT_GT(reported, kRounds / 2);
}

// A process killed while connected, in a transaction, with an uncommitted row and a record it
// was editing: the next connection gets its slot back, finds no lock of it and none of its rows.
TEST_F(CrashKillTest, KilledConnectionLeavesItsSlotAndLocksFree) {
  auto stays = Session();
  stays->SetConnected(true);
  {
    stays->StartTransaction();
    LocalCursor cursor(*stays->GetDatabaseData(), *stays, kTable);
    cursor.OpenTableByFieldDefs();
    cursor.InternalInsert();
    Variant v;
    v.SetAsInteger(7);
    cursor.SetFieldValue(v, kIdField, true);
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.ErrorCode(), 0) << cursor.ErrorMessage();
    cursor.CloseTable();
    stays->Commit(false);
  }
  HelperProcess holder("crash_peer", {"hold", path_});
  const std::string ready = holder.WaitReady(20000);
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const int32_t slot = std::stoi(ready.substr(6));
  EXPECT_EQ(stays->GetDBFileConnectionsCount(), 2);
  holder.Kill(SIGKILL);
  ASSERT_EQ(holder.Wait(), 128 + SIGKILL);

  EXPECT_EQ(stays->GetDBFileConnectionsCount(), 1);
  // A connection of another process (its own registry) is given the slot that was freed.
  DatabaseRegistry other;
  other.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
  LocalSession next(other);
  next.SetDatabaseName("DB");
  next.SetDatabaseFileName(path_);
  next.SetMultiUser(true);
  next.SetConnected(true);
  EXPECT_FALSE(next.RepairNeeded());
  EXPECT_EQ(next.SessionID(), slot);
  next.StartTransaction();
  LocalCursor cursor(*next.GetDatabaseData(), next, kTable);
  cursor.OpenTableByFieldDefs();
  EXPECT_EQ(cursor.GetRecordCount(), 1);  // the killed process's row was never committed
  cursor.InternalFirst();
  ASSERT_EQ(cursor.GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(IntegerOf(cursor, kIdField), 7);
  // The record and the table it was editing are free: an edit goes through at once.
  cursor.InternalEdit();
  ASSERT_EQ(cursor.ErrorCode(), 0) << cursor.ErrorMessage();
  Variant v;
  v.SetAsInteger(8);
  cursor.SetFieldValue(v, kIdField, true);
  cursor.InternalPost(false);
  ASSERT_EQ(cursor.ErrorCode(), 0) << cursor.ErrorMessage();
  next.Commit(false);
  cursor.CloseTable();
  LocalCursor check(*stays->GetDatabaseData(), *stays, kTable);
  check.OpenTableByFieldDefs();
  check.InternalFirst();
  ASSERT_EQ(check.GetRecordBuffer(GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(IntegerOf(check, kIdField), 8);
  EXPECT_EQ(check.GetRecordCount(), 1);
  check.CloseTable();
  next.SetConnected(false);
}

}  // namespace
}  // namespace vov::testing
