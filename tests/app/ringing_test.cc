// The clock tick, the next-ring search and playing, driven through the real window.
#include <gtest/gtest.h>

#include "tests/app/support/window_fixture.h"

namespace quelmar::testing {
namespace {

const QDate kWednesday(2026, 12, 9);
const QDate kSaturday(2026, 12, 12);
const QDate kSunday(2026, 12, 13);

QStringList RingSequence(const QString& path) {
  return {"close", "URL \"\"",
          "URL \"" + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + "\"", "stop", "play"};
}

struct Tick {
  QDate date;
  const char* time;  // hh:mm:ss
};

struct RingCase {
  const char* name;
  std::vector<Row> rows;
  int player_choice;  // 0 built-in, 1 external
  const char* start;  // activation time (a Wednesday)
  std::vector<Tick> ticks;
  QStringList player_calls;  // after activation, "enabled" calls excluded
  QStringList launcher_calls;
  QStringList final_vege;  // in table order
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class RingingTest : public WindowFixture,
                    public ::testing::WithParamInterface<std::tuple<RingCase, StoreKind>> {
 protected:
  RingingTest() : WindowFixture(std::get<1>(GetParam())) {}
};

TEST_P(RingingTest, RingsAsScheduled) {
  const RingCase& c = std::get<0>(GetParam());
  CreateWindow();
  Seed(c.rows);
  if (c.player_choice == 1) window->RadioGroup1Item1->setChecked(true);
  ActivateAt(c.start);
  if (c.player_choice == 1) window->Edit1->setText("/usr/bin/my player");
  player.calls.clear();
  for (const Tick& t : c.ticks) TickAt(QDateTime(t.date, QTime::fromString(t.time, "hh:mm:ss")));
  EXPECT_EQ(player.calls, c.player_calls);
  EXPECT_EQ(launcher.calls, c.launcher_calls);
  QStringList vege;
  for (const Row& r : Rows()) vege.append(r.vege);
  EXPECT_EQ(vege, c.final_vege);
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_FALSE(window->SelfEdit());
}

const std::vector<RingCase> kCases = {
    {"RingsOnceInItsWindow",
     {{"08:00.00", "/bells/a b#1%.mp3", "N"}, {"09:00.00", "/bells/b.mp3", "N"}},
     0,
     "07:59:30",
     {{kWednesday, "07:59:59"},
      {kWednesday, "08:00:00"},
      {kWednesday, "08:00:01"},
      {kWednesday, "08:00:05"}},
     RingSequence("/bells/a b#1%.mp3"),
     {},
     {"I", "N"}},
    {"LateTickInsideWindowStillRings",
     {{"08:00.00", "/bells/a.mp3", "N"}},
     0,
     "07:59:30",
     {{kWednesday, "08:00:05"}, {kWednesday, "08:00:06"}},
     RingSequence("/bells/a.mp3"),
     {},
     {"I"}},
    {"TickAfterWindowDoesNotRing",
     {{"08:00.00", "/bells/a.mp3", "N"}},
     0,
     "07:59:30",
     {{kWednesday, "08:00:06"}},
     {},
     {},
     {"N"}},
    {"StartInsideWindowMarksWithoutPlaying",
     {{"08:00.00", "/bells/a.mp3", "N"}},
     0,
     "08:00:03",
     {{kWednesday, "08:00:03"}, {kWednesday, "08:00:04"}},
     {},
     {},
     {"I"}},
    {"TwoRowsAtOneTimeRingOnce",
     {{"08:00.00", "/bells/a.mp3", "N"}, {"08:00.00", "/bells/b.mp3", "N"}},
     0,
     "07:59:30",
     {{kWednesday, "08:00:00"}, {kWednesday, "08:00:01"}},
     RingSequence("/bells/a.mp3"),
     {},
     {"I", "I"}},
    {"MidnightRowIsPassedByTheResetSearch",
     {{"00:00.00", "/bells/a.mp3", "N"}, {"08:00.00", "/bells/b.mp3", "N"}},
     0,
     "23:59:58",
     {{kWednesday, "23:59:59"},
      {kWednesday.addDays(1), "00:00:00"},
      {kWednesday.addDays(1), "00:00:01"}},
     {},
     {},
     {"I", "N"}},
    {"SecondsThirtyNeverRings",
     {{"08:00.30", "/bells/a.mp3", "N"}},
     0,
     "07:59:00",
     {{kWednesday, "08:00:00"},
      {kWednesday, "08:00:05"},
      {kWednesday, "08:00:30"},
      {kWednesday, "08:00:35"}},
     {},
     {},
     {"N"}},
    {"EmptyScheduleRingsNothing", {}, 0, "07:59:00", {{kWednesday, "08:00:00"}}, {}, {}, {}},
    {"HttpGoesToTheDesktop",
     {{"08:00.00", "http://radio.example/bell", "N"}},
     0,
     "07:59:30",
     {{kWednesday, "08:00:00"}},
     {},
     {"open http://radio.example/bell"},
     {"I"}},
    {"CapitalHttpsGoesToTheDesktopEvenWithExternalPlayer",
     {{"08:00.00", "HTTPS://radio.example/bell", "N"}},
     1,
     "07:59:30",
     {{kWednesday, "08:00:00"}},
     {},
     {"open HTTPS://radio.example/bell"},
     {"I"}},
    {"ExternalPlayerGetsThePathAsOneArgument",
     {{"08:00.00", "/bells/with blanks/a b.mp3", "N"}},
     1,
     "07:59:30",
     {{kWednesday, "08:00:00"}},
     {},
     {"start /usr/bin/my player | /bells/with blanks/a b.mp3"},
     {"I"}},
    {"WeekendRingsNothing",
     {{"08:00.00", "/bells/a.mp3", "N"}},
     0,
     "07:59:30",
     {{kSaturday, "08:00:00"}, {kSunday, "08:00:00"}},
     {},
     {},
     {"N"}},
    {"MidnightResetClearsMarks",
     {{"08:00.00", "/bells/a.mp3", "N"}, {"09:00.00", "/bells/b.mp3", "N"}},
     0,
     "07:59:30",
     {{kWednesday, "08:00:00"},
      {kWednesday, "23:59:59"},
      {kWednesday.addDays(1), "00:00:00"},
      {kWednesday.addDays(1), "08:00:00"}},
     RingSequence("/bells/a.mp3") + RingSequence("/bells/a.mp3"),
     {},
     {"I", "N"}},
    {"SleepOverMidnightDoesNotReset",
     {{"08:00.00", "/bells/a.mp3", "N"}},
     0,
     "07:59:30",
     {{kWednesday, "08:00:00"},
      {kWednesday, "23:30:00"},
      {kWednesday.addDays(1), "07:00:00"},
      {kWednesday.addDays(1), "08:00:00"}},
     RingSequence("/bells/a.mp3"),
     {},
     {"I"}},
    {"RowWithoutStateDoesNotRing",
     {{"08:00.00", "/bells/a.mp3", QString()}},
     0,
     "07:59:30",
     {{kWednesday, "08:00:00"}},
     {},
     {},
     {""}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RingingTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), kBothStores),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  StoreKindName(std::get<1>(info.param));
                         });

class RingingFailureTest : public BothStoresFixture {};

TEST_P(RingingFailureTest, FailingMidnightResetShowsOneBoxAndIsNotRetried) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "I"}});
  ActivateAt("23:59:00");
  TickAt(QDateTime(kWednesday, QTime(23, 59, 59)));
  store.fail_reset = true;
  const int resets_before = store.resets;
  for (int s = 0; s < 5; ++s) TickAt(QDateTime(kWednesday.addDays(1), QTime(0, 0, s)));
  EXPECT_EQ(store.resets - resets_before, 1);
  EXPECT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.titles.value(0), QString(kApplicationTitle));
  EXPECT_EQ(window->LastHour(), "00");
  EXPECT_FALSE(window->SelfEdit());
}

