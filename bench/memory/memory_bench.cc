// Memory tables through a local cursor against SQLite's in-memory database, both with an index on
// the key: inserting 100 000 rows (Integer key, String(20), Double), 100 000 random point
// lookups through the index, and a full scan reading every field. The insert benchmark also
// reports what each side holds once the rows are in (resident_bytes).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/memory/bench_session.h"
#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/engine/variant.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "db/platform/memory_manager.h"

namespace vov {
namespace {

// VOV_BENCH_ROWS makes the tables smaller, for runs under an instruction counter.
const int kRows = [] {
  const char* rows = std::getenv("VOV_BENCH_ROWS");
  return rows ? std::max(1, std::atoi(rows)) : 100000;
}();

struct Row {
  int32_t key;
  std::string name;  // 1 to 20 characters
  double value;
};

// The same rows for both sides, from a fixed seed; keys are distinct and in random order.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(20261213);
    std::uniform_int_distribution<int32_t> key(0, 0x7FFFFFFF);
    std::uniform_int_distribution<int> length(1, 20);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    std::unordered_set<int32_t> seen;
    std::vector<Row> out;
    out.reserve(kRows);
    while (out.size() < static_cast<size_t>(kRows)) {
      const int32_t k = key(rng);
      if (!seen.insert(k).second) continue;
      std::string name(static_cast<size_t>(length(rng)), ' ');
      for (char& c : name) c = static_cast<char>(letter(rng));
      out.push_back({k, std::move(name), value(rng)});
    }
    return out;
  }();
  return rows;
}

// The keys searched for: every stored key once, in another random order.
const std::vector<int32_t>& LookupKeys() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> out;
    out.reserve(kRows);
    for (const Row& r : Rows()) out.push_back(r.key);
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
  }();
  return keys;
}

// Table T (K Integer, NAME String(20), VALUE Double) with the B-tree index BY_K on K, and a
// cursor on it in physical order.
struct MemoryTable {
  MemoryTable() : database(MemoryTableData::BTreeIndexes()) {
    auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("K", AdvancedFieldType::Integer, 0);
    add("NAME", AdvancedFieldType::String, 20);
    add("VALUE", AdvancedFieldType::Double, 0);
    fields.RecalcFieldOffsets();
    LocalCursor creator(database, session, "T");
    creator.SetDesignMode(true);
    creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
    table = static_cast<MemoryTableData*>(creator.GetTableData());
    cursor = std::make_unique<LocalCursor>(database, session, "T");
    cursor->OpenTableByFieldDefs();
    IndexDef def;
    def.SetName("BY_K");
    def.AssignByNames({"K"}, {"ASC"}, {"CASE"});
    cursor->AddIndex(def);
  }

  // Returns false when a row was refused.
  [[gnu::noinline]] bool InsertAll() {
    Variant key, name, value;
    for (const Row& r : Rows()) {
      cursor->InternalInsert();
      key.SetAsInteger(r.key);
      cursor->SetFieldValue(key, 0, true);
      name.SetAsAnsiString(r.name);
      cursor->SetFieldValue(name, 1, true);
      value.SetAsDouble(r.value);
      cursor->SetFieldValue(value, 2, true);
      cursor->InternalPost(true);
      if (cursor->ErrorCode() != 0) return false;
    }
    return true;
  }

  // Bytes the table's pages hold outside the memory manager: the cached page objects.
  int64_t CachedPageBytes() {
    // A cached page reading its stored image in place holds no bytes of its own.
    int64_t bytes = 0;
    table->PageManager()->SharedPages().ForEach([&](const Page* page) {
      if (!page->BorrowsImage()) bytes += static_cast<int64_t>(page->BufferSize());
    });
    return bytes;
  }
  // The index's stored page images (their cached copies are CachedPageBytes()).
  int64_t IndexImageBytes() {
    const MemoryPageManager& pages = *table->PageManager();
    return (int64_t{pages.LastAllocatedPageNo()} + 1) * pages.PageSize();
  }

  BenchSession session;
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  MemoryDatabaseData database;
  MemoryTableData* table = nullptr;
  std::unique_ptr<LocalCursor> cursor;  // destroyed before the database
};

struct SqliteTable {
  SqliteTable() {
    sqlite3_open(":memory:", &db);
    Exec("CREATE TABLE t(k INTEGER, name VARCHAR(20), value REAL)");
    Exec("CREATE INDEX by_k ON t(k)");
  }
  ~SqliteTable() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  int64_t Pragma(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    int64_t out = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return out;
  }
  // One prepared statement, all rows in one transaction. Returns false when a row was refused.
  [[gnu::noinline]] bool InsertAll() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &s, nullptr);
    Exec("BEGIN");
    bool ok = true;
    for (const Row& r : Rows()) {
      sqlite3_bind_int(s, 1, r.key);
      sqlite3_bind_text(s, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_double(s, 3, r.value);
      ok = sqlite3_step(s) == SQLITE_DONE && ok;
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
    return ok;
  }
  sqlite3* db = nullptr;
};

