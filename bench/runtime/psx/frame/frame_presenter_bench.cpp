// What one presented field costs the frame presenter for a busy record:
// sealing it into a slot and deciding what the display shows. The record's
// own build is left out of the timing.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bench/runtime/psx/frame/tick_rate.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gp0_record_tap.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/support/bare_title.h"

namespace {

using psx::present::DrawPrimitive;
using psx::present::FrameRecord;

constexpr int kBusyFieldPrimitives = 20000;
constexpr std::int32_t kBufferA = 0;
constexpr std::int32_t kBufferB = 240;

// kAsDrawn: in-between frames off. kBlendedOnScreen: the display shows the
// buffer the newest record drew. kBlendedOffScreen: double buffering, the
// display shows the previous record's buffer while the newest drew the other.
enum Shape : int { kAsDrawn = 0, kBlendedOnScreen = 1, kBlendedOffScreen = 2 };

class StillClock final : public psx::frame::PacerClock {
 public:
  double nowMs() override { return 1'000; }
  void sleepFor(std::chrono::nanoseconds) override {}
};

// Paced on a still clock, so that the figure is the presenter's work alone,
// or on the host's steady clock, as a title runs.
class BenchTitle final : public test_support::BareTitle {
 public:
  std::optional<double> presentDeadline(Core& core, psx::frame::FieldCadence cadence) override {
    return hostClock ? GameRuntime::presentDeadline(core, cadence) : pacer.subframeDeadline(core, cadence);
  }

  bool hostClock = false;
  StillClock clock;
  psx::frame::FramePacer pacer{clock};
};

DrawPrimitive quad(int i, std::int32_t top) {
  DrawPrimitive primitive{.vertexCount = 4, .textured = true, .wordAddress = 0x80010000u + 4u * i};
  for (int v = 0; v < 4; ++v) {
    primitive.vertices[v].x = (i + 16 * (v & 1)) % 320;
    primitive.vertices[v].y = top + (i / 320 + 16 * (v >> 1)) % 224;
  }
  primitive.state.areaTop = top;
  primitive.state.areaRight = 319;
  primitive.state.areaBottom = top + 239;
  return primitive;
}

void SealAndDecideBusyField(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  BenchTitle title;
  title.hostClock = state.range(1) != 0;
  Game game(title);
  Core& core = *game.core;
  game.mods().fps60 = shape != kAsDrawn;
  psx::gpu::gp1Write(core, 0x08000001);
  psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);
  const double rate = bench_timing::ticksPerSecond();
  FrameRecord next;
  std::uint64_t sequence = 2;
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const bool even = sequence % 2 == 0;
    const std::int32_t drawn = shape == kBlendedOffScreen && !even ? kBufferB : kBufferA;
    const std::int32_t shown = shape == kBlendedOffScreen && even ? kBufferB : kBufferA;
    psx::gpu::gp1Write(core, 0x05000000 | static_cast<std::uint32_t>(shown) << 10);
    next.reset(sequence, true);
    next.noteDrawEntryField(static_cast<std::int32_t>(game.timing().displayField().field));
    for (int i = 0; i < kBusyFieldPrimitives; ++i) next.append(quad(i, drawn));
    psx::gpu::TapResume resume{.sequence = sequence, .nextSequence = sequence + 1, .record = std::move(next)};
    core.gpu().recordTap().resume(resume);
    ++sequence;
    const std::uint64_t start = __rdtsc();
    game.framePresenter().commit(core, 2);
    times.push_back(static_cast<double>(__rdtsc() - start) / rate);
    state.SetIterationTime(times.back());
  }
  // The machine is shared: a field that lost the processor on the way moves
  // the mean, not the median.
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2] * 1e6;
  state.counters["p90_us"] = times[times.size() * 9 / 10] * 1e6;
}
BENCHMARK(SealAndDecideBusyField)
    ->ArgsProduct({{kAsDrawn, kBlendedOnScreen, kBlendedOffScreen}, {0, 1}})
    ->ArgNames({"shape", "host_clock"})
    ->UseManualTime()
    // Each field's record takes about a millisecond to build: a fixed count
    // keeps the run short.
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
