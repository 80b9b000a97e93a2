// Speed of guest code run by the interpreter: the block code that stands in
// for compiled code, and the plain interpreter loop. Figures are guest
// instructions per second (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/support/mips_guest.h"

namespace {

void cop2Nothing(mrec_state*, std::uint32_t) {}
void ramNothing(mrec_state*, bool) {}
int enterEveryBlock(mrec_state*, std::uint32_t, std::uint32_t*, void*) { return 0; }

// RAM through a memory table that reports stores to invalidation, as the
// execution runtime's map does.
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

enum class Shape { Bare, AsTheRuntime };

class Machine {
 public:
  Machine(const char* image, Shape shape) : ram_(0x200000), bios_(0x80000), scratch_(0x400), map_(18) {
    const mrec_memory_ops* ops = shape == Shape::AsTheRuntime ? &kRamOps : nullptr;
    map_[0] = {0, 0x200000, ram_.data(), ops, nullptr};
    map_[1] = {0x1FC00000, 0x80000, bios_.data(), nullptr, nullptr};
    map_[2] = {0x1F800000, 0x400, scratch_.data(), ops, nullptr};
    for (int i = 6; i <= 8; ++i) {
      map_[i] = {static_cast<std::uint32_t>(0x200000 * (i - 5)), 0x200000, nullptr, nullptr, &map_[0]};
    }
    mrec_ops callbacks{};
    callbacks.cop2_operation = cop2Nothing;
    callbacks.enable_ram = ramNothing;
    if (shape == Shape::AsTheRuntime) callbacks.block_boundary = enterEveryBlock;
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

  std::uint64_t run(std::uint32_t cycles) {
    const mrec_execution_stats* stats = mrec_get_execution_stats(state_);
    const std::uint64_t before = stats->jit_instructions + stats->fallback_instructions;
    mrec_reset_cycle_count(state_, 0);
    pc_ = mrec_execute(state_, pc_, cycles);
    return stats->jit_instructions + stats->fallback_instructions - before;
  }

  std::uint64_t interpret(std::uint32_t cycles) {
    mrec_reset_cycle_count(state_, 0);
    const std::uint32_t start = mrec_current_cycle_count(state_);
    pc_ = mrec_run_interpreter(state_, pc_, cycles);
    return (mrec_current_cycle_count(state_) - start) / 2;
  }

 private:
  std::vector<std::uint8_t> ram_, bios_, scratch_;
  std::vector<mrec_mem_map> map_;
  mrec_state* state_ = nullptr;
  std::uint32_t pc_ = 0;
};

constexpr std::uint32_t kCyclesPerRun = 20'000'000;

void runBlocks(benchmark::State& state, const char* image, Shape shape) {
  Machine machine(image, shape);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.run(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}

void interpretBlocks(benchmark::State& state, const char* image) {
  Machine machine(image, Shape::Bare);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.interpret(kCyclesPerRun);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}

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

BENCHMARK(BM_AluLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluLoopAsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluLoopInterpreterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoopAsTheRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoopInterpreterOnly)->Unit(benchmark::kMillisecond);

}  // namespace
