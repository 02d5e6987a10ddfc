// Calculated fields: computed for every record read, refreshed while editing, never stored.
#include <gtest/gtest.h>

#include "db/framework/data_grid.h"
#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

// The fixture opens a schedule table with a calculated text field hhmm of size 5, which the
// handler fills from the first five characters of ido; the handler also counts its calls and
// records the dataset state each time it runs.
class CalcFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefineSchedule(table_);
    hhmm_ = table_.DeclareCalcField(FieldKind::String, "Table1hhmm", "hhmm", 5);
    table_.SetOnCalcFields([this](DataSet& t) {
      ++calls_;
      states_seen_.push_back(t.State());
      const QVariant ido = t.FieldValues("ido");
      // When ido has no valid value the handler sets nothing, so hhmm stays NULL, as the inserted
      // record shows before ido is set.
      if (ido.isValid()) hhmm_->SetValue(ido.toString().left(5));
    });
    table_.Open();
    // The rows are added out of order; the tests read them back as 08:30, 10:15, 12:45, with the
    // cursor on 08:30.
    AddRows(table_, {"10:15.00", "08:30.00", "12:45.00"});
    table_.First();
  }

  MemoryDataSet table_;
  Field* hhmm_ = nullptr;
  int calls_ = 0;
  std::vector<DataSetState> states_seen_;
};

TEST_F(CalcFieldsTest, EveryRecordReadCarriesItsValue) {
  EXPECT_EQ(table_.Fields().size(), 5u);  // the data fields are still made
  EXPECT_TRUE(hhmm_->Calculated());
  EXPECT_EQ(table_.FieldByName("hhmm"), hhmm_);
  QStringList seen;
  for (table_.First(); !table_.Eof(); table_.Next()) seen << hhmm_->AsString();
  EXPECT_EQ(seen, (QStringList{"08:30", "10:15", "12:45"}));
  // Every call of the handler ran in the CalcFields state, and the dataset is back in Browse
  // afterwards.
  for (DataSetState s : states_seen_) EXPECT_EQ(s, DataSetState::CalcFields);
  EXPECT_EQ(table_.State(), DataSetState::Browse);
  EXPECT_EQ(table_.Lookup("ido", {"12:45.00"}, "hhmm").toString(), "12:45");
}

// Cancel brings back the first record's own value. After Post, the new 09:00 row is at RecNo 2,
// between 08:30 and 10:15.
TEST_F(CalcFieldsTest, EditingRecomputesAndCancelRestores) {
  table_.Edit();
  table_.SetFieldValues("ido", "07:05.00");
  EXPECT_EQ(hhmm_->AsString(), "07:05");
  table_.Cancel();
  EXPECT_EQ(hhmm_->AsString(), "08:30");
  table_.Insert();
  EXPECT_TRUE(hhmm_->IsNull());
  table_.SetFieldValues("ido", "09:00.00");
  EXPECT_EQ(hhmm_->AsString(), "09:00");
  table_.Post();
  EXPECT_EQ(hhmm_->AsString(), "09:00");
  EXPECT_EQ(table_.RecNo(), 2);
}

// Setting hhmm outside the handler throws, and a handler that writes a data field makes the move
// fail with that message while the state stays Browse.
TEST_F(CalcFieldsTest, OnlyTheEventSetsCalculatedFieldsAndOnlyThose) {
  table_.Edit();
  EXPECT_THROW(hhmm_->SetValue("xx"), DatabaseError);
  table_.Cancel();
  table_.SetOnCalcFields([](DataSet& t) { t.SetFieldValues("vege", "I"); });
  try {
    table_.Next();
    ADD_FAILURE() << "moved";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Field 'vege' cannot be modified");
  }
  EXPECT_EQ(table_.State(), DataSetState::Browse);
  table_.SetOnCalcFields({});
  table_.Next();  // the failed read left the ring and the cursor in step
  EXPECT_EQ(table_.FieldValues("ido").toString(), "10:15.00");
  EXPECT_EQ(table_.FieldValues("vege").toString(), "N");
}

// The grid draws row 2's value, 12:45, from its own read, and the cursor's value stays that of the
// first record.
TEST_F(CalcFieldsTest, GridShowsTheDrawnRecordsValue) {
  DataSource source(&table_);
  DataGrid grid;
  grid.SetDataSource(&source);
  grid.SetColumns({{"ido", "Idő", 70}, {"hhmm", "Óra", 40}});
  EXPECT_EQ(grid.Model()->data(grid.Model()->index(2, 1)).toString(), "12:45");
  EXPECT_EQ(hhmm_->AsString(), "08:30");  // the cursor record's value is untouched
}

}  // namespace
}  // namespace vov::framework::testing
