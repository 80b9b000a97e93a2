#include <benchmark/benchmark.h>

#include <vector>

#include "bench/runtime/psx/bench_machine.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/platform_hle.h"

namespace {

void answer(Core& core) { core.gpr[2] = 0; }

// The dispatcher asks for every guest address it classifies; most are not bound.
void BM_PlatformLookupMiss(benchmark::State& state) {
  bench::Machine m;
  for (std::uint32_t i = 0; i < PlatformHle::kCapacity; ++i) {
    m.game.platform().bindStock(0x80040000 + 0x100 * i, answer);
  }
  std::uint32_t pc = 0x80040004;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.game.platform().lookup(pc));
    pc += 0x100;
    if (pc > 0x80042000) pc = 0x80040004;
  }
}
BENCHMARK(BM_PlatformLookupMiss);

// A game's allocator pattern: a burst of small blocks, then frees in between.
void BM_HeapChurn(benchmark::State& state) {
  bench::Machine m;
  Hle& hle = m.game.hle();
  const auto blocks = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint32_t> live(blocks);
  for (auto _ : state) {
    hle.heapInit({0x80100000, 0x80000});
    for (std::uint32_t i = 0; i < blocks; ++i) live[i] = hle.heapAlloc(16 + (i % 7) * 8);
    for (std::uint32_t i = 0; i < blocks; i += 2) hle.heapFree(live[i]);
    for (std::uint32_t i = 1; i < blocks; i += 2) hle.heapFree(live[i]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blocks);
}
BENCHMARK(BM_HeapChurn)->Arg(64)->Arg(1024);

}  // namespace
