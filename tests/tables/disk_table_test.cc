// Disk tables through their table data object: creating, opening and closing, thousands of rows
// with an index, changes that survive reopening the file, emptying and deleting tables, and the
// table locks between sessions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <numeric>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/lock_types.h"
#include "db/tables/disk_database_data.h"
#include "db/tables/disk_table_data.h"
#include "db/engine/constraint_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/engine/variant.h"
#include "db/engine/record_layout.h"
#include "db/platform/byte_io.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/disk/support/write_failure.h"
#include "tests/memory/cursor_fixture.h"
#include "tests/memory/support/memory_fixture.h"
#include "tests/support/exception_code.h"
#include "tests/support/temp_dir.h"

namespace vov {
namespace {

using testing::TestCursor;

// Table LISTA: ID Integer, NAME String(30), with indexes on ID and on NAME (descending), ID.
class DiskTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("tables.vov");
    DiskDatabaseSettings settings;
    settings.max_session_count = 10;
    DiskDatabaseData(path_, settings).CreateDatabase();
    Connect();
    FieldDef* id = fields_.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    FieldDef* name = fields_.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(AdvancedFieldType::String, 30);
    fields_.RecalcFieldOffsets();
    IndexDef* by_id = indexes_.AddCreated();
    by_id->SetName("BY_ID");
    by_id->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    IndexDef* by_name = indexes_.AddCreated();
    by_name->SetName("BY_NAME");
    by_name->AssignByNames({"NAME", "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
    TestCursor creator("LISTA", fields_.GetMemoryRecordBufferSize());
    creator.session_id = session_;
    Table(creator).CreateTable(&creator, fields_, indexes_, ConstraintDefs());
  }
  void TearDown() override {
    for (auto& c : cursors_) Table(*c).CloseTable(*c);
    cursors_.clear();
    if (db_) db_->DisconnectSession(session_);
  }
  void Connect() {
    db_ = std::make_unique<DiskDatabaseData>(path_, DiskDatabaseSettings());
    session_ = db_->ConnectSession(true, false);
  }
  void Reconnect() {
    TearDown();
    db_.reset();
    Connect();
  }
  DiskTableData& Table(TableCursor& cursor) {
    return static_cast<DiskTableData&>(db_->FindOrCreateTableData(cursor));
  }
  TestCursor& Open(int32_t session, bool exclusive = false) {
    cursors_.push_back(std::make_unique<TestCursor>("LISTA", fields_.GetMemoryRecordBufferSize()));
    TestCursor& c = *cursors_.back();
    c.session_id = session;
    Table(c).OpenTable(c, exclusive);
    return c;
  }
  bool Insert(TestCursor& c, int32_t id, const std::string& name) {
    DiskTableData& t = Table(c);
    uint8_t* rec = c.CurrentRecordBuffer();
    t.FieldManager()->InitRecordBuffer(rec);
    uint8_t value[4];
    StoreLE<int32_t>(value, id);
    t.FieldManager()->SetFieldData(0, value, rec);
    std::vector<char> text(64, 0);
    std::copy(name.begin(), name.end(), text.begin());
    t.FieldManager()->SetFieldData(1, text.data(), rec);
    c.inserting = true;
    bool done = t.InsertRecord(c);
    c.inserting = false;
    return done;
  }
  int32_t IdOf(TestCursor& c) {
    uint8_t value[4];
    EXPECT_TRUE(Table(c).FieldManager()->GetFieldData(0, value, c.CurrentRecordBuffer()));
    return LoadLE<int32_t>(value);
  }
  // The IDs in the cursor's order.
  std::vector<int32_t> Ids(TestCursor& c) {
    std::vector<int32_t> ids;
    c.GoFirst();
    while (Table(c).GetRecordBuffer(c, GetRecordMode::Next) == GetRecordResult::OK) {
      ids.push_back(IdOf(c));
    }
    return ids;
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<DiskDatabaseData> db_;
  int32_t session_ = -1;
  FieldDefs fields_;
  IndexDefs indexes_;
  std::vector<std::unique_ptr<TestCursor>> cursors_;
};

TEST_F(DiskTableTest, ThousandsOfRowsInIndexOrderSurviveReopening) {
  EXPECT_TRUE(db_->TableExists("LISTA"));
  TestCursor& c = Open(session_);
  const int32_t count = 2000;
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < count; ++i) {
    int32_t id = (i * 7919) % count;  // every number once, out of order
    ASSERT_TRUE(Insert(c, id, "row " + std::to_string(id)));
    expected.push_back(i);
  }
  EXPECT_EQ(Table(c).InternalGetRecordCount(), count);
  Reconnect();
  TestCursor& again = Open(session_);
  again.index_id = Table(again).IndexManager()->GetIndexDefs().Index(0)->ObjectID();
  EXPECT_EQ(Ids(again), expected);
  EXPECT_EQ(Table(again).InternalGetRecordCount(), count);
  // The second index orders by the names ("row <id>") from the greatest down.
  again.index_id = Table(again).IndexManager()->GetIndexDefs().Index(1)->ObjectID();
  std::vector<std::string> names;
  for (int32_t id : expected) names.push_back("row " + std::to_string(id));
  std::sort(names.rbegin(), names.rend());
  std::vector<int32_t> by_name;
  for (const std::string& name : names) by_name.push_back(std::stoi(name.substr(4)));
  EXPECT_EQ(Ids(again), by_name);
}

TEST_F(DiskTableTest, ChangesAndDeletionsAreStored) {
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 100; ++id) ASSERT_TRUE(Insert(c, id, "x"));
  // Delete every third row through the cursor.
  for (int32_t id = 0; id < 100; id += 3) {
    std::vector<int32_t> ids = Ids(c);
    c.GoFirst();
    while (Table(c).GetRecordBuffer(c, GetRecordMode::Next) == GetRecordResult::OK &&
           IdOf(c) != id) {
    }
    ASSERT_EQ(IdOf(c), id);
    ASSERT_TRUE(Table(c).DeleteRecord(c));
  }
  std::vector<int32_t> expected;
  for (int32_t id = 0; id < 100; ++id) {
    if (id % 3 != 0) expected.push_back(id);
  }
  // Freed slots are taken again.
  ASSERT_TRUE(Insert(c, 1000, "new"));
  expected.push_back(1000);
  Reconnect();
  TestCursor& again = Open(session_);
  std::vector<int32_t> ids = Ids(again);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, expected);
}

