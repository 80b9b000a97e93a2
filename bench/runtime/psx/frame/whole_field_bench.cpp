// One busy display field of a machine, stepped headless along the field
// loop's own path: the CPU segment running compiled guest code (the three
// loop kernels in turn, 566,000 instructions, a busy game's field), the busy
// field drawn through the ordering-table DMA walk and recorded, and the
// field's SPU time with 24 voices sounding, rendered as the per-field audio
// takes it. The console shows a field every 16.7 ms: eight times real time
// is 2.08 ms a field. The split counters say where the field went.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/devices/gpu/busy_field.h"
#include "bench/runtime/psx/bench_machine.h"
#include "bench/runtime/psx/frame/tick_rate.h"
#include "devices/gpu/gpu.h"
#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/ordering_table.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/devices/spu/voice_program.h"
#include "tests/support/mips_guest.h"

namespace {

constexpr psx::cpu::ExecutionBudget kFieldInstructions{566'000, 1'000'000};
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
// The draw list's nodes, above the guest program and below its stack.
constexpr std::uint32_t kListBase = 0x80100000;

// The busy field's commands as one draw-list node each, linked in order;
// answers the head.
std::uint32_t layDrawList(Core& core) {
  std::vector<std::vector<std::uint32_t>> packets{busy_field::environment()};
  const std::vector<std::uint32_t> words = busy_field::words(true, true, true);
  for (std::size_t at = 0; at < words.size();) {
    const std::uint32_t command = words[at] >> 24;
    const std::size_t length = command == 0x02 ? 3 : command == 0x34 ? 9 : 3;
    packets.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(at),
                         words.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  std::uint32_t node = kListBase;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::uint32_t next = node + 4 * (1 + static_cast<std::uint32_t>(packets[i].size()));
    const std::uint32_t link = i + 1 == packets.size() ? 0xFFFFFF : next & 0xFFFFFF;
    core.mem_w32(node, static_cast<std::uint32_t>(packets[i].size()) << 24 | link, kNative);
    for (std::size_t w = 0; w < packets[i].size(); ++w) {
      core.mem_w32(node + 4 * (1 + static_cast<std::uint32_t>(w)), packets[i][w], kNative);
    }
    node = next;
  }
  return kListBase;
}

struct Field : bench::Machine {
  Field() {
    std::string error;
    const auto program = test_support::readGuestExe(std::string(GUEST_DIR) + "/psx_frame_bench_mixed_loop.exe", error);
    if (!program) {
      std::fprintf(stderr, "cannot load the field's guest program: %s\n", error.c_str());
      std::abort();
    }
    core.mem_write(program->address, program->bytes, psx::cpu::ExecutableWriteSource::kModuleLoad);
    const std::uint32_t physical = program->address & 0x1FFFFFFFu;
    psx::code_module::activate(core, "mixed_loop", {physical, physical + static_cast<std::uint32_t>(program->bytes.size())},
                               psx::code_module::digest(program->bytes));
    pc = program->entry;
    shell.bindRunningCore(core);
    spu_program::start(24);
    core.gpu().bind();
    busy_field::paintTexture(GPU_get_vram());
    head = layDrawList(core);
  }

  psx::frame::FrameLoopShell shell;
  psx::present::FrameRecord record;
  std::uint32_t pc = 0;
  std::uint32_t head = 0;
};

double median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_BusyField(benchmark::State& state) {
  Field field;
  const double rate = bench_timing::ticksPerSecond();
  std::vector<double> guest, gpu, spu, whole;
  std::uint64_t instructions = 0;
  const auto step = [&] {
    const std::uint64_t start = __rdtsc();
    const psx::cpu::ExecutionResult result = field.core.mrecExecutor().executeUntilExit(field.pc, kFieldInstructions);
    field.pc = result.pc;
    instructions += result.cycles;
    const std::uint64_t ran = __rdtsc();
    psx::gpu::submitOrderingTable(field.core, field.core.gpu(), field.head);
    field.core.gpu().sealRecord(field.record);
    const std::uint64_t drawn = __rdtsc();
    field.game.spuAudio().frame();
    const std::uint64_t sounded = __rdtsc();
    guest.push_back(static_cast<double>(ran - start) / rate);
    gpu.push_back(static_cast<double>(drawn - ran) / rate);
    spu.push_back(static_cast<double>(sounded - drawn) / rate);
    whole.push_back(static_cast<double>(sounded - start) / rate);
    return whole.back();
  };
  // Compiling the program and growing the recorder's storage are a game's
  // first fields, not its busy ones.
  step();
  step();
  guest.clear();
  gpu.clear();
  spu.clear();
  whole.clear();
  instructions = 0;
  for (auto _ : state) state.SetIterationTime(step());
  state.counters["guest_instructions"] = static_cast<double>(instructions) / static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(field.record.entries().size());
  // The machine is shared: a field that lost the processor on the way moves
  // the mean, not the median.
  state.counters["median_ms"] = median(whole) * 1e3;
  state.counters["guest_ms"] = median(guest) * 1e3;
  state.counters["gpu_ms"] = median(gpu) * 1e3;
  state.counters["spu_ms"] = median(spu) * 1e3;
}
BENCHMARK(BM_BusyField)->Name("field/busy")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
