#include <benchmark/benchmark.h>

#include "runtime/psx/present/field_generator.h"

namespace {

// One glyph's field as the worker makes it for a 12 x 9 cell: a 48 x 36
// field of DejaVu Sans, the face already loaded.
void BM_FieldOfOneGlyph(benchmark::State& state) {
  psx::present::FieldGenerator generator;
  psx::present::FieldJob job;
  job.key = {.codePoint = static_cast<std::uint32_t>(state.range(0)), .x0 = 1, .y0 = 1, .x1 = 11, .y1 = 9};
  job.file = "DejaVuSans.ttf";
  job.cellWidth = 12;
  job.cellHeight = 9;
  benchmark::DoNotOptimize(generator.draw(job));
  for (auto _ : state) benchmark::DoNotOptimize(generator.draw(job));
}
BENCHMARK(BM_FieldOfOneGlyph)->Arg('A')->Arg('g')->Arg('@')->Unit(benchmark::kMicrosecond);

}  // namespace