// A cancelled batch takes its rows back: they live in the pages, so keeping the pages would
// commit them with the next change.
TEST_F(DiskTableTest, CancelledBatchLeavesNothingOfItself) {
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 10; ++id) ASSERT_TRUE(Insert(c, id, "kept"));
  c.in_batch = true;
  for (int32_t id = 100; id < 105; ++id) ASSERT_TRUE(Insert(c, id, "batch"));
  Table(c).CancelBatchChanges(session_);
  c.in_batch = false;
  std::vector<int32_t> expected(10);
  std::iota(expected.begin(), expected.end(), 0);
  c.index_id = Table(c).IndexManager()->GetIndexDefs().Index(0)->ObjectID();
  EXPECT_EQ(Ids(c), expected);
  EXPECT_EQ(Table(c).InternalGetRecordCount(), 10);
  ASSERT_TRUE(Insert(c, 50, "after"));
  expected.push_back(50);
  Reconnect();
  TestCursor& again = Open(session_);
  again.index_id = Table(again).IndexManager()->GetIndexDefs().Index(0)->ObjectID();
  EXPECT_EQ(Ids(again), expected);
  EXPECT_EQ(Table(again).InternalGetRecordCount(), 11);
}

TEST_F(DiskTableTest, RefusedOpenLeavesNothingBehind) {
  const int32_t other = db_->ConnectSession(true, false);
  TestCursor& owner = Open(session_, true);
  DiskTableData& table = Table(owner);
  // Another session cannot open the table while it is open exclusively (after its tries).
  auto refused = std::make_unique<TestCursor>("LISTA", fields_.GetMemoryRecordBufferSize());
  refused->session_id = other;
  EXPECT_EQ(CodeOf([&] { table.OpenTable(*refused, true); }), 20208);
  EXPECT_EQ(table.Cursors().size(), 1u);
  // A cursor of this process that is refused its lock does not join the table either.
  Table(owner).CloseTable(owner);
  cursors_.clear();
  TestCursor& shared = Open(session_);
  auto second = std::make_unique<TestCursor>("LISTA", fields_.GetMemoryRecordBufferSize());
  second->session_id = other;
  // The first cursor's session takes the table's write lock: an exclusive open must fail.
  ASSERT_TRUE(Table(shared).LockTable(shared, static_cast<int32_t>(LockType::X), 1, 1, false));
  EXPECT_NE(CodeOf([&] { Table(shared).OpenTable(*second, false); }), 0);
  EXPECT_EQ(Table(shared).Cursors().size(), 1u);
  Table(shared).UnlockTable(shared, static_cast<int32_t>(LockType::X), false);
  // With the lock gone, the same cursor opens and joins.
  Table(shared).OpenTable(*second, false);
  EXPECT_EQ(Table(shared).Cursors().size(), 2u);
  Table(shared).CloseTable(*second);
  db_->DisconnectSession(other);
}

TEST_F(DiskTableTest, EmptyingInsideATransactionHoldsTheWriteLockUntilItEnds) {
  const int32_t other = db_->ConnectSession(true, false);
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 50; ++id) ASSERT_TRUE(Insert(c, id, "x"));
  TestCursor& reader = Open(other);
  c.in_transaction = true;
  const int64_t state_before = Table(c).RecordManager()->TableState();
  Table(c).EmptyTable(&c);
  EXPECT_EQ(Table(c).InternalGetRecordCount(), 0);
  EXPECT_GT(Table(c).RecordManager()->TableState(), state_before);
  // Until the transaction ends, the other session can neither read nor write the table.
  EXPECT_FALSE(Table(reader).LockTable(reader, static_cast<int32_t>(LockType::S), 2, 1, false));
  EXPECT_FALSE(Table(reader).LockTable(reader, static_cast<int32_t>(LockType::RW), 2, 1, false));
  db_->Rollback(session_);
  c.in_transaction = false;
  EXPECT_TRUE(Table(reader).LockTable(reader, static_cast<int32_t>(LockType::S), 2, 1, false));
  Table(reader).UnlockTable(reader, static_cast<int32_t>(LockType::S), false);
  // The rollback brought the rows back.
  EXPECT_EQ(Ids(c).size(), 50u);
  // Outside a transaction the lock ends with the emptying.
  Table(c).EmptyTable(&c);
  EXPECT_TRUE(Table(reader).LockTable(reader, static_cast<int32_t>(LockType::S), 2, 1, false));
  Table(reader).UnlockTable(reader, static_cast<int32_t>(LockType::S), false);
  EXPECT_EQ(Ids(reader).size(), 0u);
  Table(reader).CloseTable(reader);
  cursors_.pop_back();
  db_->DisconnectSession(other);
}

