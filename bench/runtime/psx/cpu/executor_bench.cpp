// Guest execution through the runtime: the run loop over the recompiler with
// the machine's memory callbacks, guest calls from native code, and the
// per-block dispatch question. Loop figures are guest instructions per second
// (items_per_second); the game-shaped kernels also report host instructions
// per guest instruction where the thread can count them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/recompiler/game_kernels.h"
#include "bench/recompiler/host_instructions.h"
#include "bench/runtime/psx/bench_machine.h"
#include "recompiler/mrec.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/cpu/override_differential.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/owner_ledger.h"
#include "tests/runtime/psx/cpu/guest/runtime_guest.h"
#include "tests/support/mips_guest.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr psx::cpu::ExecutionBudget kSlice{1'000'000, 1'000'000};

// A machine with a guest program loaded as its one code image, entered with
// `argument` in $a0.
struct Loaded : bench::Machine {
  explicit Loaded(const char* image, std::uint32_t argument = 0) {
    std::string error;
    const auto program = test_support::readGuestExe(std::string(GUEST_DIR) + "/" + image, error);
    if (!program) {
      std::fprintf(stderr, "cannot load %s: %s\n", image, error.c_str());
      std::abort();
    }
    core.mem_write(program->address, program->bytes, psx::cpu::ExecutableWriteSource::kModuleLoad);
    const std::uint32_t physical = program->address & 0x1FFFFFFFu;
    psx::code_module::activate(core, image, {physical, physical + static_cast<std::uint32_t>(program->bytes.size())},
                               psx::code_module::digest(program->bytes));
    entry = program->entry;
    core.gpr[29] = 0x801FFF00;
    core.gpr[4] = argument;
  }
  std::uint32_t routine(unsigned index) { return core.mem_r32(entry + 4 * index); }
  std::uint32_t entry = 0;
};

void runLoop(benchmark::State& state, Loaded& machine, std::uint32_t pc) {
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    const psx::cpu::ExecutionResult result = machine.core.mrecExecutor().executeUntilExit(pc, kSlice);
    instructions += result.cycles;
    pc = result.pc;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}

void BM_AluLoop(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_runtime.exe");
  runLoop(state, machine, machine.routine(ROUTINE_SPIN));
}

// A loop of calls: three block entries a turn, none of them the one before
// it again, a call and a return among them.
void BM_CallLoop(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_runtime.exe");
  machine.core.gpr[4] = 0;  // turns until the count wraps
  machine.core.gpr[31] = machine.routine(ROUTINE_HALT);
  runLoop(state, machine, machine.routine(ROUTINE_FRAME_LOOP));
}

void BM_LoadStoreLoop(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_load_store.exe");
  machine.core.ownerLedger().setNoting(state.range(0) != 0);
  runLoop(state, machine, machine.entry);
}

// The store kernel with the owner ledger noting every store (range(0) 1)
// or not (0): off, compiled code makes RAM stores itself; on, each goes
// through its memory operation to be booked.
void BM_StoreLoop(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_store.exe");
  machine.core.ownerLedger().setNoting(state.range(0) != 0);
  runLoop(state, machine, machine.entry);
}

// Compiled C: a table-driven CRC, an insertion sort and a matrix product.
void BM_KernelLoop(benchmark::State& state, const char* image) {
  Loaded machine(image);
  runLoop(state, machine, machine.entry);
}

// The same loop with vertex places tracked and a place in its buffer: every
// load, word store and store booking takes the place hooks.
void BM_LoadStoreLoopTrackingPlaces(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_load_store.exe");
  machine.core.vertexPlaces().track(true);
  machine.core.vertexPlaces().note(0x80100000, 0, {.x = 1});
  runLoop(state, machine, machine.entry);
}

