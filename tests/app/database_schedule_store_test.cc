// The schedule store over a real adatok.vov: the reset that stands in for "update lista set
// vege='N'", and how a file without the schedule table is refused.
#include "app/schedule/database_schedule_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "db/components/database.h"
#include "tools/vov/schedule_file.h"

namespace quelmar::testing {
namespace {

class DatabaseScheduleStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString File() const { return dir_.path() + "/adatok.vov"; }
  QStringList Vege(DatabaseScheduleStore& store) {
    auto& t = store.Table();
    QStringList out;
    for (t.First(); !t.Eof(); t.Next()) {
      const QVariant v = t.FieldValues("vege");
      out.append(v.isNull() ? "null" : v.toString());
    }
    return out;
  }

  QTemporaryDir dir_;
};

// Rung, due and rows without a mark all become due; the open table sees it after a refresh.
TEST_F(DatabaseScheduleStoreTest, ResetMakesEveryRowDue) {
  ASSERT_EQ(vov::tool::CreateScheduleFile(File().toStdString(), false).refusal,
            vov::tool::ScheduleRefusal::None);
  DatabaseScheduleStore store;
  store.SetDatabaseFileName(File());
  auto& t = store.Table();
  t.Open();
  const struct {
    const char* ido;
    QVariant vege;
  } rows[] = {{"08:00.00", "I"}, {"09:00.00", "N"}, {"10:00.00", QVariant()}, {"11:00.00", "I"}};
  for (const auto& r : rows) {
    t.Append();
    t.SetFieldValues("ido", r.ido);
    t.SetFieldValues("vege", r.vege);
    t.Post();
  }
  ASSERT_EQ(Vege(store), (QStringList{"I", "N", "null", "I"}));
  store.ExecuteReset();
  store.CloseReset();
  t.Refresh();
  EXPECT_EQ(Vege(store), (QStringList{"N", "N", "N", "N"}));
  // Again on rows that are all due: nothing to change, nothing refused.
  store.ExecuteReset();
  store.CloseReset();
  EXPECT_EQ(Vege(store), (QStringList{"N", "N", "N", "N"}));
}

// A database file without `lista`: the reset and the table are refused with the engine's
// error, and nothing is made in the file.
TEST_F(DatabaseScheduleStoreTest, FileWithoutTheTableIsRefused) {
  {
    vov::Database maker;
    maker.SetDatabaseName("maker");
    maker.SetDatabaseFileName(File().toStdString());
    maker.SetMultiUser(true);
    maker.CreateDatabase();
  }
  DatabaseScheduleStore store;
  store.SetDatabaseFileName(File());
  const std::string refusal = "Table not found, table name = lista - Native error: 10028";
  try {
    store.ExecuteReset();
    ADD_FAILURE() << "the reset ran";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), refusal);
  }
  try {
    store.Table().Open();
    ADD_FAILURE() << "the table opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), refusal);
  }
  EXPECT_FALSE(store.Table().Active());
  std::vector<std::string> tables;
  store.Database().GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
}

}  // namespace
}  // namespace quelmar::testing
