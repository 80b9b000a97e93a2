#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/devices/gpu/busy_field.h"
#include "bench/runtime/psx/bench_machine.h"
#include "devices/gpu/gpu.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/gpu/gp0_origin.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/ordering_table.h"
#include "runtime/psx/present/frame_record.h"

namespace {

constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

// GP0 no-ops through one device: bind, draw-time grant, the core and the
// probe the recorder gets, per word.
void BM_Gp0Word(benchmark::State& state) {
  psx::gpu::GpuDevice device;
  std::uint32_t word = 0;
  for (auto _ : state) device.gp0(word++ & 0xFFFF, {});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Gp0Word);

// Two machines' devices taking turns, one word each.
void BM_AlternatingDevices(benchmark::State& state) {
  psx::gpu::GpuDevice a;
  psx::gpu::GpuDevice b;
  for (auto _ : state) {
    a.gp0(0, {});
    b.gp0(0, {});
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_AlternatingDevices);

// The busy field of the GPU core's own benchmark sent through one device.
// Recorded (argument 1), the words go through gp0Words as the draw-list walk
// hands them over, which also probes the core and feeds the recorder, and
// the field ends sealed as a frame record;
// drawn only (0), the same words go straight to the device's bound core
// with the same draw-time grant, which is all gp0 does besides recording.
// Two fields go first: sealing swaps records, so from the third field on the
// recorder fills storage that has grown before, as it does in a game.
void BM_BusyFieldThroughDevice(benchmark::State& state) {
  const bool recorded = state.range(0) != 0;
  psx::gpu::GpuDevice device;
  device.bind();
  busy_field::paintTexture(GPU_get_vram());
  for (const std::uint32_t word : busy_field::environment()) device.gp0(word, {});
  const std::vector<std::uint32_t> words = busy_field::words(true, true, true);
  const std::vector<psx::gpu::Gp0Origin> origins(words.size());
  psx::present::FrameRecord record;
  const auto field = [&] {
    if (recorded) {
      device.gp0Words(words, origins);
      device.sealRecord(record);
    } else {
      device.bind();
      for (const std::uint32_t word : words) {
        corvane_gpu_grant_drawtime();
        GPU_Write(busy_field::kGp0, word);
      }
    }
  };
  field();
  field();
  for (auto _ : state) field();
  state.counters["entries"] = static_cast<double>(record.entries().size());
  state.counters["complete"] = record.complete();
}
BENCHMARK(BM_BusyFieldThroughDevice)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A cleared ordering table of range(0) buckets with a four-word packet on
// every fourth bucket, walked as DMA channel 2 walks it.
void BM_OrderingTableWalk(benchmark::State& state) {
  bench::Machine machine;
  Core& core = machine.core;
  const auto buckets = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t table = 0x80100000;
  std::uint32_t packet = 0x80140000;
  for (std::uint32_t i = 0; i < buckets; ++i) {
    const std::uint32_t bucket = table + 4 * i;
    const std::uint32_t below = i == 0 ? 0xFFFFFF : (bucket - 4) & 0xFFFFFF;
    if (i % 4 != 0) {
      core.mem_w32(bucket, below, kNative);
      continue;
    }
    core.mem_w32(bucket, packet & 0xFFFFFF, kNative);
    core.mem_w32(packet, 4u << 24 | below, kNative);
    for (std::uint32_t w = 1; w <= 4; ++w) core.mem_w32(packet + 4 * w, 0xE1000000, kNative);
    packet += 20;
  }
  const std::uint32_t head = table + 4 * (buckets - 1);
  for (auto _ : state) psx::gpu::submitOrderingTable(core, core.gpu(), head);
  state.SetItemsProcessed(state.iterations() * buckets);
}
BENCHMARK(BM_OrderingTableWalk)->Arg(1024)->Arg(4096);

}  // namespace