void BM_MemoryInsert(benchmark::State& state) {
  int64_t resident = 0, images = 0, cached = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Rows();  // made once, outside the timing
    const int64_t before = MemoryManager::Instance().TotalMemAllocated();
    auto t = std::make_unique<MemoryTable>();
    state.ResumeTiming();
    if (!t->InsertAll()) state.SkipWithError("a row was refused");
    state.PauseTiming();
    resident = MemoryManager::Instance().TotalMemAllocated() - before + t->CachedPageBytes();
    images = t->IndexImageBytes();
    cached = t->CachedPageBytes();
    t.reset();
    state.ResumeTiming();
  }
  state.counters["resident_bytes"] = static_cast<double>(resident);
  state.counters["index_image_bytes"] = static_cast<double>(images);
  state.counters["cached_page_bytes"] = static_cast<double>(cached);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteInsert(benchmark::State& state) {
  int64_t resident = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Rows();
    auto t = std::make_unique<SqliteTable>();
    state.ResumeTiming();
    if (!t->InsertAll()) state.SkipWithError("a row was refused");
    state.PauseTiming();
    resident = t->Pragma("PRAGMA page_count") * t->Pragma("PRAGMA page_size");
    t.reset();
    state.ResumeTiming();
  }
  state.counters["resident_bytes"] = static_cast<double>(resident);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The timed passes are functions of their own, so an instruction counter can tell them from
// the setup. Each returns the number of rows it met.

[[gnu::noinline]] int64_t LookupAll(LocalCursor& c, double* total) {
  Variant key, value;
  int64_t found = 0;
  for (int32_t k : LookupKeys()) {
    key.SetAsInteger(k);
    c.SetFieldValue(key, 0, true, c.KeyBuffer());
    if (!c.FindKey(SearchCondition::Equal)) continue;
    if (c.GetRecordBuffer(GetRecordMode::Current) != GetRecordResult::OK) continue;
    c.GetFieldValue(value, 2, true);
    *total += value.AsDouble();
    ++found;
  }
  return found;
}

[[gnu::noinline]] int64_t LookupAll(sqlite3_stmt* s, double* total) {
  int64_t found = 0;
  for (int32_t k : LookupKeys()) {
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, k);
    if (sqlite3_step(s) != SQLITE_ROW) continue;
    *total += sqlite3_column_double(s, 0);
    ++found;
  }
  return found;
}

struct ScanSums {
  int64_t keys = 0;
  int64_t chars = 0;
  double values = 0;
};

[[gnu::noinline]] int64_t ScanAll(LocalCursor& c, ScanSums* sums) {
  Variant key, name, value;
  int64_t rows = 0;
  c.InternalFirst();
  while (c.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
    c.GetFieldValue(key, 0, true);
    c.GetFieldValue(name, 1, true);
    c.GetFieldValue(value, 2, true);
    sums->keys += key.AsInteger();
    sums->chars += name.DataSize();
    sums->values += value.AsDouble();
    ++rows;
  }
  return rows;
}

[[gnu::noinline]] int64_t ScanAll(sqlite3_stmt* s, ScanSums* sums) {
  int64_t rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    sums->keys += sqlite3_column_int(s, 0);
    const unsigned char* name = sqlite3_column_text(s, 1);
    benchmark::DoNotOptimize(name);
    sums->chars += sqlite3_column_bytes(s, 1);
    sums->values += sqlite3_column_double(s, 2);
    ++rows;
  }
  sqlite3_reset(s);
  return rows;
}

void BM_MemoryLookup(benchmark::State& state) {
  MemoryTable t;
  if (!t.InsertAll()) state.SkipWithError("a row was refused");
  LocalCursor& c = *t.cursor;
  c.SetIndexName("BY_K");
  c.InternalInitKeyBuffer(c.KeyBuffer());
  c.SetKeyFieldCount(1);
  for (auto _ : state) {
    double total = 0;
    if (LookupAll(c, &total) != kRows) state.SkipWithError("a key was not found");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteLookup(benchmark::State& state) {
  SqliteTable t;
  if (!t.InsertAll()) state.SkipWithError("a row was refused");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(t.db, "SELECT value FROM t WHERE k = ?", -1, &s, nullptr);
  for (auto _ : state) {
    double total = 0;
    if (LookupAll(s, &total) != kRows) state.SkipWithError("a key was not found");
    benchmark::DoNotOptimize(total);
  }
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_MemoryScan(benchmark::State& state) {
  MemoryTable t;
  if (!t.InsertAll()) state.SkipWithError("a row was refused");
  for (auto _ : state) {
    ScanSums sums;
    if (ScanAll(*t.cursor, &sums) != kRows) state.SkipWithError("the scan missed rows");
    benchmark::DoNotOptimize(sums);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteScan(benchmark::State& state) {
  SqliteTable t;
  if (!t.InsertAll()) state.SkipWithError("a row was refused");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(t.db, "SELECT k, name, value FROM t", -1, &s, nullptr);
  for (auto _ : state) {
    ScanSums sums;
    if (ScanAll(s, &sums) != kRows) state.SkipWithError("the scan missed rows");
    benchmark::DoNotOptimize(sums);
  }
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same scan in key order: through the B-tree here, through SQLite's index on k there.
void BM_MemoryIndexScan(benchmark::State& state) {
  MemoryTable t;
  if (!t.InsertAll()) state.SkipWithError("a row was refused");
  t.cursor->SetIndexName("BY_K");
  for (auto _ : state) {
    ScanSums sums;
    if (ScanAll(*t.cursor, &sums) != kRows) state.SkipWithError("the scan missed rows");
    benchmark::DoNotOptimize(sums);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteIndexScan(benchmark::State& state) {
  SqliteTable t;
  if (!t.InsertAll()) state.SkipWithError("a row was refused");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(t.db, "SELECT k, name, value FROM t ORDER BY k", -1, &s, nullptr);
  for (auto _ : state) {
    ScanSums sums;
    if (ScanAll(s, &sums) != kRows) state.SkipWithError("the scan missed rows");
    benchmark::DoNotOptimize(sums);
  }
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_MemoryInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryIndexScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIndexScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vov
