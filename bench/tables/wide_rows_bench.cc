// Wide rows (K Integer unique-indexed, NAME String(20), X Double, PAD String(200) holding 200
// bytes) in a disk table opened multi-user, as quelmar opens its file, against SQLite on a file
// with a page cache of the engine's size, in two journal modes:
//   DeleteFull  journal_mode=DELETE, synchronous=FULL: a commit cut short by a crash is rolled
//               back from the journal when the file is next opened;
//   WalNormal   journal_mode=WAL, synchronous=NORMAL: for scale, a commit may be lost by a
//               power failure but the file stays consistent.
// The engine commits in place, with a sync after the commit's opening marker, after its pages
// and after its closing marker; a crash inside a commit leaves the file marked for repair.
//
//   WideInsert  VOV_BENCH_WIDE_ROWS (100000) rows inserted in one transaction, committed with
//               flush, into a new file;
//   WideScan    a full scan of a file of that many rows in stored order, every field of every
//               row read (the file is built once per run, outside the timing).
//
// The timed calls are functions of their own (WideVovTable::InsertAll, WideVovTable::Scan,
// WideSqliteTable::...) for valgrind --tool=callgrind --toggle-collect.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/tables/wide_sides.h"

namespace vov::bench {
namespace {

int64_t WideRowCount() {
  const char* value = std::getenv("VOV_BENCH_WIDE_ROWS");
  return value ? std::max<int64_t>(1, std::atoll(value)) : 100000;
}

const std::vector<WideRow>& Rows() {
  static const std::vector<WideRow> rows = WideRows(WideRowCount());
  return rows;
}

// The engine's page cache in bytes, as a new database file gets it.
int64_t EngineCacheBytes() {
  static const int64_t bytes = [] {
    const std::string path = TempPath("wide-cache.vov");
    RemoveFiles(path);
    int64_t b = 0;
    {
      WideVovTable probe(path, true);
      b = probe.CacheBytes();
    }
    RemoveFiles(path);
    return b;
  }();
  return bytes;
}

struct VovSide {
  using Table = WideVovTable;
  static std::unique_ptr<Table> Open(const std::string& path, bool create) {
    return std::make_unique<Table>(path, create);
  }
};

template <Journal kJournal>
struct SqliteSide {
  using Table = WideSqliteTable;
  static std::unique_ptr<Table> Open(const std::string& path, bool create) {
    return std::make_unique<Table>(path, create, kJournal, EngineCacheBytes());
  }
};

template <typename Side>
void WideInsert(benchmark::State& state) {
  const std::string path = TempPath("wide-insert");
  Rows();  // made once, outside the timing
  for (auto _ : state) {
    state.PauseTiming();
    RemoveFiles(path);
    auto table = Side::Open(path, true);
    state.ResumeTiming();
    if (!table->InsertAll(Rows(), 0, Rows().size())) state.SkipWithError("a row was refused");
    state.PauseTiming();
    table.reset();
    RemoveFiles(path);
    state.ResumeTiming();
  }
  state.counters["cache_bytes"] = static_cast<double>(EngineCacheBytes());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Rows().size()));
}

// A filled file per side, kept for the whole run.
template <typename Side>
class ScanFile {
 public:
  explicit ScanFile(const std::string& name) : path_(TempPath(name)) {
    RemoveFiles(path_);
    auto table = Side::Open(path_, true);
    ok_ = table->InsertAll(Rows(), 0, Rows().size());
    table.reset();
    ::sync();
  }
  ~ScanFile() { RemoveFiles(path_); }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

template <typename Side>
void WideScan(benchmark::State& state, const char* file_name) {
  static ScanFile<Side> file(file_name);
  if (!file.ok()) return state.SkipWithError("the table was not filled");
  auto table = Side::Open(file.path(), false);
  table->Scan();  // the first pass fills the page cache on either side
  for (auto _ : state) {
    const ScanSum sum = table->Scan();
    if (sum.rows != static_cast<int64_t>(Rows().size())) {
      return state.SkipWithError("the scan missed rows");
    }
    benchmark::DoNotOptimize(sum.total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Rows().size()));
}

void BM_VovWideInsert(benchmark::State& s) { WideInsert<VovSide>(s); }
void BM_SqliteDeleteFullWideInsert(benchmark::State& s) {
  WideInsert<SqliteSide<Journal::DeleteFull>>(s);
}
void BM_SqliteWalNormalWideInsert(benchmark::State& s) {
  WideInsert<SqliteSide<Journal::WalNormal>>(s);
}
void BM_VovWideScan(benchmark::State& s) { WideScan<VovSide>(s, "wide-scan.vov"); }
void BM_SqliteDeleteFullWideScan(benchmark::State& s) {
  WideScan<SqliteSide<Journal::DeleteFull>>(s, "wide-scan-delete.sqlite");
}
void BM_SqliteWalNormalWideScan(benchmark::State& s) {
  WideScan<SqliteSide<Journal::WalNormal>>(s, "wide-scan-wal.sqlite");
}

BENCHMARK(BM_VovWideInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDeleteFullWideInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWalNormalWideInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VovWideScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDeleteFullWideScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWalNormalWideScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vov::bench
