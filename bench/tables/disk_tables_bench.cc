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
// Both sides share the machine's file cache and clock, and a side run right after the big files
// were built pays for it: compare them with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true, which alternates the sides' repetitions.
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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "bench/tables/table_sides.h"
#include "db/platform/exception.h"

namespace vov::bench {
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
    // The system writes the new file back now rather than during whichever side is timed next.
    ::sync();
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
    std::uniform_int_distribution<int32_t> slot(0,
                                                static_cast<int32_t>(kWriterRows / kWriters) - 1);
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
  const int64_t deadline = (std::chrono::steady_clock::now() + std::chrono::seconds(kWriterSeconds))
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
}  // namespace vov::bench
