// settings.ini, the player choice, the weekend box and the external player's selection.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "tests/app/support/window_fixture.h"

namespace quelmar::testing {
namespace {

// Each test runs once for each store kind in kBothStores, through the instantiation at the end of
// this file.
class SettingsTest : public BothStoresFixture {};

TEST_P(SettingsTest, FirstStartWithoutFileKeepsStartValuesAndWritesNothing) {
  CreateWindow();
  ActivateAt("10:00:00");
  EXPECT_EQ(window->PlayerChoice(), 0);
  EXPECT_FALSE(window->Edit1->isEnabled());
  EXPECT_TRUE(window->Edit1->text().isEmpty());
  EXPECT_TRUE(window->CheckBox1->isChecked());
  // Applying the start values is not a user change, so no settings text is produced and no file is
  // created.
  EXPECT_TRUE(SettingsText().isEmpty());
  EXPECT_FALSE(QFile::exists(window->SettingsPath()));
}

TEST_P(SettingsTest, StoredValuesAreAppliedWithTheHandlersEffects) {
  WriteSettings("[FOBEALL]\nExtPlayer=/opt/player/bin/play er\nplayersetting=2\nweekend=N\n");
  CreateWindow();
  ActivateAt("10:00:00");
  // The stored playersetting counts from one, so 2 selects choice 1, the external player, and the
  // handler's effects follow: Edit1 is enabled and the built-in player disabled.
  EXPECT_EQ(window->PlayerChoice(), 1);
  EXPECT_TRUE(window->Edit1->isEnabled());
  EXPECT_EQ(window->Edit1->text(), "/opt/player/bin/play er");
  EXPECT_FALSE(player.enabled);
  EXPECT_FALSE(window->CheckBox1->isChecked());
}

TEST_P(SettingsTest, OtherValuesAreIgnored) {
  // The lower-case section is found as the upper-case one was above; 3 and yes are not values the
  // window applies, so the start values stay.
  WriteSettings("[fobeall]\nplayersetting=3\nweekend=yes\n");
  CreateWindow();
  ActivateAt("10:00:00");
  EXPECT_EQ(window->PlayerChoice(), 0);
  EXPECT_TRUE(window->CheckBox1->isChecked());
}

TEST_P(SettingsTest, UserChangesAreWrittenAndOtherLinesKept) {
  WriteSettings("; kept\n[other]\nx=1\n");
  CreateWindow();
  ActivateAt("10:00:00");
  window->RadioGroup1Item1->setChecked(true);
  window->CheckBox1->setChecked(false);
  IniFile ini(window->SettingsPath());
  EXPECT_EQ(ini.ReadString("fobeall", "playersetting", "?"), "2");
  EXPECT_EQ(ini.ReadString("fobeall", "weekend", "?"), "N");
  EXPECT_EQ(ini.ReadString("other", "x", "?"), "1");
  EXPECT_TRUE(SettingsText().startsWith("; kept\n"));
  window->RadioGroup1Item0->setChecked(true);
  // The IniFile built before this change still sees the new value, so each read goes to the file;
  // choice 0 is stored as 1 and puts the built-in player back.
  EXPECT_EQ(ini.ReadString("fobeall", "playersetting", "?"), "1");
  EXPECT_FALSE(window->Edit1->isEnabled());
  EXPECT_TRUE(player.enabled);
}

TEST_P(SettingsTest, ChoosingThePlayer) {
  CreateWindow();
  ActivateAt("10:00:00");
  window->RadioGroup1Item1->setChecked(true);
  // Answers are used in order, one per dialog: the first click gets a path, the second a cancel.
  dialogs.answers = {QString("/usr/bin/mpv"), std::nullopt};
  window->Edit1Click();
  EXPECT_EQ(window->Edit1->text(), "/usr/bin/mpv");
  EXPECT_TRUE(dialogs.filters.value(0).startsWith("EXE (*.exe)"));
  IniFile ini(window->SettingsPath());
  EXPECT_EQ(ini.ReadString("fobeall", "extplayer", "?"), "/usr/bin/mpv");
  window->Edit1Click();  // cancelled
  EXPECT_EQ(window->Edit1->text(), "/usr/bin/mpv");
  EXPECT_EQ(ini.ReadString("fobeall", "extplayer", "?"), "/usr/bin/mpv");
}

// Programs here carry no extension, so the dialog opens on an entry that shows them; the
// "EXE" entry stays first for players that do.
TEST_P(SettingsTest, PlayerDialogOpensOnAnEntryThatShowsPrograms) {
  CreateWindow();
  ActivateAt("10:00:00");
  window->RadioGroup1Item1->setChecked(true);
  window->Edit1Click();  // cancelled
  ASSERT_EQ(dialogs.filters.size(), 1);
  const QStringList entries = dialogs.filters[0].split(";;");
  EXPECT_EQ(entries.value(0), "EXE (*.exe)");
  const QString selected = dialogs.selected_filters.value(0);
  ASSERT_TRUE(entries.contains(selected)) << selected.toStdString();
  // Takes the patterns between the entry's first '(' and its last ')', split on blanks; an entry
  // written 'Programs (* *.sh)' would give '*' and '*.sh'.
  const qsizetype open = selected.indexOf('('), close = selected.lastIndexOf(')');
  ASSERT_TRUE(open >= 0 && close > open) << selected.toStdString();
  const QStringList patterns =
      selected.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
  // QDir::match needs just one pattern to fit, and each name must fit, with or without an
  // extension and in either case.
  for (const char* program : {"mpv", "vlc", "mpg123", "play.sh", "PLAYER.EXE"}) {
    EXPECT_TRUE(QDir::match(patterns, program)) << program << " in " << selected.toStdString();
  }
  // The media file dialog keeps its one entry.
  window->Edit2Click();
  EXPECT_EQ(dialogs.filters.value(1), "Minden állomány (*)");
}

TEST_P(SettingsTest, OverlongChosenPlayerIsRefused) {
  CreateWindow();
  ActivateAt("10:00:00");
  window->RadioGroup1Item1->setChecked(true);
  dialogs.answers = {QString("/") + QString(310, 'x')};
  // The refusal leaves Edit1Click as an exception rather than an error box, before the text or the
  // file is written, so both keep their earlier state; the path here is 311 characters.
  EXPECT_THROW(window->Edit1Click(), std::runtime_error);
  EXPECT_TRUE(window->Edit1->text().isEmpty());
  EXPECT_EQ(IniFile(window->SettingsPath()).ReadString("fobeall", "extplayer", "?"), "?");
}

TEST_P(SettingsTest, UnwritableSettingsFileIsReported) {
  CreateWindow();
  ActivateAt("10:00:00");
  // A folder where the file should be: no rights can make that writable.
  ASSERT_TRUE(QDir(dir.path()).mkdir("settings.ini"));
  window->CheckBox1->setChecked(false);  // the click handler reports through the error box
  ASSERT_EQ(dialogs.errors.size(), 1);
  // The message comes from IniFile, which names the file it could not write.
  EXPECT_TRUE(dialogs.errors[0].contains("settings.ini"));
  EXPECT_EQ(dialogs.titles.value(0), QString(kApplicationTitle));
}

TEST_P(SettingsTest, MinimiseHidesIntoTrayAndDoubleClickRestores) {
  CreateWindow();
  window->show();
  Seed({{"23:00.00", "/bells/a.mp3", "N"}});
  window->ApplicationEvents1Minimize();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(tray.visible);
  EXPECT_EQ(tray.balloons, QStringList{kTrayBalloon});
  // The clock runs on while hidden.
  TickAt("10:00:00");
  // Panel1 shows hh:mm.ss, the form of the rows' times, so a tick at 10:00:00 reads 10:00.00.
  EXPECT_EQ(window->Panel1->text(), "10:00.00");
  // Restoring runs the activation again: the search marks the row that has passed meanwhile.
  clock.SetTime("23:30:00");
  ASSERT_TRUE(tray.double_click);
  // Calling the handler the window gave the tray acts as the user's double click.
  tray.double_click();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(tray.visible);
  EXPECT_FALSE(window->isMinimized());
  EXPECT_EQ(Rows()[0].vege, "I");
}

TEST_P(SettingsTest, ActivationFollowsSwitchesBackFromOtherProgramsOnly) {
  CreateWindow();
  Seed({{"09:00.00", "/a", "N"}, {"10:00.00", "/b", "N"}});
  clock.SetTime("07:00:00");
  window->show();  // the first show activates, with nothing passed yet
  ASSERT_EQ(Rows()[0].vege, "N");
  clock.SetTime("09:30:00");  // from now on an activation's search marks the 09:00 row
  // Reports whether the step's activation marked the 09:00 row, then puts the row back to N for
  // the next step; the after-post handler is taken off around that write and restored, so the
  // window does not react to the test's own post.
  auto activated = [&] {
    const bool marked = Rows()[0].vege == "I";
    auto& t = store.Table();
    auto post = t.AfterPost();
    t.SetAfterPost(nullptr);
    t.First();
    t.Edit();
    t.SetFieldValues("vege", "N");
    t.Post();
    t.SetAfterPost(post);
    return marked;
  };
  struct Step {
    Qt::ApplicationState state;
    bool activates;
  };
  // Only a switch to active that follows an inactive state counts, so the first and last active
  // steps, with no inactive state just before them, leave the row alone.
  const Step steps[] = {
      {Qt::ApplicationActive, false},    // still active: one of our own dialogs closed
      {Qt::ApplicationInactive, false},  // another program took the focus
      {Qt::ApplicationActive, true},     // back from it
      {Qt::ApplicationActive, false},
  };
  for (const Step& step : steps) {
    window->ApplicationStateChanged(step.state);
    EXPECT_EQ(activated(), step.activates) << step.state;
  }
  // A window hidden in the tray waits for its double click.
  window->ApplicationEvents1Minimize();
  window->ApplicationStateChanged(Qt::ApplicationInactive);
  window->ApplicationStateChanged(Qt::ApplicationActive);
  // While in the tray the same inactive-then-active switch activates nothing.
  EXPECT_FALSE(activated());
  EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_P(SettingsTest, WithoutTrayMinimiseStaysOrdinary) {
  tray.available = false;
  CreateWindow();
  window->show();
  window->ApplicationEvents1Minimize();
  // Without a tray there is nowhere to hide, so the window stays visible and no icon appears.
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(tray.visible);
}

TEST_P(SettingsTest, CloseStopsTimerClosesTableAndPlayer) {
  CreateWindow();
  window->show();
  player.calls.clear();
  window->close();
  EXPECT_FALSE(window->Timer1->isActive());
  EXPECT_FALSE(store.Table().Active());
  // The player is stopped before it is closed, in that order.
  EXPECT_EQ(player.calls, (QStringList{"stop", "close"}));
}

TEST_P(SettingsTest, CreationResetsEveryRow) {
  Seed({{"08:00.00", "/a", "I"}, {"09:00.00", "/b", "I"}});
  store.Table().Close();
  CreateWindow();
  // Creation resets the store exactly once and points it at adatok.vov in the application folder.
  EXPECT_EQ(store.resets, 1);
  EXPECT_EQ(store.DatabaseFileName(), dir.path() + "/adatok.vov");
  store.Table().Open();
  for (const Row& r : Rows()) EXPECT_EQ(r.vege, "N") << r.ido.toStdString();
  EXPECT_TRUE(window->LastHour().isEmpty());
}

TEST_P(SettingsTest, FailingCreationResetIsReportedAndClearsSelfEdit) {
  store.fail_reset = true;
  CreateWindow();
  // SelfEdit is cleared even though the reset threw.
  EXPECT_FALSE(window->SelfEdit());
  // The box waits for the window, and names the file the reset failed on.
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  window->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.errors.isEmpty(); }, 5000));
  EXPECT_EQ(dialogs.errors, QStringList{dir.path() + "/adatok.vov: reset failed"});
  // The box is parented to the window, which was already shown when the box opened.
  EXPECT_EQ(dialogs.parents.value(0), window.get());
  EXPECT_TRUE(dialogs.parent_shown.value(0));
}

INSTANTIATE_TEST_SUITE_P(Stores, SettingsTest, kBothStores, StoreKindParamName());

}  // namespace
}  // namespace quelmar::testing
