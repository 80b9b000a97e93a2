// The render device on a real GPU: bring-up, and the faults that a real
// device can be made to show (a fence that outlives its budget, an object
// the API refuses) with what they leave for the next run.
#include "runtime/psx/render/render_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "quorin/user_data.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/render/record_pipelines.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/runtime/psx/render/gpu_scene.h"
#include "tests/runtime/psx/render/render_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace psx::render {
void PrintTo(const GpuCensus& census, std::ostream* out) {
  *out << "textures " << census.textures << " buffers " << census.buffers << " transfers " << census.transferBuffers
       << " pipelines " << census.pipelines;
}
}  // namespace psx::render

namespace {

using psx::present::PixelSize;
using psx::render::RenderDevice;
using render_test::renderLines;

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// A user-data directory of the test's own for the fault marker.
class OwnUserData {
 public:
  OwnUserData() { quorin::platform::set_user_data_directory(dir.path()); }
  ~OwnUserData() { quorin::platform::set_user_data_directory(saved); }
  std::string marker() const { return dir.file("gpu_fault"); }

  std::filesystem::path saved = *quorin::platform::user_data_directory("corvane");
  test_support::TempDir dir;
};

TEST(RenderDeviceGpu, BringsUpWithAHiddenWindow) {
  RenderDevice& device = render_test::sharedDevice();
  const std::vector<std::string>& lines = render_test::bringUpLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[render] window 960x720 pixels hidden (video driver x11)");
  EXPECT_EQ(lines[1], "[render] SDL_GPU device up (driver: vulkan)");
  EXPECT_TRUE(lines[2].starts_with("[render] swapchain present mode: ")) << lines[2];
  EXPECT_EQ(lines.back(), "[render] renderer up");

  EXPECT_FALSE(device.shown());
  EXPECT_EQ(device.sinkSize(), (PixelSize{960, 720}));
  EXPECT_NE(device.sinkFormat(), SDL_GPU_TEXTUREFORMAT_INVALID);
  EXPECT_NE(device.nearestSampler(), nullptr);
  EXPECT_NE(device.linearSampler(), nullptr);
  EXPECT_NE(device.presentPipeline(false), nullptr);
  EXPECT_NE(device.presentPipeline(true), nullptr);
  EXPECT_NE(device.imagePipeline(), nullptr);
  EXPECT_NE(device.sinkPipeline(), nullptr);
  EXPECT_NE(device.panePipeline(), nullptr);
  EXPECT_NE(device.rmlUi(), nullptr);

  const render_test::Picture white = render_test::readBack(device, device.whiteTexture(), {1, 1});
  EXPECT_EQ(white.at(0, 0), 0xFFFFFFFFu);

  test_support::LogCapture log;
  SDL_GPUDevice* gpu = device.gpu();
  device.bringUp();
  EXPECT_EQ(device.gpu(), gpu);
  // A hidden window never goes fullscreen, whatever the setting says.
  ASSERT_TRUE(psx::config::set_runtime("fullscreen", "1"));
  device.window().followFullscreen();
  psx::config::clear_runtime("fullscreen");
  EXPECT_TRUE(renderLines(log).empty());
  EXPECT_FALSE(device.faultLatched());
}

// A device counts what it makes from nothing: at bring-up the present
// path's five pipelines and white texture and the menu's pipeline and white
// texture, then whatever else is made through it, less what is released.
// What is still alive when it goes is said as an error.
TEST(RenderDeviceGpu, CountsWhatItMakesAndSaysWhatOutlivesIt) {
  using psx::render::GpuCensus;
  constexpr std::int64_t kRecord = psx::render::RecordPipelines::kCount;
  for (const bool keepTexture : {false, true}) {
    SCOPED_TRACE(keepTexture ? "a texture outlives the device" : "everything released");
    test_support::LogCapture log;
    {
      RenderDevice device;
      EXPECT_EQ(device.census(), GpuCensus{});
      device.bringUp();
      EXPECT_EQ(device.census(), (GpuCensus{.textures = 2, .buffers = 0, .transferBuffers = 0, .pipelines = 6}));
      EXPECT_EQ(device.pipelinesMade(), 6u);
      device.recordPipelines();
      SDL_GPUTexture* texture =
          device.makeTexture({4, 4}, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER);
      SDL_GPUBuffer* buffer = device.makeBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, 64);
      SDL_GPUTransferBuffer* transfer = device.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, 64);
      EXPECT_EQ(device.census(), (GpuCensus{.textures = 3, .buffers = 1, .transferBuffers = 1, .pipelines = 6 + kRecord}));
      EXPECT_EQ(device.pipelinesMade(), static_cast<std::uint64_t>(6 + kRecord));
      device.release(buffer);
      device.release(transfer);
      // Counted twice and released once, the texture outlives the device
      // in its count only: nothing of SDL's is left behind for real.
      if (keepTexture) device.adopt(texture);
      device.release(texture);
    }
    const std::vector<std::string> lines = renderLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[render] device and window released");
    EXPECT_EQ(countContaining(lines, "[render:error] the device goes with 1 texture(s), 0 buffer(s), 0 transfer "
                                     "buffer(s) and 0 pipeline(s) made through it still alive"),
              keepTexture ? 1u : 0u);
    EXPECT_EQ(countContaining(lines, "the device goes with"), keepTexture ? 1u : 0u);
  }
}