// The same kernels through the recompiler's interpreter. The executor keeps
// its recompiler machine to itself, so the interpreter runs on one laid out
// as the executor lays out its own: the Core's RAM (with its mirrors) and
// scratchpad, a zero BIOS and the hardware region, every access a load or
// booked store through the Core, as the executor's memory operations make
// it (without their ledger count and place-hook test).
class Interpreted {
 public:
  explicit Interpreted(const char* image, std::uint32_t argument = 0) : loaded_(image, argument) {
    Core& core = loaded_.core;
    map_[0] = {0x00000000, Core::kRamBytes, core.ram.data(), &kThroughCore, nullptr};
    map_[1] = {0x1FC00000, static_cast<std::uint32_t>(bios_.size()), bios_.data(), &kThroughCore, nullptr};
    map_[2] = {Core::kScratchpadBase, Core::kScratchpadBytes, core.scratchpad.data(), &kThroughCore, nullptr};
    map_[4] = {0x1F801000, 0x2000, core.ram.data(), &kThroughCore, nullptr};
    map_[5] = {0x1F000000, 0x1000000, core.ram.data(), &kThroughCore, nullptr};
    for (std::uint32_t mirror = 1; mirror <= 3; ++mirror) {
      map_[5 + mirror] = {Core::kRamBytes * mirror, Core::kRamBytes, nullptr, nullptr, &map_[0]};
    }
    mrec_ops ops{};
    ops.cop2_operation = [](mrec_state*, std::uint32_t) {};
    ops.enable_ram = [](mrec_state*, bool) {};
    ops.context = &core;
    machine_ = mrec_init("interpreted", map_.data(), map_.size(), &ops);
    if (machine_ == nullptr) {
      std::fprintf(stderr, "cannot make an interpreting machine\n");
      std::abort();
    }
    std::copy(core.gpr.begin(), core.gpr.end(), mrec_get_registers(machine_)->gpr);
  }
  ~Interpreted() { mrec_destroy(machine_); }
  Interpreted(const Interpreted&) = delete;
  Interpreted& operator=(const Interpreted&) = delete;

  Loaded& loaded() { return loaded_; }

  // Guest instructions run in one slice from where the last stopped.
  std::uint64_t run(std::uint32_t& pc) {
    mrec_reset_cycle_count(machine_, 0);
    pc = mrec_run_interpreter(machine_, pc, static_cast<std::uint32_t>(2 * kSlice.cycles));
    return mrec_current_cycle_count(machine_) / 2;
  }

 private:
  static Core& coreOf(mrec_state* machine) { return *static_cast<Core*>(mrec_get_context(machine)); }
  template <std::uint32_t kWidth>
  static std::uint32_t load(mrec_state* machine, std::uint32_t, void*, std::uint32_t address) {
    Core& core = coreOf(machine);
    if constexpr (kWidth == 1) return core.mem_r8(address);
    if constexpr (kWidth == 2) return core.mem_r16(address);
    return core.mem_r32(address);
  }
  template <std::uint32_t kWidth>
  static void store(mrec_state* machine, std::uint32_t, void*, std::uint32_t address, std::uint32_t value) {
    Core& core = coreOf(machine);
    constexpr auto kCpu = psx::cpu::ExecutableWriteSource::kCpu;
    if constexpr (kWidth == 1) core.mem_w8(address, static_cast<std::uint8_t>(value), kCpu);
    if constexpr (kWidth == 2) core.mem_w16(address, static_cast<std::uint16_t>(value), kCpu);
    if constexpr (kWidth == 4) core.mem_w32(address, value, kCpu);
  }
  static constexpr mrec_memory_ops kThroughCore = {store<1>, store<2>, store<4>, load<1>,
                                                   load<2>,  load<4>,  load<4>,  store<4>};

  Loaded loaded_;
  std::vector<std::uint8_t> bios_ = std::vector<std::uint8_t>(0x80000);
  std::array<mrec_mem_map, 18> map_{};
  mrec_state* machine_ = nullptr;
};

void interpretLoop(benchmark::State& state, const char* image, bool spin, bool ledger = true) {
  Interpreted machine(image);
  machine.loaded().core.ownerLedger().setNoting(ledger);
  std::uint32_t pc = spin ? machine.loaded().routine(ROUTINE_SPIN) : machine.loaded().entry;
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += machine.run(pc);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
}

