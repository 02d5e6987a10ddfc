// Whole-table moves of the table component: copying into this or another database, rebuilding
// a table with another structure, importing and exporting, batch moves, and the failures and
// stops that must leave the source as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <functional>
#include <map>

#include "db/components/table.h"
#include "db/framework/memory_data_set.h"
#include "db/platform/exception.h"
#include "db/tables/disk_database_data.h"
#include "tests/components/support/data_set_fixture.h"
#include "tests/disk/support/write_failure.h"

namespace vov::testing {
namespace {

using Row = std::map<std::string, QVariant>;
using Rows = std::vector<Row>;

// Builds "ALL" before every test. Each Table component a test makes is owned by `tables`, so
// references handed out stay valid until TearDown.
class TableCopyTest : public DataSetTest {
 protected:
  // The base setup runs first because MakeAllTypesTable opens a component on the "helyi" database
  // that the base fixture provides.
  void SetUp() override {
    DataSetTest::SetUp();
    MakeAllTypesTable();
  }
  void TearDown() override {
    // The components are destroyed before the base fixture tears down, so none is still open when
    // its database goes away.
    tables.clear();
    DataSetTest::TearDown();
  }

  // Each component is named "Table1", the prefix that database errors carry. The returned
  // reference stays valid as more tables are pushed, because the vector moves only the
  // unique_ptrs, not the tables they point to.
  Table& MakeTable(const std::string& name, const std::string& database_name = "helyi") {
    tables.push_back(std::make_unique<Table>());
    Table& table = *tables.back();
    table.SetName("Table1");
    table.SetDatabaseName(database_name);
    table.SetTableName(name);
    return table;
  }

  // "ALL": a field of every kind the host layer shows, three indexes, a row of values, a row
  // of NULLs and a row with a large BLOB.
  void MakeAllTypesTable() {
    Table& table = MakeTable("ALL");
    AdvFieldDefs& f = table.AdvancedFieldDefs();
    using A = AdvancedFieldType;
    // An auto-increment key numbers the rows 1, 2, 3 in the order they are appended, so BY_ID
    // order is append order.
    f.Add("ID", A::AutoIncInteger);
    f.Add("S", A::String, 20, true);
    f.Add("W", A::WideString, 10);
    f.Add("I", A::Integer);
    f.Add("L", A::Largeint);
    f.Add("SM", A::Smallint);
    f.Add("F", A::Double);
    f.Add("C", A::Currency);
    f.Add("B", A::Boolean);
    f.Add("D", A::Date);
    f.Add("TM", A::Time);
    f.Add("DT", A::DateTime);
    f.Add("G", A::Guid);
    f.Add("BY", A::Bytes, 4);
    f.Add("VB", A::VarBytes, 8);
    f.Add("M", A::Memo);
    // The last argument is the compression mode. 5 lies inside the 1..9 range that CreateTable
    // accepts.
    f.Add("BL", A::Blob, 0, false, CompressionAlgorithm::ZLIB, 5);
    f.Add("WM", A::WideMemo);
    table.IndexDefs().Add("BY_ID", "ID", kIndexPrimary | kIndexUnique);
    table.IndexDefs().Add("BY_S", "S", kIndexUnique | kIndexCaseInsensitive);
    table.IndexDefs().Add("BY_I_D", "I;D", 0, false, "D");
    table.CreateTable();
    table.Open();
    // Only the fields a row names are set. Every other field stays NULL, except ID, which the
    // engine fills.
    auto append = [&](const Row& row) {
      table.Append();
      for (const auto& [name, value] : row) table.FieldByName(QString::fromStdString(name))->SetValue(value);
      table.Post();
    };
    // The first row sets every field except ID and VB, with accented and wide text, a leap day, a
    // time with seconds and raw bytes containing a zero.
    append({{"S", "első"}, {"W", QString::fromUtf8("ŐŰ wide")}, {"I", 7}, {"L", qlonglong(1) << 40},
            {"SM", -12}, {"F", 2.5}, {"C", 12.34}, {"B", true}, {"D", QDate(2024, 2, 29)},
            {"TM", QTime(7, 45, 30)}, {"DT", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58))},
            {"G", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
            {"BY", QByteArray("\x01\x02\x03\x04", 4)},
            {"M", "memo 'text'"}, {"BL", QByteArray("\x00\x01\x02 blob", 8)},
            {"WM", QString::fromUtf8("wide memo ő")}});
    // Only S is set, so all other fields except ID read back as NULL. S must differ per row
    // because BY_S is unique.
    append({{"S", "nulls"}});
    QByteArray big(300000, '\0');
    // Each byte depends on its position, for example i=1 gives 31 and i=128 gives 3968^1=3969,
    // stored as its low byte 129. A copy that lost or reordered any part of the 300000 bytes
    // therefore reads differently.
    for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 7));
    append({{"S", "big"}, {"I", -3}, {"BL", big}, {"M", QString(5000, 'm')}});
    // Tests start with ALL closed, so a copy, import or restructure opens it by itself.
    table.Close();
  }

  // Every record of a table, by field name, in the order of BY_ID when it has one.
  Rows Read(const std::string& name, const std::string& database_name = "helyi",
            const std::string& index = "") {
    // A fresh component is used for every read, so the caller's components keep their state and
    // position.
    Table& table = MakeTable(name, database_name);
    table.SetIndexName(index);
    table.Open();
    Rows rows;
    // Rows are maps keyed by field name, so comparisons ignore field order but not record order or
    // value types.
    for (table.First(); !table.Eof(); table.Next()) {
      Row row;
      for (framework::Field* field : table.Fields())
        row[field->FieldName().toStdString()] = field->Value();
      rows.push_back(row);
    }
    table.Close();
    return rows;
  }
  std::vector<std::string> IndexNames(const std::string& name, const std::string& database_name = "helyi") {
    Table& table = MakeTable(name, database_name);
    table.Open();
    std::vector<std::string> names;
    // Names are kept in the order the engine lists them. Tests compare them as ordered vectors.
    for (int i = 0; i < table.IndexDefs().Count(); ++i) names.push_back(table.IndexDefs().Item(i).name);
    table.Close();
    return names;
  }
  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    database->GetTablesList(names);
    // Sorting makes a before/after comparison independent of the order the database lists its
    // tables.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::unique_ptr<Table>> tables;
};

