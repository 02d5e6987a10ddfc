// The schedule store over a real adatok.vov: the reset through Query1's "update lista set
// vege='N'", and how a file without the schedule table is refused.
#include "app/schedule/database_schedule_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "db/components/database_prompts.h"

#include "db/components/database.h"
#include "db/components/table.h"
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

// Answers "Igen" to the repair question and writes down what was asked.
class YesPrompts : public vov::DatabasePrompts {
 public:
  bool AskPassword(vov::Database&) override { return false; }
  bool Confirm(vov::Database&, const std::string& question) override {
    asked.push_back(question);
    return true;
  }
  void Inform(vov::Database&, const std::string& message) override { asked.push_back(message); }
  void Warn(vov::Database&, const std::string& message) override { asked.push_back(message); }
  std::vector<std::string> asked;
};

// The schedule left in the middle of a write (the commit's state byte still 1): "Igen" rebuilds
// it, the schedule opens with every row, and the next start asks nothing.
TEST_F(DatabaseScheduleStoreTest, AScheduleLeftMidCommitOpensWithEveryRowAfterIgen) {
  ASSERT_EQ(vov::tool::CreateScheduleFile(File().toStdString(), false).refusal,
            vov::tool::ScheduleRefusal::None);
  {
    DatabaseScheduleStore store;
    store.SetDatabaseFileName(File());
    auto& t = store.Table();
    t.Open();
    for (const char* ido : {"08:00.00", "09:45.00", "12:30.00"}) {
      t.Append();
      t.SetFieldValues("ido", ido);
      t.SetFieldValues("vege", "N");
      t.Post();
    }
  }
  {
    std::fstream file(File().toStdString(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(42);  // WriteChangesState in the header
    file.put(1);
  }
  const std::vector<std::string> question = {
      "Database file was not correctly closed last time. Do you want to repair it?"};
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    YesPrompts prompts;
    DatabaseScheduleStore store;
    store.Database().SetPrompts(&prompts);
    store.SetDatabaseFileName(File());
    auto& t = store.Table();
    t.Open();
    EXPECT_EQ(prompts.asked, start == 0 ? question : std::vector<std::string>{});
    QStringList ido;
    for (t.First(); !t.Eof(); t.Next()) ido.append(t.FieldValues("ido").toString());
    EXPECT_EQ(ido, (QStringList{"08:00.00", "09:45.00", "12:30.00"}));
    t.Close();
  }
}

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
  EXPECT_EQ(store.Query1().SQL(), "update lista set vege='N'");
  EXPECT_TRUE(store.Query1().RequestLive());
  store.ExecuteReset();
  // Every row is counted, also those that were due already.
  EXPECT_EQ(store.Query1().RowsAffected(), 4);
  EXPECT_FALSE(store.Query1().Prepared());
  store.CloseReset();
  t.Refresh();
  EXPECT_EQ(Vege(store), (QStringList{"N", "N", "N", "N"}));
  // Again on rows that are all due: nothing refused.
  store.ExecuteReset();
  store.CloseReset();
  EXPECT_EQ(store.Query1().RowsAffected(), 4);
  EXPECT_EQ(Vege(store), (QStringList{"N", "N", "N", "N"}));
}

// Another copy changed or deleted a row and still has the table open when the reset runs: the
// reset goes through the rows as they are now, and every row ends due.
struct ResetRaceCase {
  const char* name;
  const char* other_vege;  // what the other copy writes into the 09:00 row; null deletes it
  QStringList final_vege;
  int rows_affected;
};

void PrintTo(const ResetRaceCase& c, std::ostream* os) { *os << c.name; }

class ResetRaceTest : public DatabaseScheduleStoreTest,
                      public ::testing::WithParamInterface<ResetRaceCase> {};

TEST_P(ResetRaceTest, RowsAnotherCopyChangedAreResetAsTheyAreNow) {
  const ResetRaceCase& c = GetParam();
  ASSERT_EQ(vov::tool::CreateScheduleFile(File().toStdString(), false).refusal,
            vov::tool::ScheduleRefusal::None);
  DatabaseScheduleStore store;
  store.SetDatabaseFileName(File());
  auto& t = store.Table();
  t.Open();
  for (const char* ido : {"08:00.00", "09:00.00", "10:00.00"}) {
    t.Append();
    t.SetFieldValues("ido", ido);
    t.SetFieldValues("vege", "I");
    t.Post();
  }
  // The other copy works through a connection of its own.
  vov::Database other_database;
  other_database.SetName("OtherCopy");
  other_database.SetDatabaseName("masik");
  other_database.SetDatabaseFileName(File().toStdString());
  other_database.SetMultiUser(true);
  vov::Table other;
  other.SetDatabaseName("masik");
  other.SetTableName("lista");
  other.SetIndexFieldNames("ido");
  other.Open();
  other.First();
  other.Next();
  if (c.other_vege == nullptr) {
    other.Delete();
  } else {
    other.Edit();
    other.SetFieldValues("vege", c.other_vege);
    other.Post();
  }
  store.ExecuteReset();
  store.CloseReset();
  EXPECT_EQ(store.Query1().RowsAffected(), c.rows_affected);
  t.Refresh();
  EXPECT_EQ(Vege(store), c.final_vege);
  other.Refresh();
  QStringList seen_by_other;
  for (other.First(); !other.Eof(); other.Next()) {
    seen_by_other.append(other.FieldValues("vege").toString());
  }
  EXPECT_EQ(seen_by_other, c.final_vege);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetRaceTest,
    ::testing::Values(ResetRaceCase{"OtherCopyResetItFirst", "N", {"N", "N", "N"}, 3},
                      ResetRaceCase{"OtherCopyDeletedIt", nullptr, {"N", "N"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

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