TEST_F(DiskTableTest, DeletingATableFreesItsPagesAndItsEntryTogether) {
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 500; ++id) ASSERT_TRUE(Insert(c, id, "row"));
  Table(c).CloseTable(c);
  cursors_.clear();
  const int32_t pages_with_table = db_->PageManager().GetPageCount();
  auto deleter = std::make_unique<TestCursor>("LISTA", fields_.GetMemoryRecordBufferSize());
  deleter->session_id = session_;
  Table(*deleter).DeleteTable(deleter.get(), false);
  EXPECT_FALSE(db_->TableExists("LISTA"));
  EXPECT_FALSE(db_->PageManager().HasChanges(kSystemSessionID));
  // The table's pages are free: creating it again and refilling it takes no more pages.
  Reconnect();
  EXPECT_FALSE(db_->TableExists("LISTA"));
  TestCursor creator("LISTA", fields_.GetMemoryRecordBufferSize());
  creator.session_id = session_;
  Table(creator).CreateTable(&creator, fields_, indexes_, ConstraintDefs());
  TestCursor& again = Open(session_);
  EXPECT_EQ(Ids(again).size(), 0u);
  for (int32_t id = 0; id < 500; ++id) ASSERT_TRUE(Insert(again, id, "row"));
  EXPECT_LE(db_->PageManager().GetPageCount(), pages_with_table);
}

TEST_F(DiskTableTest, AnotherProcessSeesCommittedRowsAndNeverRolledBackOnes) {
  TestCursor& c = Open(session_);
  ASSERT_TRUE(Insert(c, 1, "here"));
  const std::string release = dir_.File("release");
  auto run = [&](const std::string& id, const std::string& mode) {
    testing::HelperProcess peer("disk_db_peer", {"insert", path_, release, id, mode});
    std::string answer = peer.WaitReady(60000);
    std::ofstream(release).put('x');
    EXPECT_EQ(peer.Wait(), 0);
    std::remove(release.c_str());
    return answer;
  };
  EXPECT_EQ(run("7", "commit"), "ready done");
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 7}));
  EXPECT_EQ(Table(c).InternalGetRecordCount(), 2);
  EXPECT_EQ(run("8", "rollback"), "ready done");
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 7}));
  // And this process's rows reach the other one: it inserts after them.
  ASSERT_TRUE(Insert(c, 2, "here"));
  EXPECT_EQ(run("9", "commit"), "ready done");
  // Physical order: row 2 went to the slot after row 7, row 9 after it.
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 7, 2, 9}));
  EXPECT_EQ(Table(c).InternalGetRecordCount(), 4);
}

TEST_F(DiskTableTest, DefinitionChangesReachTheFile) {
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 20; ++id) ASSERT_TRUE(Insert(c, id, "n" + std::to_string(19 - id)));
  IndexDef by_label;
  by_label.SetName("BY_LABEL");
  by_label.AssignByNames({"NAME"}, {"ASC"}, {"CASE"});
  Table(c).AddIndex(by_label, &c);
  Table(c).DeleteIndex(Table(c).IndexManager()->GetIndexDefs().Index(0)->ObjectID(), &c);
  Table(c).RenameField("NAME", "LABEL");
  Reconnect();
  TestCursor& again = Open(session_);
  const IndexDefs& indexes = Table(again).IndexManager()->GetIndexDefs();
  ASSERT_EQ(indexes.DefCount(), 2);
  EXPECT_EQ(indexes.Index(0)->Name(), "BY_NAME");
  EXPECT_EQ(indexes.Index(1)->Name(), "BY_LABEL");
  EXPECT_NE(Table(again).FieldManager()->GetFieldDefs().GetFieldDefByName("LABEL"), nullptr);
  // The added index was built from the rows and kept up: "n0" is row 19.
  again.index_id = indexes.Index(1)->ObjectID();
  std::vector<int32_t> ids = Ids(again);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), 19);
  // Renaming needs the table closed elsewhere; the new name is what the file lists.
  Table(again).CloseTable(again);
  cursors_.clear();
  TestCursor renamer("LISTA", fields_.GetMemoryRecordBufferSize());
  renamer.session_id = session_;
  Table(renamer).RenameTable("PLAN", &renamer);
  Reconnect();
  EXPECT_FALSE(db_->TableExists("LISTA"));
  EXPECT_TRUE(db_->TableExists("PLAN"));
}

