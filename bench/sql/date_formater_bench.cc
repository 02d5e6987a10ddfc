// The date format engine beside the C library's strftime over the same date and pattern.

#include <benchmark/benchmark.h>

#include <ctime>

#include "db/engine/date_time.h"
#include "db/sql/date_formater.h"

namespace vov {
namespace {

// Encodes 2024-03-05 14:07:09 into the engine's date and time parts and converts them to the
// double that ToString formats; the same moment is filled into a std::tm and parsed from text
// below.
double When() {
  DateTime dt;
  EncodeDate(2024, 3, 5, &dt.date);
  EncodeTime(14, 7, 9, 0, &dt.time);
  return DateTimeToFramework(dt);
}

void BM_DateFormaterToString(benchmark::State& state) {
  // The pattern is given to the constructor once, outside the loop, so only the formatting is
  // timed.
  const DateFormater f("YYYY-MM-DD HH24:NN:SS");
  const double when = When();
  for (auto _ : state) benchmark::DoNotOptimize(f.ToString(when));
}
BENCHMARK(BM_DateFormaterToString);

void BM_StrftimePeer(benchmark::State& state) {
  std::tm tm = {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024, the date When()
  // builds.
  tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 7, tm.tm_sec = 9;
  for (auto _ : state) {
    char buf[32];
    // Marking tm as possibly changed keeps strftime from being hoisted out of the loop.
    benchmark::DoNotOptimize(&tm);
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    benchmark::DoNotOptimize(std::string(buf, n));
  }
}
BENCHMARK(BM_StrftimePeer);

void BM_DateFormaterToDate(benchmark::State& state) {
  const DateFormater f("YYYY-MM-DD HH24:NN:SS");
  const std::string text = "2024-03-05 14:07:09";
  for (auto _ : state) benchmark::DoNotOptimize(f.ToDate(text));
}
BENCHMARK(BM_DateFormaterToDate);

void BM_StrptimePeer(benchmark::State& state) {
  const std::string text = "2024-03-05 14:07:09";
  for (auto _ : state) {
    // tm is zeroed on every pass so each parse starts from the same fields.
    std::tm tm = {};
    benchmark::DoNotOptimize(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm));
    benchmark::DoNotOptimize(tm);
  }
}
BENCHMARK(BM_StrptimePeer);

}  // namespace
}  // namespace vov
