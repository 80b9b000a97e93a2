// What the record rasterizer costs on Mesa's software Vulkan driver on a
// virtual display. The console core draws each field's words outside the
// timing; the record rasterizer then plans the field, uploads the plan and
// records its commands, and the field is submitted and waited for. No goal
// for the driver's own drawing: a real GPU is far faster.
//
// RasterizeBusyField: one busy field (a fill, 2,000 textured Gouraud
// triangles and 500 textured sprites) at scales 1, 2 and 4, waited for.
//
// RecordPathMainThread: the same field, the main thread's own CPU time for
// everything it does for it (plan, upload, command recording, submission;
// the CPU column), without the wait. "plan_cpu_ms" is the plan alone (a
// second planner on the same record), "show_cpu_ms" the plan, upload and
// command recording, "submit_cpu_ms" the submission.
//
// RasterizeUploads: a field of uploads from the CPU (a picture sent in
// 1,000 blocks; 1,000 small blocks at scattered places; 65,535 single
// pixels) redrawn at scale range(0) and waited for; "per_upload" is the
// field's time shared among its uploads. The CPU column is the whole
// process's, the driver's threads included: on a loaded machine it varies
// far less than the wall time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/devices/gpu/busy_field.h"
#include "devices/gpu/gpu.h"
#include "quorin/user_data.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/record_planner.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace {

using psx::render::RecordRasterizer;

constexpr psx::render::RecordView kView{{0, 0, 320, 240}};

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class Display {
 public:
  Display() {
    std::string error;
    if (!display_.start(error)) {
      std::fprintf(stderr, "record raster bench: %s\n", error.c_str());
      std::exit(1);
    }
    quorin::platform::set_user_data_directory(userData_.path());
    device_.bringUp();
  }
  psx::render::RenderDevice& device() { return device_; }

 private:
  test_support::VirtualDisplay display_;
  test_support::TempDir userData_;
  psx::render::RenderDevice device_;
};

psx::render::RenderDevice& device() {
  static Display instance;
  return instance.device();
}

// A console that draws the same words every field, and its sealed record.
class Field {
 public:
  explicit Field(const std::vector<std::uint32_t>& drawing) {
    console_.bind();
    busy_field::paintTexture(GPU_get_vram());
    words_ = busy_field::environment();
    words_.insert(words_.end(), drawing.begin(), drawing.end());
  }

  // The next field's record: the console draws it, the recorder seals it.
  const psx::present::FrameRecord& next() {
    for (const std::uint32_t word : words_) console_.gp0(word, {});
    console_.sealRecord(record_);
    return record_;
  }
  const psx::present::FrameRecord& record() const { return record_; }
  std::span<const std::uint16_t> vram() { return console_.vram(); }

 private:
  psx::gpu::GpuDevice console_;
  psx::present::FrameRecord record_;
  std::vector<std::uint32_t> words_;
};

// The field's commands, recorded and submitted: the fence, or null when
// the device refused.
SDL_GPUFence* showField(RecordRasterizer& rasterizer, Field& field, std::int32_t scale) {
  SDL_GPUCommandBuffer* commands = device().acquire();
  rasterizer.show(commands, field.record(), nullptr, false, false, field.vram(), scale, kView, nullptr);
  return SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
}

bool waitFor(SDL_GPUFence* fence) {
  if (!fence) return false;
  const bool done = SDL_WaitForGPUFences(device().gpu(), true, &fence, 1);
  SDL_ReleaseGPUFence(device().gpu(), fence);
  return done;
}

// The first record is drawn over an upload of the whole VRAM; the fields
// the benchmark times continue the chain.
void startChain(RecordRasterizer& rasterizer, Field& field, std::int32_t scale) {
  field.next();
  waitFor(showField(rasterizer, field, scale));
}

