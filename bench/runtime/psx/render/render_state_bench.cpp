// What the present path costs the main thread per field: a 640x480 console
// display built into the present image and shown on a 1920x1080 window, on
// Mesa's software Vulkan driver on a virtual display. "build_cpu_ms" and
// "show_cpu_ms" are the main thread's own CPU time per present in the build
// and in the show (the driver's rasterizer threads are not in them, its
// present to the X server is); the wall time includes waiting for them.
//
// BM_DeviceVramUpload: the device path's VRAM upload alone when the guest
// changed range(0) rows from row 100 since the last one: the main thread's
// CPU time (the CPU column) to find the band, copy it and record and submit
// its upload; the wait for the driver is not timed.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorin/user_data.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace {

class NoTitle final : public test_support::BareTitle {};

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class Scene {
 public:
  Scene() {
    std::string error;
    if (!display_.start(error)) {
      std::fprintf(stderr, "render state bench: %s\n", error.c_str());
      std::exit(1);
    }
    setenv("CORVANE_PRESENT_SINK", "1920x1080", 1);
    quorin::platform::set_user_data_directory(userData_.path());
    device_.bringUp();
    game_ = std::make_unique<Game>(runtime_, device_, input_, psx::config::Config{});
  }

  Game& game() { return *game_; }

 private:
  test_support::VirtualDisplay display_;
  test_support::TempDir userData_;
  psx::render::RenderDevice device_;
  NoTitle runtime_;
  psx::input::HostInput input_;
  std::unique_ptr<Game> game_;
};

Scene& scene() {
  static Scene instance;
  return instance;
}

// rows: how many VRAM rows the guest changes between presents.
void BM_BuildAndShow(benchmark::State& state) {
  Game& game = scene().game();
  psx::render::RenderState& render = game.renderState();
  const auto rows = static_cast<std::int32_t>(state.range(0));
  std::vector<std::uint16_t> band(static_cast<std::size_t>(1024) * rows);
  std::uint16_t seed = 1;
  double buildMs = 0.0;
  double showMs = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& pixel : band) pixel = seed++;
    game.core->gpu().loadImage({0, 0, 1024, rows}, band, 0);
    state.ResumeTiming();
    const double start = threadCpuMs();
    render.buildDisplay({0, 0, 640, 480});
    const double built = threadCpuMs();
    render.show();
    buildMs += built - start;
    showMs += threadCpuMs() - built;
  }
  const auto perPresent = [&](double total) { return benchmark::Counter(total / static_cast<double>(state.iterations())); };
  state.counters["build_cpu_ms"] = perPresent(buildMs);
  state.counters["show_cpu_ms"] = perPresent(showMs);
}
BENCHMARK(BM_BuildAndShow)->Arg(512)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceVramUpload(benchmark::State& state) {
  Game& game = scene().game();
  psx::render::RenderState& render = game.renderState();
  psx::render::RenderDevice& device = render.device;
  const auto rows = static_cast<std::int32_t>(state.range(0));
  constexpr std::int32_t kFirstRow = 100;
  std::vector<std::uint16_t> band(static_cast<std::size_t>(1024) * rows);
  std::uint16_t seed = 1;
  const auto upload = [&] {
    SDL_GPUCommandBuffer* commands = device.acquire();
    render.uploadDeviceVram(commands, game.core->gpu().vram());
    return SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  };
  const auto wait = [&](SDL_GPUFence* fence) {
    if (!fence || !SDL_WaitForGPUFences(device.gpu(), true, &fence, 1)) state.SkipWithError("the upload failed");
    if (fence) SDL_ReleaseGPUFence(device.gpu(), fence);
  };
  wait(upload());  // the whole VRAM the first time
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& pixel : band) pixel = seed++;
    game.core->gpu().loadImage({0, kFirstRow, 1024, rows}, band, 0);
    state.ResumeTiming();
    SDL_GPUFence* fence = upload();
    state.PauseTiming();
    wait(fence);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeviceVramUpload)->Arg(16)->Arg(240)->Arg(412)->Unit(benchmark::kMillisecond);

}  // namespace
