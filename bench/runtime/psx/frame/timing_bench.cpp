#include <benchmark/benchmark.h>

#include "bench/runtime/psx/bench_machine.h"
#include "runtime/psx/frame/frame_time_histogram.h"
#include "runtime/psx/frame/timing.h"

namespace {

using bench::Machine;

// One display field delivered with its vertical blank, as the field loop does.
void BM_FieldDelivery(benchmark::State& state) {
  Machine machine;
  const psx::frame::FieldCadence cadence{1, static_cast<std::uint32_t>(state.range(0))};
  for (auto _ : state) {
    benchmark::DoNotOptimize(machine.game.timing().advanceDisplayFields(cadence, 59'817));
    machine.game.iStat = 0;
  }
}
BENCHMARK(BM_FieldDelivery)->Arg(1)->Arg(2);

// A batch of guest instructions charged to the clock, as the executor does
// after each run of compiled code; the power-on timers neither follow the
// blanks nor interrupt.
void BM_InstructionTicks(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) machine.game.timing().advanceGuestInstructionTicks(16);
  benchmark::DoNotOptimize(machine.game.timing().emulatedCpuTicks());
}
BENCHMARK(BM_InstructionTicks);

// A guest poll of timer 1, the horizontal-sync count.
void BM_TimerOneRead(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) {
    machine.game.timing().advanceGuestInstructionTicks(7);
    benchmark::DoNotOptimize(machine.core.mem_r16(0x1F801110));
  }
}
BENCHMARK(BM_TimerOneRead);

void BM_FrameTimeSample(benchmark::State& state) {
  psx::frame::FrameTimeHistogram histogram;
  double ms = 0;
  for (auto _ : state) {
    histogram.add(ms);
    ms = ms < 40 ? ms + 0.37 : 0;
  }
  benchmark::DoNotOptimize(histogram.percentileMs(0.99));
}
BENCHMARK(BM_FrameTimeSample);

}  // namespace
