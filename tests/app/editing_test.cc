// Adding, changing, deleting and playing rows, following the cursor, and the grey rows.
#include <gtest/gtest.h>

#include <QDir>

#include "tests/app/support/window_fixture.h"

namespace quelmar::testing {
namespace {

// Each test runs once per store kind and builds a fresh window over that store.
class EditingTest : public BothStoresFixture {
 protected:
  void SetUp() override {
    // Calls WindowFixture::SetUp directly before building the window, so the window is created
    // over the prepared store.
    WindowFixture::SetUp();
    CreateWindow();
  }
  void SetPicker(int h, int m) { window->DateTimePicker1->setTime(QTime(h, m)); }
  // The colour the grid gives a cell of the row at `index`.
  QColor CellColour(int index, bool focused) {
    auto& t = store.Table();
    // The bookmark and the after-scroll handler are saved, and the handler is detached so moving
    // to the row does not run it. Both are restored before returning.
    QByteArray here = t.GetBookmark();
    auto scroll = t.AfterScroll();
    t.SetAfterScroll(nullptr);
    t.First();
    t.MoveBy(index);
    // The cell starts red, and the test returns whatever colour the grid's draw routine leaves in
    // text_color.
    vov::framework::DrawCellContext cell{index, 0, t.FieldByName("ido"), focused, Qt::red};
    window->DBGrid1DrawColumnCell(cell);
    t.GotoBookmark(here);
    t.SetAfterScroll(scroll);
    return cell.text_color;
  }
};

TEST_P(EditingTest, AddWithoutChoosingAFileStoresThePrompt) {
  ActivateAt("07:00:00");
  // With no file chosen, the path box holds the prompt text, and BitBtn2Click stores it as the
  // path.
  EXPECT_EQ(window->Edit2->text(), kEdit2Prompt);
  SetPicker(9, 15);
  window->BitBtn2Click();
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].ido, "09:15.00");
  EXPECT_EQ(Rows()[0].utvonal, kEdit2Prompt);
  EXPECT_EQ(Rows()[0].vege, "N");  // the table's default
}

TEST_P(EditingTest, AddingAPassedTimeMarksItAndDrawsItGrey) {
  Seed({{"12:00.00", "/b", "N"}});
  ActivateAt("10:00:00");
  // At 10:00 an 08:00 row is already past, so it is stored marked "I".
  SetPicker(8, 0);
  window->Edit2->setText("/bells/a.mp3");
  window->BitBtn2Click();
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ido, "08:00.00");
  EXPECT_EQ(rows[0].vege, "I");
  EXPECT_EQ(rows[1].vege, "N");
  EXPECT_EQ(CurrentIdo(), "12:00.00");  // the search rests on the next row due
  // A passed row is drawn grey, but black when focused; a due row stays black.
  EXPECT_EQ(CellColour(0, false), QColor(192, 192, 192));
  EXPECT_EQ(CellColour(0, true), QColor(Qt::black));
  EXPECT_EQ(CellColour(1, false), QColor(Qt::black));
}

TEST_P(EditingTest, ModifyingARungRowMakesItDueAgainAndItRings) {
  Seed({{"08:00.00", "/bells/a.mp3", "N"}});
  ActivateAt("09:00:00");
  // Activating at 09:00 has already marked the 08:00 row as rung.
  ASSERT_EQ(Rows()[0].vege, "I");
  SetPicker(9, 30);
  window->Edit2->setText("/bells/b.mp3");
  // Changing the time clears the mark, so the tick at 09:30 plays it and marks it again.
  window->BitBtn3Click();
  EXPECT_EQ(Rows()[0].ido, "09:30.00");
  EXPECT_EQ(Rows()[0].vege, "N");
  TickAt("09:30:00");
  EXPECT_EQ(Rows()[0].vege, "I");
  EXPECT_TRUE(player.calls.contains("play"));
}

