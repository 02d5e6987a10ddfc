// The table component: naming and choosing the index, whether a table exists, and the
// whole-table operations with their refusals.

#include "db/components/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDate>

#include <fstream>
#include <functional>

#include "db/components/session.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"
#include "tests/components/support/data_set_fixture.h"
#include "tests/disk/support/disk_test_util.h"

namespace vov::testing {
namespace {

// Each Table component a test makes is owned by `tables`, which is cleared before the base fixture
// tears down.
class TableTest : public DataSetTest {
 protected:
  void TearDown() override {
    tables.clear();
    DataSetTest::TearDown();
  }

  // The component name "Table1" is the prefix of the error texts the tests compare.
  Table& MakeTable(const std::string& name = "T") {
    tables.push_back(std::make_unique<Table>());
    Table& table = *tables.back();
    table.SetName("Table1");
    table.SetDatabaseName("helyi");
    table.SetTableName(name);
    return table;
  }
  // The index names of table T as the engine keeps them.
  std::vector<std::string> IndexNames() {
    // A fresh component on T, so the caller's components keep their state.
    Table& probe = MakeTable();
    probe.Open();
    std::vector<std::string> names;
    for (int i = 0; i < probe.IndexDefs().Count(); ++i) names.push_back(probe.IndexDefs().Item(i).name);
    probe.Close();
    return names;
  }

