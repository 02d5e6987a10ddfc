// Finding records in a dataset over an engine cursor: Locate and Lookup, keys of the current
// index and ranges, calculated fields while a key is edited, the filter event and FindRecord.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/platform/exception.h"
#include "tests/components/support/data_set_fixture.h"

namespace vov::testing {
namespace {

using Strings = std::vector<std::string>;

// IDs follow insertion order: Smith 1, jones 2, Brown 3, smithers 4. The NAME order is
// case-sensitive: Brown, Smith, jones, smithers. So "smi" matched case-sensitively reaches
// smithers, while "SMI" matched case-insensitively stops at Smith first.
TEST_F(DataSetTest, LocateLookupAndFindKey) {
  AddNames({"Smith", "jones", "Brown", "smithers"});
  auto data_set = OpenDataSet();
  struct Case {
    QString value;
    bool case_insensitive, partial;
    QString found;  // empty: not found
  };
  for (const Case& k : std::vector<Case>{{"jones", false, false, "jones"},
                                         {"JONES", false, false, ""},
                                         {"JONES", true, false, "jones"},
                                         {"smi", false, true, "smithers"},
                                         {"SMI", true, true, "Smith"},
                                         {"nobody", true, true, ""}}) {
    SCOPED_TRACE(k.value.toStdString());
    data_set->First();
    const bool found = data_set->Locate("NAME", {k.value}, {k.case_insensitive, k.partial});
    EXPECT_EQ(found, !k.found.isEmpty());
    // A failed Locate leaves the cursor on the first record, Brown, where First() put it.
    EXPECT_EQ(data_set->FieldValues("NAME").toString(), found ? k.found : QString("Brown"));
  }
  data_set->Last();
  // Lookup answers without moving the cursor, which stays on smithers after Last().
  EXPECT_EQ(data_set->Lookup("NAME", {"jones"}, "ID").toInt(), 2);
  EXPECT_FALSE(data_set->Lookup("NAME", {"nobody"}, "ID").isValid());
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "smithers");

  // In key state, FieldValues reads the key buffer and not the record.
  data_set->SetKey();
  data_set->FieldByName("NAME")->SetValue("Smith");
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "Smith");  // the key buffer
  EXPECT_TRUE(data_set->FindKey());
  EXPECT_EQ(data_set->State(), framework::DataSetState::Browse);
  EXPECT_EQ(data_set->FieldValues("ID").toInt(), 1);
  data_set->SetKey();
  data_set->FieldByName("NAME")->SetValue("Taylor");
  // A failed FindKey keeps the cursor on Smith, where the last match left it.
  EXPECT_FALSE(data_set->FindKey());
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "Smith");
  data_set->SetKey();
  data_set->FieldByName("NAME")->SetValue("c");
  // "c" sorts after "Smith" (uppercase first) and before "jones", so the nearest record is jones.
  data_set->FindNearest();
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "jones");
  data_set->SetKey();
  // Setting ID in the key buffer raises engine code 20019. Cancel then leaves key state.
  EXPECT_EQ(CodeOf([&] { data_set->FieldByName("ID")->SetValue(1); }), 20019);
  data_set->Cancel();
  data_set->CheckBrowseMode();

  data_set->Close();
  // Locate on a closed dataset raises code 10271.
  EXPECT_EQ(CodeOf([&] { data_set->Locate("NAME", {"jones"}); }), 10271);
}

// Range ends are inclusive, so b to d gives three records.
TEST_F(DataSetTest, RangesRestrictTheRecords) {
  AddNames({"a", "b", "c", "d", "e"});
  auto data_set = OpenDataSet();
  data_set->SetRangeStart();
  data_set->FieldByName("NAME")->SetValue("b");
  data_set->SetRangeEnd();
  data_set->FieldByName("NAME")->SetValue("d");
  data_set->ApplyRange();
  EXPECT_EQ(Names(*data_set), (Strings{"b", "c", "d"}));
  EXPECT_EQ(data_set->RecordCount(), 3);
  // An end left without fields stays open.
  data_set->SetRangeStart();
  data_set->FieldByName("NAME")->SetValue("d");
  data_set->SetRangeEnd();
  // Without an end value, the range runs from d to the last record.
  data_set->ApplyRange();
  EXPECT_EQ(Names(*data_set), (Strings{"d", "e"}));
  data_set->CancelRange();
  EXPECT_EQ(data_set->RecordCount(), 5);
  // Switching the order drops the range.
  data_set->SetRangeStart();
  data_set->FieldByName("NAME")->SetValue("c");
  data_set->SetRangeEnd();
  data_set->FieldByName("NAME")->SetValue("c");
  data_set->ApplyRange();
  EXPECT_EQ(Names(*data_set), Strings{"c"});
  // Changing the index cancels the range, and all five records count again.
  data_set->SetIndexName("BY_ID");
  EXPECT_EQ(data_set->RecordCount(), 5);
}

