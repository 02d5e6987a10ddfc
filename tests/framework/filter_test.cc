// Filtering through OnFilterRecord: what the dataset shows, counts and numbers.
#include <gtest/gtest.h>

#include "db/framework/data_grid.h"
#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

// Fixture, parameterized by the ring size of its BufferingLink. It stores five rows and marks
// records 2 and 4 (10:00.00 and 14:00.00) with vege "I". The filter accepts only "N", so 08:00.00,
// 12:00.00 and 16:00.00 stay visible.
class FilterTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    DefineSchedule(table_);
    table_.Open();
    AddRows(table_, {"08:00.00", "10:00.00", "12:00.00", "14:00.00", "16:00.00"});
    for (int rec : {2, 4}) {
      table_.SetRecNo(rec);
      table_.Edit();
      table_.SetFieldValues("vege", "I");
      table_.Post();
    }
    // Only rows not rung yet.
    table_.SetOnFilterRecord([this](DataSet& t, bool& accept) {
      // Recording the state on each call lets a test check that the event only ever runs in Filter
      // state.
      states_.push_back(t.State());
      accept = t.FieldValues("vege").toString() == "N";
    });
    table_.SetFiltered(true);
  }

  std::vector<DataSetState> states_;  // first: the filter writes here until the table goes
  MemoryDataSet table_;
  // Built on table_ with the parameter's ring size; declared after table_, so it is constructed
  // after it and destroyed before it.
  BufferingLink buffering_{table_, GetParam()};
};

TEST_P(FilterTest, OnlyAcceptedRecordsAreSeenCountedAndNumbered) {
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(TimesInOrder(table_), (QStringList{"08:00.00", "12:00.00", "16:00.00"}));
  // Record numbers count visible rows only: 16:00.00 is record 3 here, not 5.
  EXPECT_EQ(table_.RecNo(), 3);
  table_.SetRecNo(2);
  EXPECT_EQ(table_.FieldValues("ido").toString(), "12:00.00");
  table_.Last();
  // From 16:00.00, Prior skips the hidden 14:00.00 and lands on 12:00.00, visible record 2.
  table_.Prior();
  EXPECT_EQ(table_.RecNo(), 2);
  // Locate searches visible records only, so the hidden 10:00.00 is not found.
  EXPECT_FALSE(table_.Locate("ido", {"10:00.00"}));
  EXPECT_TRUE(table_.Locate("ido", {"16:00.00"}));
  for (DataSetState s : states_) EXPECT_EQ(s, DataSetState::Filter);
  EXPECT_EQ(table_.State(), DataSetState::Browse);
}

TEST_P(FilterTest, SwitchingGoesToTheFirstRecordEvenWithoutAChange) {
  table_.Last();
  table_.SetFiltered(true);  // the same value still moves to the first record
  EXPECT_EQ(table_.RecNo(), 1);
  table_.Last();
  table_.SetFiltered(false);
  EXPECT_EQ(table_.RecNo(), 1);
  EXPECT_EQ(table_.RecordCount(), 5);
  table_.SetFiltered(true);
  // With filtering still on but no event, nothing is hidden, so all five rows count.
  table_.SetOnFilterRecord({});  // no event: every record passes
  EXPECT_EQ(table_.RecordCount(), 5);
}

TEST_P(FilterTest, ARecordThatStopsMatchingLeavesTheView) {
  table_.SetRecNo(2);  // 12:00.00
  table_.Edit();
  table_.SetFieldValues("vege", "I");
  table_.Post();
  // The edited record no longer passes, so the cursor moves to the next visible record, 16:00.00.
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(table_.FieldValues("ido").toString(), "16:00.00");
  table_.Insert();
  table_.SetFieldValues("ido", "09:00.00");
  table_.SetFieldValues("vege", "I");
  table_.Post();
  // The inserted 09:00.00 row is posted but hidden, so the visible count stays at 2. Unfiltered,
  // the total is 5 + 1 = 6.
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(TimesInOrder(table_), (QStringList{"08:00.00", "16:00.00"}));
  table_.SetFiltered(false);
  EXPECT_EQ(table_.RecordCount(), 6);
}

TEST_P(FilterTest, GridShowsOnlyAcceptedRows) {
  DataSource source(&table_);
  DataGrid grid;
  grid.SetDataSource(&source);
  EXPECT_EQ(grid.Model()->rowCount(), 3);
  EXPECT_EQ(grid.Model()->data(grid.Model()->index(1, 1)).toString(), "12:00.00");
  table_.SetFiltered(false);
  // The grid's row count follows the filter being switched off, without any call on the grid.
  EXPECT_EQ(grid.Model()->rowCount(), 5);
}

TEST_P(FilterTest, AThrowingFilterStopsTheMoveAndLeavesTheDatasetUsable) {
  // Because filtering is on, installing the event runs it at once, so the throw comes out of the
  // setter. The dataset stays in Browse, and a working filter later restores navigation.
  EXPECT_THROW(
      table_.SetOnFilterRecord([](DataSet&, bool&) { throw DatabaseError("filter broke"); }),
      DatabaseError);
  EXPECT_EQ(table_.State(), DataSetState::Browse);
  EXPECT_THROW(table_.Last(), DatabaseError);
  table_.SetOnFilterRecord(
      [](DataSet& t, bool& accept) { accept = t.FieldValues("vege").toString() == "I"; });
  EXPECT_EQ(TimesInOrder(table_), (QStringList{"10:00.00", "14:00.00"}));
}

// Each test runs twice, with one buffer and with four.
INSTANTIATE_TEST_SUITE_P(RingSizes, FilterTest, ::testing::Values(1, 4));

}  // namespace
}  // namespace vov::framework::testing
