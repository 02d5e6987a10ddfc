// The page cache and commits against their raw peers: pwrite + fdatasync for commits, pread for
// uncached reads, a hash-map lookup for cached pages (got and put directly or through PageUse), and
// unencrypted against encrypted pages.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/disk/disk_page_manager.h"
#include "db/platform/crc32.h"

namespace vov {
namespace {

// Every database here holds kPages pages, and every AddPage and GetPage call passes the same
// kRecord value.
constexpr int kPages = 1000;
constexpr uint16_t kRecord = 10;

std::string BenchPath(const char* name) {
  // The process id keeps concurrent runs apart. Within one run the name repeats, so each Database
  // or RawFile removes its file when destroyed, before the next benchmark makes one.
  return (std::filesystem::temp_directory_path() /
          (std::string("vov-bench-") + std::to_string(::getpid()) + "-" + name))
      .string();
}

// A database with kPages committed record pages, open in single-user mode.
struct Database {
  explicit Database(const Password& password = {}) : path(BenchPath("db.vov")) {
    pm.CreateAndOpenDatabase(path, password, 4096, 8);
    // Page i is filled with the byte i & 0xFF (page 300 holds 44), its number is kept for the
    // benchmarks, and all pages are committed together by ApplyChanges(0).
    for (int i = 0; i < kPages; ++i) {
      Page* p = pm.AddPage(0, kRecord);
      std::memset(p->Data(), i & 0xFF, p->DataSize());
      pages.push_back(p->PageNo());
      pm.PutPage(p);
    }
    pm.ApplyChanges(0);
  }
  ~Database() {
    pm.CloseDatabase();
    std::filesystem::remove(path);
  }
  // Changes the first byte of every page and marks it dirty. The benchmarks call this paused, so
  // only the following Commit is timed.
  void ChangeAll(uint8_t value) {
    for (int32_t no : pages) {
      Page* p = pm.GetPage(0, no, kRecord, false);
      p->Data()[0] = value;
      p->SetDirty(true);
      pm.PutPage(p);
    }
  }

  std::string path;
  DiskPageManager pm;
  std::vector<int32_t> pages;
};

// The same bytes in a plain file.
struct RawFile {
  // The file gets kPages + 2 pages of 7s from offset 380 (the last at 380 + 1001 * 4096 = 4 100
  // 476). It is flushed before any timing, so the timed writes land on blocks that already exist.
  RawFile() : path(BenchPath("raw.bin")), page(4096, 7), header(76, 1) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int i = 0; i < kPages + 2; ++i) ::pwrite(fd, page.data(), 4096, 380 + int64_t{i} * 4096);
    ::fdatasync(fd);
  }
  ~RawFile() {
    ::close(fd);
    std::filesystem::remove(path);
  }
  std::string path;
  int fd;
  std::vector<uint8_t> page, header;
};

