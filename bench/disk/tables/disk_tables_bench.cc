// Disk tables through engine sessions and local cursors against SQLite on a file
// (journal_mode=DELETE, synchronous=FULL), both with the table T (K Integer unique-indexed,
// NAME String(20), V Integer indexed):
//   Insert        rows inserted in one transaction committed with flush;
//   Update        one row changed per transaction committed with flush;
//   Lookup        random point lookups through the key's index on a file several times the size
//                 of the page cache (both caches are given the same number of bytes);
//   FourWriters   four processes each changing rows of its own, one row per flushed
//                 transaction, for a fixed time: committed updates per second of both sides and
//                 their ratio (vov_to_sqlite) as counters.
// Both sides open the file for several processes: the engine's sessions in multi-user mode,
// SQLite in its default locking mode.
//
// The timed calls are functions of their own, so an instruction counter can tell them from the
// setup (valgrind --tool=callgrind --toggle-collect='*VovTable::Lookup*').
//
// Sizes from the environment, for quick runs and runs under an instruction counter:
//   VOV_BENCH_ROWS (100000) inserted rows, VOV_BENCH_UPDATES (1000) updates per pass,
//   VOV_BENCH_BIG_ROWS (1000000) rows of the lookup file, VOV_BENCH_LOOKUPS (20000) lookups per
//   pass, VOV_BENCH_CACHE_KB (8192) page cache of each side, VOV_BENCH_SECONDS (10) of the
//   writers, VOV_BENCH_WRITER_ROWS (1000) rows the writers share out.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/disk/tables/disk_database_data.h"
#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/engine/sessions/database_registry.h"
#include "db/engine/sessions/disk_database_adapter.h"
#include "db/engine/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

int64_t Setting(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::max<int64_t>(1, std::atoll(value)) : fallback;
}

const int64_t kRows = Setting("VOV_BENCH_ROWS", 100000);
const int64_t kUpdates = Setting("VOV_BENCH_UPDATES", 1000);
const int64_t kBigRows = Setting("VOV_BENCH_BIG_ROWS", 1000000);
const int64_t kLookups = Setting("VOV_BENCH_LOOKUPS", 20000);
const int64_t kCacheBytes = Setting("VOV_BENCH_CACHE_KB", 8192) * 1024;
const int64_t kWriterSeconds = Setting("VOV_BENCH_SECONDS", 10);
const int64_t kWriterRows = Setting("VOV_BENCH_WRITER_ROWS", 1000);
constexpr int kWriters = 4;
constexpr int kPageSize = 4096;

struct Row {
  int32_t key;
  std::string name;  // 1 to 20 characters
  int32_t value;
};

std::string NameOf(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(1, 20), letter('a', 'z');
  std::string name(static_cast<size_t>(length(rng)), ' ');
  for (char& c : name) c = static_cast<char>(letter(rng));
  return name;
}