  std::vector<std::unique_ptr<Table>> tables;
};

TEST_F(TableTest, IndexFieldNamesOrderTheRowsByAnIndexOnThoseFields) {
  AddNames({"c", "a", "b"});
  Table& table = MakeTable();
  // "name" in lower case still finds the NAME index, so field names match without case.
  table.SetIndexFieldNames("name");
  table.Open();
  EXPECT_EQ(Names(table), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(table.IndexFieldCount(), 1);
  // The natural order again when the names are cleared.
  table.SetIndexFieldNames("");
  // With the field names cleared, the rows come back in the order they were added.
  EXPECT_EQ(Names(table), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(table.IndexFieldCount(), 0);
}

TEST_F(TableTest, IndexFieldNamesWithoutAnIndexFailNamingTheFieldsAndMakeNone) {
  // A snapshot of T's indexes, used to show that a failed open creates none.
  const std::vector<std::string> before = IndexNames();
  Table& table = MakeTable("R");
  table.SetIndexFieldNames("TITLE");
  EXPECT_EQ(DatabaseErrorOf([&] { table.Open(); }), "Table1: No index for fields 'TITLE'");
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(IndexNames(), before);
  // A field list that only starts like an index's does not match it either.
  Table& partial = MakeTable();
  // NAM is only a prefix of NAME, and a prefix does not select an index.
  partial.SetIndexFieldNames("NAM");
  EXPECT_EQ(DatabaseErrorOf([&] { partial.Open(); }), "Table1: No index for fields 'NAM'");
}

TEST_F(TableTest, TheFirstFieldOfATwoFieldIndexSelectsIt) {
  AddNames({"b", "a", "b", "a"});
  Table& maker = MakeTable();
  // A unique index over NAME then ID, with ID descending.
  maker.AddIndex("BY_NAME_ID", "NAME;ID", kIndexUnique, "ID");
  // With BY_NAME gone, the two-field index is the only one whose first field is NAME.
  maker.DeleteIndex("BY_NAME");
  Table& table = MakeTable();
  table.SetIndexFieldNames("NAME");
  table.Open();
  // The whole index is used, so two fields count even though only one was named.
  EXPECT_EQ(table.IndexFieldCount(), 2);
  std::vector<std::pair<std::string, int>> rows;
  for (table.First(); !table.Eof(); table.Next())
    rows.emplace_back(table.FieldValues("NAME").toString().toStdString(),
                      table.FieldValues("ID").toInt());
  // Names ascending, and within a name the IDs descending as the index says.
  const std::vector<std::pair<std::string, int>> expected{{"a", 4}, {"a", 2}, {"b", 3}, {"b", 1}};
  EXPECT_EQ(rows, expected);
}

TEST_F(TableTest, IndexNameAndIndexFieldNamesEachClearTheOther) {
  Table& table = MakeTable();
  table.SetIndexFieldNames("NAME");
  EXPECT_EQ(table.IndexFieldNames(), "NAME");
  // Setting the field names cleared any index name.
  EXPECT_EQ(table.IndexName(), "");
  table.SetIndexName("BY_ID");
  EXPECT_EQ(table.IndexName(), "BY_ID");
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.Open();
  // The two setters clear each other while the table is open as well.
  table.SetIndexFieldNames("NAME");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "NAME");
}

TEST_F(TableTest, OpeningWithoutATableNameFails) {
  // A name of only spaces counts as missing.
  Table& table = MakeTable("  ");
  EXPECT_EQ(DatabaseErrorOf([&] { table.Open(); }), "Table1: Missing TableName property");
  EXPECT_FALSE(table.Active());
}

TEST_F(TableTest, ExistsAnswersFalseOnlyForAMissingFileOrTable) {
  EXPECT_TRUE(MakeTable("T").Exists());
  EXPECT_FALSE(MakeTable("NOPE").Exists());
  Table& unnamed = MakeTable();
  // Without a database name the answer is false, not an error.
  unnamed.SetDatabaseName("");
  EXPECT_FALSE(unnamed.Exists());

  // A missing file answers false and is not created.
  auto missing = Component("missing.vov", "other");
  Table& on_missing = MakeTable();
  on_missing.SetDatabaseName("other");
  EXPECT_FALSE(on_missing.Exists());
  // Asking about a missing file does not create it.
  EXPECT_FALSE(std::ifstream(Path("missing.vov")).good());

  // A file that is there but is no database is an error, never "no table".
  { std::ofstream(Path("junk.vov")) << std::string(8192, 'x'); }
  auto junk = Component("junk.vov", "junk");
  Table& on_junk = MakeTable();
  on_junk.SetDatabaseName("junk");
  EXPECT_NE(DatabaseErrorOf([&] { on_junk.Exists(); }), "");
}

TEST_F(TableTest, CreateTableFromDeclaredFieldsAndIndexDefinitions) {
  Table& table = MakeTable("lista");
  // The second argument is the component's field name and the third the table's field name. The
  // rows below use the table's names.
  table.DeclareField(framework::FieldKind::AutoInc, "Table1kod", "kod");
  table.DeclareField(framework::FieldKind::String, "Table1ido", "ido", 20);
  table.DeclareField(framework::FieldKind::String, "Table1utvonal", "utvonal", 200);
  table.IndexDefs().Add("ido", "ido");
  table.CreateTable();
  // CreateTable made the advanced definitions from the declared fields, turning AutoInc into
  // AutoIncInteger.
  ASSERT_EQ(table.AdvancedFieldDefs().Count(), 3);
  EXPECT_EQ(table.AdvancedFieldDefs().Item(0).data_type, AdvancedFieldType::AutoIncInteger);

  table.SetIndexFieldNames("ido");
  table.Open();
  for (const char* time : {"09:00.00", "08:00.00"}) {
    table.Append();
    table.SetFieldValues("ido", time);
    table.SetFieldValues("utvonal", "bell.wav");
    table.Post();
  }
  EXPECT_EQ(Column(table, "ido"), (std::vector<QVariant>{"08:00.00", "09:00.00"}));
  // Autoinc follows insertion, so 09:00.00 got 1 and 08:00.00 got 2. The ido index shows them in
  // the order 2, 1.
  EXPECT_EQ(Column(table, "kod"), (std::vector<QVariant>{2, 1}));
  EXPECT_EQ(table.LastAutoincValue("kod"), 2);
  ASSERT_EQ(table.IndexDefs().Count(), 1);
  EXPECT_EQ(table.IndexDefs().Item(0).fields, "ido");
}

TEST_F(TableTest, CreateTableRefusesBadFieldDefinitions) {
  struct Case {
    const char* what;
    std::function<void(AdvFieldDefs&)> define;
    int32_t code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no name", [](AdvFieldDefs& d) { d.Add("A", AdvancedFieldType::Integer); d.Add("", AdvancedFieldType::Integer); },
       30499, "Missing field name. FieldNo=2, table 'N'"},
      {"text without size", [](AdvFieldDefs& d) { d.Add("S", AdvancedFieldType::String, 0); },
       30453, "Cannot create table 'N' with field: S STRING(0)"},
      {"compression mode 0",
       [](AdvFieldDefs& d) {
         d.Add("B", AdvancedFieldType::Blob, 0, false, CompressionAlgorithm::ZLIB, 0);
       },
       20257,
       "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'B'. Cannot create "
       "table 'N'"},
      {"compression mode 10",
       [](AdvFieldDefs& d) {
         d.Add("B", AdvancedFieldType::Memo, 0, false, CompressionAlgorithm::BZIP, 10);
       },
       20257,
       "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'B'. Cannot create "
       "table 'N'"},
  };
  // Each case uses a fresh component on N, so definitions from one case do not carry into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table& table = MakeTable("N");
    c.define(table.AdvancedFieldDefs());
    try {
      table.CreateTable();
      // Reached only if CreateTable did not raise.
      ADD_FAILURE() << "created";
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Text(), c.text);
    }
    // A refused definition leaves no table N behind.
    EXPECT_FALSE(table.Exists());
  }
}