TEST_F(TableCopyTest, CopyTableKeepsEveryValueAndIndexWhereverItGoes) {
  // The snapshot every copy is compared with. It is read through BY_ID so the autoinc order fixes
  // the row order.
  const Rows original = Read("ALL", "helyi", "BY_ID");
  ASSERT_EQ(original.size(), 3u);
  CreateFile("other.vov");
  struct Case {
    const char* label;
    std::string file;       // destination file, "" for this database
    std::string read_from;  // the database name the copy is read through
  };
  const std::vector<Case> cases = {
      {"same database", "", "helyi"},
      {"another file", Path("other.vov"), "other"},
      {"memory", "MEMORY", "MEMORY"},
  };
  // A database component for the other file. It is opened only around the read of that copy and
  // closed again, so it stays closed between cases.
  auto other = Component("other.vov", "other");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case uses a fresh source component. The same name ALL_COPY can be reused because every
    // case writes to a different database.
    Table& source = MakeTable("ALL");
    EXPECT_TRUE(source.CopyTable("ALL_COPY", c.file, ""));
    if (c.read_from == "other") other->Open();
    // The copy must keep autoinc IDs, NULLs, the 300000-byte BLOB and wide text exactly, read back
    // under the same index name.
    EXPECT_EQ(Read("ALL_COPY", c.read_from, "BY_ID"), original);
    EXPECT_EQ(IndexNames("ALL_COPY", c.read_from), (std::vector<std::string>{"BY_ID", "BY_S", "BY_I_D"}));
    if (c.read_from == "other") other->Close();
  }
  // Three copies later the source still holds what it held.
  EXPECT_EQ(Read("ALL", "helyi", "BY_ID"), original);
}

