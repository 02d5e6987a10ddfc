// Moving through the ring of record buffers: every ring size must give the same walk.
#include <gtest/gtest.h>

#include <random>

#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

// kTimes is given out of order. kSorted holds the same times in the order records are read, so
// record n shows kSorted[n - 1].
const QStringList kTimes = {"12:00.00", "08:00.00", "23:59.00", "00:00.00", "10:30.00"};
const QStringList kSorted = {"00:00.00", "08:00.00", "10:30.00", "12:00.00", "23:59.00"};

class NavigationTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    DefineSchedule(table_);
    table_.Open();
    // The link is attached after Open but before any row exists, so every row is added with the
    // ring already in place.
    buffering_ = std::make_unique<BufferingLink>(table_, GetParam());
    AddRows(table_, kTimes);
  }

  // The cursor stands on record `rec_no` (1-based) and the fields read it.
  void ExpectAt(int rec_no) {
    // ASSERT stops the helper on a wrong position before the rec_no is used to index kSorted.
    ASSERT_EQ(table_.RecNo(), rec_no);
    EXPECT_EQ(table_.FieldValues("ido").toString(), kSorted[rec_no - 1]);
    // AddRows is expected to give each row the path of its time plus ".mp3", so both fields are
    // checked for the same record.
    EXPECT_EQ(table_.FieldByName("utvonal")->AsString(), kSorted[rec_no - 1] + ".mp3");
  }

  MemoryDataSet table_;
  std::unique_ptr<BufferingLink> buffering_;
};

TEST_P(NavigationTest, WalksForwardToEofAndStaysOnLastRecord) {
  table_.First();
  EXPECT_TRUE(table_.Bof());
  for (int rec = 1; rec <= 5; ++rec) {
    ExpectAt(rec);
    EXPECT_FALSE(table_.Eof());
    table_.Next();
  }
  // Eof becomes true only after a Next that cannot move. The cursor stays on record 5, and a
  // further Next changes nothing.
  EXPECT_TRUE(table_.Eof());
  ExpectAt(5);
  table_.Next();  // at the end already: stays
  EXPECT_TRUE(table_.Eof());
  ExpectAt(5);
  table_.Prior();
  EXPECT_FALSE(table_.Eof());
  ExpectAt(4);
}

TEST_P(NavigationTest, WalksBackwardToBofAndStaysOnFirstRecord) {
  table_.Last();
  // Last sets Eof at once, unlike the forward walk, where Eof needs one extra Next.
  EXPECT_TRUE(table_.Eof());
  for (int rec = 5; rec >= 1; --rec) {
    ExpectAt(rec);
    EXPECT_FALSE(table_.Bof());
    table_.Prior();
  }
  EXPECT_TRUE(table_.Bof());
  ExpectAt(1);
  table_.Next();
  EXPECT_FALSE(table_.Bof());
  ExpectAt(2);
}

struct MoveCase {
  bool from_last;
  int distance;
  // What MoveBy returns. The remaining fields are the expected record and flags afterwards.
  int moved;
  int rec_no;
  bool bof;
  bool eof;
};

TEST_P(NavigationTest, MoveByAnswersHowFarItGot) {
  // From the first record, distance 10 gets only 4 and sets Eof. Distance -1 moves 0 and leaves
  // Bof on, and distance 0 keeps the Bof set by First. From the last record, +1 moves 0 with Eof
  // still on.
  const MoveCase cases[] = {
      {false, 2, 2, 3, false, false},  {false, 4, 4, 5, false, false},
      {false, 10, 4, 5, false, true},  {false, -1, 0, 1, true, false},
      {false, 0, 0, 1, true, false},   {true, -3, -3, 2, false, false},
      {true, -10, -4, 1, true, false}, {true, 1, 0, 5, false, true},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.from_last ? "Last" : "First") << " MoveBy " << c.distance);
    c.from_last ? table_.Last() : table_.First();
    EXPECT_EQ(table_.MoveBy(c.distance), c.moved);
    ExpectAt(c.rec_no);
    EXPECT_EQ(table_.Bof(), c.bof);
    EXPECT_EQ(table_.Eof(), c.eof);
  }
}

// A long walk of random steps against the plain arithmetic of positions.
TEST_P(NavigationTest, RandomWalkMatchesArithmetic) {
  // Seeded with the ring size, so each instantiation takes a different but repeatable walk.
  std::mt19937 random(GetParam());
  std::uniform_int_distribution<int> step(-4, 4);
  table_.First();
  int rec = 1;
  for (int i = 0; i < 300; ++i) {
    const int distance = step(random);
    // A step toward an end whose flag is already set moves nothing; otherwise the target is
    // clamped to 1..5. From 4, +3 targets 5 and MoveBy must return 1.
    const bool blocked = (distance > 0 && table_.Eof()) || (distance < 0 && table_.Bof());
    const int target = blocked ? rec : std::clamp(rec + distance, 1, 5);
    EXPECT_EQ(table_.MoveBy(distance), target - rec);
    rec = target;
    ExpectAt(rec);
    // Stops at the first failure instead of reporting the same drift for every remaining step.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_P(NavigationTest, SetRecNoJumpsAndIgnoresOutOfRange) {
  table_.First();
  table_.SetRecNo(4);
  ExpectAt(4);
  table_.Next();
  ExpectAt(5);
  table_.SetRecNo(2);
  table_.Prior();
  ExpectAt(1);
  // Numbers outside 1..5 are ignored, so the cursor stays on record 1.
  table_.SetRecNo(0);
  table_.SetRecNo(6);
  ExpectAt(1);
}

// A control that shows more rows arrives while the cursor stands in the middle.
TEST_P(NavigationTest, GrowingTheRingKeepsTheCursorRecord) {
  table_.First();
  table_.MoveBy(2);
  // A second, taller ring attached mid-table must keep record 3 current and keep later moves
  // right.
  BufferingLink tall(table_, GetParam() + 3);
  ExpectAt(3);
  table_.Next();
  ExpectAt(4);
  table_.MoveBy(-3);
  ExpectAt(1);
}

// Sizes below, equal to and above the five records.
INSTANTIATE_TEST_SUITE_P(RingSizes, NavigationTest, ::testing::Values(1, 2, 3, 5, 8));

TEST(NavigationEmpty, EmptyTableIsAtBothEnds) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.Open();
  EXPECT_TRUE(table.Bof());
  EXPECT_TRUE(table.Eof());
  // With no records, RecNo is -1, both flags are set, and moves return 0 and leave them set.
  EXPECT_EQ(table.RecNo(), -1);
  EXPECT_EQ(table.MoveBy(1), 0);
  EXPECT_EQ(table.MoveBy(-1), 0);
  table.First();
  table.Last();
  EXPECT_TRUE(table.Bof());
  EXPECT_TRUE(table.Eof());
  // An empty table reads an invalid value and a null field.
  EXPECT_FALSE(table.FieldValues("ido").isValid());
  EXPECT_TRUE(table.FieldByName("ido")->IsNull());
}

TEST(NavigationClosed, MovingAClosedDatasetRaises) {
  MemoryDataSet table;
  DefineSchedule(table);
  const std::function<void()> moves[] = {[&] { table.First(); }, [&] { table.Next(); },
                                         [&] { table.Prior(); }, [&] { table.Last(); },
                                         [&] { table.MoveBy(2); }};
  // The dataset was never opened, so each move must raise this message. ADD_FAILURE catches a move
  // that returns normally.
  for (const auto& move : moves) {
    try {
      move();
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
    }
  }
}

}  // namespace
}  // namespace vov::framework::testing
