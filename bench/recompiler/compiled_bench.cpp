// Speed of compiled guest code against the fallback interpreter on the same
// kernels. Figures are guest instructions per second (items_per_second);
// the console runs 33.8688 million a second. "System" machines are built as
// the execution runtime builds them: a block-boundary callback, the COP2
// transfer notice, RAM and scratchpad behind memory callbacks that report
// stores to invalidation. "Standalone" machines have none of them.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/recompiler/bench_machine.h"
#include "bench/recompiler/game_kernels.h"
#include "bench/recompiler/host_instructions.h"

namespace {

using recompiler_bench::BenchMachine;
using recompiler_bench::HostInstructions;
using recompiler_bench::kGameKernels;
using recompiler_bench::Shape;

constexpr std::uint32_t kCyclesPerRun = 20'000'000;
constexpr double kConsoleInstructionsPerSecond = 33'868'800;

void compiled(benchmark::State& state, const char* image, Shape shape) {
  BenchMachine machine(image, shape);
  machine.run(1000);  // compile outside the measurement
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.run(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
  state.counters["compiled_share"] = machine.compiledShare();
  state.counters["times_console"] = benchmark::Counter(
      static_cast<double>(instructions) / kConsoleInstructionsPerSecond, benchmark::Counter::kIsRate);
}

void interpreted(benchmark::State& state, const char* image, Shape shape) {
  BenchMachine machine(image, shape);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.interpret(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
  state.counters["times_console"] = benchmark::Counter(
      static_cast<double>(instructions) / kConsoleInstructionsPerSecond, benchmark::Counter::kIsRate);
}

constexpr const char* kGameImage = "recompiler_bench_game_kernels.exe";
constexpr std::uint32_t kGameCycles = 2'000'000;

// One run; under callgrind (--toggle-collect=*gameRun*) its instructions
// over the benchmark's items are host instructions per guest instruction.
[[gnu::noinline]] std::uint64_t gameRun(BenchMachine& machine) { return machine.run(kGameCycles); }

// A game-shaped kernel on the bare machine (the recompiler's own block
// linking, no callbacks, direct memory) or on one shaped as the runtime's.
void game(benchmark::State& state, unsigned kernel, Shape shape) {
  BenchMachine machine(kGameImage, shape, kernel);
  machine.run(kGameCycles);  // compile outside the measurement
  const HostInstructions host;
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += gameRun(machine);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
  state.counters["compiled_share"] = machine.compiledShare();
  host.report(state, instructions);
}

const bool kGameKernelsRegistered = [] {
  for (unsigned kernel = 0; kernel < kGameKernels.size(); ++kernel) {
    for (const auto& [prefix, shape] :
         {std::pair{"GameBare/", Shape::Bare}, std::pair{"GameSystem/", Shape::AsTheRuntime}}) {
      benchmark::RegisterBenchmark((std::string(prefix) + kGameKernels[kernel]).c_str(), game, kernel, shape)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

constexpr const char* kAlu = "recompiler_bench_alu_loop.exe";
constexpr const char* kBranch = "recompiler_bench_branch_loop.exe";
constexpr const char* kStore = "recompiler_bench_store_loop.exe";
constexpr const char* kLoadStore = "recompiler_bench_load_store_loop.exe";
// Compiled C: a table-driven CRC, an insertion sort and a matrix product.
constexpr const char* kCrc = "recompiler_bench_crc_loop.exe";
constexpr const char* kSort = "recompiler_bench_sort_loop.exe";
constexpr const char* kMatrix = "recompiler_bench_matrix_loop.exe";

// Goals as the system runs: ALU and branch kernels at least 339 million
// instructions a second, store kernels at least 100 million, each at least
// 8 times its interpreted figure.
BENCHMARK_CAPTURE(compiled, AluSystem, kAlu, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, AluInterpreted, kAlu, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, BranchSystem, kBranch, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, BranchInterpreted, kBranch, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, StoreSystem, kStore, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, StoreInterpreted, kStore, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, LoadStoreSystem, kLoadStore, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, LoadStoreInterpreted, kLoadStore, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, CrcSystem, kCrc, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, SortSystem, kSort, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, MatrixSystem, kMatrix, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, CrcInterpreted, kCrc, Shape::AsTheRuntime)->Unit(benchmark::kMillisecond);
// As the system runs while nothing watches memory.
BENCHMARK_CAPTURE(compiled, StorePlain, kStore, Shape::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, LoadStorePlain, kLoadStore, Shape::Plain)->Unit(benchmark::kMillisecond);
// The paths the system does not take: local branches, block linking and
// direct stores.
BENCHMARK_CAPTURE(compiled, AluStandalone, kAlu, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, BranchStandalone, kBranch, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, StoreStandalone, kStore, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, LoadStoreStandalone, kLoadStore, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, CrcStandalone, kCrc, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, SortStandalone, kSort, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, MatrixStandalone, kMatrix, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, AluInterpretedStandalone, kAlu, Shape::Bare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, LoadStoreInterpretedStandalone, kLoadStore, Shape::Bare)
    ->Unit(benchmark::kMillisecond);

}  // namespace