TEST_F(TableCopyTest, CopyTableOntoAnExistingTable) {
  AddNames({"x"});
  // T holds the one row AddNames gave it. The snapshot proves each refusal left it unchanged.
  const Rows names = Read("T");
  Table& source = MakeTable("ALL");
  // Refused, both tables as they were.
  EXPECT_EQ(CodeOf([&] { source.CopyTable("T"); }), 30448);
  EXPECT_EQ(Read("T"), names);
  // With errors ignored the refusal goes into the log.
  std::string log;
  bool go_on = true;
  // This call and the one below differ only in the sixth and seventh arguments. This one answers
  // false and writes the refusal into the log instead of raising.
  EXPECT_FALSE(source.CopyTable("T", log, go_on, "", "", true, false, true));
  EXPECT_THAT(log, ::testing::HasSubstr("Table 'helyi.T' already exists"));
  EXPECT_EQ(Read("T"), names);
  // Overwriting replaces it.
  log.clear();
  EXPECT_TRUE(source.CopyTable("T", log, go_on, "", "", false, true, true));
  // T now reads through BY_ID like ALL, so the overwrite replaced its indexes as well as its rows.
  EXPECT_EQ(Read("T", "helyi", "BY_ID"), Read("ALL", "helyi", "BY_ID"));
  // Onto itself never.
  EXPECT_EQ(CodeOf([&] { source.CopyTable("all"); }), 30447);
}

TEST_F(TableCopyTest, CopyTableOfAnOpenTableReturnsToItsRecord) {
  Table& source = MakeTable("ALL");
  source.SetIndexName("BY_ID");
  source.Open();
  // The component sits on the second record, the one with only S set, so the check below shows the
  // copy returns to that record rather than to the first.
  source.Next();
  ASSERT_EQ(source.FieldByName("S")->AsString(), "nulls");
  EXPECT_TRUE(source.CopyTable("ALL_COPY"));
  EXPECT_TRUE(source.Active());
  EXPECT_EQ(source.FieldByName("S")->AsString(), "nulls");
}

TEST_F(TableCopyTest, AStoppedCopyAnswersFalseAndLeavesNoTable) {
  const std::vector<std::string> before = TableNames();
  Table& source = MakeTable("ALL");
  std::vector<int> seen;
  int befores = 0, afters = 0;
  source.CopyEvents().before = [&](Table&) { ++befores; };
  source.CopyEvents().after = [&](Table&) { ++afters; };
  source.CopyEvents().progress = [&](Table&, int percent, bool& go_on) {
    seen.push_back(percent);
    // The first report sees size 1 and keeps going. The second sees size 2 and stops, so exactly
    // two percentages are recorded.
    go_on = seen.size() < 2;
  };
  std::string log;
  bool go_on = true;
  // With the last two arguments 10 and 40, the reports came as 20 and then 30 before the stop.
  EXPECT_FALSE(source.CopyTable("ALL_COPY", log, go_on, "", "", false, false, true, 10, 40));
  // The stop is passed back through the caller's go_on as well as through the result.
  EXPECT_FALSE(go_on);
  EXPECT_EQ(seen, (std::vector<int>{20, 30}));
  EXPECT_EQ(befores, 1);
  // Before and after each fire once, even for a copy that was stopped.
  EXPECT_EQ(afters, 1);
  // The half-made ALL_COPY is removed, so the table list is the same as before.
  EXPECT_EQ(TableNames(), before);
}

TEST_F(TableCopyTest, AFailedWriteDuringACopyOrImportLeavesTheSourceAndNothingHeld) {
  const Rows original = Read("ALL", "helyi", "BY_ID");
  const std::vector<std::string> before = TableNames();
  // The cast raises std::bad_cast unless the fixture's database is disk based, which the write
  // failures below need.
  auto& disk = dynamic_cast<DiskDatabaseData&>(*Local(*database).GetDatabaseData());
  struct Case {
    const char* label;
    std::function<bool(Table& source)> run;
  };
  const std::vector<Case> cases = {
      {"copy", [](Table& source) { return source.CopyTable("ALL_COPY"); }},
      {"import", [this](Table& source) { return MakeTable("ALL_COPY").ImportTable(source); }},
  };
  for (const Case& c : cases) {
    int failed = 0;
    // The write numbers are spread out so that both early structural writes and later data writes
    // are hit.
    for (int nth : {1, 2, 3, 5, 8, 13, 21}) {
      SCOPED_TRACE(std::string(c.label) + " " + std::to_string(nth));
      Table& source = MakeTable("ALL");
      bool ok = false;
      {
        WriteFailures failures(disk.PageManager().GetDatabaseFile(), EIO);
        failures.FailNth(nth);
        try {
          ok = c.run(source);
        } catch (const std::exception&) {
          ok = false;
        }
        // A run may finish in fewer writes than nth. Only runs where a write really failed are
        // counted.
        if (failures.Failures() > 0) ++failed;
      }
      if (ok) {
        // The write that failed was not one the copy needed: the copy is whole.
        EXPECT_EQ(Read("ALL_COPY", "helyi", "BY_ID"), original);
        // The whole copy is deleted so the next run can create ALL_COPY again without the exists
        // refusal.
        MakeTable("ALL_COPY").DeleteTable();
      }
      EXPECT_EQ(Read("ALL", "helyi", "BY_ID"), original);
      EXPECT_EQ(TableNames(), before);
    }
    // At least one nth must have hit a real write, or the loop proved nothing about failures.
    EXPECT_GT(failed, 0) << c.label;
  }
  tables.clear();
  database->Close();
  EXPECT_TRUE(FileFree(Path()));
  // With every component gone and the database closed, no lock or descriptor may remain from the
  // failed runs.
  EXPECT_TRUE(NoFileOpenInProcess());
}

