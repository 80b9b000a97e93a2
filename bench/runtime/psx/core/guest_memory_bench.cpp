#include <benchmark/benchmark.h>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/vertex_places.h"

#include "bench/runtime/psx/bench_machine.h"

namespace {

using bench::Machine;

// Walks a RAM or scratchpad window word by word so that the address is not a
// constant the compiler could fold.
template <std::uint32_t kBase, std::uint32_t kMask>
void BM_Load(benchmark::State& state) {
  Machine machine;
  Core& core = machine.core;
  std::uint32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(core.mem_r32(kBase + offset));
    offset = (offset + 4) & kMask;
  }
}

template <std::uint32_t kBase, std::uint32_t kMask, bool kTrackPlaces = false>
void BM_Store(benchmark::State& state) {
  Machine machine;
  Core& core = machine.core;
  if (kTrackPlaces) {
    // With the place tables in use, every store looks up its word's place.
    core.vertexPlaces().track(true);
    core.vertexPlaces().note(kBase + kMask + 1, 0, {.x = 1});
  }
  std::uint32_t offset = 0;
  for (auto _ : state) {
    core.mem_w32(kBase + offset, offset, psx::cpu::ExecutableWriteSource::kNative);
    offset = (offset + 4) & kMask;
  }
  benchmark::DoNotOptimize(core.ram.data());
}

BENCHMARK(BM_Load<0x80000000, 0xFFFF>)->Name("mem_r32/ram");
BENCHMARK(BM_Load<0x1F800000, 0x3FF>)->Name("mem_r32/scratchpad");
BENCHMARK(BM_Store<0x80000000, 0xFFFF>)->Name("mem_w32/ram");
BENCHMARK(BM_Store<0x1F800000, 0x3FF>)->Name("mem_w32/scratchpad");
BENCHMARK(BM_Store<0x80000000, 0xFFFF, true>)->Name("mem_w32/ram/tracking_places");

}  // namespace