void RasterizeBusyField(benchmark::State& state) {
  Field field(busy_field::words(true, true, true));
  const auto scale = static_cast<std::int32_t>(state.range(0));
  RecordRasterizer rasterizer(device());
  startChain(rasterizer, field, scale);
  for (auto _ : state) {
    state.PauseTiming();
    field.next();
    state.ResumeTiming();
    if (!waitFor(showField(rasterizer, field, scale))) state.SkipWithError("the field was not waited for");
  }
  if (rasterizer.advances() != 1) state.SkipWithError("a field was uploaded instead of drawn");
}
BENCHMARK(RasterizeBusyField)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordPathMainThread(benchmark::State& state) {
  Field field(busy_field::words(true, true, true));
  const auto scale = static_cast<std::int32_t>(state.range(0));
  RecordRasterizer rasterizer(device());
  psx::gpu::RecordPlanner planner;
  startChain(rasterizer, field, scale);
  double planMs = 0, showMs = 0, submitMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    field.next();
    const double planStart = threadCpuMs();
    benchmark::DoNotOptimize(planner.plan(field.record(), scale, {}, std::nullopt, true, nullptr).ops.size());
    planMs += threadCpuMs() - planStart;
    state.ResumeTiming();
    const double start = threadCpuMs();
    SDL_GPUCommandBuffer* commands = device().acquire();
    rasterizer.show(commands, field.record(), nullptr, false, false, field.vram(), scale, kView, nullptr);
    const double shown = threadCpuMs();
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
    const double submitted = threadCpuMs();
    showMs += shown - start;
    submitMs += submitted - shown;
    state.PauseTiming();
    if (!waitFor(fence)) state.SkipWithError("the field was not waited for");
    state.ResumeTiming();
  }
  const auto perField = [&](double total) { return benchmark::Counter(total / static_cast<double>(state.iterations())); };
  state.counters["plan_cpu_ms"] = perField(planMs);
  state.counters["show_cpu_ms"] = perField(showMs);
  state.counters["submit_cpu_ms"] = perField(submitMs);
  if (rasterizer.advances() != 1) state.SkipWithError("a field was uploaded instead of drawn");
}
BENCHMARK(RecordPathMainThread)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// One GP0(A0h) upload of a w x h rectangle at (x, y), its pixels from rng.
void addUpload(std::vector<std::uint32_t>& words, busy_field::Lcg& rng, std::uint32_t x, std::uint32_t y,
               std::uint32_t w, std::uint32_t h) {
  words.insert(words.end(), {0xA0000000u, busy_field::vertex(x, y), busy_field::vertex(w, h)});
  for (std::uint32_t k = 0; k < (w * h + 1) / 2; ++k) words.push_back(rng.next() & 0x7FFF7FFF);
}

// A picture sent a block at a time, as a decoder writes it: 1,000 blocks of
// 8 x 8 pixels covering 320 x 200, column after column.
std::vector<std::uint32_t> tiles() {
  busy_field::Lcg rng;
  std::vector<std::uint32_t> words;
  for (std::uint32_t x = 0; x < 320; x += 8) {
    for (std::uint32_t y = 0; y < 200; y += 8) addUpload(words, rng, x, y, 8, 8);
  }
  return words;
}

// 65,535 single pixels, row after row across a 256 x 256 square.
std::vector<std::uint32_t> pixels() {
  busy_field::Lcg rng;
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < 65535; ++i) addUpload(words, rng, i % 256, i / 256, 1, 1);
  return words;
}

// 1,000 blocks of 4 x 4 pixels at scattered places in a 320 x 240 picture.
std::vector<std::uint32_t> scattered() {
  busy_field::Lcg rng;
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < 1000; ++i) addUpload(words, rng, rng.below(317), rng.below(237), 4, 4);
  return words;
}

void RasterizeUploads(benchmark::State& state, std::vector<std::uint32_t> (*make)()) {
  const std::vector<std::uint32_t> words = make();
  Field field(words);
  const auto scale = static_cast<std::int32_t>(state.range(0));
  RecordRasterizer rasterizer(device());
  startChain(rasterizer, field, scale);
  const auto count = static_cast<double>(field.record().entries().size());
  for (auto _ : state) {
    state.PauseTiming();
    field.next();
    state.ResumeTiming();
    if (!waitFor(showField(rasterizer, field, scale))) state.SkipWithError("the field was not waited for");
  }
  // Seconds per upload, printed with its prefix (8.7us).
  state.counters["per_upload"] = benchmark::Counter(count * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (rasterizer.advances() != 1) state.SkipWithError("a field was uploaded instead of drawn");
}
BENCHMARK_CAPTURE(RasterizeUploads, tiles_8x8, tiles)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(RasterizeUploads, scattered_4x4, scattered)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(RasterizeUploads, pixels_1x1, pixels)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