TEST_F(TableCopyTest, RestructureAddsDropsRetypesAndRenamesFieldsAndChangesIndexes) {
  const Rows original = Read("ALL", "helyi", "BY_ID");
  Table& table = MakeTable("ALL");
  // Opening and closing once fills the restructure definitions from the stored table before they
  // are edited.
  table.Open();
  table.Close();
  AdvFieldDefs& fields = table.RestructureFieldDefs();
  fields.DeleteFieldDef("W");                              // drop
  fields.Find("S")->name = "NAME";                         // rename: same object id
  fields.Find("SM")->data_type = AdvancedFieldType::Largeint;  // retype
  fields.Add("EXTRA", AdvancedFieldType::String, 5);       // add
  table.RestructureIndexDefs().DeleteIndexDef("BY_S");
  table.RestructureIndexDefs().Add("BY_NAME", "NAME", kIndexUnique);
  std::string log;
  ASSERT_TRUE(table.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  // The rebuilt table takes the old name back, so the component still refers to ALL.
  EXPECT_EQ(table.TableName(), "ALL");
  const Rows now = Read("ALL", "helyi", "BY_ID");
  ASSERT_EQ(now.size(), original.size());
  for (size_t i = 0; i < now.size(); ++i) {
    SCOPED_TRACE(i);
    Row expected = original[i];
    expected.erase("W");
    // The renamed field keeps its values under the new name. EXTRA is new and NULL in every row.
    expected["NAME"] = expected["S"];
    expected.erase("S");
    expected["EXTRA"] = QVariant();
    Row got = now[i];
    // After the retype SM reads as a different integer variant, so its value and its NULL-ness are
    // compared apart from the rest. For example, -12 stays -12 and the NULL rows stay NULL.
    EXPECT_EQ(got["SM"].toLongLong(), expected["SM"].toLongLong());
    EXPECT_EQ(got["SM"].isNull(), expected["SM"].isNull());
    got.erase("SM");
    expected.erase("SM");
    EXPECT_EQ(got, expected);
  }
  // BY_S is gone and BY_NAME comes after the indexes that were kept.
  EXPECT_EQ(IndexNames("ALL"), (std::vector<std::string>{"BY_ID", "BY_I_D", "BY_NAME"}));
  // The count of tables is the same three, so no working table is left beside ALL.
  EXPECT_EQ(TableNames().size(), 3u);
}

TEST_F(TableCopyTest, AStoppedRestructureKeepsTheOldTable) {
  const Rows original = Read("ALL", "helyi", "BY_ID");
  const std::vector<std::string> before = TableNames();
  Table& table = MakeTable("ALL");
  table.Open();
  table.Close();
  table.RestructureFieldDefs().Add("EXTRA", AdvancedFieldType::Integer);
  // The stop comes at the very first report.
  table.RestructureEvents().progress = [](Table&, int, bool& go_on) { go_on = false; };
  EXPECT_FALSE(table.RestructureTable());
  EXPECT_EQ(table.TableName(), "ALL");
  // The stopped rebuild leaves no extra table and keeps ALL under its own name with its old rows.
  EXPECT_EQ(TableNames(), before);
  EXPECT_EQ(Read("ALL", "helyi", "BY_ID"), original);
}

TEST_F(TableCopyTest, RestructureThatCannotCreateOrCopyPutsTheOldTableBack) {
  const Rows original = Read("ALL", "helyi", "BY_ID");
  const std::vector<std::string> before = TableNames();
  Table& table = MakeTable("ALL");
  table.Open();
  table.Close();
  // An index over a field that is not there: the new table cannot be made.
  table.RestructureIndexDefs().Add("BAD", "NOPE");
  std::string log;
  // The index over NOPE makes the new table impossible to create, so the rebuild answers false
  // with the reason in the log.
  EXPECT_FALSE(table.RestructureTable(log));
  EXPECT_THAT(log, ::testing::StartsWith("Error restructuring table. Cannot create table due to error: "));
  EXPECT_EQ(TableNames(), before);
  EXPECT_EQ(Read("ALL", "helyi", "BY_ID"), original);
  // A value the new field cannot take: the copy fails and raises, the old table comes back.
  table.Open();
  // The second attempt again starts from definitions filled by an open and close.
  table.Close();
  table.RestructureFieldDefs().Find("S")->size = 2;
  table.RestructureIndexDefs().Add("BY_S2", "S", kIndexUnique);
  // The first row's L holds 1<<40 = 1099511627776, far beyond what a small integer can take. The
  // copy of that row cannot succeed.
  table.RestructureFieldDefs().Find("L")->data_type = AdvancedFieldType::Smallint;
  EXPECT_THROW(table.RestructureTable(), std::exception);
  // Even after the error is raised, the old table is back under its name, with its rows and no
  // leftover table.
  EXPECT_EQ(table.TableName(), "ALL");
  EXPECT_EQ(TableNames(), before);
  EXPECT_EQ(Read("ALL", "helyi", "BY_ID"), original);
}

TEST_F(TableCopyTest, RestructureInATransactionIsRefused) {
  Table& table = MakeTable("ALL");
  table.Open();
  table.Close();
  database->StartTransaction();
  // A rebuild inside a transaction raises native code 20180 before it touches the table.
  EXPECT_EQ(CodeOf([&] { table.RestructureTable(); }), 20180);
  database->Rollback();
  EXPECT_EQ(table.TableName(), "ALL");
  // After the rollback, ALL keeps its name and its three rows.
  EXPECT_EQ(Read("ALL").size(), 3u);
}

TEST_F(TableCopyTest, ImportAndExportBetweenTablesAndOtherDataSets) {
  const Rows original = Read("ALL", "helyi", "BY_ID");
  // From a table: its definitions and indexes come along.
  Table& source = MakeTable("ALL");
  Table& imported = MakeTable("IMPORTED");
  // A table source brings its field and index definitions, so the import recreates ALL's three
  // indexes.
  EXPECT_TRUE(imported.ImportTable(source));
  EXPECT_EQ(Read("IMPORTED", "helyi", "BY_ID"), original);
  EXPECT_EQ(IndexNames("IMPORTED"), (std::vector<std::string>{"BY_ID", "BY_S", "BY_I_D"}));

  // From a dataset of another family, with an index given and one that cannot be made.
  framework::MemoryDataSet memory;
  memory.AddFieldDef(framework::FieldKind::String, "NAME", 10);
  memory.AddFieldDef(framework::FieldKind::Integer, "N");
  memory.Open();
  for (int i = 0; i < 3; ++i) {
    memory.Append();
    memory.FieldByName("NAME")->SetValue(QString("n%1").arg(i));
    // Row 1 leaves N unset, so the imported row must hold NULL there rather than 0.
    if (i != 1) memory.FieldByName("N")->SetValue(i * 10);
    memory.Post();
  }
  AdvIndexDefs indexes;
  // An unnamed primary index. The engine names it idxPrimaryKey.
  indexes.Add("", "NAME", kIndexPrimary | kIndexUnique);
  // An index with no fields. The import skips it and logs why.
  indexes.Add("NO_FIELDS", "");
  Table& from_memory = MakeTable("FROM_MEMORY");
  std::string log;
  // The import answers false because one index was skipped, yet the table and its rows are still
  // made.
  EXPECT_FALSE(from_memory.ImportTable(memory, log, &indexes));
  EXPECT_EQ(log, "Cannot import index 'NO_FIELDS'. Index type is not supported, index skipped");
  EXPECT_EQ(IndexNames("FROM_MEMORY"), (std::vector<std::string>{"idxPrimaryKey"}));
  const Rows rows = Read("FROM_MEMORY");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].at("NAME").toString(), "n1");
  // Rows come in append order: row 1 has a NULL N, and row 2 has N = 2 * 10 = 20.
  EXPECT_TRUE(rows[1].at("N").isNull());
  EXPECT_EQ(rows[2].at("N").toInt(), 20);

  // Export into a memory dataset that the caller makes.
  framework::MemoryDataSet out;
  Table& exporter = MakeTable("FROM_MEMORY");
  // The callback defines the destination's fields. The export then opens the table, fills out and
  // closes the table again.
  EXPECT_TRUE(exporter.ExportTable(out, [&] {
    out.AddFieldDef(framework::FieldKind::String, "NAME", 10);
    out.AddFieldDef(framework::FieldKind::Integer, "N");
  }));
  std::vector<QString> exported;
  for (out.First(); !out.Eof(); out.Next()) exported.push_back(out.FieldByName("NAME")->AsString());
  EXPECT_EQ(exported, (std::vector<QString>{"n0", "n1", "n2"}));
  EXPECT_FALSE(exporter.Active());
  // A creation that fails is logged.
  framework::MemoryDataSet refused;
  log.clear();
  // When the callback raises, the export answers false and logs the error text. This log ends with
  // a newline, unlike the import's index message.
  EXPECT_FALSE(exporter.ExportTable(refused, [] { throw std::runtime_error("no room"); }, log));
  EXPECT_EQ(log, "Error exporting table. Cannot create table due to error: no room\n");
}