void BM_AluLoopInterpreted(benchmark::State& state) { interpretLoop(state, "psx_cpu_bench_runtime.exe", true); }
// Every store booked either way: the difference is the ledger's own share.
void BM_StoreLoopInterpreted(benchmark::State& state) {
  interpretLoop(state, "psx_cpu_bench_store.exe", false, state.range(0) != 0);
}
void BM_LoadStoreLoopInterpreted(benchmark::State& state) {
  interpretLoop(state, "psx_cpu_bench_load_store.exe", false);
}

using recompiler_bench::kGameKernels;
constexpr const char* kGameImage = "psx_cpu_bench_game_kernels.exe";

// One slice of guest code; under callgrind (--toggle-collect=*gameSlice*)
// its instructions over the benchmark's items are host instructions per
// guest instruction.
[[gnu::noinline]] std::uint64_t gameSlice(psx::cpu::MrecExecutor& executor, std::uint32_t& pc) {
  const psx::cpu::ExecutionResult result = executor.executeUntilExit(pc, kSlice);
  pc = result.pc;
  return result.cycles;
}

[[gnu::noinline]] std::uint64_t gameSliceInterpreted(Interpreted& machine, std::uint32_t& pc) {
  return machine.run(pc);
}

// A game-shaped kernel through the executor as a title session builds it:
// the memory callbacks, the block-boundary callback and the owner ledger
// noting every store. The first slice, which compiles, is not measured.
void BM_GameKernel(benchmark::State& state, unsigned kernel) {
  Loaded machine(kGameImage, kernel);
  psx::cpu::MrecExecutor& executor = machine.core.mrecExecutor();
  std::uint32_t pc = machine.entry;
  pc = executor.executeUntilExit(pc, kSlice).pc;
  const recompiler_bench::HostInstructions host;
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += gameSlice(executor, pc);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
  host.report(state, instructions);
}

// The same kernel through the recompiler's interpreter, its memory as the
// executor's.
void BM_GameKernelInterpreted(benchmark::State& state, unsigned kernel) {
  Interpreted machine(kGameImage, kernel);
  std::uint32_t pc = machine.loaded().entry;
  machine.run(pc);
  const recompiler_bench::HostInstructions host;
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += gameSliceInterpreted(machine, pc);
  state.SetItemsProcessed(static_cast<std::int64_t>(instructions));
  host.report(state, instructions);
}