void BM_CommitPages(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  Database db;
  uint8_t value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // value is a uint8_t and wraps from 255 to 0. Each pass still writes a byte different from the
    // one before.
    db.ChangeAll(++value);
    state.ResumeTiming();
    db.pm.Commit(0, flush);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_CommitPages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg 1 flushes three times per pass: after the first header write, after the pages, and after the
// second header write. Arg 0 only writes.
void BM_RawPwritePages(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  RawFile raw;
  for (auto _ : state) {
    ::pwrite(raw.fd, raw.header.data(), 76, 0);
    if (flush) ::fdatasync(raw.fd);
    for (int i = 0; i < kPages; ++i) {
      // Page i goes to slot i + 2, the same offsets that BM_RawPreadPages reads back.
      raw.page[0] = static_cast<uint8_t>(i);
      ::pwrite(raw.fd, raw.page.data(), 4096, 380 + int64_t{i + 2} * 4096);
    }
    if (flush) ::fdatasync(raw.fd);
    ::pwrite(raw.fd, raw.header.data(), 76, 0);
    if (flush) ::fdatasync(raw.fd);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_RawPwritePages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadUncachedPages(benchmark::State& state) {
  Database db;
  // The cache is given a capacity of 0 before the timed reads.
  db.pm.SetCacheCapacity(0);
  db.pm.CancelChanges(0);
  for (auto _ : state) {
    for (int32_t no : db.pages) {
      Page* p = db.pm.GetPage(0, no, kRecord, true);
      benchmark::DoNotOptimize(p->Data()[0]);
      db.pm.PutPage(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_ReadUncachedPages)->Unit(benchmark::kMicrosecond);

// Arg 1: the file opened for several processes, where each read is bracketed by two reads of
// the header's commit marker; arg 0: opened for this process alone.
void BM_ReadUncachedPagesByUsers(benchmark::State& state) {
  Database db;
  // The file is closed and reopened so that the manager is opened with the multi-user flag taken
  // from the argument. read_only and repair are passed by address.
  db.pm.CloseDatabase();
  bool read_only = false, repair = false;
  db.pm.OpenDatabase(db.path, {}, &read_only, &repair, false, state.range(0) != 0);
  db.pm.SetCacheCapacity(0);
  for (auto _ : state) {
    for (int32_t no : db.pages) {
      Page* p = db.pm.GetPage(0, no, kRecord, true);
      benchmark::DoNotOptimize(p->Data()[0]);
      db.pm.PutPage(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_ReadUncachedPagesByUsers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RawPreadPages(benchmark::State& state) {
  RawFile raw;
  std::vector<uint8_t> buffer(4096);
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      ::pread(raw.fd, buffer.data(), 4096, 380 + int64_t{i + 2} * 4096);
      benchmark::DoNotOptimize(buffer[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_RawPreadPages)->Unit(benchmark::kMicrosecond);

void BM_CachedGetPutPage(benchmark::State& state) {
  Database db;
  // One untimed pass fetches every page first, so the timed passes repeat gets of pages already
  // fetched.
  for (int32_t no : db.pages) db.pm.PutPage(db.pm.GetPage(0, no, kRecord, true));
  for (auto _ : state) {
    for (int32_t no : db.pages) {
      Page* p = db.pm.GetPage(0, no, kRecord, true);
      benchmark::DoNotOptimize(p);
      db.pm.PutPage(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_CachedGetPutPage)->Unit(benchmark::kMicrosecond);

// The same through the guard upper layers hold pages with, on a manager whose kind the caller
// does not know.
void BM_CachedPageUse(benchmark::State& state) {
  Database db;
  PageManager* pm = &db.pm;
  // Holding the manager by its base type and hiding the pointer from the optimizer keeps the
  // compiler from calling DiskPageManager's methods directly.
  benchmark::DoNotOptimize(pm);
  // Each PageUse here is a temporary that ends with its statement.
  for (int32_t no : db.pages) PageUse::Get(*pm, 0, no, kRecord);
  for (auto _ : state) {
    for (int32_t no : db.pages) {
      PageUse use = PageUse::Get(*pm, 0, no, kRecord);
      benchmark::DoNotOptimize(use.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_CachedPageUse)->Unit(benchmark::kMicrosecond);

void BM_HashMapLookup(benchmark::State& state) {
  Database db;
  // The baseline is a map keyed by the same page numbers, with heap values, so each lookup ends at
  // a pointer as a cached page does.
  std::unordered_map<int32_t, std::unique_ptr<int64_t>> map;
  for (int32_t no : db.pages) map.emplace(no, std::make_unique<int64_t>(no));
  for (auto _ : state) {
    for (int32_t no : db.pages) {
      auto it = map.find(no);
      benchmark::DoNotOptimize(it->second.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_HashMapLookup)->Unit(benchmark::kMicrosecond);

// Arg 0: plain pages; arg 1: pages encrypted with Rijndael 128.
Password BenchPassword(int64_t encrypted) {
  // Any nonzero argument picks the encrypted password; zero gives a default Password.
  return encrypted ? Password{"bench password", CryptoAlgorithm::Rijndael_128} : Password{};
}

void BM_CommitPagesByCipher(benchmark::State& state) {
  Database db(BenchPassword(state.range(0)));
  uint8_t value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db.ChangeAll(++value);
    state.ResumeTiming();
    // No flush, so the cipher's share is not buried under fdatasync.
    db.pm.Commit(0, false);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_CommitPagesByCipher)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadUncachedPagesByCipher(benchmark::State& state) {
  Database db(BenchPassword(state.range(0)));
  db.pm.SetCacheCapacity(0);
  db.pm.CancelChanges(0);
  for (auto _ : state) {
    for (int32_t no : db.pages) {
      Page* p = db.pm.GetPage(0, no, kRecord, true);
      benchmark::DoNotOptimize(p->Data()[0]);
      db.pm.PutPage(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_ReadUncachedPagesByCipher)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The cipher alone on the same 1000 page data areas: what encryption costs before any I/O.
void BM_DecryptPageDataOnly(benchmark::State& state) {
  std::vector<uint8_t> data(4056, 3);
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      // The same buffer and password go through 1000 calls per pass.
      DecryptBuffer(CryptoAlgorithm::Rijndael_128, data.data(), 4056, "bench password");
    }
    benchmark::DoNotOptimize(data[0]);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_DecryptPageDataOnly)->Unit(benchmark::kMicrosecond);

// The checksum every encrypted page carries, on the same data areas.
void BM_CRC32PageDataOnly(benchmark::State& state) {
  std::vector<uint8_t> data(4056, 3);
  for (auto _ : state) {
    uint32_t crc = 0;
    // Folding every result into crc keeps each call needed. Since all 1000 results are equal, the
    // XOR of an even count of them ends at 0.
    for (int i = 0; i < kPages; ++i) crc ^= CRC32(0, data.data(), 4056);
    benchmark::DoNotOptimize(crc);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_CRC32PageDataOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vov