TEST_F(TableCopyTest, AStoppedImportOrExportAnswersFalse) {
  const std::vector<std::string> before = TableNames();
  Table& source = MakeTable("ALL");
  Table& imported = MakeTable("IMPORTED");
  // The import stops at the first report of 50 percent or more.
  imported.ImportEvents().progress = [](Table&, int percent, bool& go_on) { go_on = percent < 50; };
  EXPECT_FALSE(imported.ImportTable(source));
  // A stopped import leaves no table, and its source as it was: closed.
  EXPECT_EQ(TableNames(), before);
  // The source was opened by the import and is closed again even though the import stopped.
  EXPECT_FALSE(source.Active());
  framework::MemoryDataSet out;
  source.ExportEvents().progress = [](Table&, int, bool& go_on) { go_on = false; };
  EXPECT_FALSE(source.ExportTable(out, [&] {
    out.AddFieldDef(framework::FieldKind::String, "S", 20);
  }));
  // One record reached out, so the stop took effect after the first record had been written.
  EXPECT_EQ(out.RecordCount(), 1);
  EXPECT_FALSE(source.Active());
}

// An import or export holds the table's data for the whole copy: a second thread of the program
// that writes the table meanwhile waits until the copy is over, so the copy sees the table as it
// was when it began, whole, and the write then goes through.
TEST_F(TableCopyTest, AWriterOfAnotherThreadWaitsForAnImportOrExportToEnd) {
  struct Case {
    const char* name;
    std::function<bool(Table& table, const std::function<void()>& midway)> copy;
    std::string read_back;  // the table that holds what the copy read
  };
  // The export writes into this dataset. It is closed at the start of the export case so that case
  // begins with out closed, and it is read after the copy.
  framework::MemoryDataSet out;
  const Case cases[] = {
      {"export",
       [&](Table& table, const std::function<void()>& midway) {
         table.ExportEvents().progress = [&](Table&, int, bool&) { midway(); };
         out.Close();
         return table.ExportTable(out, [&] {
           // The field is added only when out has no definitions yet.
           if (out.FieldDefs().empty()) out.AddFieldDef(framework::FieldKind::String, "S", 20);
         });
       },
       ""},
      {"import",
       [&](Table& table, const std::function<void()>& midway) {
         // COPY receives the import. The import case counts its rows afterwards.
         Table& copy = MakeTable("COPY");
         copy.ImportEvents().progress = [&](Table&, int, bool&) { midway(); };
         return copy.ImportTable(table);
       },
       "COPY"},
  };
  // Each case's writer adds one row to ALL. For example, the export sees 3 rows and leaves 4, then
  // the import sees 4 and leaves 5.
  int expected_rows = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::condition_variable changed;
    bool written = false;
    std::string failure;
    std::thread writer;
    const auto start_writer = [&] {
      // Only the first call starts the writer. Later progress reports find it already started.
      if (writer.joinable()) return;
      writer = std::thread([&] {
        try {
          // A component of its own in the same session: the same open database.
          Database other;
          // A second component under the name "masik" on the same file, in multi-user mode, acts
          // as the other writer.
          other.SetDatabaseName("masik");
          other.SetDatabaseFileName(Path());
          other.SetMultiUser(true);
          other.Open();
          Table table;
          table.SetDatabaseName("masik");
          table.SetTableName("ALL");
          table.Open();
          table.Append();
          table.FieldByName("S")->SetAsString(QString("Dora-") + c.name);
          table.Post();
          table.Close();
          other.Close();
        } catch (const std::exception& e) {
          // The error text is kept for the main thread, which checks it only after join.
          failure = e.what();
        }
        std::lock_guard<std::mutex> hold(mutex);
        // written is set under the mutex before notify_all, so the waiting predicate sees it.
        written = true;
        changed.notify_all();
      });
    };
    // Half way through the copy the writer starts, and is given time to write.
    bool written_midway = false;
    const auto midway = [&] {
      if (writer.joinable()) return;
      start_writer();
      std::unique_lock<std::mutex> hold(mutex);
      // A writer that was not held back would finish within these 800 ms and set written. The test
      // expects the wait to run out instead.
      changed.wait_for(hold, std::chrono::milliseconds(800), [&] { return written; });
      written_midway = written;
    };
    Table& source = MakeTable("ALL");
    EXPECT_TRUE(c.copy(source, midway));
    // The writer exists only if a progress report came during the copy.
    ASSERT_TRUE(writer.joinable());
    // Join returns only after the writer's row is posted, once the copy has let go of the table.
    writer.join();
    EXPECT_EQ(failure, "");
    // A write that finished during the wait would mean the copy did not hold the table.
    EXPECT_FALSE(written_midway);
    int copied = 0;
    if (c.read_back.empty()) {
      for (out.First(); !out.Eof(); out.Next()) ++copied;
    } else {
      copied = static_cast<int>(Read(c.read_back).size());
    }
    // The copy counted only the rows that existed when it began, not the writer's row.
    EXPECT_EQ(copied, expected_rows);
    ++expected_rows;  // the write went through once the copy was over
    EXPECT_EQ(static_cast<int>(Read("ALL").size()), expected_rows);
  }
}

