// What the record rasterizer costs for one busy field (a fill, 2,000
// textured Gouraud triangles and 500 textured sprites) on Mesa's software
// Vulkan driver on a virtual display, at scales 1, 2 and 4: the plan, its
// upload and its drawing, waited for. The console core draws each field's
// words outside the timing. No goal: a real GPU is far faster.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/devices/gpu/busy_field.h"
#include "devices/gpu/gpu.h"
#include "quorin/user_data.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace {

using psx::render::RecordRasterizer;

class Field {
 public:
  Field() {
    std::string error;
    if (!display_.start(error)) {
      std::fprintf(stderr, "record raster bench: %s\n", error.c_str());
      std::exit(1);
    }
    quorin::platform::set_user_data_directory(userData_.path());
    device_.bringUp();
    console_.bind();
    busy_field::paintTexture(GPU_get_vram());
    words_ = busy_field::environment();
    const std::vector<std::uint32_t> drawing = busy_field::words(true, true, true);
    words_.insert(words_.end(), drawing.begin(), drawing.end());
  }

  // The next field's record: the console draws it, the recorder seals it.
  const psx::present::FrameRecord& next() {
    for (const std::uint32_t word : words_) console_.gp0(word, {});
    console_.sealRecord(record_);
    return record_;
  }
  bool show(RecordRasterizer& rasterizer, std::int32_t scale) {
    SDL_GPUCommandBuffer* commands = device_.acquire();
    rasterizer.show(commands, record_, nullptr, false, false, console_.vram(), scale, {{0, 0, 320, 240}}, nullptr);
    return device_.submitAndWait(commands, "record bench");
  }
  psx::render::RenderDevice& device() { return device_; }

 private:
  test_support::VirtualDisplay display_;
  test_support::TempDir userData_;
  psx::render::RenderDevice device_;
  psx::gpu::GpuDevice console_;
  psx::present::FrameRecord record_;
  std::vector<std::uint32_t> words_;
};

Field& field() {
  static Field instance;
  return instance;
}

void RasterizeBusyField(benchmark::State& state) {
  Field& f = field();
  const auto scale = static_cast<std::int32_t>(state.range(0));
  RecordRasterizer rasterizer(f.device());
  f.next();
  f.show(rasterizer, scale);  // the first record uploads VRAM
  for (auto _ : state) {
    state.PauseTiming();
    f.next();
    state.ResumeTiming();
    if (!f.show(rasterizer, scale)) state.SkipWithError("the field was not waited for");
  }
  if (rasterizer.advances() != 1) state.SkipWithError("a field was uploaded instead of drawn");
}
BENCHMARK(RasterizeBusyField)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