// The calculated field is declared before Open, so the first fetch already fills UPPER.
TEST_F(DataSetTest, CalculatedFieldsHaveNoValueWhileEditingAKey) {
  AddNames({"bell"});
  auto data_set = MakeDataSet();
  framework::Field* upper =
      data_set->DeclareCalcField(framework::FieldKind::String, "Table1UPPER", "UPPER", 20);
  data_set->SetOnCalcFields([](framework::DataSet& d) {
    d.FieldByName("UPPER")->SetValue(d.FieldByName("NAME")->AsString().toUpper());
  });
  data_set->Open();
  EXPECT_EQ(upper->Value().toString(), "BELL");
  // In key state, both the calculated field and NAME read the empty key buffer.
  data_set->SetKey();
  EXPECT_TRUE(upper->IsNull());
  EXPECT_TRUE(data_set->FieldByName("NAME")->IsNull());
  // Back in browse state, the record's values and the calculation return.
  data_set->CheckBrowseMode();
  EXPECT_EQ(upper->Value().toString(), "BELL");
}

TEST_F(DataSetTest, FilterEventHidesRecords) {
  AddNames({"a1", "b1", "a2", "b2"});
  auto data_set = OpenDataSet();
  int judged = 0;
  data_set->SetOnFilterRecord([&](framework::DataSet& d, bool& accept) {
    ++judged;
    accept = d.FieldByName("NAME")->AsString().startsWith("a");
  });
  data_set->SetFiltered(true);
  EXPECT_EQ(Names(*data_set), (Strings{"a1", "a2"}));
  EXPECT_GT(judged, 0);
  data_set->Last();
  // Setting the flag to the value it already has still moves the cursor to the first accepted
  // record.
  data_set->SetFiltered(true);  // the same value still goes to the first record
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "a1");
  // A record added meanwhile is judged when the dataset is refreshed.
  AddNames({"a0"});
  // The new a0 is judged on Refresh and sorts first by NAME.
  data_set->Refresh();
  EXPECT_EQ(Names(*data_set), (Strings{"a0", "a1", "a2"}));
  data_set->SetFiltered(false);
  EXPECT_EQ(data_set->RecordCount(), 5);
  // A failing event is raised to the one who moved, not swallowed.
  data_set->SetOnFilterRecord(
      [](framework::DataSet&, bool&) { throw std::runtime_error("event failed"); });
  // An exception from the event reaches the caller of both SetFiltered and RecordCount.
  // SetFiltered(false) still works afterwards.
  EXPECT_THROW(data_set->SetFiltered(true), std::runtime_error);
  EXPECT_THROW(data_set->RecordCount(), std::runtime_error);
  data_set->SetFiltered(false);
  EXPECT_EQ(Names(*data_set).size(), 5u);
}

// In NAME order the records are a1, a2, a3, b1, b2, and the event accepts only b1 and b2. A failed
// FindNext or FindPrior leaves the cursor on the last match.
TEST_F(DataSetTest, FindRecordSearchesWithTheEventWhileUnfiltered) {
  AddNames({"a1", "b1", "a2", "b2", "a3"});
  auto data_set = OpenDataSet();
  data_set->SetOnFilterRecord([](framework::DataSet& d, bool& accept) {
    accept = d.FieldByName("NAME")->AsString().startsWith("b");
  });
  struct Step {
    bool (DataSet::*find)();
    bool found;
    const char* name;  // where the dataset is after the step
  };
  const std::vector<Step> steps = {
      {&DataSet::FindFirst, true, "b1"},  {&DataSet::FindNext, true, "b2"},
      {&DataSet::FindNext, false, "b2"},  {&DataSet::FindPrior, true, "b1"},
      {&DataSet::FindPrior, false, "b1"}, {&DataSet::FindLast, true, "b2"}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // Each step calls its search through a pointer to a DataSet member.
    EXPECT_EQ((data_set.get()->*steps[i].find)(), steps[i].found);
    EXPECT_EQ(data_set->FieldValues("NAME").toString(), steps[i].name);
  }
  // The search left the dataset unfiltered.
  EXPECT_EQ(data_set->RecordCount(), 5);
  EXPECT_EQ(Names(*data_set).size(), 5u);
}