TEST_F(TableCopyTest, BatchMoveReportsTheRecordsItCouldNotInsert) {
  AddNames({"a", "b"});
  framework::MemoryDataSet source;
  source.AddFieldDef(framework::FieldKind::Integer, "ID");
  source.AddFieldDef(framework::FieldKind::String, "NAME", 20);
  source.Open();
  // ID 1 matches the row AddNames gave the name "a". IDs 7 and 8 are new, and ID 8 has a NULL
  // NAME.
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{{1, "A"}, {7, "new"}, {8, nullptr}}) {
    source.Append();
    source.FieldByName("ID")->SetValue(id);
    if (name != nullptr) source.FieldByName("NAME")->SetValue(name);
    source.Post();
  }
  // The missing ones go in, the found one is updated.
  Table& dest = MakeTable("T");
  std::string log;
  // The result says whether every record moved. The log names any that did not.
  const bool whole = dest.BatchMove(source, Table::BatchMoveType::AppendUpdate, "BY_ID", &log);
  const Rows rows = Read("T", "helyi", "BY_ID");
  std::vector<std::string> names;
  for (const Row& row : rows) names.push_back(row.at("NAME").toString().toStdString());
  // ID 1 is updated from "a" to "A", ID 2 "b" is untouched, and 7 and 8 are appended. The NULL
  // NAME reads as "".
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "new", ""}));
  EXPECT_TRUE(whole) << log;
  // A record whose ID another record has cannot go in: it is named, the others go in.
  framework::MemoryDataSet clash;
  clash.AddFieldDef(framework::FieldKind::Integer, "ID");
  clash.AddFieldDef(framework::FieldKind::String, "NAME", 20);
  clash.Open();
  // ID 2 clashes with the existing "b" row. ID 9 is new.
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{{2, "zz"}, {9, "yy"}}) {
    clash.Append();
    clash.FieldByName("ID")->SetValue(id);
    clash.FieldByName("NAME")->SetValue(name);
    clash.Post();
  }
  Table& by_name = MakeTable("T");
  log.clear();
  EXPECT_FALSE(by_name.BatchMove(clash, Table::BatchMoveType::Append, "BY_NAME", &log));
  EXPECT_THAT(log, ::testing::StartsWith("Record #1 was not moved due to error: "));
  // Only one record is named, with its position counted from 1.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  // Four rows before, plus ID 9, gives five.
  EXPECT_EQ(Read("T").size(), 5u);
  // A stop answers false.
  Table& stopped = MakeTable("T");
  stopped.BatchMoveEvents().progress = [](Table&, int, bool& go_on) { go_on = false; };
  // A stop at the first report makes the move answer false.
  EXPECT_FALSE(stopped.BatchMove(source, Table::BatchMoveType::AppendUpdate, "BY_ID"));
}