// A default text the field's type can hold is stored in that type; one it cannot hold stays
// text only when it is an expression of no field, evaluated for each new record.
TEST_F(TableTest, DefaultTextsAreConvertedOrKeptAsExpressions) {
  // Builds an ANSI text variant, the form in which a default is given before conversion.
  auto text = [](const char* t) {
    Variant v;
    v.SetAsAnsiString(t);
    return v;
  };
  Table& table = MakeTable("N");
  table.AdvancedFieldDefs().Add("ID", AdvancedFieldType::Integer);
  table.AdvancedFieldDefs().Add("N", AdvancedFieldType::Integer).default_value = text("5");
  table.AdvancedFieldDefs().Add("D", AdvancedFieldType::Date).default_value = text("CURRENT_DATE");
  table.CreateTable();
  table.Open();
  // The text "5" was stored as a 32-bit integer, the type of N.
  EXPECT_EQ(table.RestructureFieldDefs().Find("N")->default_value.DataType(),
            BaseFieldType::SignedInt32);
  table.Append();
  table.SetFieldValues("ID", 1);
  table.Post();
  EXPECT_EQ(Column(table, "N"), std::vector<QVariant>{5});
  // CURRENT_DATE is evaluated when the record is posted.
  EXPECT_EQ(Column(table, "D"), std::vector<QVariant>{QDate::currentDate()});
  table.Close();

  Table& refused = MakeTable("M");
  refused.AdvancedFieldDefs().Add("N", AdvancedFieldType::Integer).default_value = text("abc");
  // "abc" is neither an integer nor an expression the engine takes, so creation is refused with
  // code 30051.
  EXPECT_EQ(CodeOf([&] { refused.CreateTable(); }), 30051);
  EXPECT_FALSE(refused.Exists());
}

TEST_F(TableTest, TableOperationsAreRefusedInATransactionButEmptying) {
  AddNames({"a"});
  Table& table = MakeTable();
  database->StartTransaction();
  const std::vector<std::pair<std::function<void()>, int32_t>> refused = {
      {[&] { table.CreateTable(); }, 20182},
      {[&] { table.DeleteTable(); }, 20183},
      {[&] { table.RenameTable("U"); }, 20181},
      {[&] { table.AddIndex("X", "NAME"); }, 20175},
  };
  // Each operation raises with its own native code.
  for (const auto& [operation, code] : refused) EXPECT_EQ(CodeOf(operation), code);
  EXPECT_EQ(DatabaseErrorOf([&] { table.AddIndex("X", "NAME"); }),
            "Cannot perform 'AddIndex' operation on a database in transaction");
  // EmptyTable is allowed inside the transaction, and the rollback below undoes it.
  table.EmptyTable();
  database->Rollback();
  EXPECT_TRUE(table.Exists());
  EXPECT_EQ(table.TableName(), "T");
}

