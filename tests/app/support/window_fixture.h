#pragma once
// A real window over a schedule store, with recording ports and its own folder. Suites run
// over the in-memory schedule and over a real adatok.vov in that folder.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/drevik.h"
#include "app/schedule/schedule_store.h"
#include "tests/app/support/fakes.h"

namespace quelmar::testing {

struct Row {
  QString ido;
  QString utvonal;
  QString vege;
};

enum class StoreKind { Memory, Database };

inline std::string StoreKindName(StoreKind kind) {
  return kind == StoreKind::Memory ? "Memory" : "Database";
}
inline const auto kBothStores = ::testing::Values(StoreKind::Memory, StoreKind::Database);

// The store under test, whose reset can be made to fail as a database that refuses the update
// would.
class TestStore : public ScheduleStore {
 public:
  explicit TestStore(StoreKind kind);
  ~TestStore() override;

  void SetDatabaseFileName(const QString& file_name) override {
    file_name_ = file_name;
    inner_->SetDatabaseFileName(file_name);
  }
  vov::framework::DataSet& Table() override { return inner_->Table(); }
  void ExecuteReset() override {
    ++resets;
    if (fail_reset) throw std::runtime_error("reset failed");
    inner_->ExecuteReset();
  }
  void CloseReset() override { inner_->CloseReset(); }

  // The file name the window gave.
  const QString& DatabaseFileName() const { return file_name_; }
  ScheduleStore& Inner() { return *inner_; }

  bool fail_reset = false;
  int resets = 0;

 private:
  std::unique_ptr<ScheduleStore> inner_;
  QString file_name_;
};

class WindowFixture : public ::testing::Test {
 protected:
  explicit WindowFixture(StoreKind kind = StoreKind::Memory) : kind(kind), store(kind) {}
  // For the database store: a new schedule file, adatok.vov, which the table reads from.
  void SetUp() override;
  void TearDown() override;

  // Creates the window (which runs its creation steps).
  void CreateWindow();
  // Puts rows into the table without the window's handlers seeing it.
  void Seed(const std::vector<Row>& rows);
  // Activation at the given time of a weekday.
  void ActivateAt(const QString& hh_mm_ss);
  void TickAt(const QDateTime& when);
  void TickAt(const QString& hh_mm_ss) {
    clock.SetTime(hh_mm_ss);
    window->Timer1Timer();
  }

  std::vector<Row> Rows();       // all rows in table order
  QString CurrentIdo();          // `ido` of the cursor row
  QString SettingsText() const;  // settings.ini as it stands ("" when absent)
  void WriteSettings(const QString& text) const;
  QString DatabaseFile() const { return dir.path() + "/adatok.vov"; }

  const StoreKind kind;
  QTemporaryDir dir;
  TestStore store;
  FakeClock clock;
  FakePlayer player;
  FakeLauncher launcher;
  FakeDialogs dialogs;
  FakeTray tray;
  std::unique_ptr<Drevik> window;
};

// A suite of the window run once over each store (instantiate it with kBothStores and
// StoreKindName).
class BothStoresFixture : public WindowFixture, public ::testing::WithParamInterface<StoreKind> {
 protected:
  BothStoresFixture() : WindowFixture(GetParam()) {}
};

// Names the instances of a suite run over both stores.
struct StoreKindParamName {
  std::string operator()(const ::testing::TestParamInfo<StoreKind>& info) const {
    return StoreKindName(info.param);
  }
};

}  // namespace quelmar::testing
