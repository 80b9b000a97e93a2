// What a debug log call costs when its channel is off: the call sites sit in
// hot loops of the devices and the recompiler.
#include <benchmark/benchmark.h>

#include "quorin/log.h"

namespace {

constinit quorin::Channel g_off{"bench-off"};

void DisabledChannelHandle(benchmark::State& state) {
  quorin::enable_channels("something-else");
  int value = 0;
  for (auto _ : state) {
    quorin::debug(g_off, "value {}", value);
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(DisabledChannelHandle);

void DisabledChannelName(benchmark::State& state) {
  quorin::enable_channels("something-else");
  int value = 0;
  for (auto _ : state) {
    quorin::debug("bench-off", "value {}", value);
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(DisabledChannelName);

void NothingEnabledByName(benchmark::State& state) {
  quorin::enable_channels("");
  int value = 0;
  for (auto _ : state) {
    quorin::debug("bench-off", "value {}", value);
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(NothingEnabledByName);

}  // namespace