TEST_F(TableTest, EmptyRenameAndDeleteTable) {
  AddNames({"a", "b"});
  Table& table = MakeTable();
  table.SetIndexName("BY_NAME");
  table.Open();
  table.EmptyTable();
  EXPECT_EQ(table.RecordCount(), 0);
  table.Close();
  // After the rename the component refers to the table by its new name.
  table.RenameTable("U");
  EXPECT_EQ(table.TableName(), "U");
  EXPECT_FALSE(MakeTable("T").Exists());
  EXPECT_TRUE(MakeTable("U").Exists());
  table.Open();
  // Deleting an open table also closes the component.
  table.DeleteTable();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(MakeTable("U").Exists());
  // Its name is free for a rename and for a new table, which opens.
  MakeTable("R").RenameTable("U");
  MakeTable("U").RenameTable("R");
  Table& again = MakeTable("U");
  again.AdvancedFieldDefs().Add("X", AdvancedFieldType::Integer);
  again.CreateTable();
  EXPECT_TRUE(MakeTable("U").Exists());
  again.Open();
  EXPECT_EQ(again.RecordCount(), 0);
  again.Close();
}

// A fresh connection has no object for a stored table until something opens it: the
// operations must still find the table in the file.
TEST_F(TableTest, OperationsOnATableNoCursorOfTheConnectionOpenedYet) {
  AddNames({"a", "b"});
  const std::vector<std::pair<const char*, std::function<void(Table&)>>> operations = {
      {"empty", [](Table& t) { t.EmptyTable(); }},
      {"rename", [](Table& t) { t.RenameTable("U"); }},
      {"delete", [](Table& t) { t.DeleteTable(); }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    // Closing the database before each operation gives a fresh connection that has not opened T or
    // U yet.
    database->Close();
    // The operations run in order: empty T, rename T to U, then delete U.
    Table& table = MakeTable(what == std::string("delete") ? "U" : "T");
    operation(table);
    database->Close();
  }
  // After the rename and the delete, neither name exists.
  EXPECT_FALSE(MakeTable("T").Exists());
  EXPECT_FALSE(MakeTable("U").Exists());
}

TEST_F(TableTest, AddIndexRefusesBadDefinitionsAndTheIndexIsUsable) {
  AddNames({"b", "a"});
  Table& table = MakeTable();
  // The codes are 20046 for an empty name, 20047 for an empty field list and 20050 for an unknown
  // field.
  EXPECT_EQ(CodeOf([&] { table.AddIndex("", "NAME"); }), 20046);
  EXPECT_EQ(CodeOf([&] { table.AddIndex("X", ""); }), 20047);
  EXPECT_EQ(CodeOf([&] { table.AddIndex("X", "NOPE"); }), 20050);
  EXPECT_EQ(DatabaseErrorOf([&] { table.AddIndex("X", "NOPE"); }),
            "Cannot find index field 'NOPE'");
  table.AddIndex("DESC_NAME", "NAME", kIndexDescending);
  table.SetIndexName("DESC_NAME");
  table.Open();
  EXPECT_EQ(Names(table), (std::vector<std::string>{"b", "a"}));
  // A descending index never serves IndexFieldNames.
  table.Close();
  // With BY_NAME gone, the only index over NAME is the descending one.
  table.DeleteIndex("BY_NAME");
  table.SetIndexFieldNames("NAME");
  EXPECT_EQ(DatabaseErrorOf([&] { table.Open(); }), "Table1: No index for fields 'NAME'");
  table.DeleteAllIndexes();
  // The field names are cleared so the open needs no index after every index is dropped.
  table.SetIndexFieldNames("");
  table.Open();
  EXPECT_EQ(table.IndexDefs().Count(), 0);
}

TEST_F(TableTest, ExclusiveOpenAndAddIndexAreRefusedWhileAnotherProcessHasTheTable) {
  AddNames({"a"});
  // The peer opens the same file in another process. The test waits up to 30000 ms for it to
  // report that it is connected.
  auto peer = std::make_unique<HelperProcess>("table_peer", std::vector<std::string>{Path()});
  ASSERT_EQ(peer->WaitReady(30000), "ready connected");
  // The peer now holds a record of T in edit.
  ASSERT_EQ(peer->Ask("edit a"), "ready ok");
  Table& table = MakeTable();
  table.SetExclusive(true);
  // An exclusive open is refused with code 20228 while the peer has T.
  EXPECT_EQ(CodeOf([&] { table.Open(); }), 20228);
  EXPECT_FALSE(table.Active());
  Table& adder = MakeTable();
  EXPECT_EQ(DatabaseErrorOf([&] { adder.AddIndex("X", "ID"); }),
            "Cannot access table 'T' in exclusive mode. Table is open by another user");
  ASSERT_EQ(peer->Ask("cancel"), "ready ok");
  EXPECT_EQ(peer->Ask("quit"), "");
  // Once the peer has quit and gone, the exclusive open and the index below succeed.
  peer.reset();
  table.Open();
  EXPECT_TRUE(table.Active());
  table.Close();
  adder.AddIndex("X", "ID");
}


// A file that can only be read opens its tables read-only: they read as ever, every change is
// refused before it reaches the file, and the file stays as it was.
TEST_F(TableTest, AReadOnlyFileOpensItsTablesReadOnly) {
  AddNames({"b", "a"});
  // The database is closed before the file is marked read-only, so its next open sees the
  // read-only file.
  database->Close();
  ASSERT_EQ(File::SetReadOnly(Path(), true), 0);
  // The file's bytes are kept to show later that nothing was written.
  const std::vector<uint8_t> before = ReadAll(Path());
  database->Open();
  ASSERT_TRUE(database->ReadOnly());
  Table& table = MakeTable();
  table.SetIndexFieldNames("NAME");
  // The component learns that it is read-only only when it opens.
  EXPECT_FALSE(table.ReadOnly());
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_TRUE(table.Handle()->ReadOnly());
  EXPECT_EQ(Names(table), (std::vector<std::string>{"a", "b"}));
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"edit", [&] { table.Edit(); }},
      {"insert", [&] { table.Insert(); }},
      {"append", [&] { table.Append(); }},
      {"delete", [&] { table.Delete(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    table.First();
    EXPECT_EQ(DatabaseErrorOf(c.make), "Table1: Cannot modify a read-only dataset");
    // Each refused change leaves the dataset in browse, not half in edit.
    EXPECT_EQ(table.State(), framework::DataSetState::Browse);
  }
  EXPECT_EQ(Names(table), (std::vector<std::string>{"a", "b"}));
  table.Close();
  database->Close();
  // Opening, reading and the refused changes left every byte of the file unchanged.
  EXPECT_EQ(ReadAll(Path()), before);

  // Writable again, the file opens its tables for changes (the component keeps what it
  // learned until it is told otherwise).
  ASSERT_EQ(File::SetReadOnly(Path(), false), 0);
  database->SetReadOnly(false);
  database->Open();
  EXPECT_FALSE(database->ReadOnly());
  Table& writable = MakeTable();
  writable.Open();
  EXPECT_FALSE(writable.ReadOnly());
  EXPECT_FALSE(writable.Handle()->ReadOnly());
  writable.Append();
  writable.SetFieldValues("NAME", "c");
  writable.Post();
  // Two old rows plus the one appended make three.
  EXPECT_EQ(writable.RecordCount(), 3);
}

// A table in memory is made by its first open from the component's definitions.
TEST_F(TableTest, AnInMemoryTableIsMadeFromItsDefinitionsWhenOpened) {
  Table& table = MakeTable("M");
  table.SetInMemory(true);
  // Marking the table in-memory switches its database name to "MEMORY".
  EXPECT_EQ(table.DatabaseName(), "MEMORY");
  table.AdvancedFieldDefs().Add("N", AdvancedFieldType::Integer);
  table.AdvancedFieldDefs().Add("S", AdvancedFieldType::String, 10);
  table.IndexDefs().Add("BY_S", "S", kIndexUnique);
  table.SetIndexFieldNames("S");
  table.Open();
  for (const char* s : {"b", "a"}) {
    table.Append();
    table.SetFieldValues("S", s);
    table.Post();
  }
  EXPECT_EQ(Column(table, "S"), (std::vector<QVariant>{"a", "b"}));
  // The unique index holds.
  table.Append();
  table.SetFieldValues("S", "a");
  // The unique index rejects a second "a" when it is posted. Cancel then leaves the insert.
  EXPECT_THROW(table.Post(), EngineError);
  table.Cancel();
  table.Close();
}

}  // namespace
}  // namespace vov::testing
