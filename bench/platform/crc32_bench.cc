/*
 * Times this project's CRC-32 and zlib's crc32 over one identical 4056-byte buffer, both starting
 * from 0, and reports bytes per second so the two rates compare directly.
 */
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "db/platform/crc32.h"

namespace {

std::vector<unsigned char> Page() {
  std::vector<unsigned char> v(4056);
  // Each byte is i*37+11 cut to 8 bits, so i = 7 gives 270, stored as 14; the buffer is fixed and
  // not constant.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 37 + 11);
  return v;
}

void BM_VovCRC32Page(benchmark::State& state) {
  auto page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(vov::CRC32(0, page.data(), page.size()));
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_VovCRC32Page);

// Peer: zlib's CRC-32 (same polynomial, with inversion) over the same bytes.
void BM_ZlibCRC32Page(benchmark::State& state) {
  auto page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, page.data(), page.size()));
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_ZlibCRC32Page);

}  // namespace
