// The wait window of the maintenance operations: its texts and controls, when it appears (not
// for short operations, nor past half way; a repair at once), the program's windows disabled
// while it shows and minimised in background mode, and "Abort", which stops a real rebuild and
// keeps the database file as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/application_setup.h"
#include "app/wait/frm_wait.h"
#include "db/components/database.h"
#include "db/components/table.h"
#include "db/platform/exception.h"
#include "db/platform/file.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {
namespace {

template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

TEST(FrmWaitTest, LooksAsDesigned) {
  FrmWait wait;
  EXPECT_EQ(wait.windowTitle(), "Please Wait...");
  EXPECT_EQ(wait.size(), QSize(312, 118));
  EXPECT_TRUE(wait.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(wait.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(wait.cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(Child<QLabel>(wait, "lMessage")->text(), "Wait...");
  EXPECT_TRUE(Child<QLabel>(wait, "lMessage")->wordWrap());
  QPushButton* abort = Child<QPushButton>(wait, "btnCancel");
  EXPECT_EQ(abort->text(), "Abort");
  EXPECT_TRUE(abort->isDefault());
  EXPECT_EQ(Child<QPushButton>(wait, "btnBgMode")->text(), "Background Mode");
  QProgressBar* bar = Child<QProgressBar>(wait, "pb");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  QTimer* timer = Child<QTimer>(wait, "ShowTimer");
  EXPECT_EQ(timer->interval(), 500);
  EXPECT_FALSE(timer->isActive());
  wait.Start("Compacting Database...", false);
  EXPECT_EQ(Child<QLabel>(wait, "lMessage")->text(), "Compacting Database...");
  EXPECT_TRUE(timer->isActive());
  EXPECT_FALSE(wait.isVisible());
  wait.Close();
}

// Short operations, and those past half way when half a second is over, never show it.
TEST(FrmWaitTest, AppearsOnlyForOperationsThatRunAWhileAndAreNotPastHalfWay) {
  struct Case {
    const char* name;
    int percent;
    bool closed_before_timer;
    bool show_now;
    bool shown;
  };
  const Case cases[] = {
      {"done within half a second", 10, true, false, false},
      {"past half way when the timer fires", 51, false, false, false},
      {"at half way when the timer fires", 50, false, false, true},
      {"just started when the timer fires", 0, false, false, true},
      {"a repair", 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrmWait wait;
    wait.Start("Changing Database Settings...", c.show_now);
    EXPECT_EQ(wait.isVisible(), c.show_now);
    wait.SetProgress(c.percent, false);
    if (c.closed_before_timer) wait.Close();
    QTest::qWait(700);
    EXPECT_EQ(wait.isVisible(), c.shown);
    EXPECT_FALSE(Child<QTimer>(wait, "ShowTimer")->isActive());
    wait.Close();
    EXPECT_FALSE(wait.isVisible());
  }
}

TEST(FrmWaitTest, WhileShownTheProgramsOtherWindowsAreDisabled) {
  QWidget main;
  main.show();
  {
    FrmWait wait;
    wait.Start("Repairing Database...", true);
    EXPECT_TRUE(wait.isVisible());
    EXPECT_FALSE(main.isEnabled());
    wait.Close();
    EXPECT_TRUE(main.isEnabled());
  }
  // One that ends without being closed, as when the operation raises, gives them back too.
  {
    FrmWait wait;
    wait.Start("Repairing Database...", true);
    EXPECT_FALSE(main.isEnabled());
  }
  EXPECT_TRUE(main.isEnabled());
}

TEST(FrmWaitTest, BackgroundModeMinimisesTheProgramUntilItIsRestored) {
  QWidget main;
  main.show();
  FrmWait wait;
  wait.Start("Compacting Database...", true);
  QTest::mouseClick(Child<QPushButton>(wait, "btnBgMode"), Qt::LeftButton);
  EXPECT_FALSE(wait.isVisible());
  EXPECT_TRUE(main.windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(main.isEnabled());
  wait.SetProgress(30, true);  // a repair's progress does not undo the user's choice
  EXPECT_FALSE(wait.isVisible());
  main.showNormal();
  QApplication::processEvents();
  EXPECT_TRUE(wait.isVisible());
  EXPECT_EQ(Child<QLabel>(wait, "lMessage")->text(), "Compacting Database...");
  EXPECT_FALSE(main.isEnabled());
  // Closed while in the background, it brings the program back.
  QTest::mouseClick(Child<QPushButton>(wait, "btnBgMode"), Qt::LeftButton);
  EXPECT_TRUE(main.windowState() & Qt::WindowMinimized);
  wait.Close();
  EXPECT_FALSE(main.windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(wait.isVisible());
  EXPECT_FALSE(wait.Terminated());
}

TEST(FrmWaitTest, AbortAndEscapeSetTheAbortedFlag) {
  for (const char* how : {"Abort", "Escape"}) {
    SCOPED_TRACE(how);
    FrmWait wait;
    wait.Start("Repairing Database...", true);
    EXPECT_FALSE(wait.Aborted());
    if (std::string(how) == "Abort") {
      QTest::mouseClick(Child<QPushButton>(wait, "btnCancel"), Qt::LeftButton);
    } else {
      QTest::keyClick(&wait, Qt::Key_Escape);
    }
    EXPECT_TRUE(wait.Aborted());
    EXPECT_TRUE(wait.isVisible());  // the operation ends it, not the button
    wait.Close();
  }
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A database of three tables; the rebuild reports progress table by table.
class FrmWaitRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("adatok.vov");
    database_.SetDatabaseName("karbantartas");
    database_.SetDatabaseFileName(path_);
    database_.CreateDatabase();
    database_.Open();
    for (const char* name : {"A", "B", "C"}) {
      vov::Table table;
      table.SetDatabaseName("karbantartas");
      table.SetTableName(name);
      table.AdvancedFieldDefs().Add("id", vov::AdvancedFieldType::Integer);
      table.AdvancedFieldDefs().Add("data", vov::AdvancedFieldType::Blob);
      table.CreateTable();
      table.Open();
      for (int i = 0; i < 40; ++i) {
        table.Append();
        table.Fields()[0]->SetAsString(QString::number(i));
        table.Fields()[1]->SetValue(QVariant(QByteArray(2000, static_cast<char>('a' + i % 26))));
        table.Post();
      }
      table.Close();
    }
    database_.Close();
    vov::Database::SetWaitWindowFactory([this] {
      auto wait = std::make_unique<FrmWait>();
      windows_.push_back(wait.get());
      return wait;
    });
  }
  void TearDown() override { vov::Database::SetWaitWindowFactory(nullptr); }
  bool NothingBeside() const {
    return !vov::File::Exists(path_ + ".tmp") && !vov::File::Exists(path_ + ".bak");
  }

  vov::testing::TempDir dir_;
  std::string path_;
  vov::Database database_;
  std::vector<FrmWait*> windows_;  // each made by the factory, alive while its operation runs
};

// The user aborts as soon as the window handles input: the rebuild stops, the operation fails
// with its message, and the file is as it was.
TEST_F(FrmWaitRebuildTest, AbortStopsTheRebuildAndKeepsTheOriginal) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* text;
  };
  const Case cases[] = {
      {"repair", [&] { database_.RepairDatabase(); }, "Repairing Database..."},
      {"compact", [&] { database_.CompactDatabase(); }, "Compacting Database..."},
  };
  const std::string before = Contents(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.clear();
    bool aborted = false;
    std::string text;
    std::function<void()> click_abort = [&] {
      if (windows_.empty()) {
        QTimer::singleShot(0, click_abort);
        return;
      }
      text = windows_[0]->findChild<QLabel*>("lMessage")->text().toStdString();
      QTest::mouseClick(windows_[0]->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
      aborted = windows_[0]->Aborted();
    };
    QTimer::singleShot(0, click_abort);
    int32_t code = 0;
    try {
      c.run();
    } catch (const vov::Exception& e) {
      code = e.NativeError();
    }
    EXPECT_EQ(windows_.size(), 1u);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(code, 30456);
    EXPECT_TRUE(Contents(path_) == before);
    EXPECT_TRUE(NothingBeside());
    EXPECT_FALSE(database_.Connected());
    QApplication::processEvents();
  }
  // Left alone it runs to the end, and the window goes.
  windows_.clear();
  EXPECT_TRUE(database_.CompactDatabase());
  ASSERT_EQ(windows_.size(), 1u);
  database_.Open();
  std::vector<std::string> tables;
  database_.GetTablesList(tables);
  EXPECT_EQ(tables.size(), 3u);
  database_.Close();
}

// Events set by the program, or a silent component, take the place of the window.
TEST_F(FrmWaitRebuildTest, EventsOrSilenceMeanNoWindow) {
  database_.SetOnCompactProgress([](vov::Database&, int, bool&) {});
  EXPECT_TRUE(database_.CompactDatabase());
  database_.SetOnCompactProgress(nullptr);
  database_.SetSilentMode(true);
  EXPECT_TRUE(database_.CompactDatabase());
  database_.SetSilentMode(false);
  EXPECT_TRUE(windows_.empty());
  EXPECT_TRUE(database_.CompactDatabase());
  EXPECT_EQ(windows_.size(), 1u);
}

// The program installs its wait window when it sets itself up.
TEST_F(FrmWaitRebuildTest, TheProgramShowsItsWaitWindow) {
  vov::Database::SetWaitWindowFactory(nullptr);
  SetUpApplication();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (qobject_cast<FrmWait*>(window) != nullptr && window->isVisible()) seen = true;
    }
  });
  database_.RepairDatabase();
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace quelmar::testing
