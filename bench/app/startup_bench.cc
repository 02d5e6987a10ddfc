// quelmar's start-up on its schedule file: connecting adatok.vov and opening `lista` in the order
// of its index on `ido` (with and without the reset that creation runs), against SQLite opening
// a file and preparing a SELECT in the same order on a table of the same rows (and running the
// same UPDATE first). Each iteration reads the first row, as the window's search does.
//
// VOV_BENCH_ROWS sets the number of rows (default 60, a long school day).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QString>
#include <QTime>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/schedule/database_schedule_store.h"
#include "tools/vov/schedule_file.h"

namespace {

int RowCount() {
  const char* text = std::getenv("VOV_BENCH_ROWS");
  return text != nullptr ? std::atoi(text) : 60;
}

QString RingTime(int row) { return QTime(7, 0).addSecs(5 * 60 * row).toString("hh:mm") + ".00"; }
QString Path(int row) { return QString("/home/iskola/csengetes/csengo %1.wav").arg(row); }

void Check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// A private folder with the schedule file and its SQLite twin, removed at exit.
struct Files {
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vov-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    vov_file = folder + "/adatok.vov";
    sqlite_file = folder + "/adatok.sqlite";
    if (vov::tool::CreateScheduleFile(vov_file, false).refusal != vov::tool::ScheduleRefusal::None)
      std::abort();
    quelmar::DatabaseScheduleStore store;
    store.SetDatabaseFileName(QString::fromStdString(vov_file));
    auto& t = store.Table();
    t.Open();
    sqlite3* db = nullptr;
    Check(sqlite3_open(sqlite_file.c_str(), &db), db);
    Check(sqlite3_exec(db,
                       "create table lista(kod integer primary key autoincrement, ido varchar(20), "
                       "utvonal varchar(200), vege varchar(1) default 'N');"
                       "create index ido on lista(ido); begin",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into lista(ido, utvonal, vege) values(?, ?, 'N')", -1,
                             &insert, nullptr),
          db);
    for (int row = 0; row < RowCount(); ++row) {
      t.Append();
      t.SetFieldValues("ido", RingTime(row));
      t.SetFieldValues("utvonal", Path(row));
      t.SetFieldValues("vege", "N");
      t.Post();
      const std::string ido = RingTime(row).toStdString();
      const std::string path = Path(row).toStdString();
      sqlite3_bind_text(insert, 1, ido.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
  }
  ~Files() { std::filesystem::remove_all(folder); }
  std::string folder, vov_file, sqlite_file;
};

Files& TheFiles() {
  static Files files;
  return files;
}

// The files are made before any store of the benchmarks: one process holds one VOVDatabase1.
// The window's store made, pointed at the file, (reset,) its table opened and the first row
// read; then everything closed as the program ends.
void OpenAsQuelmar(const std::string& file, bool reset) {
  quelmar::DatabaseScheduleStore store;
  store.SetDatabaseFileName(QString::fromStdString(file));
  if (reset) {
    store.ExecuteReset();
    store.CloseReset();
  }
  auto& t = store.Table();
  t.Open();
  t.First();
  benchmark::DoNotOptimize(t.FieldValues("ido"));
}

void OpenAsSqlite(const std::string& file, bool reset) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
  // Like the store's reset, it writes only rows that are not "N" already.
  if (reset) {
    Check(sqlite3_exec(db, "update lista set vege='N' where vege is null or vege<>'N'", nullptr,
                       nullptr, nullptr),
          db);
  }
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db, "select kod, ido, utvonal, vege from lista order by ido", -1,
                           &select, nullptr),
        db);
  Check(sqlite3_step(select), db);
  benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
  sqlite3_finalize(select);
  sqlite3_close(db);
}

void BM_QuelmarOpensItsSchedule(benchmark::State& state) {
  const std::string file = TheFiles().vov_file;
  for (auto _ : state) OpenAsQuelmar(file, false);
}
BENCHMARK(BM_QuelmarOpensItsSchedule);

void BM_SqliteOpensAndPreparesSelect(benchmark::State& state) {
  const std::string file = TheFiles().sqlite_file;
  for (auto _ : state) OpenAsSqlite(file, false);
}
BENCHMARK(BM_SqliteOpensAndPreparesSelect);

// With the reset: every row is already "N", so neither side has a row to write, but both read
// them all.
void BM_QuelmarResetsAndOpensItsSchedule(benchmark::State& state) {
  const std::string file = TheFiles().vov_file;
  for (auto _ : state) OpenAsQuelmar(file, true);
}
BENCHMARK(BM_QuelmarResetsAndOpensItsSchedule);

void BM_SqliteUpdatesAndPreparesSelect(benchmark::State& state) {
  const std::string file = TheFiles().sqlite_file;
  for (auto _ : state) OpenAsSqlite(file, true);
}
BENCHMARK(BM_SqliteUpdatesAndPreparesSelect);

}  // namespace
