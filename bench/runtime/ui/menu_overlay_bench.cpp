// What the open menu costs the main thread per presented picture: the
// overlay's frame update (readouts, prompts, styles and layout) and its
// draws recorded into a 1920x1080 render pass, on Mesa's software Vulkan
// driver on a virtual display. The command buffer is cancelled, not
// submitted: the driver's rasterizing is not the overlay's work. "Steady"
// is a frame where nothing changed; in "Changed" a text on the page
// changes each frame, so the document is laid out and its geometry
// compiled again.
#include <benchmark/benchmark.h>

#include <SDL3/SDL_gpu.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "quorin/user_data.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/ui/menu_document.h"
#include "runtime/ui/menu_readouts.h"
#include "runtime/ui/rml_overlay.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace {

namespace fs = std::filesystem;

class NoTitle final : public test_support::BareTitle {};

class Scene {
 public:
  Scene() {
    std::string error;
    if (!display_.start(error)) {
      std::fprintf(stderr, "menu overlay bench: %s\n", error.c_str());
      std::exit(1);
    }
    quorin::platform::set_user_data_directory(userData_.path());
    // The menu as the program stages it: the document, its sheet and the
    // Fira Sans faces when the bootstrap installed them.
    const fs::path rml = fs::path(assets_.path()) / "assets/rml";
    fs::create_directories(rml);
    for (const char* name : {"menu.rml", "menu.rcss"}) fs::copy_file(fs::path(ZOLTE_MENU_SOURCE) / name, rml / name);
    std::error_code ec;
    for (const auto& font : fs::directory_iterator(ZOLTE_MENU_FONTS, ec)) fs::copy_file(font, rml / font.path().filename());
    psx::config::set_runtime("CORVANE_ASSET_DIR", assets_.path());
    psx::config::set_runtime("CORVANE_SETTINGS", userData_.file("settings.ini"));
    psx::config::set_runtime("CORVANE_PRESENT_SINK", "1920x1080");
    device_.bringUp();
    game_ = std::make_unique<Game>(runtime_, device_, input_, psx::config::Config{});
    game_->renderState().bringUp();
    target_ = device_.makeTexture({1920, 1080}, device_.sinkFormat(), SDL_GPU_TEXTUREUSAGE_COLOR_TARGET);
    overlay().setVisible(true);
    overlay().document()->step_sideways(+1);  // the Video tab, the fullest pane
  }
  ~Scene() {
    device_.release(target_);
    game_.reset();
  }

  RmlOverlay& overlay() { return game_->menuOverlay(); }

  void frame() {
    overlay().newFrame();
    SDL_GPUCommandBuffer* commands = device_.acquire();
    SDL_GPUColorTargetInfo color{};
    color.texture = target_;
    color.load_op = SDL_GPU_LOADOP_CLEAR;
    color.store_op = SDL_GPU_STOREOP_STORE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &color, 1, nullptr);
    overlay().recordGpu(commands, pass, 1920, 1080);
    SDL_EndGPURenderPass(pass);
    SDL_CancelGPUCommandBuffer(commands);
  }

 private:
  test_support::VirtualDisplay display_;
  test_support::TempDir userData_;
  test_support::TempDir assets_;
  psx::render::RenderDevice device_;
  NoTitle runtime_;
  psx::input::HostInput input_;
  std::unique_ptr<Game> game_;
  SDL_GPUTexture* target_ = nullptr;
};

Scene& scene() {
  static Scene made;
  return made;
}

void BM_OpenMenuFrameSteady(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) s.frame();
}
BENCHMARK(BM_OpenMenuFrameSteady)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_OpenMenuFrameChanged(benchmark::State& state) {
  Scene& s = scene();
  int count = 0;
  for (auto _ : state) {
    // A value on the page changes: a relayout and new text geometry.
    s.overlay().document()->readouts()->set_status("reply " + std::to_string(++count));
    s.frame();
  }
}
BENCHMARK(BM_OpenMenuFrameChanged)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