const bool kGameKernelsRegistered = [] {
  for (unsigned kernel = 0; kernel < kGameKernels.size(); ++kernel) {
    const std::string name = std::string("executor/game/") + kGameKernels[kernel];
    benchmark::RegisterBenchmark(name.c_str(), BM_GameKernel, kernel)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/interpreted").c_str(), BM_GameKernelInterpreted, kernel)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// Calls a routine the way native code does, back to back.
void callRepeatedly(benchmark::State& state, Loaded& machine, unsigned routine) {
  const std::uint32_t entry = machine.routine(routine);
  const std::uint32_t halt = machine.routine(ROUTINE_HALT);
  const std::uint32_t argument = 21;
  for (auto _ : state) {
    machine.core.gpr[31] = halt;
    benchmark::DoNotOptimize(psx::cpu::dispatchGuestWithArguments(machine.core, entry, {&argument, 1}, kSlice));
  }
}

void BM_GuestCall(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_runtime.exe");
  callRepeatedly(state, machine, ROUTINE_DOUBLE);
}

void triple(Core& core) { core.gpr[2] = core.gpr[4] * 3; }

// A guest routine whose callee is a native override: two block boundaries,
// one host dispatch and the native routine per call.
void BM_OverriddenCallee(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_runtime.exe");
  psx::cpu::installNativeOverride(machine.core, machine.routine(ROUTINE_DOUBLE), "triple", triple,
                                  psx::cpu::NativeReturn::Value);
  callRepeatedly(state, machine, ROUTINE_CALL_DOUBLE);
}

// The same with the differential armed for the override: after its one
// sampled call, each call pays the selector scan and the key lookup only.
void BM_OverriddenCalleeDifferentialArmed(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_runtime.exe");
  const test_support::TempDir dir;
  psx::cpu::OverrideDifferentialConfig config =
      psx::cpu::overrideDifferentialConfigFrom("other-routine,triple", 1, 0, 8192, dir.file("report.json"));
  machine.core.nativeDispatcher().attachDifferential(
      std::make_unique<psx::cpu::OverrideDifferential>(machine.core, std::move(config)));
  psx::cpu::installNativeOverride(machine.core, machine.routine(ROUTINE_DOUBLE), "triple", triple,
                                  psx::cpu::NativeReturn::Value);
  machine.core.gpr[31] = machine.routine(ROUTINE_HALT);
  const std::uint32_t argument = 21;
  psx::cpu::dispatchGuestWithArguments(machine.core, machine.routine(ROUTINE_CALL_DOUBLE), {&argument, 1}, kSlice);
  callRepeatedly(state, machine, ROUTINE_CALL_DOUBLE);
  machine.core.nativeDispatcher().attachDifferential(nullptr);
}

// The differential's own share of an unsampled call: what the dispatcher
// asks it before running the override.
void BM_DifferentialUnsampledIntercept(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_runtime.exe");
  const test_support::TempDir dir;
  psx::cpu::OverrideDifferential differential(
      machine.core,
      psx::cpu::overrideDifferentialConfigFrom("other-routine,0x80000000,triple", 1, 0, 8192, dir.file("report.json")));
  const psx::cpu::NativeKey key =
      psx::cpu::installNativeOverride(machine.core, machine.routine(ROUTINE_DOUBLE), "triple", triple,
                                      psx::cpu::NativeReturn::Value);
  machine.core.gpr[31] = machine.routine(ROUTINE_HALT);
  differential.intercept(key, "triple", triple, psx::cpu::NativeReturn::Value);  // the one sampled call
  for (auto _ : state) {
    benchmark::DoNotOptimize(differential.intercept(key, "triple", triple, psx::cpu::NativeReturn::Value));
  }
}

void BM_ClassifyCached(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_runtime.exe");
  psx::cpu::NativeDispatcher& dispatcher = machine.core.nativeDispatcher();
  std::vector<std::uint32_t> pcs;
  for (unsigned i = 0; i < ROUTINE_COUNT; ++i) pcs.push_back(machine.routine(i));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dispatcher.classify(pcs[next]));
    next = next + 1 == pcs.size() ? 0 : next + 1;
  }
}

BENCHMARK(BM_AluLoop)->Name("executor/alu_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoop)->Name("executor/call_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoop)->Name("executor/store_loop/ledger")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoop)->Name("executor/load_store_loop/ledger")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelLoop, crc, "psx_cpu_bench_crc.exe")->Name("executor/crc_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelLoop, sort, "psx_cpu_bench_sort.exe")->Name("executor/sort_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KernelLoop, matrix, "psx_cpu_bench_matrix.exe")
    ->Name("executor/matrix_loop")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoopTrackingPlaces)
    ->Name("executor/load_store_loop/tracking_places")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluLoopInterpreted)->Name("executor/alu_loop/interpreted")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoopInterpreted)
    ->Name("executor/store_loop/interpreted/ledger")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoopInterpreted)->Name("executor/load_store_loop/interpreted")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestCall)->Name("guest_call/leaf");
BENCHMARK(BM_OverriddenCallee)->Name("guest_call/overridden_callee");
BENCHMARK(BM_OverriddenCalleeDifferentialArmed)->Name("guest_call/overridden_callee/differential_armed");
BENCHMARK(BM_DifferentialUnsampledIntercept)->Name("guest_call/differential_unsampled_intercept");
BENCHMARK(BM_ClassifyCached)->Name("dispatcher/classify_cached");

}  // namespace
