// INSERT, UPDATE and DELETE through SQL text with parameters on a database file, against
// SQLite's same statements in the same binary. Ours run through a query component prepared
// once and executed again with new parameter values, as SQLite's prepared statements are. Every change is committed with the file flushed:
// the statements run inside a transaction committed with flushing, SQLite's inside BEGIN …
// COMMIT with synchronous=FULL. The reset statement of the schedule runs as the application
// runs it: alone, outside a transaction, against SQLite's same UPDATE in autocommit.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/query/query.h"

namespace {

// Rows inserted per iteration of the insert benchmarks and the size of table t for update and
// delete; the key sequences wrap modulo this value.
constexpr int kRows = 100000;
// Rows in lista; the reset benchmark expects the UPDATE to affect exactly this many.
constexpr int kListaRows = 1000;

// mkdtemp replaces the trailing XXXXXX in place in the string's buffer and creates the folder;
// with no folder nothing can run, so failure aborts.
std::string NewFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vov-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// A new database file with table "t" (id, val, name; unique index on id) or "lista".
class VovFile {
 public:
  // The file is created through a separate local component, then opened through `database` under
  // the name "bench", which every table and query below refers to.
  VovFile() : folder_(NewFolder()) {
    vov::Database creator;
    creator.SetDatabaseName("creator");
    creator.SetDatabaseFileName(folder_ + "/bench.vov");
    creator.SetMultiUser(true);
    creator.CreateDatabase();
    database.SetDatabaseName("bench");
    database.SetDatabaseFileName(folder_ + "/bench.vov");
    database.SetMultiUser(true);
    database.Open();
  }
  // The database is closed before its folder is removed.
  ~VovFile() {
    database.Close();
    std::filesystem::remove_all(folder_);
  }

  void CreateT() {
    vov::Table t;
    t.SetDatabaseName("bench");
    t.SetTableName("t");
    t.AdvancedFieldDefs().Add("id", vov::AdvancedFieldType::Integer, 0, true);
    t.AdvancedFieldDefs().Add("val", vov::AdvancedFieldType::Integer);
    t.AdvancedFieldDefs().Add("name", vov::AdvancedFieldType::String, 20);
    // Update by key and delete by range both select rows by id, which this unique index covers.
    t.IndexDefs().Add("BY_ID", "id", vov::kIndexUnique);
    t.CreateTable();
  }
  void CreateLista() {
    vov::Table t;
    t.SetDatabaseName("bench");
    t.SetTableName("lista");
    t.AdvancedFieldDefs().Add("ido", vov::AdvancedFieldType::Integer, 0, true);
    t.AdvancedFieldDefs().Add("nev", vov::AdvancedFieldType::String, 20);
    t.AdvancedFieldDefs().Add("vege", vov::AdvancedFieldType::String, 1);
    t.IndexDefs().Add("BY_IDO", "ido", vov::kIndexUnique);
    t.CreateTable();
  }
  // Rows through a table component in one flushed transaction.
  void Fill(const std::string& table, int rows) {
    vov::Table t;
    t.SetDatabaseName("bench");
    t.SetTableName(table);
    t.Open();
    database.StartTransaction();
    for (int i = 0; i < rows; ++i) {
      t.Append();
      t.Fields()[0]->SetValue(i);
      t.Fields()[1]->SetValue(table == "t" ? QVariant(i) : QVariant("nev"));
      t.Fields()[2]->SetValue(table == "t" ? QVariant("name") : QVariant("I"));
      t.Post();
    }
    database.Commit(true);
  }

  // A query component on the file with `sql` as its text, prepared when `prepare`.
  std::unique_ptr<vov::Query> MakeQuery(const std::string& sql, bool prepare) {
    auto query = std::make_unique<vov::Query>();
    query->SetDatabaseName("bench");
    query->SetSQL(sql);
    // When prepare is false, Prepare is not called here; the reset benchmark relies on this to run
    // its text as the application does.
    if (prepare) query->Prepare();
    return query;
  }

  vov::Database database;