TEST_F(DiskTableTest, EncryptedFileKeepsTablesAndRefusesTheWrongPassword) {
  TearDown();
  db_.reset();
  path_ = dir_.File("secret.vov");
  DiskDatabaseSettings settings;
  settings.password = {"bells", CryptoAlgorithm::Rijndael_128};
  DiskDatabaseData(path_, settings).CreateDatabase();
  db_ = std::make_unique<DiskDatabaseData>(path_, settings);
  session_ = db_->ConnectSession(true, false);
  ASSERT_TRUE(db_->Encrypted());
  TestCursor creator("LISTA", fields_.GetMemoryRecordBufferSize());
  creator.session_id = session_;
  Table(creator).CreateTable(&creator, fields_, indexes_, ConstraintDefs());
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 300; ++id) ASSERT_TRUE(Insert(c, id, "secret row"));
  TearDown();
  db_.reset();
  // No row text is readable in the file.
  std::vector<uint8_t> bytes = testing::ReadAll(path_);
  const std::string needle = "secret row";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end());
  DiskDatabaseSettings wrong = settings;
  wrong.password.password = "bell";
  DiskDatabaseData refused(path_, wrong);
  EXPECT_NE(CodeOf([&] { refused.ConnectSession(true, false); }), 0);
  EXPECT_FALSE(refused.IsOpen());
  db_ = std::make_unique<DiskDatabaseData>(path_, settings);
  session_ = db_->ConnectSession(true, false);
  TestCursor& again = Open(session_);
  again.index_id = Table(again).IndexManager()->GetIndexDefs().Index(0)->ObjectID();
  std::vector<int32_t> expected(300);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(Ids(again), expected);
}

TEST_F(DiskTableTest, DeletionThatFailsToCommitLeavesTheWholeTable) {
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 200; ++id) ASSERT_TRUE(Insert(c, id, "row"));
  TearDown();
  db_.reset();
  const std::vector<uint8_t> before = testing::ReadAll(path_);
  int intact = 0;
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 200);
    SCOPED_TRACE(nth);
    testing::WriteAll(path_, before);
    Connect();
    TestCursor deleter("LISTA", fields_.GetMemoryRecordBufferSize());
    deleter.session_id = session_;
    int32_t code = 0;
    {
      testing::WriteFailures failures(db_->PageManager().GetDatabaseFile());
      failures.FailNth(nth);
      code = CodeOf([&] { Table(deleter).DeleteTable(&deleter, false); });
    }
    EXPECT_FALSE(db_->PageManager().HasChanges(kSystemSessionID));
    TearDown();
    db_.reset();
    db_ = std::make_unique<DiskDatabaseData>(path_, DiskDatabaseSettings());
    bool repair = false;
    session_ = db_->ConnectSession(true, false, &repair);
    if (code == 0) {
      EXPECT_FALSE(db_->TableExists("LISTA"));
      break;
    }
    if (!repair) {
      // Nothing of the deletion reached the file: the entry and every row are there.
      ASSERT_TRUE(db_->TableExists("LISTA"));
      TestCursor& check = Open(session_);
      EXPECT_EQ(Ids(check).size(), 200u);
      ++intact;
    }
    TearDown();
    db_.reset();
  }
  EXPECT_GT(intact, 0);
}

// Table SOUNDS: ID Integer, DATA Blob (zlib blocks), RAW Blob (stored as written).
// Cursors of the engine over the fixture's table, in the fixture's session.
class DiskTableCursorTest : public DiskTableTest {
 protected:
  std::unique_ptr<LocalCursor> OpenCursor(const std::string& index = std::string()) {
    cursor_session_.id = session_;
    auto c = std::make_unique<LocalCursor>(*db_, cursor_session_, "LISTA");
    c->OpenTableByFieldDefs();
    if (!index.empty()) c->SetIndexName(index);
    return c;
  }
  static void Add(LocalCursor& c, int32_t id, const std::string& name) {
    c.InternalInsert();
    Variant v;
    v.SetAsInteger(id);
    c.SetFieldValue(v, 0, true);
    Variant s;
    s.SetAsAnsiString(name);
    c.SetFieldValue(s, 1, true);
    c.InternalPost(true);
    ASSERT_EQ(c.ErrorCode(), 0) << c.ErrorMessage();
  }
  static std::optional<int32_t> Id(const LocalCursor& c) {
    Variant v;
    c.GetFieldValue(v, 0, true);
    if (v.IsNull()) return std::nullopt;
    return v.AsInteger();
  }
  static std::string Name(const LocalCursor& c) {
    Variant v;
    c.GetFieldValue(v, 1, true);
    return v.IsNull() ? std::string() : v.AsAnsiString();
  }

  testing::TestSession cursor_session_;
};

