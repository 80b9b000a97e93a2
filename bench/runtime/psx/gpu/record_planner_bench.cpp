/*
 * Times the record planner on one busy field that a real GPU device draws and records. The device
 * runs the field's environment words and then its drawing words, sealing into the same record
 * object after each. Every timed pass replans that record at the scale from range(0). The counters
 * report the record's entries and the last plan's ops, quads and batches.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bench/devices/gpu/busy_field.h"
#include "devices/gpu/gpu.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/record_planner.h"
#include "runtime/psx/present/frame_record.h"

namespace {

// The GPU core's busy field (a fill, 2,000 textured Gouraud triangles, 500
// textured sprites) recorded by a GPU device, then planned at the scale of
// range(0), with a widescreen canvas of 64-texel margins when range(1) is 1.
void BM_PlanBusyField(benchmark::State& state) {
  const auto scale = static_cast<std::int32_t>(state.range(0));
  psx::gpu::GpuDevice device;
  device.bind();
  busy_field::paintTexture(GPU_get_vram());
  for (const std::uint32_t word : busy_field::environment()) device.gp0(word, {});
  psx::present::FrameRecord record;
  device.sealRecord(record);
  // The drawing words run only after the first seal, so the plan is built from the record sealed
  // second.
  for (const std::uint32_t word : busy_field::words(true, true, true)) device.gp0(word, {});
  device.sealRecord(record);

  std::vector<psx::gpu::RecordCanvas> canvases;
  // A non-zero range(1) adds one 320 x 240 canvas. An empty list plans with no canvas.
  if (state.range(1) != 0) {
    psx::gpu::RecordCanvas canvas;
    canvas.rect = {0, 0, 320, 240};
    canvas.margin = canvas.left = canvas.right = 64;
    canvases.push_back(canvas);
  }
  psx::gpu::RecordPlanner planner;
  std::size_t quads = 0, ops = 0, batches = 0;
  for (auto _ : state) {
    const psx::gpu::RecordRasterPlan& plan = planner.plan(record, scale, canvases, std::nullopt, true, nullptr);
    // Only the last pass's sizes reach the counters; quads adds the two lists in plan.quads
    // together.
    quads = plan.quads[0].size() + plan.quads[1].size();
    ops = plan.ops.size();
    batches = plan.batches.size();
    benchmark::DoNotOptimize(quads);
  }
  state.counters["entries"] = static_cast<double>(record.entries().size());
  state.counters["ops"] = static_cast<double>(ops);
  state.counters["quads"] = static_cast<double>(quads);
  state.counters["batches"] = static_cast<double>(batches);
}
BENCHMARK(BM_PlanBusyField)->Args({1, 0})->Args({2, 0})->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
