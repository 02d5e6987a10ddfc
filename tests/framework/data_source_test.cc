// Data sources and links: who hears what, and owners dying in any order.
#include <gtest/gtest.h>

#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

// Records every notification it receives and does nothing else, so a test can compare counts
// before and after an operation.
class CountingLink : public DataLink {
 public:
  int active_changes = 0;
  int data_changes = 0;
  int scrolls = 0;
  // Holds each field passed to RecordChanged, in arrival order, so the test can check the most
  // recent one.
  std::vector<Field*> changed_fields;

 protected:
  void ActiveChanged() override { ++active_changes; }
  void DataSetChanged() override { ++data_changes; }
  void DataSetScrolled(int) override { ++scrolls; }
  void RecordChanged(Field* field) override { changed_fields.push_back(field); }
};

TEST(DataSources, SwitchingTheDataSetReportsActivity) {
  MemoryDataSet open_table;
  DefineSchedule(open_table);
  open_table.Open();
  MemoryDataSet closed_table;
  DefineSchedule(closed_table);
  DataSource source;
  CountingLink link;
  // The link attaches while the source has no dataset, so it starts inactive.
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  source.SetDataSet(&open_table);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.DataSetOf(), &open_table);
  // Switching from an open table to a closed one counts as an activity change. That makes two:
  // inactive to active on open_table, then active to inactive here.
  source.SetDataSet(&closed_table);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.active_changes, 2);
  // Pointing the source back at the open table makes the edits below reach the link.
  source.SetDataSet(&open_table);
  AddRows(open_table, {"08:00.00", "09:00.00"});
  open_table.Edit();
  Field* vege = open_table.FieldByName("vege");
  vege->SetValue("I");
  ASSERT_FALSE(link.changed_fields.empty());
  EXPECT_EQ(link.changed_fields.back(), vege);
  open_table.Post();
  // Earlier steps may already have scrolled the link, so the count is snapshotted and only the
  // difference is compared.
  const int scrolls = link.scrolls;
  open_table.First();
  open_table.Next();
  EXPECT_EQ(link.scrolls, scrolls + 1);  // First re-reads (a change), Next scrolls
  EXPECT_GT(link.data_changes, 0);
}

TEST(DataSources, LinksAndSourcesSurviveTheirPartnersDying) {
  CountingLink link;
  {
    MemoryDataSet table;
    DefineSchedule(table);
    table.Open();
    DataSource source(&table);
    link.SetDataSource(&source);
    EXPECT_TRUE(link.Active());
    {
      CountingLink short_lived;
      short_lived.SetDataSource(&source);
      // Both the outer link and short_lived are registered with the same source.
      EXPECT_EQ(source.Links().size(), 2u);
    }
    // Destroying short_lived removed it from the source's list, and the outer link stays.
    EXPECT_EQ(source.Links().size(), 1u);
  }  // the source goes first, then the table
  // Destroying the source detached the link, so the link must not keep a pointer to it.
  EXPECT_EQ(link.DataSourceOf(), nullptr);
  EXPECT_EQ(link.DataSetOf(), nullptr);

  auto table = std::make_unique<MemoryDataSet>();
  DefineSchedule(*table);
  table->Open();
  DataSource source(table.get());
  link.SetDataSource(&source);
  table.reset();  // the table goes first: the source forgets it without calling it
  EXPECT_EQ(source.DataSetOf(), nullptr);
  EXPECT_EQ(link.DataSetOf(), nullptr);
}

TEST(DataSources, NoUserEventRunsWhileATableIsDestroyed) {
  int closes = 0;
  {
    MemoryDataSet table;
    DefineSchedule(table);
    // Both close handlers are installed, but the test requires that the table's destructor runs
    // neither of them.
    table.SetBeforeClose([&](DataSet&) { ++closes; });
    table.SetAfterClose([&](DataSet&) { ++closes; });
    table.Open();
  }
  EXPECT_EQ(closes, 0);
}

}  // namespace
}  // namespace vov::framework::testing
