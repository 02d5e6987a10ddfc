// The real widgets: layout as designed, and add / modify / delete through clicks.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "tests/app/support/window_fixture.h"

namespace quelmar::testing {
namespace {

// Each test runs twice, once per store kind, through the instantiation at the end of the file.
class WindowSmokeTest : public BothStoresFixture {};

// Checked right after creation, without showing the window.
TEST_P(WindowSmokeTest, ControlsSitWhereTheWindowPlacesThem) {
  CreateWindow();
  EXPECT_EQ(window->size(), QSize(680, 618));
  EXPECT_EQ(window->windowTitle(), "Quelmar - Tavimor Kft.");
  struct Place {
    const char* name;
    QRect rect;
    const char* text;
  };
  const Place places[] = {
      {"DBGrid1", {0, 0, 337, 584}, nullptr},
      {"BitBtn1", {0, 584, 680, 34}, "Kilépés"},
      {"Panel1", {392, 16, 241, 57}, nullptr},
      {"CheckBox1", {56, 40, 121, 17}, "Hétvégi kikapcsolás"},
      {"RadioGroup1", {360, 224, 305, 105}, nullptr},
      {"Edit1", {456, 291, 185, 22}, nullptr},
      {"Edit2", {376, 144, 273, 22}, nullptr},
      {"BitBtn2", {376, 176, 121, 25}, "Hozzáad"},
      {"DateTimePicker1", {456, 104, 113, 26}, nullptr},
      {"BitBtn3", {528, 176, 121, 25}, "Módosít"},
      {"WindowsMediaPlayer1", {392, 336, 245, 240}, nullptr},
  };
  // Widgets are found by object name, so a renamed widget fails here. Entries that carry a text
  // must also be buttons, or the cast gives null and the test stops.
  for (const auto& p : places) {
    auto* w = window->findChild<QWidget*>(p.name);
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), p.rect) << p.name;
    if (p.text) {
      auto* b = qobject_cast<QAbstractButton*>(w);
      ASSERT_NE(b, nullptr) << p.name;
      EXPECT_EQ(b->text(), p.text);
    }
  }
  EXPECT_EQ(window->CheckBox1->parentWidget(), window->Panel1);
  EXPECT_EQ(window->RadioGroup1->title(), "Lejátszó");
  EXPECT_EQ(window->DateTimePicker1->displayFormat(), "HH:mm");
  EXPECT_EQ(window->DateTimePicker1->time(), QTime(8, 0));
  // The one-second timer is already running once the window exists.
  EXPECT_EQ(window->Timer1->interval(), 1000);
  EXPECT_TRUE(window->Timer1->isActive());
  EXPECT_EQ(window->Sortrlse1->text(), "Sor törlése");
  EXPECT_EQ(window->Lejtszs1->text(), "Lejátszás");
  auto* model = window->DBGrid1->model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Idő");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Útvonal");
  EXPECT_EQ(window->DBGrid1->columnWidth(0), 70);
}

// The clock is set before creation, so the window starts at 07:00 and both added rows lie later in
// the day.
TEST_P(WindowSmokeTest, AddModifyDeleteThroughClicks) {
  clock.SetTime("07:00:00");
  CreateWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  window->DateTimePicker1->setTime(QTime(9, 0));
  window->Edit2->setText("/bells/first.mp3");
  QTest::mouseClick(window->BitBtn2, Qt::LeftButton);
  window->DateTimePicker1->setTime(QTime(10, 0));
  window->Edit2->setText("/bells/second.mp3");
  QTest::mouseClick(window->BitBtn2, Qt::LeftButton);
  // The rows are in time order, so 10:00 is the second one, and its path is in column 1.
  ASSERT_EQ(window->DBGrid1->model()->rowCount(), 2);
  EXPECT_EQ(window->DBGrid1->model()->index(1, 1).data().toString(), "/bells/second.mp3");

  // Select the second row with the mouse: the picker and path follow it.
  QRect cell = window->DBGrid1->visualRect(window->DBGrid1->model()->index(1, 0));
  QTest::mouseClick(window->DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
  // The stored time is the picker's HH:mm with a ".00" suffix.
  EXPECT_EQ(CurrentIdo(), "10:00.00");
  EXPECT_EQ(window->Edit2->text(), "/bells/second.mp3");

  // BitBtn3 rewrites the time of the cursor row. Since 11:30 still comes after 09:00, the row
  // keeps index 1.
  window->DateTimePicker1->setTime(QTime(11, 30));
  QTest::mouseClick(window->BitBtn3, Qt::LeftButton);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].ido, "11:30.00");

  cell = window->DBGrid1->visualRect(window->DBGrid1->model()->index(0, 0));
  QTest::mouseClick(window->DBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(CurrentIdo(), "09:00.00");
  // The menu action deletes the cursor row, here 09:00, and leaves one row in both the table and
  // the grid model.
  window->Sortrlse1->trigger();
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ido, "11:30.00");
  EXPECT_EQ(window->DBGrid1->model()->rowCount(), 1);
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();

  // Leaving through BitBtn1 hides the window and also closes the table.
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(store.Table().Active());
}

INSTANTIATE_TEST_SUITE_P(Stores, WindowSmokeTest, kBothStores, StoreKindParamName());

}  // namespace
}  // namespace quelmar::testing
