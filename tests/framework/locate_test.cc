// Locate and Lookup: finding a record by field values, moving to it or only reading it.
#include <gtest/gtest.h>

#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

// Four rows, two of which share 10:00.00 and are told apart by utvonal. Record 3 (szunet.wav) gets
// a null vege, and a ring of three buffers holds fewer records than the table.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefineSchedule(table_);
    table_.Open();
    // Mixed case in the paths ("Csengo.mp3" against "csengo2.mp3") lets the options below change
    // which record matches.
    const std::pair<const char*, const char*> rows[] = {{"08:00.00", "Csengo.mp3"},
                                                        {"10:00.00", "http://radio/a"},
                                                        {"10:00.00", "szunet.wav"},
                                                        {"12:00.00", "csengo2.mp3"}};
    for (const auto& [ido, utvonal] : rows) {
      table_.Insert();
      table_.SetFieldValues("ido", ido);
      table_.SetFieldValues("utvonal", utvonal);
      table_.Post();
    }
    table_.SetRecNo(3);
    table_.Edit();
    // Clearing makes vege null, so a null QVariant key can match record 3.
    table_.FieldByName("vege")->Clear();
    table_.Post();
    table_.First();
  }

  MemoryDataSet table_;
  BufferingLink buffering_{table_, 3};
};

// In the cases, the first option flag makes the match ignore case, and the second accepts a
// partial value: "csengo" finds "csengo2.mp3".
struct LocateCase {
  const char* keys;
  QVariantList values;
  LocateOptions options;
  int rec_no;  // -1: not found
};

TEST_F(LocateTest, FindsTheFirstMatchingRecord) {
  // Field names match regardless of case ("IDO"). The duplicate 10:00.00 finds the first of the
  // two, record 2. Several keys are separated by semicolons, with the values in the same order.
  // The text "4" matches the integer field kod.
  const LocateCase cases[] = {
      {"ido", {"10:00.00"}, {}, 2},
      {"IDO", {"12:00.00"}, {}, 4},
      {"ido", {"11:00.00"}, {}, -1},
      {"utvonal", {"csengo.mp3"}, {}, -1},
      {"utvonal", {"csengo.mp3"}, {true, false}, 1},
      {"utvonal", {"csengo"}, {false, true}, 4},
      {"utvonal", {"csengo"}, {true, true}, 1},
      {"utvonal", {"http"}, {false, true}, 2},
      {"ido;vege", {"10:00.00", QVariant()}, {}, 3},
      {"ido;vege", {"10:00.00", "N"}, {}, 2},
      {"vege", {"I"}, {}, -1},
      {"kod", {"4"}, {}, 4},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.keys << " " << c.values.front().toString().toStdString());
    // Each case starts from record 2, so a failed search can be checked for not moving or changing
    // the fields.
    table_.SetRecNo(2);
    const QString before = table_.FieldValues("utvonal").toString();
    EXPECT_EQ(table_.Locate(c.keys, c.values, c.options), c.rec_no > 0);
    if (c.rec_no > 0) {
      EXPECT_EQ(table_.RecNo(), c.rec_no);
    } else {
      EXPECT_EQ(table_.RecNo(), 2);
      EXPECT_EQ(table_.FieldValues("utvonal").toString(), before);
    }
    table_.Next();  // the ring and the storage cursor still agree
    // Next then advances by one, except from record 4, the last, where it stays. Found 1 gives 2;
    // not found gives 2 + 1 = 3.
    EXPECT_EQ(table_.RecNo(), (c.rec_no > 0 ? c.rec_no : 2) + (c.rec_no == 4 ? 0 : 1));
  }
}

TEST_F(LocateTest, LocateScrollsOnceWhenFound) {
  EventLog log(table_);
  log.Take();
  ASSERT_TRUE(table_.Locate("ido", {"12:00.00"}));
  const std::vector<std::string> events = log.Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "BeforeScroll"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "AfterScroll"), 1);
}

TEST_F(LocateTest, LocatePostsAPendingInsertFirst) {
  table_.Insert();
  table_.SetFieldValues("ido", "09:00.00");
  // The pending insert is posted before searching, and 09:00.00 sorts second among five rows.
  ASSERT_TRUE(table_.Locate("ido", {"09:00.00"}));
  EXPECT_EQ(table_.State(), DataSetState::Browse);
  EXPECT_EQ(table_.RecordCount(), 5);
  EXPECT_EQ(table_.RecNo(), 2);
}

TEST_F(LocateTest, LookupReadsWithoutMoving) {
  table_.SetRecNo(4);
  EXPECT_EQ(table_.Lookup("ido", {"08:00.00"}, "utvonal").toString(), "Csengo.mp3");
  // Several result fields come back as a list in the order named; a miss gives an invalid
  // QVariant.
  const QVariant both = table_.Lookup("utvonal", {"szunet.wav"}, "ido;kod");
  EXPECT_EQ(both.toList(), (QVariantList{"10:00.00", 3}));
  EXPECT_FALSE(table_.Lookup("ido", {"07:00.00"}, "utvonal").isValid());
  EXPECT_EQ(table_.RecNo(), 4);
  EXPECT_EQ(table_.FieldValues("utvonal").toString(), "csengo2.mp3");
  // Prior landing on 3 shows Lookup left the cursor and the ring in step.
  table_.Prior();
  EXPECT_EQ(table_.RecNo(), 3);
}

TEST_F(LocateTest, BadRequestsRaise) {
  // An unknown key field, fewer values than keys, non-numeric text for kod, an unknown result
  // field and a closed dataset each raise.
  EXPECT_THROW(table_.Locate("nincs", {"x"}), DatabaseError);
  EXPECT_THROW(table_.Locate("ido;vege", {"10:00.00"}), DatabaseError);
  EXPECT_THROW(table_.Locate("kod", {"abc"}), DatabaseError);
  EXPECT_THROW(table_.Lookup("ido", {"08:00.00"}, "nincs"), DatabaseError);
  table_.Close();
  EXPECT_THROW(table_.Locate("ido", {"08:00.00"}), DatabaseError);
}

}  // namespace
}  // namespace vov::framework::testing
