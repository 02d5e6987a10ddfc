// quelmar over a real adatok.vov that other copies of the program use too: rows another copy
// rang or removed meanwhile, and a file that is missing, held alone by another process or full.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "db/components/database.h"
#include "db/components/table.h"
#include "tests/app/support/window_fixture.h"
#include "tests/disk/support/disk_test_util.h"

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

// The file cannot be used: one box at creation and one at each activation, the window stays
// up with an empty grid, the clock runs and nothing rings; no file is made.
struct UnusableCase {
  const char* name;
  const char* holder_mode;  // another process holding the file, or none for a missing file
  int holder_connections;
  // The box's text; %1 stands for the file's name.
  const char* pattern;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableFileTest : public SharedFileTest,
                         public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFileTest, OneBoxEachTimeAndTheWindowRunsOn) {
  const UnusableCase& c = GetParam();
  std::unique_ptr<vov::testing::HelperProcess> holder;
  if (c.holder_mode == nullptr) {
    ASSERT_TRUE(QFile::remove(DatabaseFile()));
  } else {
    holder = std::make_unique<vov::testing::HelperProcess>(
        "database_holder", std::vector<std::string>{DatabaseFile().toStdString(), c.holder_mode,
                                                    std::to_string(c.holder_connections)});
    ASSERT_EQ(holder->WaitReady(60000), "ready open");
  }
  const QRegularExpression expected(
      "^" + QString(c.pattern).replace("%1", QRegularExpression::escape(DatabaseFile())) + "$");
  auto boxes_match = [&](int count) {
    if (dialogs.errors.size() != count) return false;
    for (const QString& e : dialogs.errors)
      if (!expected.match(e).hasMatch()) return false;
    return true;
  };
  clock.SetTime("07:59:00");
  CreateWindow();
  EXPECT_TRUE(boxes_match(1)) << dialogs.errors.join("\n").toStdString();
  window->show();  // the first activation
  EXPECT_TRUE(boxes_match(2)) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(window->DBGrid1->model()->rowCount(), 0);
  for (int s = 0; s < 6; ++s) TickAt(QDateTime(kWednesday, QTime(8, 0, s)));
  EXPECT_EQ(window->Panel1->text(), "08:00.05");
  EXPECT_TRUE(player.calls.filter("play").isEmpty());
  EXPECT_TRUE(boxes_match(2)) << dialogs.errors.join("\n").toStdString();
  window->ApplicationEvents1Minimize();
  tray.double_click();  // restoring activates again
  EXPECT_TRUE(boxes_match(3)) << dialogs.errors.join("\n").toStdString();
  EXPECT_EQ(dialogs.titles.value(0), QString(kApplicationTitle));
  EXPECT_TRUE(window->isVisible());
  if (c.holder_mode == nullptr) {
    EXPECT_FALSE(QFile::exists(DatabaseFile()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFileTest,
    ::testing::Values(
        UnusableCase{"Missing", nullptr, 0, "VOVDatabase1: Database file '%1' does not exist"},
        UnusableCase{"HeldExclusively", "exclusive", 1,
                     "Cannot open file:'%1' Error code: \\d+\\. ErrorMessage: .+ - Native "
                     "error: 30364"},
        UnusableCase{"Full", "multi", 10,
                     "Cannot connect session\\. Maximum connections quantity exceeded or "
                     "database is open in single-user mode - Native error: 20094"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelmar::testing