// Stands in for the SQL layer: a filter text is a prefix of NAME; it writes down the options.
class NamePrefixFilters : public CursorExpressionBuilder {
 public:
  // Reads the record bytes at offset_ up to the first zero byte and accepts them when they begin
  // with prefix_.
  class Prefix : public ScanExpression {
   public:
    Prefix(int32_t offset, std::string prefix) : offset_(offset), prefix_(std::move(prefix)) {}
    bool Evaluate(const uint8_t* record) override {
      return std::string(reinterpret_cast<const char*>(record + offset_)).rfind(prefix_, 0) == 0;
    }

   private:
    int32_t offset_;
    std::string prefix_;
  };
  // Each filter build appends its case and partial-key flags to options, so the test can see what
  // the dataset passed. Locate and field conditions build nothing.
  std::shared_ptr<ScanExpression> BuildFilter(const std::string& text, bool case_insensitive,
                                              bool partial_key) override {
    options.push_back({case_insensitive, partial_key});
    return std::make_shared<Prefix>(offset, text);
  }
  std::shared_ptr<ScanExpression> BuildLocate(const std::string&, const std::vector<Variant>&, bool,
                                              bool) override {
    return nullptr;
  }
  std::shared_ptr<ScanExpression> BuildFieldCondition(const std::string&, const std::string&,
                                                      const Variant&) override {
    return nullptr;
  }

  int32_t offset = 0;
  std::vector<std::pair<bool, bool>> options;  // case-insensitive, partial key
};

TEST_F(DataSetTest, FilterTextGoesToTheCursorWithTheEventOnTop) {
  AddNames({"a1", "b1", "a2", "ab"});
  auto data_set = OpenDataSet();
  data_set->SetFilter("a");
  // SetFilter alone does not filter until Filtered is set.
  EXPECT_EQ(data_set->RecordCount(), 4);  // not filtered yet
  // Without a builder of its own the text is SQL, and "a" names no field.
  EXPECT_EQ(CodeOf([&] { data_set->SetFiltered(true); }), 30115);
  data_set->SetFiltered(false);

  NamePrefixFilters builder;
  // The offset comes from the visible field at position 1 in the record layout.
  builder.offset = data_set->Handle()->VisibleFieldDefs().Field(1)->MemoryOffset();
  data_set->SetExpressionBuilder(&builder);
  data_set->SetFiltered(true);
  EXPECT_EQ(Names(*data_set), (Strings{"a1", "a2", "ab"}));
  data_set->SetFilterOptions({true, true});
  data_set->SetFilter("ab");
  EXPECT_EQ(Names(*data_set), Strings{"ab"});
  // The partial-key flag from {true, true} reaches the builder as false.
  EXPECT_EQ(builder.options.back(), std::make_pair(true, false));
  data_set->SetFilter("a");
  data_set->SetOnFilterRecord([](framework::DataSet& d, bool& accept) {
    accept = d.FieldByName("NAME")->AsString() != "a2";
  });
  // The event runs on top of the prefix, so a2 is hidden even though it matches "a".
  EXPECT_EQ(Names(*data_set), (Strings{"a1", "ab"}));
  data_set->SetFiltered(false);
  EXPECT_EQ(data_set->RecordCount(), 4);
  // A search while unfiltered uses the text and the event.
  EXPECT_TRUE(data_set->FindLast());
  EXPECT_EQ(data_set->FieldValues("NAME").toString(), "ab");
  EXPECT_EQ(data_set->RecordCount(), 4);
}

TEST_F(DataSetTest, FilterTextIsAnSqlConditionWithoutABuilderOfItsOwn) {
  AddNames({"a1", "b1", "a2", "ab", "B2"});
  auto data_set = OpenDataSet();
  data_set->SetFilter("NAME LIKE 'a%' AND ID <> 3");
  data_set->SetFiltered(true);
  // Names a1 to B2 get IDs 1 to 5, so "ID <> 3" drops a2.
  EXPECT_EQ(Names(*data_set), (Strings{"a1", "ab"}));
  data_set->SetFilterOptions({true, false});
  data_set->SetFilter("NAME = 'b*'");
  // Case-insensitive and not partial, "b*" matches b1 and B2. B2 sorts first because uppercase
  // comes before lowercase.
  EXPECT_EQ(Names(*data_set), (Strings{"B2", "b1"}));
  // With the filter already on, an unknown field raises 30115 on SetFilter itself.
  EXPECT_EQ(CodeOf([&] { data_set->SetFilter("NOSUCHFIELD = 1"); }), 30115);
  data_set->SetFiltered(false);
  EXPECT_EQ(data_set->RecordCount(), 5);
}

}  // namespace
}  // namespace vov::testing