// After a delete the cursor stands on the record that followed the deleted one in its order,
// else the one before it, else before the first; a slot freed by another cursor and given to a
// new record does not mislead it.
TEST_F(DiskTableCursorTest, DeleteLeavesTheCursorOnTheNextRecordInItsOrder) {
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    int32_t reached;                // the cursor steps to this record
    std::optional<int32_t> gone;    // then another cursor deletes this one ...
    std::optional<int32_t> added;   // ... and inserts this one into the freed slot
    int32_t deleted;                // the cursor finds this record by key and deletes it
    std::optional<int32_t> landed;  // where the cursor is afterwards (none: before the first)
    std::vector<int32_t> next;      // what stepping forward gives from there
  };
  const std::vector<Case> cases = {
      {"slot reused by a smaller key", {10, 20, 30, 40, 50}, 50, 50, 5, 5, 10, {20, 30, 40}},
      {"only record, slot reused", {10}, 10, 10, 5, 5, std::nullopt, {}},
      {"last of several", {10, 20, 30}, 30, std::nullopt, std::nullopt, 30, 20, {}},
      {"first of several", {10, 20, 30}, 10, std::nullopt, std::nullopt, 10, 20, {30}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      auto filler = OpenCursor();
      for (filler->InternalFirst();
           filler->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK;
           filler->InternalFirst()) {
        filler->InternalDelete();
      }
      for (int32_t id : k.ids) Add(*filler, id, "r");
    }
    auto c = OpenCursor("BY_ID");
    c->InternalFirst();
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK && Id(*c) != k.reached) {
    }
    ASSERT_EQ(Id(*c), k.reached);
    auto other = OpenCursor("BY_ID");
    if (k.gone) {
      other->InternalFirst();
      while (other->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK &&
             Id(*other) != k.gone) {
      }
      ASSERT_EQ(Id(*other), k.gone);
      other->InternalDelete();
      ASSERT_EQ(other->ErrorCode(), 0) << other->ErrorMessage();
    }
    if (k.added) Add(*other, *k.added, "r");

    c->InternalInitKeyBuffer(c->KeyBuffer());
    Variant key;
    key.SetAsInteger(k.deleted);
    c->SetFieldValue(key, 0, true, c->KeyBuffer());
    c->SetKeyFieldCount(1);
    ASSERT_TRUE(c->FindKey(SearchCondition::Equal));
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    ASSERT_EQ(Id(*c), k.deleted);
    c->InternalDelete();
    ASSERT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
    if (k.landed) {
      EXPECT_FALSE(c->FirstPosition());
      ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
      EXPECT_EQ(Id(*c), *k.landed);
    } else {
      EXPECT_TRUE(c->FirstPosition());
      EXPECT_NE(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    }
    std::vector<int32_t> next;
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK)
      next.push_back(Id(*c).value_or(-1));
    EXPECT_EQ(next, k.next);
  }
}

// In a distinct view the record the cursor lands on after a delete is one the view shows.
TEST_F(DiskTableCursorTest, DeleteInADistinctViewLandsOnAShownRecord) {
  struct Case {
    std::string deleted;
    std::string landed;  // the shown record of that name's group
    std::vector<std::string> shown;
  };
  // Case-insensitive distinct: beta and BETA are one value, shown once by the first in order.
  const std::vector<Case> cases = {
      {"gamma", "beta", {"alpha", "beta"}},
      {"beta", "BETA", {"alpha", "BETA", "gamma"}},
      {"alpha", "beta", {"beta", "gamma"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.deleted);
    auto c = OpenCursor();
    for (c->InternalFirst(); c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK;
         c->InternalFirst()) {
      c->InternalDelete();
    }
    int32_t id = 0;
    for (const char* name : {"alpha", "beta", "BETA", "gamma"}) Add(*c, ++id, name);
    c->ApplyDistinct({"NAME"}, {"ASC"}, {"NO_CASE"});
    c->InternalFirst();
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK &&
           Name(*c) != k.deleted) {
    }
    ASSERT_EQ(Name(*c), k.deleted);
    c->InternalDelete();
    ASSERT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
    ASSERT_EQ(c->GetRecordBuffer(GetRecordMode::Current), GetRecordResult::OK);
    EXPECT_EQ(Name(*c), k.landed);
    std::vector<std::string> shown;
    c->InternalFirst();
    while (c->GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK)
      shown.push_back(Name(*c));
    EXPECT_EQ(shown, k.shown);
  }
}

class DiskBlobTableTest : public DiskTableTest {
 protected:
  void SetUp() override {
    DiskTableTest::SetUp();
    FieldDef* id = sound_fields_.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
    FieldDef* data = sound_fields_.AddCreated();
    data->SetName("DATA");
    data->SetFieldDefDataType(AdvancedFieldType::Blob, 0);
    data->SetBLOBCompressionAlgorithm(static_cast<uint8_t>(CompressionAlgorithm::ZLIB));
    data->SetBLOBCompressionMode(1);
    FieldDef* raw = sound_fields_.AddCreated();
    raw->SetName("RAW");
    raw->SetFieldDefDataType(AdvancedFieldType::Blob, 0);
    raw->SetBLOBCompressionAlgorithm(static_cast<uint8_t>(CompressionAlgorithm::None));
    sound_fields_.RecalcFieldOffsets();
    TestCursor creator("SOUNDS", sound_fields_.GetMemoryRecordBufferSize());
    creator.session_id = session_;
    Table(creator).CreateTable(&creator, sound_fields_, IndexDefs(), ConstraintDefs());
  }
  TestCursor& OpenSounds(int32_t session) {
    cursors_.push_back(
        std::make_unique<TestCursor>("SOUNDS", sound_fields_.GetMemoryRecordBufferSize()));
    TestCursor& c = *cursors_.back();
    c.session_id = session;
    Table(c).OpenTable(c);
    return c;
  }
  // Inserts a SOUNDS row: DATA of `data_size` 'a's (none when 0), RAW of `raw_size` 'r's, and
  // the ID when one is given.
  bool InsertSound(TestCursor& c, std::optional<int32_t> id, size_t data_size, size_t raw_size) {
    DiskTableData& t = Table(c);
    t.FieldManager()->InitRecordBuffer(c.CurrentRecordBuffer());
    if (id) {
      uint8_t value[4];
      StoreLE<int32_t>(value, *id);
      t.FieldManager()->SetFieldData(0, value, c.CurrentRecordBuffer());
    }
    if (data_size > 0) SetValue(c, 1, Text(data_size, 'a'));
    SetValue(c, 2, Text(raw_size, 'r'));
    c.inserting = true;
    const bool done = t.InsertRecord(c);
    c.inserting = false;
    return done;
  }
  void SetValue(TestCursor& c, int32_t field_no, const std::string& value) {
    auto stream = Table(c).InternalCreateBlobStream(c, field_no, BLOBOpenMode::Write);
    stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    Table(c).WriteBLOBFieldToRecordBuffer(c, field_no, *stream);
  }
  std::string Value(TestCursor& c, int32_t field_no) {
    auto stream = Table(c).InternalCreateBlobStream(c, field_no, BLOBOpenMode::Read);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    stream->ReadBuffer(value.data(), stream->Size());
    return value;
  }
  static std::string Text(size_t size, char seed) {
    std::string text;
    while (text.size() < size) text += "bell " + std::to_string(text.size() % 97) + seed;
    text.resize(size);
    return text;
  }