TEST_P(EditingTest, DeletingTheCursorRowMovesToTheNextDue) {
  Seed({{"08:00.00", "/a", "N"}, {"09:00.00", "/b", "N"}, {"10:00.00", "/c", "N"}});
  ActivateAt("08:30:00");
  ASSERT_EQ(CurrentIdo(), "09:00.00");
  // Deleting the 09:00 row leaves the cursor on 10:00, and the path box follows it.
  window->Sortrlse1Click();
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].ido, "10:00.00");
  EXPECT_EQ(CurrentIdo(), "10:00.00");
  EXPECT_EQ(window->Edit2->text(), "/c");
}

TEST_P(EditingTest, DeleteOutsideBrowseStateIsIgnored) {
  Seed({{"08:00.00", "/a", "N"}});
  ActivateAt("07:00:00");
  // While the table is in edit state, the delete click leaves the row in place, and Cancel returns
  // the table to browse.
  store.Table().Edit();
  window->Sortrlse1Click();
  store.Table().Cancel();
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_P(EditingTest, FollowingTheCursor) {
  Seed({{"08:00.00", "/a", "N"}, {"09:45.00", QString(), "N"}});
  ActivateAt("07:00:00");
  EXPECT_EQ(window->DateTimePicker1->time(), QTime(8, 0));
  EXPECT_EQ(window->Edit2->text(), "/a");
  // The 09:45 row has a null path, so the box keeps "/a" while the time picker follows.
  store.Table().Next();  // a row without a path keeps the previous one
  EXPECT_EQ(window->DateTimePicker1->time(), QTime(9, 45));
  EXPECT_EQ(window->Edit2->text(), "/a");
}

TEST_P(EditingTest, OverlongPathIsStoredCut) {
  ActivateAt("07:00:00");
  // A 250-character path is stored cut to 200 characters.
  window->Edit2->setText("/" + QString(249, 'p'));
  SetPicker(9, 0);
  window->BitBtn2Click();
  EXPECT_EQ(Rows()[0].utvonal, "/" + QString(199, 'p'));
}

TEST_P(EditingTest, ChoosingAMediaFile) {
  ActivateAt("07:00:00");
  // The first dialog answers a path. The second is cancelled, and the box keeps the earlier path.
  dialogs.answers = {QString("/music/bell one.wav"), std::nullopt};
  window->Edit2Click();
  EXPECT_EQ(window->Edit2->text(), "/music/bell one.wav");
  // Its one entry shows every file, with an extension or without.
  const QString entry = dialogs.filters.value(0);
  EXPECT_EQ(entry, "Minden állomány (*)");
  const qsizetype open = entry.indexOf('('), close = entry.lastIndexOf(')');
  ASSERT_TRUE(open >= 0 && close > open) << entry.toStdString();
  // The filter's patterns are taken from between the parentheses of its text and split on spaces.
  const QStringList patterns = entry.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
  for (const char* name : {"csengo", "bell.mp3", "Reggeli csengő.WAV", "szünet.2"}) {
    EXPECT_TRUE(QDir::match(patterns, name)) << name;
  }
  window->Edit2Click();
  EXPECT_EQ(window->Edit2->text(), "/music/bell one.wav");
  EXPECT_TRUE(Rows().empty());  // nothing is stored until add or modify
}

TEST_P(EditingTest, PlayingOnDemandDoesNotMark) {
  Seed({{"11:00.00", "/a", "N"}});
  ActivateAt("07:00:00");
  // Playing from the menu and from a double click each call play once, and the row stays due.
  window->Lejtszs1Click();
  window->DBGrid1DblClick();
  EXPECT_EQ(player.calls.count("play"), 2);
  EXPECT_EQ(Rows()[0].vege, "N");
}

// Names each instance after its store kind.
INSTANTIATE_TEST_SUITE_P(Stores, EditingTest, kBothStores, StoreKindParamName());

}  // namespace
}  // namespace quelmar::testing
