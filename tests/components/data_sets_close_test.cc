// Closing a database closes the datasets that use it: queries first, then the rest from the last
// to the first.

#include <gtest/gtest.h>

#include "db/components/attached_data_set.h"
#include "tests/components/support/components_fixture.h"

namespace vov::testing {
namespace {

class RecordingDataSet : public AttachedDataSet {
 public:
  // The recording list is held by reference, so it must outlive every dataset made with it.
  RecordingDataSet(std::string name, bool query, std::vector<std::string>& closed)
      : name_(std::move(name)), query_(query), closed_(closed) {}
  bool IsQueryDataSet() const override { return query_; }
  void CloseDataSet() override { closed_.push_back(name_); }

 private:
  std::string name_;
  bool query_;
  std::vector<std::string>& closed_;
};

using DataSetsCloseTest = ComponentsTest;

TEST_F(DataSetsCloseTest, QueriesCloseFirstThenTheRestFromLastToFirst) {
  CreateFile();
  auto database = Component();
  std::vector<std::string> closed;
  RecordingDataSet t1("t1", false, closed), q1("q1", true, closed), t2("t2", false, closed),
      q2("q2", true, closed), t3("t3", false, closed);
  database->Open();
  for (RecordingDataSet* d : {&t1, &q1, &t2, &q2, &t3}) database->AddDataSet(*d);
  // Adding a dataset already held changes nothing, so the count stays at five.
  database->AddDataSet(t1);  // once only
  EXPECT_EQ(database->DataSetCount(), 5);
  database->RemoveDataSet(t2);
  // Removing t2 and adding it again moves it to the end of the list: t1, q1, q2, t3, t2.
  database->AddDataSet(t2);
  database->Close();
  // The queries close first in list order, q1 then q2; then the rest close from last to first: t2,
  // t3, t1.
  EXPECT_EQ(closed, (std::vector<std::string>{"q1", "q2", "t2", "t3", "t1"}));
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_EQ(database->RefCount(), 0);
}

}  // namespace
}  // namespace vov::testing