  FieldDefs sound_fields_;
};

TEST_F(DiskBlobTableTest, ValuesSmallLargeAndCompressedComeBackAfterReopening) {
  TestCursor& c = OpenSounds(session_);
  struct Case {
    int32_t id;
    size_t data_size;
    size_t raw_size;
  } cases[] = {{1, 50000, 4000}, {2, 10, 4040}, {3, 0, 100000}};
  for (const Case& k : cases) {
    ASSERT_TRUE(InsertSound(c, k.id, k.data_size, k.raw_size));
    EXPECT_EQ(Table(c).Blobs()->AttachedCacheCount(), 0u);
  }
  Reconnect();
  TestCursor& again = OpenSounds(session_);
  again.GoFirst();
  for (const Case& k : cases) {
    ASSERT_EQ(Table(again).GetRecordBuffer(again, GetRecordMode::Next), GetRecordResult::OK);
    EXPECT_EQ(IdOf(again), k.id);
    if (k.data_size == 0) {
      EXPECT_TRUE(IsFieldNull(1, again.CurrentRecordBuffer()));
    } else {
      EXPECT_EQ(Value(again, 1), Text(k.data_size, 'a'));
    }
    EXPECT_EQ(Value(again, 2), Text(k.raw_size, 'r'));
  }
  // Deleting the rows gives back every BLOB page.
  const int32_t pages = db_->PageManager().GetPageCount();
  again.GoFirst();
  while (Table(again).GetRecordBuffer(again, GetRecordMode::Next) == GetRecordResult::OK) {
    ASSERT_TRUE(Table(again).DeleteRecord(again));
    again.GoFirst();
  }
  EXPECT_LT(db_->PageManager().GetPageCount(), pages - 20);
}

TEST_F(DiskBlobTableTest, SharedLockForAStreamEndsOnceTheStreamExists) {
  const int32_t other = db_->ConnectSession(true, false);
  TestCursor& c = OpenSounds(session_);
  Table(c).FieldManager()->InitRecordBuffer(c.CurrentRecordBuffer());
  SetValue(c, 2, Text(5000, 'x'));
  c.inserting = true;
  ASSERT_TRUE(Table(c).InsertRecord(c));
  c.inserting = false;
  TestCursor& writer = OpenSounds(other);
  c.GoFirst();
  ASSERT_EQ(Table(c).GetRecordBuffer(c, GetRecordMode::Next), GetRecordResult::OK);
  auto stream = Table(c).InternalCreateBlobStream(c, 2, BLOBOpenMode::Read);
  EXPECT_EQ(stream->Size(), 5000);
  // With the stream open, another session may still write the table.
  EXPECT_TRUE(Table(writer).LockTable(writer, static_cast<int32_t>(LockType::RW), 1, 1, false));
  Table(writer).UnlockTable(writer, static_cast<int32_t>(LockType::RW), false);
  Table(writer).CloseTable(writer);
  cursors_.pop_back();
  db_->DisconnectSession(other);
}

