// What one present of a 640x480 console picture to a 1920x1080 present image
// costs on Mesa's software Vulkan driver on a virtual display: the draw of
// the present fragment shader alone, and with the VRAM upload the device
// path makes at every build. No goal: a real GPU is far faster.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "quorin/user_data.h"
#include "runtime/psx/render/render_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace {

using psx::present::PixelSize;
using psx::render::RenderDevice;

// The VRAM texture is R8G8, two bytes per texel, so one upload moves 1024 * 512 * 2 = 1,048,576
// bytes, the same size as vram_ and vramBytes().
constexpr PixelSize kVram{1024, 512};
constexpr PixelSize kTarget{1920, 1080};

// Four ivec4s are pushed whole, 64 bytes, as slot 0's fragment uniform data.
struct PresentUniforms {
  std::int32_t disp[4];
  std::int32_t fade[4];
  std::int32_t fmt[4];
  std::int32_t cols[4];
};

// A 640x480 15-bit picture at the VRAM's top-left, letterboxed into 1440x1080.
constexpr PresentUniforms kPicture{{0, 0, 640, 480}, {0, 0, 0, 0}, {0, 0, 480, 0}, {0, 640, 0, 0}};
// A 4:3 area 1080 high is 1440 wide, and (1920 - 1440) / 2 = 240 centres it. The rest of the
// present image stays at the clear colour.
constexpr SDL_GPUViewport kViewport{240, 0, 1440, 1080, 0, 1};

class Scene {
 public:
  Scene() {
    std::string error;
    if (!display_.start(error)) {
      std::fprintf(stderr, "present bench: %s\n", error.c_str());
      std::exit(1);
    }
    quorin::platform::set_user_data_directory(userData_.path());
    device_.bringUp();
    // The VRAM is filled with a multiplicative spread, cut to 16 bits, so neighbouring texels
    // differ.
    for (std::size_t i = 0; i < vram_.size(); ++i) vram_[i] = static_cast<std::uint16_t>(i * 2654435761u >> 13);
    vramTexture_ = device_.makeTexture(kVram, SDL_GPU_TEXTUREFORMAT_R8G8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER);
    vramTransfer_ = device_.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD,
                                               static_cast<std::uint32_t>(vramBytes().size()));
    presentImage_ = device_.makeTexture(kTarget, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                                        SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET);
    // The first build uploads the VRAM, so PresentDraw samples a filled texture even though it
    // never uploads.
    present(true);
  }
  // Members are destroyed after this body in reverse order, so the device goes before the temp
  // directory and the virtual display.
  ~Scene() {
    device_.release(vramTexture_);
    device_.release(vramTransfer_);
    device_.release(presentImage_);
  }

  // One build of the present image, waited for.
  bool present(bool uploadVram) {
    SDL_GPUCommandBuffer* commands = device_.acquire();
    // The upload is recorded before the render pass on the same command buffer, so the draw
    // samples the new VRAM.
    if (uploadVram) device_.upload(commands, vramTransfer_, vramBytes(), vramTexture_, kVram);
    SDL_GPUColorTargetInfo colour{};
    colour.texture = presentImage_;
    colour.clear_color = {0, 0, 0, 1};
    colour.load_op = SDL_GPU_LOADOP_CLEAR;
    colour.store_op = SDL_GPU_STOREOP_STORE;
    SDL_PushGPUFragmentUniformData(commands, 0, &kPicture, sizeof kPicture);
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, nullptr);
    SDL_BindGPUGraphicsPipeline(pass, device_.presentPipeline(false));
    SDL_SetGPUViewport(pass, &kViewport);
    const SDL_GPUTextureSamplerBinding binding{vramTexture_, device_.nearestSampler()};
    SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
    // Three vertices in one instance, with no vertex buffer bound.
    SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
    SDL_EndGPURenderPass(pass);
    // A false result makes the benchmarks skip with an error rather than time a present that was
    // never finished.
    return device_.submitAndWait(commands, "present bench");
  }

 private:
  // This views vram_'s storage as bytes without copying: 1024 * 512 texels of 2 bytes.
  std::span<const std::uint8_t> vramBytes() const {
    return {reinterpret_cast<const std::uint8_t*>(vram_.data()), vram_.size() * sizeof(std::uint16_t)};
  }

  test_support::VirtualDisplay display_;
  test_support::TempDir userData_;
  RenderDevice device_;
  std::vector<std::uint16_t> vram_ = std::vector<std::uint16_t>(1024 * 512);
  SDL_GPUTexture* vramTexture_ = nullptr;
  SDL_GPUTransferBuffer* vramTransfer_ = nullptr;
  SDL_GPUTexture* presentImage_ = nullptr;
};

Scene& scene() {
  // The scene is built once, on first use, and both benchmarks share its display, device and
  // textures.
  static Scene instance;
  return instance;
}

void PresentDraw(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    if (!s.present(false)) state.SkipWithError("the present was not waited for");
  }
}
BENCHMARK(PresentDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void PresentWithVramUpload(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    if (!s.present(true)) state.SkipWithError("the present was not waited for");
  }
}
BENCHMARK(PresentWithVramUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
