/*
 * Times saving and restoring a whole machine's state, in memory through MachineState and on disk
 * through saveToFile and loadFromFile. Each benchmark builds its own StateBench, whose RAM and
 * scratchpad are filled from a seeded generator and whose memory card file lies in its temp
 * directory. The restore and load benchmarks capture or save once before their loop and skip if
 * that fails. Each timed pass then brings back that same state.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/runtime/psx/bench_machine.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/state/machine_state.h"
#include "tests/support/temp_dir.h"

namespace {

// A whole machine with busy-looking memory: every byte of RAM and the
// scratchpad is set, so nothing is cheaper than in a running game.
struct StateBench {
  StateBench() {
    // The card path is set before memcard().init() runs.
    psx::config::set_runtime("CORVANE_CARD", dir.file("card.mcr"));
    // A fixed seed gives every run the same memory contents.
    std::mt19937 random(7);
    for (auto& byte : machine.core.ram) byte = static_cast<std::uint8_t>(random());
    for (auto& byte : machine.core.scratchpad) byte = static_cast<std::uint8_t>(random());
    machine.game.memcard().init();
  }
  // dir is declared before machine, so it is destroyed after it and the card file's directory
  // outlives the machine.
  test_support::TempDir dir;
  bench::Machine machine;
};

void BM_CaptureMachine(benchmark::State& state) {
  StateBench b;
  std::string error;
  for (auto _ : state) {
    auto bytes = psx::state::MachineState(b.machine.game).capture(error);
    if (!bytes) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_CaptureMachine)->Unit(benchmark::kMillisecond);

// Includes rewriting the card file, as every load does.
void BM_RestoreMachine(benchmark::State& state) {
  StateBench b;
  std::string error;
  const auto bytes = psx::state::MachineState(b.machine.game).capture(error);
  if (!bytes) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto outcome = psx::state::MachineState(b.machine.game).restore(*bytes, error);
    if (!outcome) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(outcome);
  }
  // The size of the one captured state that every pass restores.
  state.counters["bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_RestoreMachine)->Unit(benchmark::kMillisecond);

void BM_SaveToFile(benchmark::State& state) {
  StateBench b;
  std::string error;
  const std::string path = b.dir.file("state.bin");
  for (auto _ : state) {
    // Each pass writes over the same file.
    if (!psx::state::saveToFile(b.machine.core, path, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
  StateBench b;
  std::string error;
  const std::string path = b.dir.file("state.bin");
  if (!psx::state::saveToFile(b.machine.core, path, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto outcome = psx::state::loadFromFile(b.machine.core, path, error);
    if (!outcome) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
