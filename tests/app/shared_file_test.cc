// quelmar over a real adatok.vov that other copies of the program use too: rows another copy
// rang or removed meanwhile; a file that is missing, held alone by another process, full,
// damaged or without the schedule; and a file that can only be read.
#include <gtest/gtest.h>

#include <cstring>

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "app/schedule/database_schedule_store.h"
#include "db/components/database.h"
#include "db/components/table.h"
#include "tests/app/support/window_fixture.h"
#include "tests/disk/support/disk_test_util.h"
#include "tools/vov/schedule_file.h"

namespace quelmar::testing {
namespace {

const QDate kWednesday(2026, 12, 9);

// Another copy of the program: a connection of its own to the same file.
class OtherCopy {
 public:
  explicit OtherCopy(const QString& file) {
    database_.SetName("OtherCopy");
    database_.SetDatabaseName("masik");
    database_.SetDatabaseFileName(file.toStdString());
    database_.SetMultiUser(true);
    table_.SetDatabaseName("masik");
    table_.SetTableName("lista");
    table_.SetIndexFieldNames("ido");
    table_.Open();
  }
  void Mark(const QString& ido, const QString& vege) {
    GoTo(ido);
    table_.Edit();
    table_.SetFieldValues("vege", vege);
    table_.Post();
  }
  void Add(const QString& ido, const QString& utvonal) {
    table_.Append();
    table_.SetFieldValues("ido", ido);
    table_.SetFieldValues("utvonal", utvonal);
    table_.Post();
  }
  void Remove(const QString& ido) {
    GoTo(ido);
    table_.Delete();
  }
  // Begins changing the row and keeps it locked until Release.
  void Hold(const QString& ido) {
    GoTo(ido);
    table_.Edit();
  }
  void Release() { table_.Cancel(); }

 private:
  void GoTo(const QString& ido) {
    for (table_.First(); !table_.Eof(); table_.Next())
      if (table_.FieldValues("ido").toString() == ido) return;
    FAIL() << "no row at " << ido.toStdString();
  }
  vov::Database database_;
  vov::Table table_;
};

class SharedFileTest : public WindowFixture {
 protected:
  SharedFileTest() : WindowFixture(StoreKind::Database) {}
};

// The row under the cursor was rung by another copy after this one read it: no box, no second
// ring, and the cursor moves on to the next row due, which rings in its turn.
TEST_F(SharedFileTest, ARowAnotherCopyRangIsNotRungAgain) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}, {"09:00.00", "/bells/b.mp3", "N"}});
  ActivateAt("07:59:30");
  ASSERT_EQ(CurrentIdo(), "08:00.00");
  OtherCopy other(DatabaseFile());
  other.Mark("08:00.00", "I");
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_FALSE(player.calls.contains("play"));
  EXPECT_EQ(store.Table().State(), vov::framework::DataSetState::Browse);
  EXPECT_EQ(CurrentIdo(), "09:00.00");
  TickAt(QDateTime(kWednesday, QTime(9, 0, 0)));
  EXPECT_EQ(player.calls.count("play"), 1);
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  QStringList vege;
  for (const Row& r : Rows()) vege.append(r.vege);
  EXPECT_EQ(vege, (QStringList{"I", "I"}));
}

// The row under the cursor was deleted by another copy: the tick goes on without a box.
TEST_F(SharedFileTest, ARowAnotherCopyDeletedIsPassedOver) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}, {"09:00.00", "/bells/b.mp3", "N"}});
  ActivateAt("07:59:30");
  OtherCopy other(DatabaseFile());
  other.Remove("08:00.00");
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_FALSE(player.calls.contains("play"));
  EXPECT_EQ(CurrentIdo(), "09:00.00");
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].vege, "N");
}

// Another copy holds the due row (it is marking it, or a person is changing it there): this
// copy neither rings nor complains, and rings at a later tick of the row's time once the row is
// free and still not rung.
TEST_F(SharedFileTest, ARowAnotherCopyHoldsIsLeftAloneUntilItIsFree) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"}, {"09:00.00", "/bells/b.mp3", "N"}});
  ActivateAt("07:59:30");
  OtherCopy other(DatabaseFile());
  other.Hold("08:00.00");
  TickAt(QDateTime(kWednesday, QTime(8, 0, 0)));
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_FALSE(player.calls.contains("play"));
  EXPECT_EQ(store.Table().State(), vov::framework::DataSetState::Browse);
  EXPECT_EQ(CurrentIdo(), "08:00.00");
  other.Release();
  TickAt(QDateTime(kWednesday, QTime(8, 0, 2)));
  EXPECT_EQ(player.calls.count("play"), 1);
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(CurrentIdo(), "09:00.00");
}

