// Two running copies of quelmar, real processes, share one adatok.vov as the computers of a
// school do: between them every row rings exactly once and ends marked rung.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/schedule/database_schedule_store.h"
#include "tests/disk/support/disk_test_util.h"
#include "tools/vov/schedule_file.h"

namespace quelmar::testing {
namespace {

using vov::testing::HelperProcess;

constexpr int kRows = 8;
constexpr int kAnswerMs = 60000;

QString BellOf(int row) { return QString("/bells/csengo %1.wav").arg(row); }
QTime TimeOf(int row) { return QTime(8, 0).addSecs(60 * row); }

// The rows of `file` in time order as ido, utvonal and vege.
std::vector<QStringList> ReadRows(const QString& file) {
  DatabaseScheduleStore store;
  store.SetDatabaseFileName(file);
  auto& t = store.Table();
  t.Open();
  std::vector<QStringList> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    rows.push_back({t.FieldValues("ido").toString(), t.FieldValues("utvonal").toString(),
                    t.FieldValues("vege").toString()});
  }
  return rows;
}

// Sends one command to every copy at once, then collects their answers up to "ready".
void Everyone(std::vector<std::unique_ptr<HelperProcess>>& copies, const std::string& command,
              std::map<QString, int>& rung, QStringList& errors) {
  for (auto& copy : copies) copy->Send(command);
  for (auto& copy : copies) {
    std::string line;
    for (;;) {
      ASSERT_TRUE(copy->ReadLine(kAnswerMs, &line)) << "a copy stopped answering " << command;
      if (line == "ready") break;
      const QString text = QString::fromStdString(line);
      if (text.startsWith("rang ")) ++rung[text.mid(5)];
      if (text.startsWith("error ")) errors.append(text.mid(6));
    }
  }
}

TEST(TwoCopiesTest, EveryRowRingsOnceBetweenThemAndEndsMarked) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.path() + "/adatok.vov";
  ASSERT_EQ(vov::tool::CreateScheduleFile(file.toStdString(), false).refusal,
            vov::tool::ScheduleRefusal::None);
  {
    DatabaseScheduleStore store;
    store.SetDatabaseFileName(file);
    auto& t = store.Table();
    t.Open();
    for (int row = 0; row < kRows; ++row) {
      t.Append();
      t.SetFieldValues("ido", TimeOf(row).toString("hh:mm") + ".00");
      t.SetFieldValues("utvonal", BellOf(row));
      t.SetFieldValues("vege", "I");  // rung yesterday: the copies' resets make them due
      t.Post();
    }
  }
  std::vector<std::unique_ptr<HelperProcess>> copies;
  for (int i = 0; i < 2; ++i) {
    copies.push_back(std::make_unique<HelperProcess>(
        "ring_peer", std::vector<std::string>{dir.path().toStdString()}));
  }
  std::map<QString, int> rung;
  QStringList errors;
  for (auto& copy : copies) ASSERT_EQ(copy->WaitReady(kAnswerMs), "ready");
  Everyone(copies, "activate 07:59:30", rung, errors);
  // Every second from just before each row's time to the end of its ring window, both copies
  // ticking at once.
  for (int row = 0; row < kRows; ++row) {
    for (int s = -2; s <= 6; ++s) {
      const QTime at = TimeOf(row).addSecs(s);
      Everyone(copies, "tick " + at.toString("hh:mm:ss").toStdString(), rung, errors);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  for (auto& copy : copies) {
    copy->Send("quit");
    EXPECT_EQ(copy->Wait(), 0);
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  for (int row = 0; row < kRows; ++row)
    EXPECT_EQ(rung[BellOf(row)], 1) << BellOf(row).toStdString();
  EXPECT_EQ(rung.size(), static_cast<size_t>(kRows));
  const auto rows = ReadRows(file);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  for (const QStringList& r : rows) EXPECT_EQ(r.value(2), "I") << r.join(" ").toStdString();
}

}  // namespace
}  // namespace quelmar::testing
