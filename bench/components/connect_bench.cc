// Connecting to a database file and leaving it again: through a database component, through a
// bare engine session, and SQLite's open of a file with its schema read, for scale.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/components/database.h"
#include "db/sessions/local_session.h"

namespace {

// A private folder with one new database file and one SQLite file, removed at exit.
struct Files {
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vov-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    vov_file = folder + "/bench.vov";
    sqlite_file = folder + "/bench.sqlite";
    vov::Database creator;
    creator.SetDatabaseName("creator");
    creator.SetDatabaseFileName(vov_file);
    creator.SetMultiUser(true);
    creator.CreateDatabase();
    sqlite3* db = nullptr;
    sqlite3_open(sqlite_file.c_str(), &db);
    sqlite3_exec(db, "create table t(a integer)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Files() { std::filesystem::remove_all(folder); }
  std::string folder, vov_file, sqlite_file;
};

Files& TheFiles() {
  static Files files;
  return files;
}

void BM_DatabaseComponentOpenClose(benchmark::State& state) {
  vov::Database database;
  database.SetDatabaseName("bench");
  database.SetDatabaseFileName(TheFiles().vov_file);
  database.SetMultiUser(true);
  for (auto _ : state) {
    database.Open();
    database.Close();
  }
}
BENCHMARK(BM_DatabaseComponentOpenClose);

void BM_EngineSessionConnectDisconnect(benchmark::State& state) {
  vov::LocalSession session;
  session.SetDatabaseName("bench");
  session.SetDatabaseFileName(TheFiles().vov_file);
  session.SetMultiUser(true);
  for (auto _ : state) {
    session.SetConnected(true);
    session.SetConnected(false);
  }
}
BENCHMARK(BM_EngineSessionConnectDisconnect);

void BM_SQLiteOpenClose(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(TheFiles().sqlite_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SQLiteOpenClose);

}  // namespace
