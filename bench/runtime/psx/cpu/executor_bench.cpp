// Guest execution through the runtime: the run loop over the recompiler with
// the machine's memory callbacks, guest calls from native code, and the
// per-block dispatch question. Loop figures are guest instructions per second
// (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/runtime/psx/bench_machine.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/cpu/override_differential.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/runtime/psx/cpu/guest/runtime_guest.h"
#include "tests/support/mips_guest.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr psx::cpu::ExecutionBudget kSlice{1'000'000, 1'000'000};

// A machine with a guest program loaded as its one code image.
struct Loaded : bench::Machine {
  explicit Loaded(const char* image) {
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
  runLoop(state, machine, machine.entry);
}

void BM_StoreLoop(benchmark::State& state) {
  Loaded machine("psx_cpu_bench_store.exe");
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
BENCHMARK(BM_StoreLoop)->Name("executor/store_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoop)->Name("executor/load_store_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreLoopTrackingPlaces)
    ->Name("executor/load_store_loop/tracking_places")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestCall)->Name("guest_call/leaf");
BENCHMARK(BM_OverriddenCallee)->Name("guest_call/overridden_callee");
BENCHMARK(BM_OverriddenCalleeDifferentialArmed)->Name("guest_call/overridden_callee/differential_armed");
BENCHMARK(BM_DifferentialUnsampledIntercept)->Name("guest_call/differential_unsampled_intercept");
BENCHMARK(BM_ClassifyCached)->Name("dispatcher/classify_cached");

}  // namespace