// Run 1 waits on fences that cannot signal within a 1 ms budget: the fault
// latches once and the marker names the last wait. Run 2 reports the marker
// at bring-up and removes it once it has presented without a fault.
TEST(RenderDeviceGpu, FenceTimeoutLatchesOnceAndALaterCleanRunClearsTheMarker) {
  const OwnUserData userData;
  {
    test_support::LogCapture log;
    RenderDevice device;
    device.bringUp();
    std::vector<std::uint16_t> vram(1024 * 512, 0x7FFF);
    SDL_GPUTexture* source = render_test::makeVramTexture(device, vram);
    const std::int32_t uniforms[16] = {0, 0, 1024, 512, 0, 0, 0, 0, 0, 0, 512, 0, 0, 1024, 0, 0};
    device.setFenceBudgetMs(1);
    for (const char* label : {"first wait", "second wait"}) {
      // Millions of fragments on a software GPU take far longer than 1 ms.
      SDL_GPUCommandBuffer* commands = device.acquire();
      SDL_GPUTexture* target = render_test::recordDraw(
          device, commands, {2048, 2048},
          {.pipeline = device.presentPipeline(false), .source = source, .fragmentUniforms = render_test::bytesOf(uniforms),
           .instances = 2});
      EXPECT_FALSE(device.submitAndWait(commands, label)) << label;
      device.release(target);
    }
    device.release(source);

    EXPECT_TRUE(device.faultLatched());
    EXPECT_FALSE(device.enabled());
    EXPECT_EQ(device.faultDetail(), "GPU fault at first wait: fence did not signal within the wall-clock budget");
    EXPECT_EQ(countContaining(renderLines(log), "latched off"), 1u);
    EXPECT_EQ(test_support::readText(userData.marker()),
              "corvane GPU fault\nwhere: second wait\ndetail: fence did not signal within the wall-clock budget\n");
  }
  {
    test_support::LogCapture log;
    RenderDevice device;
    device.bringUp();
    EXPECT_EQ(countContaining(renderLines(log),
                              "[render:warn] an earlier run recorded a GPU fault in " + userData.marker() +
                                  ": corvane GPU fault where: second wait detail: fence did not signal within the "
                                  "wall-clock budget ; the kernel log names the process it hit"),
              1u);
    ASSERT_TRUE(std::filesystem::exists(userData.marker()));

    // One show on the window's swapchain, drawn with the sink pipeline.
    SDL_GPUCommandBuffer* commands = device.acquire();
    SDL_GPUTexture* swapchain = nullptr;
    ASSERT_TRUE(SDL_AcquireGPUSwapchainTexture(commands, device.window().window(), &swapchain, nullptr, nullptr));
    ASSERT_NE(swapchain, nullptr) << "a hidden window still has swapchain images";
    SDL_GPUColorTargetInfo colour{};
    colour.texture = swapchain;
    colour.load_op = SDL_GPU_LOADOP_CLEAR;
    colour.store_op = SDL_GPU_STOREOP_STORE;
    const float uniforms[8] = {1, 0, 0, 0, 0, 0, 1, 1};
    SDL_PushGPUFragmentUniformData(commands, 0, uniforms, sizeof uniforms);
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, nullptr);
    SDL_BindGPUGraphicsPipeline(pass, device.sinkPipeline());
    const SDL_GPUTextureSamplerBinding binding{device.whiteTexture(), device.nearestSampler()};
    SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
    SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
    SDL_EndGPURenderPass(pass);
    ASSERT_TRUE(device.submit(commands, "show"));
    device.notePresented();

    EXPECT_FALSE(std::filesystem::exists(userData.marker()));
    EXPECT_FALSE(device.faultLatched());
  }
}

