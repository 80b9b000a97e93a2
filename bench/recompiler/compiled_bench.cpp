// Speed of compiled guest code against the fallback interpreter on the same
// kernels. Figures are guest instructions per second (items_per_second);
// the console runs 33.8688 million a second. "System" machines are built as
// the execution runtime builds them: a block-boundary callback, the COP2
// transfer notice, RAM and scratchpad behind memory callbacks that report
// stores to invalidation. "Standalone" machines have none of them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/support/mips_guest.h"

namespace {

void cop2Nothing(mrec_state*, std::uint32_t) {}
void transferNothing(mrec_state*, std::uint32_t, std::uint32_t) {}
void ramNothing(mrec_state*, bool) {}
int enterEveryBlock(mrec_state*, std::uint32_t, std::uint32_t*, void*) { return 0; }

template <int Bytes>
void storeAndReport(mrec_state* state, std::uint32_t, void* host, std::uint32_t address, std::uint32_t value) {
  std::memcpy(host, &value, Bytes);
  mrec_invalidate(state, address, Bytes);
}

template <int Bytes>
std::uint32_t load(mrec_state*, std::uint32_t, void* host, std::uint32_t) {
  std::uint32_t value = 0;
  std::memcpy(&value, host, Bytes);
  return value;
}

const mrec_memory_ops kRamOps = {storeAndReport<1>, storeAndReport<2>, storeAndReport<4>, load<1>,
                                 load<2>,           load<4>,           load<4>,           storeAndReport<4>};

enum class Shape { System, Standalone };

class Machine {
 public:
  Machine(const char* image, Shape shape) : ram_(0x200000), bios_(0x80000), scratch_(0x400), map_(18) {
    const bool system = shape == Shape::System;
    const mrec_memory_ops* ops = system ? &kRamOps : nullptr;
    map_[0] = {0, 0x200000, ram_.data(), ops, nullptr};
    map_[1] = {0x1FC00000, 0x80000, bios_.data(), nullptr, nullptr};
    map_[2] = {0x1F800000, 0x400, scratch_.data(), ops, nullptr};
    for (int i = 6; i <= 8; ++i) {
      map_[i] = {static_cast<std::uint32_t>(0x200000 * (i - 5)), 0x200000, nullptr, nullptr, &map_[0]};
    }
    mrec_ops callbacks{};
    callbacks.cop2_operation = cop2Nothing;
    callbacks.enable_ram = ramNothing;
    if (system) {
      callbacks.cop2_transfer_notice = transferNothing;
      callbacks.block_boundary = enterEveryBlock;
    }
    state_ = mrec_init("bench", map_.data(), map_.size(), &callbacks);
    std::string error;
    auto program = test_support::readGuestExe(std::string(GUEST_DIR) + "/" + image, error);
    if (!program || !state_) {
      std::fprintf(stderr, "cannot set up %s: %s\n", image, error.c_str());
      std::abort();
    }
    std::memcpy(ram_.data() + (program->address & 0x1FFFFF), program->bytes.data(), program->bytes.size());
    pc_ = program->entry;
  }
  ~Machine() { mrec_destroy(state_); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Guest instructions run, compiled or not.
  std::uint64_t run(std::uint32_t cycles) {
    const mrec_execution_stats* stats = mrec_get_execution_stats(state_);
    const std::uint64_t before = stats->jit_instructions + stats->fallback_instructions;
    mrec_reset_cycle_count(state_, 0);
    pc_ = mrec_execute(state_, pc_, cycles);
    return stats->jit_instructions + stats->fallback_instructions - before;
  }

  std::uint64_t interpret(std::uint32_t cycles) {
    mrec_reset_cycle_count(state_, 0);
    pc_ = mrec_run_interpreter(state_, pc_, cycles);
    return mrec_current_cycle_count(state_) / kCyclesPerOpcode;
  }

  // The share of instructions that compiled code ran.
  double compiledShare() {
    const mrec_execution_stats* stats = mrec_get_execution_stats(state_);
    const double total = static_cast<double>(stats->jit_instructions + stats->fallback_instructions);
    return total > 0 ? static_cast<double>(stats->jit_instructions) / total : 0;
  }

 private:
  static constexpr std::uint32_t kCyclesPerOpcode = 2;  // a new machine's cost
  std::vector<std::uint8_t> ram_, bios_, scratch_;
  std::vector<mrec_mem_map> map_;
  mrec_state* state_ = nullptr;
  std::uint32_t pc_ = 0;
};

constexpr std::uint32_t kCyclesPerRun = 20'000'000;
constexpr double kConsoleInstructionsPerSecond = 33'868'800;

void compiled(benchmark::State& state, const char* image, Shape shape) {
  Machine machine(image, shape);
  machine.run(1000);  // compile outside the measurement
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.run(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
  state.counters["compiled_share"] = machine.compiledShare();
  state.counters["times_console"] =
      benchmark::Counter(static_cast<double>(instructions) / kConsoleInstructionsPerSecond, benchmark::Counter::kIsRate);
}

void interpreted(benchmark::State& state, const char* image) {
  Machine machine(image, Shape::System);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.interpret(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
  state.counters["times_console"] =
      benchmark::Counter(static_cast<double>(instructions) / kConsoleInstructionsPerSecond, benchmark::Counter::kIsRate);
}

constexpr const char* kAlu = "recompiler_bench_alu_loop.exe";
constexpr const char* kBranch = "recompiler_bench_branch_loop.exe";
constexpr const char* kStore = "recompiler_bench_store_loop.exe";
constexpr const char* kLoadStore = "recompiler_bench_load_store_loop.exe";

// Goals as the system runs: ALU and branch kernels at least 339 million
// instructions a second, store kernels at least 100 million, each at least
// 8 times its interpreted figure.
BENCHMARK_CAPTURE(compiled, AluSystem, kAlu, Shape::System)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, AluInterpreted, kAlu)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, BranchSystem, kBranch, Shape::System)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, BranchInterpreted, kBranch)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, StoreSystem, kStore, Shape::System)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, StoreInterpreted, kStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, LoadStoreSystem, kLoadStore, Shape::System)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpreted, LoadStoreInterpreted, kLoadStore)->Unit(benchmark::kMillisecond);
// The paths the system does not take: local branches, block linking and
// direct stores.
BENCHMARK_CAPTURE(compiled, AluStandalone, kAlu, Shape::Standalone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, BranchStandalone, kBranch, Shape::Standalone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, StoreStandalone, kStore, Shape::Standalone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compiled, LoadStoreStandalone, kLoadStore, Shape::Standalone)->Unit(benchmark::kMillisecond);

}  // namespace