TEST_F(TableCopyTest, ExportToSqlWritesAScriptOfTheTable) {
  // The ']' in the name must come out doubled inside the brackets of the script.
  Table& maker = MakeTable("od]d name");
  maker.AdvancedFieldDefs().Add("K", AdvancedFieldType::Integer, 0, true);
  AdvFieldDef& text = maker.AdvancedFieldDefs().Add("te]xt", AdvancedFieldType::String, 12);
  text.default_value.SetAsAnsiString("it's");
  maker.AdvancedFieldDefs().Add("WHEN", AdvancedFieldType::Date);
  maker.AdvancedFieldDefs().Add("RAW", AdvancedFieldType::Bytes, 3);
  maker.AdvancedFieldDefs().Add("DATA", AdvancedFieldType::Blob, 0, false, CompressionAlgorithm::ZLIB, 6);
  maker.IndexDefs().Add("PK", "K", kIndexPrimary | kIndexUnique);
  // The fifth argument lists the descending fields and the sixth the caseless ones, which the
  // script writes as DESC and NOCASE.
  maker.IndexDefs().Add("BY_TEXT", "te]xt;K", 0, false, "K", "te]xt");
  maker.CreateTable();
  maker.Open();
  maker.Append();
  maker.FieldByName("K")->SetValue(1);
  maker.FieldByName("te]xt")->SetValue("O'Neil");
  maker.FieldByName("WHEN")->SetValue(QDate(2026, 12, 14));
  maker.FieldByName("RAW")->SetValue(QByteArray("abc"));
  maker.FieldByName("DATA")->SetValue(QByteArray("\x00\x01", 2));
  maker.Post();
  maker.Append();
  maker.FieldByName("K")->SetValue(2);
  // The second row leaves te]xt to its default and leaves the other fields NULL.
  maker.Post();
  maker.Close();
  maker.ExportOptions().add_drop_table = true;
  // Brackets and quotes are doubled. Bytes and BLOBs are written as base64 through MimeToBin, for
  // example "abc" as YWJj and bytes 00 01 as AAE=.
  EXPECT_EQ(maker.ExportToSQL(),
            "DROP TABLE [od]]d name];\n"
            "CREATE TABLE [od]]d name] (\n"
            "  [K] INTEGER NOT NULL,\n"
            "  [te]]xt] VARCHAR(12) DEFAULT 'it''s',\n"
            "  [WHEN] DATE,\n"
            "  [RAW] BYTES(3),\n"
            "  [DATA] BLOB BLOBBlockSize 102400 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6, \n"
            "  PRIMARY KEY [PK] ([K]), \n"
            "  INDEX [BY_TEXT] ([te]]xt] NOCASE, [K] DESC)\n"
            ");\n"
            "INSERT INTO [od]]d name] ([K], [te]]xt], [WHEN], [RAW], [DATA]) values (1, 'O''Neil', "
            "'2026-12-14', MimeToBin('YWJj'), MimeToBin('AAE='));\n"
            "INSERT INTO [od]]d name] ([K], [te]]xt], [WHEN], [RAW], [DATA]) values (2, 'it''s', "
            "NULL, NULL, NULL);\n"
            "\n");
  // The export opened the closed table itself and closed it again.
  EXPECT_FALSE(maker.Active());
  // Only the data, without names.
  maker.ExportOptions().structure = false;
  maker.ExportOptions().field_names_in_inserts = false;
  // With no structure and no field names, the script starts directly with the inserts, with no
  // column list.
  EXPECT_THAT(maker.ExportToSQL(),
              ::testing::StartsWith("INSERT INTO [od]]d name] values (1, 'O''Neil', "));
}

}  // namespace
}  // namespace vov::testing