 private:
  std::string folder_;
};

class SqliteFile {
 public:
  // synchronous=FULL makes each SQLite commit flush the file, the counterpart of Commit(true).
  SqliteFile() : folder_(NewFolder()) {
    sqlite3_open((folder_ + "/bench.sqlite").c_str(), &db);
    Exec("pragma synchronous=FULL");
  }
  ~SqliteFile() {
    sqlite3_close(db);
    std::filesystem::remove_all(folder_);
  }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  // The UNIQUE constraint makes SQLite keep an index on id, the counterpart of BY_ID.
  void CreateT() { Exec("create table t(id integer not null unique, val integer, name varchar(20))"); }
  void CreateLista() {
    Exec("create table lista(ido integer not null unique, nev varchar(20), vege varchar(1))");
  }
  void Fill(const std::string& table, int rows) {
    Exec("begin");
    sqlite3_stmt* s = nullptr;
    // Both tables have three columns, so three placeholders fit either.
    sqlite3_prepare_v2(db, ("insert into " + table + " values (?, ?, ?)").c_str(), -1, &s, nullptr);
    for (int i = 0; i < rows; ++i) {
      sqlite3_bind_int(s, 1, i);
      if (table == "t") {
        sqlite3_bind_int(s, 2, i);
        // SQLITE_STATIC is enough here because string literals live for the whole program.
        sqlite3_bind_text(s, 3, "name", -1, SQLITE_STATIC);
      } else {
        sqlite3_bind_text(s, 2, "nev", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, "I", -1, SQLITE_STATIC);
      }
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("commit");
  }
  sqlite3* db = nullptr;

 private:
  std::string folder_;
};

// Creating the file and table and deleting them are outside the timing; the transaction, the
// preparation of the query, the 100 000 executions and the flushed commit are timed.
void BM_VovInsert100kInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto file = std::make_unique<VovFile>();
    file->CreateT();
    state.ResumeTiming();
    file->database.StartTransaction();
    auto query = file->MakeQuery("insert into t (id, val, name) values (:id, :id, 'name')", true);
    // The reference is held across the loop, so each ExecSQL runs with the value last set; the
    // text names :id for both id and val.
    vov::QueryParam& id = query->ParamByName("id");
    for (int i = 0; i < kRows; ++i) {
      id.SetValue(i);
      query->ExecSQL();
    }
    query.reset();
    file->database.Commit(true);
    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
// One iteration only, since each builds and deletes a whole 100 000-row file.
BENCHMARK(BM_VovInsert100kInOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteInsert100kInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto file = std::make_unique<SqliteFile>();
    file->CreateT();
    state.ResumeTiming();
    file->Exec("begin");
    sqlite3_stmt* s = nullptr;
    // ?1 used twice binds the same value to id and val.
    sqlite3_prepare_v2(file->db, "insert into t (id, val, name) values (?1, ?1, 'name')", -1, &s,
                       nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    file->Exec("commit");
    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteInsert100kInOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

// One row changed by its key in a 100 000-row table, committed with flushing.
void BM_VovUpdateByKey(benchmark::State& state) {
  // Filling and preparing happen once, before the loop; only the per-row transaction, execution
  // and commit are timed.
  VovFile file;
  file.CreateT();
  file.Fill("t", kRows);
  auto query = file.MakeQuery("update t set val = val + 1 where id = :k", true);
  vov::QueryParam& key = query->ParamByName("k");
  int i = 0;
  for (auto _ : state) {
    // Keys step by 7919 modulo 100 000: i = 0 gives 0, i = 1 gives 7919, i = 13 gives 102947,
    // hence 2947. Since 7919 shares no factor with 100 000, all keys come up before any repeats.
    key.SetValue((i++ * 7919) % kRows);
    file.database.StartTransaction();
    query->ExecSQL();
    // Every id from 0 to 99 999 exists and id is unique, so exactly one row must change.
    if (query->RowsAffected() != 1) state.SkipWithError("no row");
    file.database.Commit(true);
  }
}
BENCHMARK(BM_VovUpdateByKey)->Unit(benchmark::kMillisecond);

void BM_SqliteUpdateByKey(benchmark::State& state) {
  SqliteFile file;
  file.CreateT();
  file.Fill("t", kRows);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(file.db, "update t set val = val + 1 where id = ?", -1, &s, nullptr);
  int i = 0;
  for (auto _ : state) {
    file.Exec("begin");
    // The same key sequence as the update through the query component.
    sqlite3_bind_int(s, 1, (i++ * 7919) % kRows);
    sqlite3_step(s);
    sqlite3_reset(s);
    file.Exec("commit");
  }
  sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteUpdateByKey)->Unit(benchmark::kMillisecond);

// 100 keys in a row deleted by a range condition, committed with flushing.
void BM_VovDeleteByRange(benchmark::State& state) {
  VovFile file;
  file.CreateT();
  file.Fill("t", kRows);
  // The window is [lo, hi), 100 ids wide.
  auto query = file.MakeQuery("delete from t where id >= :lo and id < :hi", true);
  vov::QueryParam& low = query->ParamByName("lo");
  vov::QueryParam& high = query->ParamByName("hi");
  int from = 0;
  for (auto _ : state) {
    low.SetValue(from);
    high.SetValue(from + 100);
    // from advances by 100 and wraps: 99 900 is followed by 0. After 1000 windows every id has
    // been deleted, and later runs match no rows; no affected-row count is checked here.
    from = (from + 100) % kRows;
    file.database.StartTransaction();
    query->ExecSQL();
    file.database.Commit(true);
  }
}
BENCHMARK(BM_VovDeleteByRange)->Unit(benchmark::kMillisecond);

void BM_SqliteDeleteByRange(benchmark::State& state) {
  SqliteFile file;
  file.CreateT();
  file.Fill("t", kRows);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(file.db, "delete from t where id >= ? and id < ?", -1, &s, nullptr);
  int from = 0;
  for (auto _ : state) {
    file.Exec("begin");
    sqlite3_bind_int(s, 1, from);
    sqlite3_bind_int(s, 2, from + 100);
    from = (from + 100) % kRows;
    sqlite3_step(s);
    sqlite3_reset(s);
    file.Exec("commit");
  }
  sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteDeleteByRange)->Unit(benchmark::kMillisecond);

// The statement runs with no StartTransaction around it, unlike update and delete.
void BM_VovResetLista1000(benchmark::State& state) {
  VovFile file;
  file.CreateLista();
  file.Fill("lista", kListaRows);
  // The application sets the text of its query and runs it unprepared.
  auto query = file.MakeQuery("update lista set vege='N'", false);
  for (auto _ : state) {
    query->ExecSQL();
    // The check expects all 1000 rows on every run, including runs after the first, when vege
    // already holds 'N'.
    if (query->RowsAffected() != kListaRows) state.SkipWithError("rows");
  }
}
BENCHMARK(BM_VovResetLista1000)->Unit(benchmark::kMillisecond);

void BM_SqliteResetLista1000(benchmark::State& state) {
  SqliteFile file;
  file.CreateLista();
  file.Fill("lista", kListaRows);
  // sqlite3_exec compiles the text on every run in autocommit, as the unprepared query is run on
  // the other side.
  for (auto _ : state) file.Exec("update lista set vege='N'");
}
BENCHMARK(BM_SqliteResetLista1000)->Unit(benchmark::kMillisecond);

}  // namespace
