// Fill rate of the triangle families, in pixels per second: whole rows
// through one span member, and whole triangles through one triangle member.
// The 8-bit cases run at each vector level from AVX2 up (level:2 wide,
// level:3 permutes), since their palette lookups differ by level; a level
// the CPU lacks runs at the CPU's own and says so in its label.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/pixel_groups.h"
#include "devices/gpu/triangle_members.h"

namespace {

constexpr std::int32_t kRowWidth = 256;

// A powered core with a full drawing area, dithering on, a texture page at
// row 256 of the given depth and a palette. Texels are never transparent and
// half of them are semi-transparent, in no pattern a branch could learn.
GPU_State& core(std::uint32_t depth) {
  static GPU_State* state = [] {
    GPU_State* s = GPU_NewState();
    GPU_BindState(s);
    GPU_Init(false, 0, 239, 0);
    GPU_Power();
    return s;
  }();
  GPU_State& gpu = *state;
  gpu.ClipX0 = gpu.ClipY0 = 0;
  gpu.ClipX1 = 1023;
  gpu.ClipY1 = 511;
  gpu.dtd = true;
  std::uint32_t seed = 1;
  for (int i = 0; i < 1024 * 512; ++i) {
    seed = seed * 1664525u + 1013904223u;
    gpu.GPURAM[i] = static_cast<std::uint16_t>((seed >> 16) | 0x0421);
  }
  SetTPage(gpu, 0x10 | (depth << 7));
  Update_CLUT_Cache_TM1(gpu, 0);
  return gpu;
}

InterpValues rowValues() {
  InterpValues values{};
  values.r = 0x40800000;
  values.g = 0x80800000;
  values.b = 0xC0800000;
  values.u = 0x00800000;
  values.v = 0x00800000;
  return values;
}

InterpDeltas rowDeltas() {
  InterpDeltas deltas{};
  deltas.du_dx = 1 << 24;
  deltas.dv_dy = 1 << 24;
  deltas.dr_dx = 1 << 22;
  deltas.dg_dx = -(1 << 22);
  deltas.db_dx = 1 << 20;
  return deltas;
}

// Draws at the vector level range(0) while it lives, then at the CPU's own.
class LevelScope {
 public:
  explicit LevelScope(benchmark::State& state) {
    const auto wanted = static_cast<GPU_VectorLevel>(state.range(0));
    if (GPU_LimitVectorLevel(wanted) != wanted) state.SetLabel("the CPU lacks this level");
  }
  ~LevelScope() { GPU_LimitVectorLevel(GPU_VectorLevel::permutes); }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;
};

void FlatRows(benchmark::State& state, GPU_FlatSpanFn span) {
  GPU_State& gpu = core(0);
  const InterpValues values = rowValues();
  std::int32_t y = 0;
  for (auto _ : state) {
    span(gpu, y, 100, 100 + kRowWidth, values);
    y = (y + 1) & 255;
  }
  state.SetItemsProcessed(state.iterations() * kRowWidth);
}

void GouraudRows(benchmark::State& state, GPU_GouraudSpanFn span) {
  GPU_State& gpu = core(0);
  const InterpValues values = rowValues();
  const InterpDeltas deltas = rowDeltas();
  std::int32_t y = 0;
  for (auto _ : state) {
    span(gpu, y, 100, 100 + kRowWidth, values, deltas);
    y = (y + 1) & 255;
  }
  state.SetItemsProcessed(state.iterations() * kRowWidth);
}

void TexturedRows(benchmark::State& state, GPU_TexturedSpanFn span, std::uint32_t depth) {
  GPU_State& gpu = core(depth);
  const InterpValues values = rowValues();
  const InterpDeltas deltas = rowDeltas();
  std::int32_t y = 0;
  for (auto _ : state) {
    span(gpu, y, 100, 100 + kRowWidth, values, deltas, false);
    y = (y + 1) & 255;
  }
  state.SetItemsProcessed(state.iterations() * kRowWidth);
}

void TexturedRowsAt(benchmark::State& state, GPU_TexturedSpanFn span, std::uint32_t depth) {
  const LevelScope level(state);
  TexturedRows(state, span, depth);
}

// A 200 x 200 right triangle (about 20,000 pixels), textured one texel per
// pixel with a colour gradient, as a polygon command hands it over.
void Triangles(benchmark::State& state, GPU_UntexturedTriangleFn untextured, GPU_TexturedTriangleFn textured,
               std::uint32_t depth) {
  GPU_State& gpu = core(depth);
  std::int64_t pixels = 0;
  for (auto _ : state) {
    TriVertex v[3] = {{10, 10, 0, 0, 255, 64, 0, {0, 0, 1}},
                      {210, 10, 200, 0, 0, 255, 128, {0, 0, 1}},
                      {10, 210, 0, 200, 64, 0, 255, {0, 0, 1}}};
    if (textured) {
      textured(gpu, v, false);
    } else {
      untextured(gpu, v);
    }
    pixels += 200 * 201 / 2;
  }
  state.SetItemsProcessed(pixels);
}

void TrianglesAt(benchmark::State& state, GPU_TexturedTriangleFn textured, std::uint32_t depth) {
  const LevelScope level(state);
  Triangles(state, nullptr, textured, depth);
}

constexpr auto kWide = static_cast<std::int64_t>(GPU_VectorLevel::wide);
constexpr auto kPermutes = static_cast<std::int64_t>(GPU_VectorLevel::permutes);

BENCHMARK_CAPTURE(FlatRows, opaque, DrawSpan_g0_t0_BMopaque_TM0_MO0_ME0);
BENCHMARK_CAPTURE(FlatRows, avg, DrawSpan_g0_t0_BMavg_TM0_MO0_ME0);
BENCHMARK_CAPTURE(FlatRows, sub_mask, DrawSpan_g0_t0_BMsub_TM0_MO0_ME1);
BENCHMARK_CAPTURE(GouraudRows, opaque, DrawSpan_g1_t0_BMopaque_TM0_MO0_ME0);
BENCHMARK_CAPTURE(GouraudRows, avg, DrawSpan_g1_t0_BMavg_TM0_MO0_ME0);
BENCHMARK_CAPTURE(GouraudRows, sub_mask, DrawSpan_g1_t0_BMsub_TM0_MO0_ME1);
BENCHMARK_CAPTURE(TexturedRows, flat_raw_4bit, DrawSpan_g0_t1_BMopaque_TM0_MO0_ME0, 0);
BENCHMARK_CAPTURE(TexturedRowsAt, flat_modulated_avg_8bit, DrawSpan_g0_t1_BMavg_TM1_MO1_ME0, 1)
    ->ArgName("level")
    ->DenseRange(kWide, kPermutes);
BENCHMARK_CAPTURE(TexturedRows, gouraud_raw_avg_15bit, DrawSpan_g1_t1_BMavg_TM0_MO2_ME0, 2);
BENCHMARK_CAPTURE(TexturedRows, gouraud_modulated_avg_4bit, DrawSpan_g1_t1_BMavg_TM1_MO0_ME0, 0);
BENCHMARK_CAPTURE(TexturedRowsAt, gouraud_modulated_avg_8bit, DrawSpan_g1_t1_BMavg_TM1_MO1_ME0, 1)
    ->ArgName("level")
    ->DenseRange(kWide, kPermutes);
BENCHMARK_CAPTURE(TexturedRows, gouraud_modulated_avg_15bit, DrawSpan_g1_t1_BMavg_TM1_MO2_ME0, 2);
BENCHMARK_CAPTURE(TexturedRowsAt, gouraud_modulated_add_8bit_mask, DrawSpan_g1_t1_BMadd_TM1_MO1_ME1, 1)
    ->ArgName("level")
    ->DenseRange(kWide, kPermutes);
BENCHMARK_CAPTURE(Triangles, flat_untextured_opaque, DrawTriangle_g0_t0_BMopaque_TM0_MO0_ME0, nullptr, 0);
BENCHMARK_CAPTURE(Triangles, gouraud_untextured_avg, DrawTriangle_g1_t0_BMavg_TM0_MO0_ME0, nullptr, 0);
BENCHMARK_CAPTURE(Triangles, flat_textured_raw_avg_4bit, nullptr, DrawTriangle_g0_t1_BMavg_TM0_MO0_ME0, 0);
BENCHMARK_CAPTURE(TrianglesAt, gouraud_modulated_avg_8bit, DrawTriangle_g1_t1_BMavg_TM1_MO1_ME0, 1)
    ->ArgName("level")
    ->DenseRange(kWide, kPermutes);

}  // namespace