TEST_P(RingingFailureTest, TicksUnderAnOpenErrorBoxDoNotStackBoxes) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}});
  ActivateAt("07:59:30");
  player.fail_play = true;
  int boxes_open = 0;
  dialogs.on_error = [&] {
    // The clock keeps ticking while the box is open, and those ticks fail too.
    if (boxes_open++ == 0) {
      clock.fail = true;
      window->Timer1Timer();
      window->Timer1Timer();
      clock.fail = false;
    }
  };
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_EQ(dialogs.errors.value(0), "play failed");
  // Once the box is closed, the next failure is shown again.
  clock.fail = true;
  window->Timer1Timer();
  EXPECT_EQ(dialogs.errors.size(), 2);
}

// A ring the player fails after it was started (a file it cannot decode, no sound output):
// one box names the file and the player's reason, however often the player repeats it, and the
// next rows ring as scheduled.
TEST_P(RingingFailureTest, PlayerFailingLaterShowsOneBoxPerRingAndRingingGoesOn) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/első csengő.mp3", "N"}, {"08:45.00", "/bells/b.mp3", "N"}});
  ActivateAt("07:59:30");
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  EXPECT_TRUE(dialogs.errors.isEmpty());  // the player has not answered yet
  player.ReportError("Could not determine type of stream.");
  player.ReportError("Internal data stream error.");
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].contains("/bells/első csengő.mp3"))
      << dialogs.errors[0].toStdString();
  EXPECT_TRUE(dialogs.errors[0].contains("Could not determine type of stream."));
  EXPECT_EQ(dialogs.titles.value(0), QString(kApplicationTitle));

  player.calls.clear();
  TickAt(QDateTime(kWednesday, QTime(8, 45, 0)));
  EXPECT_EQ(player.calls, RingSequence("/bells/b.mp3"));
  EXPECT_EQ(Rows()[1].vege, "I");
  player.ReportError("there is no sound output");
  ASSERT_EQ(dialogs.errors.size(), 2);
  EXPECT_TRUE(dialogs.errors[1].contains("/bells/b.mp3")) << dialogs.errors[1].toStdString();
  EXPECT_TRUE(dialogs.errors[1].contains("there is no sound output"));

  // Playing a row on demand is a ring of its own.
  window->Lejtszs1Click();
  player.ReportError("Resource not found.");
  EXPECT_EQ(dialogs.errors.size(), 3);
}

