#pragma once
// A real window over the in-memory schedule, with recording ports and its own folder.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/drevik.h"
#include "app/schedule/memory_schedule_store.h"
#include "tests/app/support/fakes.h"

namespace quelmar::testing {

struct Row {
  QString ido;
  QString utvonal;
  QString vege;
};

// A store whose reset can be made to fail, as a database that refuses the update would.
class TestStore : public MemoryScheduleStore {
 public:
  void ExecuteReset() override {
    ++resets;
    if (fail_reset) throw std::runtime_error("reset failed");
    MemoryScheduleStore::ExecuteReset();
  }
  bool fail_reset = false;
  int resets = 0;
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the window (which runs its creation steps).
  void CreateWindow();
  // Puts rows into the table without the window's handlers seeing it.
  void Seed(const std::vector<Row>& rows);
  // Activation at the given time of a weekday.
  void ActivateAt(const QString& hh_mm_ss);
  void TickAt(const QDateTime& when);
  void TickAt(const QString& hh_mm_ss) { clock.SetTime(hh_mm_ss); window->Timer1Timer(); }

  std::vector<Row> Rows();       // all rows in table order
  QString CurrentIdo();          // `ido` of the cursor row
  QString SettingsText() const;  // settings.ini as it stands ("" when absent)
  void WriteSettings(const QString& text) const;

  QTemporaryDir dir;
  TestStore store;
  FakeClock clock;
  FakePlayer player;
  FakeLauncher launcher;
  FakeDialogs dialogs;
  FakeTray tray;
  std::unique_ptr<Drevik> window;
};

}  // namespace quelmar::testing