// The search passes over a passed row another copy holds: that copy marks it.
TEST_F(SharedFileTest, TheSearchPassesOverARowAnotherCopyHolds) {
  CreateWindow();
  Seed({{"08:00.00", "/bells/a.mp3", "N"},
        {"08:30.00", "/bells/b.mp3", "N"},
        {"10:00.00", "/bells/c.mp3", "N"}});
  OtherCopy other(DatabaseFile());
  other.Hold("08:00.00");
  ActivateAt("09:00:00");
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(store.Table().State(), vov::framework::DataSetState::Browse);
  EXPECT_EQ(CurrentIdo(), "10:00.00");
  other.Release();
  QStringList vege;
  for (const Row& r : Rows()) vege.append(r.vege);
  EXPECT_EQ(vege, (QStringList{"N", "I", "N"}));
}

// The search marks passed rows; one of them changes or goes in another copy while the search
// runs (after reading it, before marking it). The search reads the rows again and goes on.
struct SearchCase {
  const char* name;
  bool remove;  // else the other copy marks it rung
  QStringList final_times;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SharedFileSearchTest : public SharedFileTest,
                             public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SharedFileSearchTest, ARowChangedDuringTheSearchIsReadAgain) {
  const SearchCase& c = GetParam();
  CreateWindow();
  Seed({{"08:00.00", "/a", "N"},
        {"09:00.00", "/b", "N"},
        {"10:00.00", "/c", "N"},
        {"11:00.00", "/d", "N"}});
  ActivateAt("07:00:00");
  OtherCopy other(DatabaseFile());
  // The other copy acts once the search has read the row at 09:00 and stands on it.
  auto& table = store.Table();
  auto follow = table.AfterScroll();
  bool acted = false;
  table.SetAfterScroll([&](vov::framework::DataSet& ds) {
    if (follow) follow(ds);
    if (acted || ds.FieldValues("ido").toString() != "09:00.00") return;
    acted = true;
    if (c.remove) {
      other.Remove("09:00.00");
    } else {
      other.Mark("09:00.00", "I");
    }
  });
  EXPECT_NO_THROW(ActivateAt("10:30:00"));
  table.SetAfterScroll(follow);
  ASSERT_TRUE(acted);
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(table.State(), vov::framework::DataSetState::Browse);
  EXPECT_EQ(CurrentIdo(), "11:00.00");
  QStringList times, vege;
  for (const Row& r : Rows()) {
    times.append(r.ido);
    vege.append(r.vege);
  }
  EXPECT_EQ(times, c.final_times);
  QStringList expected_vege(c.final_times.size() - 1, "I");
  expected_vege.append("N");
  EXPECT_EQ(vege, expected_vege);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFileSearchTest,
    ::testing::Values(SearchCase{"Marked", false, {"08:00.00", "09:00.00", "10:00.00", "11:00.00"}},
                      SearchCase{"Deleted", true, {"08:00.00", "10:00.00", "11:00.00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// How the file is made unusable.
enum class Unusable { Missing, HeldExclusively, Full, Damaged, WithoutList };

// The file cannot be used: nothing shows before the window, then one box over it that names
// the file; the window stays up with an empty grid, the clock runs and nothing rings; every
// later activation tries again without a box while the failure stays the same; no file is
// made.
struct UnusableCase {
  const char* name;
  Unusable how;
  // The box's text; %1 stands for the file's name.
  const char* pattern;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class FileFailureTest : public SharedFileTest {
 protected:
  // Shows the window and waits for the boxes it brings.
  void ShowWindow() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.errors.isEmpty(); }, 5000));
  }
  // Activates the window again as a user would, twice: restoring it from the tray, and
  // switching back to it from another program.
  void ActivateAgain() {
    window->ApplicationEvents1Minimize();
    QCoreApplication::processEvents();
    tray.double_click();
    QCoreApplication::processEvents();
    window->ApplicationStateChanged(Qt::ApplicationInactive);
    window->ApplicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
  }
  // The box `index` was shown over the window, once that was on the screen.
  void ExpectOverTheWindow(int index) {
    EXPECT_EQ(dialogs.parents.value(index), window.get()) << index;
    EXPECT_TRUE(dialogs.parent_shown.value(index)) << index;
    EXPECT_EQ(dialogs.titles.value(index), QString(kApplicationTitle)) << index;
  }
  QRegularExpression Expected(const QString& pattern) const {
    return QRegularExpression(
        "^" + QString(pattern).replace("%1", QRegularExpression::escape(DatabaseFile())) + "$");
  }
  // Makes the schedule file unusable in the given way; `holder` keeps it held.
  void MakeUnusable(Unusable how, std::unique_ptr<vov::testing::HelperProcess>& holder) {
    switch (how) {
      case Unusable::Missing:
        ASSERT_TRUE(QFile::remove(DatabaseFile()));
        break;
      case Unusable::HeldExclusively:
      case Unusable::Full:
        holder = std::make_unique<vov::testing::HelperProcess>(
            "database_holder",
            std::vector<std::string>{DatabaseFile().toStdString(),
                                     how == Unusable::Full ? "multi" : "exclusive",
                                     how == Unusable::Full ? "10" : "1"});
        ASSERT_EQ(holder->WaitReady(60000), "ready open");
        break;
      case Unusable::Damaged:
        WriteJunk();
        break;
      case Unusable::WithoutList: {
        vov::Database database;
        database.SetName("Maker");
        database.SetDatabaseName("maker");
        database.SetDatabaseFileName(DatabaseFile().toStdString());
        vov::Table table;
        table.SetDatabaseName("maker");
        table.SetTableName("lista");
        table.RenameTable("regi_lista");
        break;
      }
    }
  }
  void WriteJunk() const {
    QFile file(DatabaseFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(8192, 'x'));
  }
};

class UnusableFileTest : public FileFailureTest,
                         public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFileTest, OneBoxOverTheShownWindowAndTheWindowRunsOn) {
  const UnusableCase& c = GetParam();
  std::unique_ptr<vov::testing::HelperProcess> holder;
  MakeUnusable(c.how, holder);
  const QRegularExpression expected = Expected(c.pattern);
  auto boxes_match = [&](int count) {
    if (dialogs.errors.size() != count) return false;
    for (const QString& e : dialogs.errors)
      if (!expected.match(e).hasMatch()) return false;
    return true;
  };
  clock.SetTime("07:59:00");
  CreateWindow();
  QCoreApplication::processEvents();
  EXPECT_TRUE(boxes_match(0)) << dialogs.errors.join("\n").toStdString();
  ShowWindow();
  EXPECT_TRUE(boxes_match(1)) << dialogs.errors.join("\n").toStdString();
  ExpectOverTheWindow(0);
  EXPECT_EQ(window->DBGrid1->model()->rowCount(), 0);
  for (int s = 0; s < 6; ++s) TickAt(QDateTime(kWednesday, QTime(8, 0, s)));
  EXPECT_EQ(window->Panel1->text(), "08:00.05");
  EXPECT_TRUE(player.calls.filter("play").isEmpty());
  EXPECT_TRUE(boxes_match(1)) << dialogs.errors.join("\n").toStdString();
  ActivateAgain();
  ActivateAgain();
  EXPECT_TRUE(boxes_match(1)) << dialogs.errors.join("\n").toStdString();
  EXPECT_TRUE(window->isVisible());
  if (c.how == Unusable::Missing) {
    EXPECT_FALSE(QFile::exists(DatabaseFile()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFileTest,
    ::testing::Values(
        UnusableCase{"Missing", Unusable::Missing,
                     "VOVDatabase1: Database file '%1' does not exist"},
        UnusableCase{"HeldExclusively", Unusable::HeldExclusively,
                     "Cannot open file:'%1' Error code: \\d+\\. ErrorMessage: .+ - Native "
                     "error: 30364"},
        UnusableCase{"Full", Unusable::Full,
                     "%1: Cannot connect session\\. Maximum connections quantity exceeded or "
                     "database is open in single-user mode - Native error: 20094"},
        UnusableCase{"Damaged", Unusable::Damaged, "%1: .+"},
        UnusableCase{"WithoutList", Unusable::WithoutList, "%1: .*lista.*"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure that differs from the last one shown gets its box; once the file can be used the
// window shows the schedule.
TEST_F(FileFailureTest, AnActivationShowsABoxOnlyForANewFailure) {
  std::unique_ptr<vov::testing::HelperProcess> holder;
  MakeUnusable(Unusable::Missing, holder);
  clock.SetTime("07:59:00");
  CreateWindow();
  ShowWindow();
  ASSERT_EQ(dialogs.errors.size(), 1) << dialogs.errors.join("\n").toStdString();
  EXPECT_TRUE(Expected("VOVDatabase1: Database file '%1' does not exist")
                  .match(dialogs.errors[0])
                  .hasMatch());
  ActivateAgain();
  EXPECT_EQ(dialogs.errors.size(), 1) << dialogs.errors.join("\n").toStdString();

  WriteJunk();
  ActivateAgain();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.errors.size() >= 2; }, 5000));
  ASSERT_EQ(dialogs.errors.size(), 2) << dialogs.errors.join("\n").toStdString();
  EXPECT_TRUE(Expected("%1: .+").match(dialogs.errors[1]).hasMatch()) << dialogs.errors[1].toStdString();
  ExpectOverTheWindow(1);
  ActivateAgain();
  EXPECT_EQ(dialogs.errors.size(), 2) << dialogs.errors.join("\n").toStdString();

  ASSERT_TRUE(QFile::remove(DatabaseFile()));
  ASSERT_EQ(vov::tool::CreateScheduleFile(DatabaseFile().toStdString(), false).refusal,
            vov::tool::ScheduleRefusal::None);
  {
    OtherCopy other(DatabaseFile());
    other.Add("09:00.00", "/bells/a.mp3");
  }
  ActivateAgain();
  EXPECT_EQ(dialogs.errors.size(), 2) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(window->DBGrid1->model()->rowCount(), 1);
  EXPECT_EQ(CurrentIdo(), "09:00.00");
}

// One record page of the schedule in the middle of the file is damaged (zeroed, as a bad
// sector leaves it): one box names the file and the page error, the rows before the damage
// still ring, and neither the ticks nor later activations bring the same box again.
TEST_F(FileFailureTest, ADamagedRecordPageGivesOneBoxAndTheReadableRowsRing) {
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({QTime(8, 0).addSecs(60 * i).toString("hh:mm") + ".00", "/bells/a.mp3", "N"});
  Seed(rows);
  store.Table().Close();
  static_cast<DatabaseScheduleStore&>(store.Inner()).Database().Close();
  // The record pages of the schedule, in the file's order: each starts with the page marker
  // and has the record page's type at byte 8.
  const std::vector<uint8_t> bytes = vov::testing::ReadAll(DatabaseFile().toStdString());
  std::vector<int64_t> record_pages;
  for (size_t at = 0; at + 10 <= bytes.size(); ++at) {
    if (std::memcmp(&bytes[at], "VOVP", 4) == 0 && bytes[at + 8] == 10 && bytes[at + 9] == 0)
      record_pages.push_back(static_cast<int64_t>(at));
  }
  ASSERT_GE(record_pages.size(), 3u);
  const int64_t page_size = record_pages[1] - record_pages[0];
  vov::testing::PatchBytes(DatabaseFile().toStdString(), record_pages[1],
                           std::vector<uint8_t>(page_size, 0));

  clock.SetTime("07:59:00");
  CreateWindow();
  ShowWindow();
  auto one_box = [&] {
    return dialogs.errors.size() == 1 &&
           Expected("%1: .*20153.*").match(dialogs.errors[0]).hasMatch() &&
           dialogs.errors[0].contains("'lista'");
  };
  EXPECT_TRUE(one_box()) << dialogs.errors.join("\n").toStdString();
  ExpectOverTheWindow(0);
  for (int s = 0; s < 6; ++s) TickAt(QDateTime(kWednesday, QTime(8, 0, s)));
  for (int s = 0; s < 6; ++s) TickAt(QDateTime(kWednesday, QTime(8, 1, s)));
  EXPECT_EQ(player.calls.count("play"), 2);
  ActivateAgain();
  ActivateAgain();
  for (int s = 0; s < 6; ++s) TickAt(QDateTime(kWednesday, QTime(8, 2, s)));
  EXPECT_EQ(player.calls.count("play"), 3);
  EXPECT_TRUE(one_box()) << dialogs.errors.join("\n").toStdString();
  EXPECT_TRUE(window->isVisible());
}

// A schedule file that can only be read: one box at start says so and names the file; the
// rows still ring, each once, with the rung marks kept in memory for the day, and the file
// stays as it was.
TEST_F(SharedFileTest, AReadOnlyFileRingsEachRowOnceAndSaysItCannotBeSaved) {
  Seed({{"08:00.00", "/bells/a.mp3", "I"},
        {"08:01.00", "/bells/b.mp3", "N"},
        {"09:00.00", "/bells/c.mp3", "N"}});
  store.Table().Close();
  static_cast<DatabaseScheduleStore&>(store.Inner()).Database().Close();
  ASSERT_TRUE(QFile::setPermissions(DatabaseFile(),
                                    QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  auto file_bytes = [&] {
    QFile file(DatabaseFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray before = file_bytes();
  clock.SetTime("07:59:30");
  CreateWindow();
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.errors.isEmpty(); }, 5000));
  ASSERT_EQ(dialogs.errors.size(), 1) << dialogs.errors.join("\n").toStdString();
  EXPECT_TRUE(dialogs.errors[0].contains(DatabaseFile())) << dialogs.errors[0].toStdString();
  EXPECT_TRUE(dialogs.errors[0].contains("nem menthető")) << dialogs.errors[0].toStdString();
  EXPECT_EQ(dialogs.parents.value(0), window.get());
  EXPECT_TRUE(dialogs.parent_shown.value(0));
  EXPECT_EQ(CurrentIdo(), "08:00.00");

  // The greys of the grid come from the marks in memory.
  auto grey = [&](int row) {
    vov::framework::DrawCellContext cell{row, 0, nullptr, false, Qt::red};
    EXPECT_TRUE(window->DBGrid1->Model()->WithRow(row, [&] { window->DBGrid1DrawColumnCell(cell); }));
    return cell.text_color == QColor(192, 192, 192);
  };
  EXPECT_FALSE(grey(0));  // the file's "I" is yesterday's: the day starts with every row due

  auto ring_day = [&](const QDate& day) {
    for (const QTime start : {QTime(8, 0), QTime(8, 1)})
      for (int s = 0; s < 6; ++s) TickAt(QDateTime(day, start.addSecs(s)));
  };
  ring_day(kWednesday);
  EXPECT_EQ(player.calls.filter(QRegularExpression("^URL \"file")),
            (QStringList{"URL \"file:///bells/a.mp3\"", "URL \"file:///bells/b.mp3\""}));
  EXPECT_EQ(CurrentIdo(), "09:00.00");
  EXPECT_TRUE(grey(0));
  EXPECT_TRUE(grey(1));
  EXPECT_FALSE(grey(2));

  // Activating again neither rings nor tells again.
  window->ApplicationStateChanged(Qt::ApplicationInactive);
  window->ApplicationStateChanged(Qt::ApplicationActive);
  ring_day(kWednesday);
  EXPECT_EQ(player.calls.filter("play").size(), 2);

  // Midnight starts a new day: the rows ring again.
  TickAt(QDateTime(kWednesday, QTime(23, 59, 59)));
  TickAt(QDateTime(kWednesday.addDays(1), QTime(0, 0, 0)));
  EXPECT_FALSE(grey(0));
  clock.Set(QDateTime(kWednesday.addDays(1), QTime(7, 59, 30)));
  window->ApplicationStateChanged(Qt::ApplicationInactive);
  window->ApplicationStateChanged(Qt::ApplicationActive);
  ring_day(kWednesday.addDays(1));
  EXPECT_EQ(player.calls.filter("play").size(), 4);

  EXPECT_EQ(dialogs.errors.size(), 1) << dialogs.errors.join("\n").toStdString();
  window.reset();
  EXPECT_EQ(file_bytes(), before);
}

}  // namespace
}  // namespace quelmar::testing