// A ring whose play fails at once has had its box; the player's later word on it adds none.
TEST_P(RingingFailureTest, PlayFailingAtOnceAndLaterShowsOneBox) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}});
  ActivateAt("07:59:30");
  player.fail_play = true;
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  player.ReportError("Resource not found.");
  EXPECT_EQ(dialogs.errors.join(" | ").toStdString(), "play failed");
}

// Reports about no ring, or about a source the player has since left, say nothing.
TEST_P(RingingFailureTest, StrayPlayerErrorsAreNotShown) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}, {"08:01.00", "/bells/b.mp3", "N"}});
  ActivateAt("07:59:30");
  player.ReportError("before any ring");
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  const QString first = player.url;
  TickAt(QDateTime(kWednesday, QTime(8, 1, 0)));
  ASSERT_NE(player.url, first);
  ASSERT_TRUE(player.on_error) << "the window does not listen to the player";
  player.on_error(first, "late news of the first bell");
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

// A failure arriving while the clock's error box is open waits for that box to close instead
// of stacking a second box on it.
TEST_P(RingingFailureTest, PlayerFailureUnderAnOpenErrorBoxWaitsForItToClose) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}});
  ActivateAt("07:59:30");
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  int open_boxes = 0;
  dialogs.on_error = [&] {
    EXPECT_EQ(open_boxes, 0) << "a box over a box";
    ++open_boxes;
    if (dialogs.errors.size() == 1) player.ReportError("arrives under the box");
    --open_boxes;
  };
  clock.fail = true;
  window->Timer1Timer();
  ASSERT_EQ(dialogs.errors.size(), 2);
  EXPECT_EQ(dialogs.errors[0], "clock failed");
  EXPECT_TRUE(dialogs.errors[1].contains("/bells/a.mp3"));
  EXPECT_TRUE(dialogs.errors[1].contains("arrives under the box"));
}

TEST_P(RingingFailureTest, OverlongPlayerPathIsRefusedNotCut) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}});
  window->RadioGroup1Item1->setChecked(true);
  ActivateAt("07:59:30");
  window->Edit1->setText("/usr/bin/" + QString(300, 'p'));
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  EXPECT_TRUE(launcher.calls.isEmpty());
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].contains("300")) << dialogs.errors[0].toStdString();
  EXPECT_EQ(Rows()[0].vege, "I");  // marked before playing, as a failing player leaves it
}

// A mark the database refuses is given up: the table is back in browse state, so the next move
// (the search, the user's click in the grid) does not post it again behind the window's back,
// and the row stays due for the next tick of its window.
TEST_P(RingingFailureTest, RefusedMarkIsCancelledNotRetriedByTheNextMove) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}, {"09:00.00", "/bells/b.mp3", "N"}});
  ActivateAt("07:59:30");
  auto& table = store.Table();
  int refusals = 0;
  table.SetBeforePost([&](vov::framework::DataSet&) {
    ++refusals;
    throw std::runtime_error("the database refuses the write");
  });
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  EXPECT_EQ(dialogs.errors, QStringList{"the database refuses the write"});
  EXPECT_EQ(table.State(), vov::framework::DataSetState::Browse);
  EXPECT_FALSE(player.calls.contains("play"));
  table.Next();  // the user selects the next row
  EXPECT_EQ(refusals, 1);
  table.SetBeforePost(nullptr);
  EXPECT_EQ(Rows()[0].vege, "N");
  table.First();
  TickAt(QDateTime(kWednesday, QTime(8, 0, 1)));
  EXPECT_EQ(Rows()[0].vege, "I");
  EXPECT_TRUE(player.calls.contains("play"));
}

// The same for the search: its refused mark is given up and reported once.
TEST_P(RingingFailureTest, RefusedMarkOfTheSearchIsCancelled) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}, {"09:00.00", "/bells/b.mp3", "N"}});
  ActivateAt("07:00:00");
  auto& table = store.Table();
  int refusals = 0;
  table.SetBeforePost([&](vov::framework::DataSet&) {
    ++refusals;
    throw std::runtime_error("the database refuses the write");
  });
  clock.SetTime("08:30:00");
  EXPECT_THROW(window->detektal(), std::runtime_error);
  EXPECT_EQ(table.State(), vov::framework::DataSetState::Browse);
  table.Next();
  EXPECT_EQ(refusals, 1);
  table.SetBeforePost(nullptr);
  EXPECT_EQ(Rows()[0].vege, "N");
  EXPECT_FALSE(window->SelfEdit());
}

INSTANTIATE_TEST_SUITE_P(Stores, RingingFailureTest, kBothStores, StoreKindParamName());

}  // namespace
}  // namespace quelmar::testing