// The idle wait returns once the GPU has finished what was submitted before
// it: a draw far from done when it was called is done when it returns, and
// what was released before it is no longer counted as SDL's to hold.
TEST(RenderDeviceGpu, WaitIdleReturnsOnceTheGpuHasFinished) {
  RenderDevice& device = render_test::sharedDevice();
  std::vector<std::uint16_t> vram(1024 * 512, 0x7FFF);
  SDL_GPUTexture* source = render_test::makeVramTexture(device, vram);
  const std::int32_t uniforms[16] = {0, 0, 1024, 512, 0, 0, 0, 0, 0, 0, 512, 0, 0, 1024, 0, 0};
  // Millions of fragments on a software GPU: the draw is still running
  // when its submission returns.
  SDL_GPUCommandBuffer* commands = device.acquire();
  ASSERT_NE(commands, nullptr);
  SDL_GPUTexture* target = render_test::recordDraw(
      device, commands, {2048, 2048},
      {.pipeline = device.presentPipeline(false), .source = source, .fragmentUniforms = render_test::bytesOf(uniforms),
       .instances = 2});
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  ASSERT_NE(fence, nullptr) << SDL_GetError();
  const std::int64_t released = device.releasedSinceIdle();
  device.release(target);
  device.release(source);
  EXPECT_EQ(device.releasedSinceIdle(), released + 2);

  device.waitIdle();
  EXPECT_TRUE(SDL_QueryGPUFence(device.gpu(), fence)) << "the draw was still running after the wait";
  EXPECT_EQ(device.releasedSinceIdle(), 0);
  SDL_ReleaseGPUFence(device.gpu(), fence);
  EXPECT_FALSE(device.faultLatched());
}

// With the API's validation on, SDL refuses an integer texture meant for
// sampling. After bring-up that latches the fault and answers null: the run
// carries on to end in order instead of exiting on the spot.
TEST(RenderDeviceGpu, ObjectRefusedAfterBringUpLatchesInsteadOfEndingTheProcess) {
  const OwnUserData userData;
  // SDL's validation reports through an assertion; answer it and go on.
  SDL_SetHint(SDL_HINT_ASSERT, "ignore");
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_GPU_DEBUG", "1"));
  RenderDevice device;
  device.bringUp();
  psx::config::clear_runtime("CORVANE_GPU_DEBUG");

  test_support::LogCapture log;
  SDL_GPUTexture* texture =
      device.makeTexture({16, 16}, SDL_GPU_TEXTUREFORMAT_R8_UINT, SDL_GPU_TEXTUREUSAGE_SAMPLER);
  SDL_ResetHint(SDL_HINT_ASSERT);

  EXPECT_EQ(texture, nullptr);
  EXPECT_TRUE(device.faultLatched());
  EXPECT_TRUE(device.faultDetail().starts_with("GPU fault at SDL_CreateGPUTexture: ")) << device.faultDetail();
  const std::vector<std::string> lines = renderLines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("[render:error] SDL_CreateGPUTexture failed: ")) << lines[0];
  EXPECT_TRUE(test_support::readText(userData.marker()).starts_with("corvane GPU fault\nwhere: SDL_CreateGPUTexture\n"));
}

}  // namespace
