// The metering reads the clock at every frame phase and adds every frame's
// cost to a histogram: both must stay in the tens of nanoseconds.
#include <benchmark/benchmark.h>

#include "quorin/perf/count_histogram.h"
#include "quorin/perf/work_clock.h"

namespace {

void BM_ThreadWorkCounterRead(benchmark::State& state) {
  quorin::perf::ThreadWorkCounter counter;
  state.SetLabel(quorin::perf::unit_name(counter.unit()));
  for (auto _ : state) benchmark::DoNotOptimize(counter.read());
}
BENCHMARK(BM_ThreadWorkCounterRead);

void BM_WorkClockNow(benchmark::State& state) {
  quorin::perf::WorkClock clock;
  clock.start();
  for (auto _ : state) benchmark::DoNotOptimize(clock.now());
}
BENCHMARK(BM_WorkClockNow);

void BM_CountHistogramAdd(benchmark::State& state) {
  quorin::perf::CountHistogram histogram;
  std::uint64_t value = 12345;
  for (auto _ : state) {
    histogram.add(value);
    value = value * 6364136223846793005u + 1442695040888963407u;
  }
  benchmark::DoNotOptimize(histogram.count());
}
BENCHMARK(BM_CountHistogramAdd);

}  // namespace
