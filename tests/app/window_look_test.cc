// How the window looks and answers the mouse and keyboard, measured on the real widgets.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>

#include "tests/app/support/window_fixture.h"

namespace quelmar::testing {
namespace {

class WindowLookTest : public BothStoresFixture {
 protected:
  void ShowWindow() {
    CreateWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
};

// Whole paths on one line, in rows as high as the grid's font: a full school day fits.
TEST_P(WindowLookTest, GridShowsWholePathsInRowsAsHighAsTheFont) {
  const QString path = "/home/iskola/Zenék/csengetés/reggeli becsengetés (hosszú változat).mp3";
  std::vector<Row> rows;
  for (int hour = 7; hour < 17; ++hour) {
    for (int minute : {0, 15, 45}) {
      rows.push_back({QTime(hour, minute).toString("hh:mm") + ".00", path, "N"});
    }
  }
  clock.SetTime("06:00:00");
  CreateWindow();
  Seed(rows);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* grid = window->DBGrid1;
  ASSERT_EQ(grid->model()->rowCount(), static_cast<int>(rows.size()));
  const QFontMetrics fm(grid->font());
  EXPECT_EQ(grid->font().family(), "Arial");
  EXPECT_FALSE(grid->wordWrap());
  const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
  const QRect cell = grid->visualRect(grid->model()->index(0, 1));
  EXPECT_GE(cell.width(), fm.horizontalAdvance(path) + 2 * margin);
  EXPECT_GT(grid->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(grid->columnWidth(0), 70);
  EXPECT_LE(grid->rowHeight(0), fm.height() + 6);
  EXPECT_GE(grid->rowHeight(0), fm.height() + 2);
  // At least 30 rows show at once in the 584-pixel grid.
  EXPECT_GE(grid->viewport()->height() / grid->rowHeight(0), 30);
}

// The grid scrolls sideways only when the user moves its scroll bar, one step per arrow
// click: a click into a path, and every move of the cursor, leave the view where it was, so
// the titles and the times stay in sight.
TEST_P(WindowLookTest, GridMovesSidewaysOnlyByItsScrollBar) {
  const QString path = "/home/iskola/Zenék/csengetés/reggeli becsengetés (hosszú változat).mp3";
  std::vector<Row> rows;
  for (int hour = 6; hour < 20; ++hour) {
    for (int minute : {0, 15, 30, 45}) {
      rows.push_back({QTime(hour, minute).toString("hh:mm") + ".00", path, "N"});
    }
  }
  clock.SetTime("05:00:00");
  CreateWindow();
  Seed(rows);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* grid = window->DBGrid1;
  QScrollBar* sideways = grid->horizontalScrollBar();
  ASSERT_GT(sideways->maximum(), 0);
  // What the user sees: the times' column and both titles from their start.
  auto times_in_sight = [&] {
    return grid->horizontalHeader()->sectionViewportPosition(0) == 0 &&
           grid->visualRect(grid->model()->index(grid->currentIndex().row(), 0)).left() == 0;
  };
  EXPECT_EQ(sideways->value(), 0);
  EXPECT_TRUE(times_in_sight());

  // A click into a path picks its row and leaves the view as it was.
  const QModelIndex path_cell = grid->model()->index(2, 1);
  QRect cell = grid->visualRect(path_cell);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(grid->viewport()->width() - 5,
                                                                 cell.center().y()));
  EXPECT_EQ(CurrentIdo(), rows[2].ido);
  EXPECT_EQ(sideways->value(), 0);
  EXPECT_TRUE(times_in_sight());

  // Cursor moves, down the grid and after a change, follow up and down only.
  QScrollBar* updown = grid->verticalScrollBar();
  store.Table().Last();
  EXPECT_GT(updown->value(), 0);
  EXPECT_EQ(sideways->value(), 0);
  window->DateTimePicker1->setTime(QTime(21, 0));
  QTest::mouseClick(window->BitBtn3, Qt::LeftButton);
  EXPECT_EQ(sideways->value(), 0);
  EXPECT_TRUE(times_in_sight());
  store.Table().First();
  EXPECT_EQ(updown->value(), 0);
  EXPECT_EQ(sideways->value(), 0);

  // One click on the right arrow moves the view one step, and the paths are still there.
  QStyleOptionSlider option;
  option.initFrom(sideways);
  option.orientation = Qt::Horizontal;
  option.minimum = sideways->minimum();
  option.maximum = sideways->maximum();
  option.sliderPosition = option.sliderValue = sideways->value();
  option.singleStep = sideways->singleStep();
  option.pageStep = sideways->pageStep();
  const QRect arrow = sideways->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                        QStyle::SC_ScrollBarAddLine, sideways);
  ASSERT_FALSE(arrow.isEmpty());
  QTest::mouseClick(sideways, Qt::LeftButton, {}, arrow.center());
  EXPECT_GT(sideways->value(), 0);
  EXPECT_LT(sideways->value(), sideways->maximum());
  cell = grid->visualRect(grid->model()->index(0, 1));
  EXPECT_TRUE(cell.intersects(grid->viewport()->rect()));
  EXPECT_GT(cell.right(), grid->viewport()->width());
  // Moving the cursor keeps that view.
  const int scrolled = sideways->value();
  store.Table().Next();
  EXPECT_EQ(sideways->value(), scrolled);
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

// The player choice's items show their whole text, and the second stays clear of the player
// path box beside it.
TEST_P(WindowLookTest, PlayerChoiceItemsShowTheirWholeText) {
  ShowWindow();
  const QRect edit1 = window->Edit1->geometry();
  for (QRadioButton* item : {window->RadioGroup1Item0, window->RadioGroup1Item1}) {
    SCOPED_TRACE(item->objectName().toStdString());
    EXPECT_EQ(item->font().family(), "Arial");
    QStyleOptionButton option;
    option.initFrom(item);
    option.text = item->text();
    const QRect label =
        item->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, item);
    EXPECT_GE(label.width(), item->fontMetrics().horizontalAdvance(item->text()));
    EXPECT_GE(item->height(), item->sizeHint().height());
    EXPECT_TRUE(window->RadioGroup1->contentsRect().contains(item->geometry()));
    const QRect in_window(item->mapTo(window.get(), QPoint(0, 0)), item->size());
    EXPECT_FALSE(in_window.intersects(edit1));
  }
  // The second item sits on the line of the path box, as designed.
  const QRect item1(window->RadioGroup1Item1->mapTo(window.get(), QPoint(0, 0)),
                    window->RadioGroup1Item1->size());
  EXPECT_LE(item1.top(), edit1.center().y());
  EXPECT_GE(item1.bottom(), edit1.center().y());
}

// One click into a section of the time box, then digits: they replace that section, as in
// any time box.
TEST_P(WindowLookTest, TimePickerTakesDigitsTypedAfterOneClick) {
  ShowWindow();
  auto* picker = window->DateTimePicker1;
  auto* line = picker->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  const QFontMetrics fm(picker->font());
  struct Case {
    const char* name;
    const char* before;  // the text left of the click
    int past;            // pixels beyond that text
    const char* typed;
    QTime expected;
  };
  const Case cases[] = {
      {"hour", "0", 2, "09", QTime(9, 0)},
      {"minute", "08:3", 2, "45", QTime(8, 45)},
      {"hour at its end", "08", -1, "11", QTime(11, 0)},
      {"minute at its start", "08:", 1, "07", QTime(8, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    picker->setTime(QTime(8, 0));
    window->Edit2->setFocus();  // the click brings the focus, as a user's would
    const QRect text = line->rect();
    // The line edit keeps two pixels before its text.
    const int x =
        text.left() + 2 + line->textMargins().left() + fm.horizontalAdvance(c.before) + c.past;
    QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(x, text.center().y()));
    QTest::keyClicks(picker, c.typed);
    EXPECT_EQ(picker->time().toString("hh:mm").toStdString(),
              c.expected.toString("hh:mm").toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, WindowLookTest, kBothStores, StoreKindParamName());

}  // namespace
}  // namespace quelmar::testing