// kRows rows from a fixed seed: distinct keys in random order, random names and values.
const std::vector<Row>& RandomRows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(20261213);
    std::uniform_int_distribution<int32_t> key(0, 0x7FFFFFFF), value(0, 1000000);
    std::unordered_set<int32_t> seen;
    std::vector<Row> out;
    out.reserve(kRows);
    while (out.size() < static_cast<size_t>(kRows)) {
      const int32_t k = key(rng);
      if (seen.insert(k).second) out.push_back({k, NameOf(rng), value(rng)});
    }
    return out;
  }();
  return rows;
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("vov-tables-bench-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

void RemoveFiles(const std::string& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal"}) std::filesystem::remove(path + suffix, ignored);
}

// ---------------------------------------------------------------------------------------------
// The engine's side: a multi-user session of a registry of its own, and a cursor on T.

class VovTable {
 public:
  // Creates the file and the table when `create`.
  VovTable(const std::string& path, bool create) {
    registry_.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
    session_ = std::make_unique<LocalSession>(registry_);
    session_->SetDatabaseName("DB");
    session_->SetDatabaseFileName(path);
    session_->SetMultiUser(true);
    if (create) session_->CreateDatabase();
    session_->SetConnected(true);
    if (create) CreateTable();
    cursor_ = std::make_unique<LocalCursor>(*session_->GetDatabaseData(), *session_, "T");
    cursor_->OpenTableByFieldDefs();
  }
  ~VovTable() {
    cursor_->CloseTable();
    cursor_.reset();
    session_->SetConnected(false);
  }

  void SetCacheBytes(int64_t bytes) {
    dynamic_cast<DiskDatabaseData&>(*session_->GetDatabaseData())
        .PageManager()
        .SetCacheCapacity(static_cast<int32_t>(bytes / kPageSize));
  }

  // Rows [begin, end) in one transaction committed with flush; false when one was refused.
  [[gnu::noinline]] bool InsertAll(const std::vector<Row>& rows, size_t begin, size_t end) {
    session_->StartTransaction();
    Variant key, name, value;
    for (size_t i = begin; i < end; ++i) {
      const Row& r = rows[i];
      cursor_->InternalInsert();
      key.SetAsInteger(r.key);
      cursor_->SetFieldValue(key, 0, true);
      name.SetAsAnsiString(r.name);
      cursor_->SetFieldValue(name, 1, true);
      value.SetAsInteger(r.value);
      cursor_->SetFieldValue(value, 2, true);
      cursor_->InternalPost(true);
      if (cursor_->ErrorCode() != 0) {
        cursor_->InternalCancel(true);
        session_->Rollback();
        return false;
      }
    }
    session_->Commit(true);
    return true;
  }

  // Lookups and updates find their row through the key's index; inserts go in physical order.
  void UseKeyIndex() {
    cursor_->SetIndexName("BY_K");
    cursor_->InternalInitKeyBuffer(cursor_->KeyBuffer());
    cursor_->SetKeyFieldCount(1);
  }

  // The V of the row with key `k`, or -1.
  [[gnu::noinline]] int64_t Lookup(int32_t k) {
    key_.SetAsInteger(k);
    cursor_->SetFieldValue(key_, 0, true, cursor_->KeyBuffer());
    if (!cursor_->FindKey(SearchCondition::Equal)) return -1;
    if (cursor_->GetRecordBuffer(GetRecordMode::Current) != GetRecordResult::OK) return -1;
    cursor_->GetFieldValue(value_, 2, true);
    return value_.AsInteger();
  }

  // Sets V of the row with key `k` in a transaction of its own committed with flush. False when
  // the row is missing or the change was refused (a lock held by another process); nothing of
  // the change is left then.
  [[gnu::noinline]] bool Update(int32_t k, int32_t v) {
    try {
      session_->StartTransaction();
      key_.SetAsInteger(k);
      cursor_->SetFieldValue(key_, 0, true, cursor_->KeyBuffer());
      if (!cursor_->FindKey(SearchCondition::Equal) ||
          cursor_->GetRecordBuffer(GetRecordMode::Current) != GetRecordResult::OK) {
        session_->Rollback();
        return false;
      }
      cursor_->InternalEdit();
      if (cursor_->ErrorCode() == 0) {
        value_.SetAsInteger(v);
        cursor_->SetFieldValue(value_, 2, true);
        cursor_->InternalPost(false);
        if (cursor_->ErrorCode() == 0) {
          session_->Commit(true);
          return true;
        }
      }
      cursor_->InternalCancel(false);
      session_->Rollback();
    } catch (const Exception&) {
      try {
        if (session_->InTransaction()) session_->Rollback();
      } catch (const Exception&) {
      }
    }
    return false;
  }

 private:
  void CreateTable() {
    FieldDefs fields;
    auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("K", AdvancedFieldType::Integer, 0);
    add("NAME", AdvancedFieldType::String, 20);
    add("V", AdvancedFieldType::Integer, 0);
    fields.RecalcFieldOffsets();
    IndexDefs indexes;
    ConstraintDefs constraints;
    LocalCursor creator(*session_->GetDatabaseData(), *session_, "T");
    creator.SetDesignMode(true);
    creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    auto index = [&](const char* name, const char* column, bool unique) {
      IndexDef def;
      def.SetName(name);
      def.AssignByNames({column}, {"ASC"}, {"CASE"});
      def.SetUnique(unique);
      creator.AddIndex(def);
    };
    index("BY_K", "K", true);
    index("BY_V", "V", false);
    creator.CloseTable();
  }

  DatabaseRegistry registry_;
  std::unique_ptr<LocalSession> session_;
  std::unique_ptr<LocalCursor> cursor_;  // closed before the session leaves
  Variant key_, value_;
};

// ---------------------------------------------------------------------------------------------
// SQLite's side: the same table and indexes, a rowid table with a unique index on k as the
// engine's record pages with a unique index on K.

class SqliteTable {
 public:
  SqliteTable(const std::string& path, bool create) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    if (create) {
      Exec("PRAGMA page_size=4096");
      Exec("CREATE TABLE t(k INTEGER NOT NULL, name VARCHAR(20), v INTEGER)");
      Exec("CREATE UNIQUE INDEX by_k ON t(k)");
      Exec("CREATE INDEX by_v ON t(v)");
    }
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT v FROM t WHERE k = ?", -1, &lookup_, nullptr);
    sqlite3_prepare_v2(db_, "UPDATE t SET v = ? WHERE k = ?", -1, &update_, nullptr);
  }
  ~SqliteTable() {
    for (sqlite3_stmt* s : {insert_, lookup_, update_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  void SetCacheBytes(int64_t bytes) {
    Exec(("PRAGMA cache_size=-" + std::to_string(bytes / 1024)).c_str());
  }
  [[gnu::noinline]] bool InsertAll(const std::vector<Row>& rows, size_t begin, size_t end) {
    Exec("BEGIN");
    bool ok = true;
    for (size_t i = begin; i < end; ++i) {
      const Row& r = rows[i];
      sqlite3_bind_int(insert_, 1, r.key);
      sqlite3_bind_text(insert_, 2, r.name.data(), static_cast<int>(r.name.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int(insert_, 3, r.value);
      ok = sqlite3_step(insert_) == SQLITE_DONE && ok;
      sqlite3_reset(insert_);
    }
    return Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
  }
  void UseKeyIndex() {}
  [[gnu::noinline]] int64_t Lookup(int32_t k) {
    sqlite3_bind_int(lookup_, 1, k);
    const int64_t v = sqlite3_step(lookup_) == SQLITE_ROW ? sqlite3_column_int(lookup_, 0) : -1;
    sqlite3_reset(lookup_);
    return v;
  }
  // One UPDATE in a transaction of its own.
  [[gnu::noinline]] bool Update(int32_t k, int32_t v) {
    sqlite3_bind_int(update_, 1, v);
    sqlite3_bind_int(update_, 2, k);
    const bool ok = sqlite3_step(update_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(update_);
    return ok;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr, *lookup_ = nullptr, *update_ = nullptr;
};

// Rows with keys 0 .. count-1 in key order.
std::vector<Row> OrderedRows(int64_t count) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> value(0, 1000000);
  std::vector<Row> rows;
  rows.reserve(count);
  for (int64_t i = 0; i < count; ++i) {
    rows.push_back({static_cast<int32_t>(i), NameOf(rng), value(rng)});
  }
  return rows;
}

// A file of T with keys 0 .. count-1, filled in transactions of 50 000 rows.
template <typename Table>
bool Fill(const std::string& path, int64_t count) {
  RemoveFiles(path);
  Table table(path, true);
  const std::vector<Row> rows = OrderedRows(count);
  for (size_t begin = 0; begin < rows.size(); begin += 50000) {
    if (!table.InsertAll(rows, begin, std::min(rows.size(), begin + 50000))) return false;
  }
  return true;
}

// A filled file kept for the whole run and removed at its end.
template <typename Table>
class KeptFile {
 public:
  KeptFile(const std::string& name, int64_t count) : path_(TempPath(name)) {
    ok_ = Fill<Table>(path_, count);
  }
  ~KeptFile() { RemoveFiles(path_); }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// ---------------------------------------------------------------------------------------------
// Insert

template <typename Table>
void InsertBench(benchmark::State& state) {
  const std::string path = TempPath("insert");
  RandomRows();  // made once, outside the timing
  for (auto _ : state) {
    state.PauseTiming();
    RemoveFiles(path);
    auto table = std::make_unique<Table>(path, true);
    state.ResumeTiming();
    if (!table->InsertAll(RandomRows(), 0, RandomRows().size())) {
      state.SkipWithError("a row was refused");
    }
    state.PauseTiming();
    table.reset();
    RemoveFiles(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_VovInsert(benchmark::State& state) { InsertBench<VovTable>(state); }
void BM_SqliteInsert(benchmark::State& state) { InsertBench<SqliteTable>(state); }

// ---------------------------------------------------------------------------------------------
// Update: kUpdates random rows of a 10 000-row table, each in a flushed transaction.

template <typename Table>
void UpdateBench(benchmark::State& state) {
  constexpr int64_t kTableRows = 10000;
  KeptFile<Table> file("update", kTableRows);
  if (!file.ok()) return state.SkipWithError("the table was not filled");
  Table table(file.path(), false);
  table.UseKeyIndex();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> key(0, kTableRows - 1);
  int32_t value = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kUpdates; ++i) {
      if (!table.Update(key(rng), ++value)) return state.SkipWithError("an update failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}

void BM_VovUpdate(benchmark::State& state) { UpdateBench<VovTable>(state); }
void BM_SqliteUpdate(benchmark::State& state) { UpdateBench<SqliteTable>(state); }

// ---------------------------------------------------------------------------------------------
// Lookup: the big files are built once per run, on first use.

template <typename Table>
const KeptFile<Table>& BigFile() {
  static const KeptFile<Table> file(std::is_same_v<Table, VovTable> ? "big.vov" : "big.sqlite",
                                    kBigRows);
  return file;
}

template <typename Table>
void LookupBench(benchmark::State& state) {
  const KeptFile<Table>& file = BigFile<Table>();
  if (!file.ok()) return state.SkipWithError("the table was not filled");
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file.path()));
  state.counters["cache_bytes"] = static_cast<double>(kCacheBytes);
  Table table(file.path(), false);
  table.SetCacheBytes(kCacheBytes);
  table.UseKeyIndex();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> key(0, static_cast<int32_t>(kBigRows - 1));
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t i = 0; i < kLookups; ++i) {
      const int64_t v = table.Lookup(key(rng));
      if (v < 0) return state.SkipWithError("a key was not found");
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_VovLookup(benchmark::State& state) { LookupBench<VovTable>(state); }
void BM_SqliteLookup(benchmark::State& state) { LookupBench<SqliteTable>(state); }

// ---------------------------------------------------------------------------------------------
// Four writers: separate processes, each updating the rows whose key leaves its number as the
// remainder by four, one row per flushed transaction, until the time is up.

template <typename Table>
[[noreturn]] void Writer(const std::string& path, int number, int64_t deadline_ns, int out_fd) {
  int64_t done = 0, refused = 0;
  try {
    Table table(path, false);
    table.UseKeyIndex();
    std::mt19937 rng(number);
    std::uniform_int_distribution<int32_t> slot(0, static_cast<int32_t>(kWriterRows / kWriters) - 1);
    int32_t value = 0;
    while (std::chrono::steady_clock::now().time_since_epoch().count() < deadline_ns) {
      if (table.Update(slot(rng) * kWriters + number, ++value)) {
        ++done;
      } else {
        ++refused;
      }
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "writer %d: %s\n", number, e.what());
  }
  const int64_t counts[2] = {done, refused};
  const bool written = ::write(out_fd, counts, sizeof counts) == sizeof counts;
  ::_exit(written ? 0 : 1);
}

struct WriterCounts {
  int64_t done = 0, refused = 0;
  bool ok = true;
};

template <typename Table>
WriterCounts RunWriters(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0, false};
  const int64_t deadline =
      (std::chrono::steady_clock::now() + std::chrono::seconds(kWriterSeconds))
          .time_since_epoch()
          .count();
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      Writer<Table>(path, i, deadline, fds[1]);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(fds[1]);
  WriterCounts total;
  total.ok = children.size() == kWriters;
  for (size_t i = 0; i < children.size(); ++i) {
    int64_t counts[2];
    if (::read(fds[0], counts, sizeof counts) == sizeof counts) {
      total.done += counts[0];
      total.refused += counts[1];
    } else {
      total.ok = false;
    }
  }
  ::close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    total.ok = total.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return total;
}

// Both sides in one pass, so that the ratio comes from the same moment of a shared machine.
// The parent holds neither file open while the writers run.
void BM_FourWriters(benchmark::State& state) {
  const std::string vov_path = TempPath("writers.vov"), sqlite_path = TempPath("writers.sqlite");
  if (!Fill<VovTable>(vov_path, kWriterRows) || !Fill<SqliteTable>(sqlite_path, kWriterRows)) {
    return state.SkipWithError("the tables were not filled");
  }
  double vov_rate = 0, sqlite_rate = 0, vov_refused = 0, sqlite_refused = 0;
  for (auto _ : state) {
    const WriterCounts vov = RunWriters<VovTable>(vov_path);
    const WriterCounts sqlite = RunWriters<SqliteTable>(sqlite_path);
    if (!vov.ok || !sqlite.ok) state.SkipWithError("a writer failed");
    vov_rate = static_cast<double>(vov.done) / static_cast<double>(kWriterSeconds);
    sqlite_rate = static_cast<double>(sqlite.done) / static_cast<double>(kWriterSeconds);
    vov_refused = static_cast<double>(vov.refused);
    sqlite_refused = static_cast<double>(sqlite.refused);
  }
  state.counters["vov_updates_per_s"] = vov_rate;
  state.counters["sqlite_updates_per_s"] = sqlite_rate;
  state.counters["vov_refused"] = vov_refused;
  state.counters["sqlite_refused"] = sqlite_refused;
  state.counters["vov_to_sqlite"] = sqlite_rate > 0 ? vov_rate / sqlite_rate : 0;
  RemoveFiles(vov_path);
  RemoveFiles(sqlite_path);
}

BENCHMARK(BM_VovInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VovUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VovLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourWriters)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vov