// A copy moves the stored bytes of a value without decompressing them: the same bytes come
// back as the same value in the other record, after the file is reopened.
TEST_F(DiskBlobTableTest, DirectDataMovesStoredBytesBetweenRecords) {
  TestCursor& source = OpenSounds(session_);
  DiskTableData& t = Table(source);
  // DATA compressed, RAW stored large.
  ASSERT_TRUE(InsertSound(source, std::nullopt, 50000, 4040));
  source.GoFirst();
  ASSERT_EQ(t.GetRecordBuffer(source, GetRecordMode::Next), GetRecordResult::OK);

  TestCursor& target = OpenSounds(session_);
  t.FieldManager()->InitRecordBuffer(target.CurrentRecordBuffer());
  for (int32_t field : {1, 2}) {
    PartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    t.GetDirectBlobData(source, source.CurrentRecordBuffer(), field, &descriptor, &data);
    ASSERT_NE(data, nullptr);
    EXPECT_GT(descriptor.compressed_size, 0);
    if (field == 1) {
      EXPECT_LT(descriptor.compressed_size, 50000);
    }
    EXPECT_EQ(descriptor.uncompressed_size, field == 1 ? 50000 : 4040);
    t.SetDirectBlobData(target, field, descriptor, data);
    DiskTableData::FreeDirectBlobData(data);
    EXPECT_EQ(data, nullptr);
  }
  uint8_t id[4];
  StoreLE<int32_t>(id, 2);
  t.FieldManager()->SetFieldData(0, id, target.CurrentRecordBuffer());
  target.inserting = true;
  ASSERT_TRUE(t.InsertRecord(target));
  target.inserting = false;

  Reconnect();
  TestCursor& again = OpenSounds(session_);
  again.GoFirst();
  ASSERT_EQ(Table(again).GetRecordBuffer(again, GetRecordMode::Next), GetRecordResult::OK);
  ASSERT_EQ(Table(again).GetRecordBuffer(again, GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(IdOf(again), 2);
  EXPECT_EQ(Value(again, 1), Text(50000, 'a'));
  EXPECT_EQ(Value(again, 2), Text(4040, 'r'));

  // A null value gives nothing, and nothing given makes the field null.
  TestCursor& empty = OpenSounds(session_);
  Table(empty).FieldManager()->InitRecordBuffer(empty.CurrentRecordBuffer());
  PartialTemporaryBLOBDescriptor none;
  uint8_t* data = nullptr;
  Table(empty).GetDirectBlobData(empty, empty.CurrentRecordBuffer(), 1, &none, &data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(none.compressed_size, 0);
  Table(again).SetDirectBlobData(again, 2, none, nullptr);
  EXPECT_TRUE(IsFieldNull(2, again.CurrentRecordBuffer()));
  Table(again).CancelBLOBChanges(again);
}

// A value copied between a disk table and a memory table is read through the table that holds
// it and stored in the target field's own form, both ways.
TEST_F(DiskBlobTableTest, ValuesCopyBetweenDiskAndMemoryTables) {
  TestCursor& disk = OpenSounds(session_);
  DiskTableData& t = Table(disk);
  // DATA compressed, RAW not compressed.
  ASSERT_TRUE(InsertSound(disk, std::nullopt, 50000, 4040));
  disk.GoFirst();
  ASSERT_EQ(t.GetRecordBuffer(disk, GetRecordMode::Next), GetRecordResult::OK);

  // A memory table whose DATA comes after another field and is stored another way.
  MemoryDatabaseData memory(MemoryTableData::BTreeIndexes());
  FieldDefs fields;
  FieldDef* id = fields.AddCreated();
  id->SetName("ID");
  id->SetFieldDefDataType(AdvancedFieldType::Integer, 0);
  FieldDef* pad = fields.AddCreated();
  pad->SetName("PAD");
  pad->SetFieldDefDataType(AdvancedFieldType::String, 30);
  FieldDef* data = fields.AddCreated();
  data->SetName("DATA");
  data->SetFieldDefDataType(AdvancedFieldType::Blob, 0);
  data->SetBLOBCompressionAlgorithm(static_cast<uint8_t>(CompressionAlgorithm::ZLIB));
  data->SetBLOBCompressionMode(6);
  data->SetBLOBBlockSize(1024);
  fields.RecalcFieldOffsets();
  TestCursor m("COPIES", fields.GetMemoryRecordBufferSize());
  auto& mt = static_cast<MemoryTableData&>(memory.FindOrCreateTableData(m));
  mt.CreateTable(&m, fields, IndexDefs(), ConstraintDefs());
  mt.OpenTable(m);
  auto memory_value = [&] {
    auto stream = mt.InternalCreateBlobStream(m, 2, BLOBOpenMode::Read);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    stream->ReadBuffer(value.data(), stream->Size());
    return value;
  };

  TestCursor& target = OpenSounds(session_);
  t.FieldManager()->InitRecordBuffer(target.CurrentRecordBuffer());
  for (const auto& [field, expected] :
       std::vector<std::pair<int32_t, std::string>>{{1, Text(50000, 'a')}, {2, Text(4040, 'r')}}) {
    mt.FieldManager()->InitRecordBuffer(m.CurrentRecordBuffer());
    m.inserting = true;
    mt.WriteBLOBValue(m, 2, t.ReadBLOBValue(disk, disk.CurrentRecordBuffer(), field));
    EXPECT_TRUE(memory_value() == expected) << "disk field " << field << " to memory";
    // Back into the other disk field, stored as that field stores values.
    const int32_t other = 3 - field;
    t.WriteBLOBValue(target, other, mt.ReadBLOBValue(m, m.CurrentRecordBuffer(), 2));
    ASSERT_TRUE(mt.InsertRecord(m));
    m.inserting = false;
  }
  uint8_t key[4];
  StoreLE<int32_t>(key, 2);
  t.FieldManager()->SetFieldData(0, key, target.CurrentRecordBuffer());
  target.inserting = true;
  ASSERT_TRUE(t.InsertRecord(target));
  target.inserting = false;
  mt.CloseTable(m);

  Reconnect();
  TestCursor& again = OpenSounds(session_);
  again.GoFirst();
  ASSERT_EQ(Table(again).GetRecordBuffer(again, GetRecordMode::Next), GetRecordResult::OK);
  ASSERT_EQ(Table(again).GetRecordBuffer(again, GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_EQ(IdOf(again), 2);
  EXPECT_TRUE(Value(again, 1) == Text(4040, 'r'));
  EXPECT_TRUE(Value(again, 2) == Text(50000, 'a'));
}

TEST_F(DiskTableTest, FailedCommitOfARowKeepsWhatWasCommittedAndLocksNothing) {
  TestCursor& c = Open(session_);
  for (int32_t id = 0; id < 30; ++id) ASSERT_TRUE(Insert(c, id, "kept"));
  Table(c).CloseTable(c);
  cursors_.clear();
  db_->DisconnectSession(session_);
  db_.reset();
  const std::vector<uint8_t> before = testing::ReadAll(path_);
  int intact = 0;  // failures that left the file as the last commit did
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 200);
    SCOPED_TRACE(nth);
    testing::WriteAll(path_, before);
    db_ = std::make_unique<DiskDatabaseData>(path_, DiskDatabaseSettings());
    bool repair = false;
    session_ = db_->ConnectSession(true, false, &repair);
    ASSERT_FALSE(repair);
    TestCursor& writer = Open(session_);
    int32_t code = 0;
    {
      testing::WriteFailures failures(db_->PageManager().GetDatabaseFile());
      failures.FailNth(nth);
      code = CodeOf([&] { Insert(writer, 100, "added"); });
    }
    // The failed insert left no lock: another session writes the table at once.
    const int32_t other = db_->ConnectSession(true, false);
    TestCursor& second = Open(other);
    EXPECT_TRUE(Table(second).LockTable(second, static_cast<int32_t>(LockType::RW), 1, 1, false));
    Table(second).UnlockTable(second, static_cast<int32_t>(LockType::RW), false);
    EXPECT_FALSE(db_->PageManager().HasChanges(session_));
    TearDown();  // closes the cursors and disconnects this session
    cursors_.clear();
    db_->DisconnectSession(other);
    EXPECT_FALSE(db_->IsOpen());
    db_ = std::make_unique<DiskDatabaseData>(path_, DiskDatabaseSettings());
    bool reopened_repair = false;
    session_ = db_->ConnectSession(true, false, &reopened_repair);
    if (code == 0) {
      TestCursor& check = Open(session_);
      EXPECT_EQ(Ids(check).size(), 31u);
      break;
    }
    if (!reopened_repair) {
      // Broken off before any page was written: the file is as the last commit left it.
      TestCursor& check = Open(session_);
      std::vector<int32_t> ids = Ids(check);
      std::sort(ids.begin(), ids.end());
      std::vector<int32_t> expected(30);
      std::iota(expected.begin(), expected.end(), 0);
      EXPECT_EQ(ids, expected);
      ++intact;
    }
    TearDown();
    cursors_.clear();
    db_.reset();
  }
  EXPECT_GT(intact, 0);
}

TEST_F(DiskBlobTableTest, CancelledValuesAreDroppedAndCopiesAreWhole) {
  TestCursor& c = OpenSounds(session_);
  DiskTableData& t = Table(c);
  t.FieldManager()->InitRecordBuffer(c.CurrentRecordBuffer());
  SetValue(c, 1, Text(20000, 'o'));
  c.inserting = true;
  ASSERT_TRUE(t.InsertRecord(c));
  c.inserting = false;
  c.GoFirst();
  ASSERT_EQ(t.GetRecordBuffer(c, GetRecordMode::Next), GetRecordResult::OK);
  // An edit that is cancelled leaves the stored value and no attached one.
  SetValue(c, 1, Text(10, 'n'));
  EXPECT_EQ(t.Blobs()->AttachedCacheCount(), 1u);
  t.CancelBLOBChanges(c);
  EXPECT_EQ(t.Blobs()->AttachedCacheCount(), 0u);
  EXPECT_EQ(Value(c, 1), Text(20000, 'o'));
  // A copy into a new record (from a zlib field to a raw one) is a value of its own: deleting
  // the source leaves it whole.
  std::vector<uint8_t> source(c.CurrentRecordBuffer(),
                              c.CurrentRecordBuffer() + sound_fields_.GetMemoryRecordBufferSize());
  TestCursor& copier = OpenSounds(session_);
  t.FieldManager()->InitRecordBuffer(copier.CurrentRecordBuffer());
  t.CopyBLOBValue(source.data(), 1, copier, 2);
  copier.inserting = true;
  ASSERT_TRUE(t.InsertRecord(copier));
  copier.inserting = false;
  ASSERT_TRUE(t.DeleteRecord(c));
  Reconnect();
  TestCursor& again = OpenSounds(session_);
  again.GoFirst();
  ASSERT_EQ(Table(again).GetRecordBuffer(again, GetRecordMode::Next), GetRecordResult::OK);
  EXPECT_TRUE(IsFieldNull(1, again.CurrentRecordBuffer()));
  EXPECT_EQ(Value(again, 2), Text(20000, 'o'));
}

}  // namespace
}  // namespace vov
