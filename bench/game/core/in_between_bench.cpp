// What one in-between picture costs the CPU: the draw section re-run in the
// redraw sandbox with the blended motion, its chain captured, the in-between
// record assembled from the sealed one, and that record planned for the
// record rasterizer. The whole of it must fit well inside a 16.7 ms field.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/record_planner.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/game/core/sprite_title.h"

namespace {

// range(0) is the planning scale.
void BM_SpriteTitleInBetween(benchmark::State& state) {
  game_test::SpriteRun run(2);
  if (!run.loaded) {
    state.SkipWithError("the sprite title was not built");
    return;
  }
  run.steps(8);
  const game_test::SpriteRun::LastTwo two = run.lastTwo();
  psx::present::ReplayFrame& replay = run.driver().replayFrame();
  psx::frame::Timing& timing = run.game.timing();
  psx::gpu::RecordPlanner planner;
  const auto scale = static_cast<std::int32_t>(state.range(0));
  // The steps showed in-betweens of their own.
  const std::uint64_t shownBefore = replay.counts().shown;
  for (auto _ : state) {
    // One interval of two fields: one in-between at t = 1/2.
    timing.advanceDisplayFields({2, 1}, timing.displayFieldRate().milliHertz());
    replay.beforeDraw(run.core);
    replay.sealed(run.core, two.later->sequence(), true);
    const psx::present::FrameRecord* inBetween = replay.at(*two.later, *two.earlier, 1, run.core.gpu().vram());
    if (inBetween == nullptr) {
      state.SkipWithError("no in-between was made");
      return;
    }
    benchmark::DoNotOptimize(planner.plan(*inBetween, scale, {}, std::nullopt, true, nullptr).quads[0].size());
  }
  // Every iteration replayed and assembled one of its own.
  state.counters["assembled"] = static_cast<double>(replay.counts().shown - shownBefore);
}
BENCHMARK(BM_SpriteTitleInBetween)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
