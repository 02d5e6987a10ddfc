// Keys, ranges and master-detail linking of the table component, over the "ido" order of a
// schedule-like table.

#include <gtest/gtest.h>

#include "db/components/table.h"
#include "db/platform/exception.h"
#include "tests/components/support/data_set_fixture.h"

namespace vov::testing {
namespace {

class TableKeysTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    AddNames({"08:00.00", "09:45.00", "10:40.00", "11:35.00", "12:30.00"});
  }
  void TearDown() override {
    tables.clear();
    DataSetTest::TearDown();
  }
  Table& OpenTable(const std::string& name = "T", const std::string& fields = "NAME") {
    tables.push_back(std::make_unique<Table>());
    Table& table = *tables.back();
    table.SetName("Table1");
    table.SetDatabaseName("helyi");
    table.SetTableName(name);
    table.SetIndexFieldNames(fields);
    table.Open();
    return table;
  }
  static std::string Current(Table& table) { return table.FieldValues("NAME").toString().toStdString(); }

  std::vector<std::unique_ptr<Table>> tables;
};

TEST_F(TableKeysTest, FindKeyAndFindNearest) {
  Table& table = OpenTable();
  EXPECT_TRUE(table.FindKey({"10:40.00"}));
  EXPECT_EQ(Current(table), "10:40.00");
  // Not found: the position stays.
  EXPECT_FALSE(table.FindKey({"10:41.00"}));
  EXPECT_EQ(Current(table), "10:40.00");
  table.FindNearest({"10:41.00"});
  EXPECT_EQ(Current(table), "11:35.00");
  // Past every key: the last record.
  table.FindNearest({"23:00.00"});
  EXPECT_EQ(Current(table), "12:30.00");
  EXPECT_EQ(DatabaseErrorOf([&] { table.FindKey({"a", "b"}); }), "Table1: Field index out of range");
}

TEST_F(TableKeysTest, FindKeyWithoutAnIndexIsRefused) {
  Table& table = OpenTable("T", "");
  EXPECT_EQ(DatabaseErrorOf([&] { table.FindKey({"08:00.00"}); }),
            "Table1: No index currently active");
}

TEST_F(TableKeysTest, SetKeyStateKeysAndTheirProperties) {
  Table& table = OpenTable();
  EXPECT_EQ(DatabaseErrorOf([&] { table.KeyExclusive(); }),
            "Table1: Dataset not in edit or insert mode");
  table.SetKey();
  table.FieldByName("NAME")->SetValue("09:45.00");
  EXPECT_EQ(table.KeyFieldCount(), 1);
  table.SetKeyExclusive(true);
  table.Post();
  EXPECT_EQ(table.State(), framework::DataSetState::Browse);
  // Exclusive: the first key after the one given.
  table.GotoNearest();
  EXPECT_EQ(Current(table), "10:40.00");
  // EditKey keeps the key; Cancel gives up only what was typed since.
  table.EditKey();
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "09:45.00");
  table.FieldByName("NAME")->SetValue("12:30.00");
  table.Cancel();
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(Current(table), "09:45.00");
  // Fields outside the index cannot be keyed.
  table.SetKey();
  EXPECT_NE(DatabaseErrorOf([&] { table.FieldByName("ID")->SetValue(1); }), "");
  table.Cancel();
}

TEST_F(TableKeysTest, RangesRestrictTheRowsAndApplyingTheSameRangeKeepsThePosition) {
  Table& table = OpenTable();
  table.SetRange({"09:00.00"}, {"11:59.00"});
  EXPECT_EQ(Names(table), (std::vector<std::string>{"09:45.00", "10:40.00", "11:35.00"}));
  EXPECT_EQ(table.RecordCount(), 3);
  table.Last();
  // The same bounds again: nothing happens, the position stays.
  table.SetRangeStart();
  table.FieldByName("NAME")->SetValue("09:00.00");
  table.SetRangeEnd();
  table.FieldByName("NAME")->SetValue("11:59.00");
  table.ApplyRange();
  EXPECT_EQ(Current(table), "11:35.00");
  // An exclusive start leaves its own key out.
  table.EditRangeStart();
  table.FieldByName("NAME")->SetValue("09:45.00");
  table.SetKeyExclusive(true);
  table.ApplyRange();
  EXPECT_EQ(Names(table), (std::vector<std::string>{"10:40.00", "11:35.00"}));
  table.CancelRange();
  EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(TableKeysTest, DetailFollowsTheMasterRecord) {
  // The detail is the same table: its rows whose NAME is the master's.
  Table& master = OpenTable("T", "NAME");
  framework::DataSource source(&master);
  Table& detail = OpenTable("T", "NAME");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("NAME");
  EXPECT_EQ(Names(detail), std::vector<std::string>{"08:00.00"});
  master.Next();
  EXPECT_EQ(Names(detail), std::vector<std::string>{"09:45.00"});
  // A new detail record takes the master's value.
  detail.Append();
  EXPECT_EQ(detail.FieldByName("NAME")->AsString(), "09:45.00");
  detail.Post();
  EXPECT_EQ(detail.RecordCount(), 2);
  // The master closing lifts the range.
  master.Close();
  EXPECT_EQ(detail.RecordCount(), 6);
  // A chain that comes back to the detail is refused.
  framework::DataSource detail_source(&detail);
  EXPECT_EQ(DatabaseErrorOf([&] { detail.SetMasterSource(&detail_source); }),
            "Table1: Circular datalinks are not allowed");
  detail.SetMasterSource(nullptr);
  master.SetMasterSource(&detail_source);
  EXPECT_EQ(DatabaseErrorOf([&] { detail.SetMasterSource(&source); }),
            "Table1: Circular datalinks are not allowed");
  master.SetMasterSource(nullptr);
}


TEST_F(TableKeysTest, ProviderParametersBoundARangeAndNoneLiftIt) {
  tables.push_back(std::make_unique<Table>());
  Table& table = *tables.back();
  table.SetName("Table1");
  table.SetDatabaseName("helyi");
  table.ProviderSetCommandText("T");
  table.SetIndexFieldNames("NAME");
  // Closed: the parameters open it.
  table.ProviderSetParams({{"", "10:40.00"}});
  ASSERT_TRUE(table.Active());
  EXPECT_EQ(Names(table), std::vector<std::string>{"10:40.00"});
  table.ProviderSetParams({{"NAME", "08:00.00"}});
  EXPECT_EQ(Names(table), std::vector<std::string>{"08:00.00"});
  table.ProviderSetParams({});
  EXPECT_EQ(table.RecordCount(), 5);
  EXPECT_EQ(DatabaseErrorOf([&] { table.ProviderSetParams({{"", "a"}, {"", "b"}}); }),
            "Table1: Field index out of range");
  EXPECT_EQ(table.State(), framework::DataSetState::Browse);
}

}  // namespace
}  // namespace vov::testing
