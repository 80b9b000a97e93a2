// Speed of guest code run through the recompiler's blocks and by the plain
// interpreter loop. Figures are guest instructions per second
// (items_per_second).
#include <benchmark/benchmark.h>

#include "bench/recompiler/bench_machine.h"

namespace {

using recompiler_bench::BenchMachine;
using recompiler_bench::Shape;

// Cycles each run or interpret call is given per benchmark iteration; throughput comes from the
// guest instructions those calls return, not from this figure.
constexpr std::uint32_t kCyclesPerRun = 20'000'000;

// One machine serves every iteration, so guest state carries from one iteration to the next;
// summing each call's returned instruction count makes items_per_second guest instructions per
// second.
void runBlocks(benchmark::State& state, const char* image, Shape shape) {
  BenchMachine machine(image, shape);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.run(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}

// Interprets with Shape::Bare fixed, so these figures set the interpreter against the Bare block
// runs of the same image.
void interpretBlocks(benchmark::State& state, const char* image) {
  BenchMachine machine(image, Shape::Bare);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.interpret(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}

// Each image runs three ways: Bare blocks, AsTheRuntime blocks and the interpreter alone.
void BM_AluLoop(benchmark::State& state) { runBlocks(state, "recompiler_bench_alu_loop.exe", Shape::Bare); }
void BM_AluLoopAsTheRuntime(benchmark::State& state) {
  runBlocks(state, "recompiler_bench_alu_loop.exe", Shape::AsTheRuntime);
}
void BM_AluLoopInterpreterOnly(benchmark::State& state) { interpretBlocks(state, "recompiler_bench_alu_loop.exe"); }
void BM_LoadStoreLoop(benchmark::State& state) {
  runBlocks(state, "recompiler_bench_load_store_loop.exe", Shape::Bare);
}
void BM_LoadStoreLoopAsTheRuntime(benchmark::State& state) {
  runBlocks(state, "recompiler_bench_load_store_loop.exe", Shape::AsTheRuntime);
}
void BM_LoadStoreLoopInterpreterOnly(benchmark::State& state) {
  interpretBlocks(state, "recompiler_bench_load_store_loop.exe");
}

// Milliseconds, since one iteration spans kCyclesPerRun guest cycles.
BENCHMARK(BM_AluLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluLoopAsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluLoopInterpreterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoopAsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoopInterpreterOnly)->Unit(benchmark::kMillisecond);

}  // namespace
