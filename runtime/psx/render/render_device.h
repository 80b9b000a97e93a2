#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <SDL3/SDL_gpu.h>

#include "runtime/psx/present/pixel_size.h"
#include "runtime/psx/render/fault_latch.h"
#include "runtime/psx/render/render_window.h"

namespace psx::ui {
class RmlUiLibrary;
}

namespace psx::render {

class PresentClip;
class RecordPipelines;
struct ShaderCode;

// A pipeline's depth target: its texture format and the depth-stencil state
// the pipeline uses with it.
struct DepthTarget {
  SDL_GPUTextureFormat format;
  SDL_GPUDepthStencilState state;
};

// A downloaded transfer buffer while it is mapped. It neither owns nor
// releases the buffer; it unmaps it when it goes.
class MappedTransfer {
 public:
  MappedTransfer() = default;
  MappedTransfer(SDL_GPUDevice* device, SDL_GPUTransferBuffer* buffer, void* data)
      : device_(device), buffer_(buffer), data_(data) {}
  MappedTransfer(MappedTransfer&& other) noexcept;
  MappedTransfer& operator=(MappedTransfer&& other) noexcept;
  ~MappedTransfer();

  // Null when the download or the mapping failed.
  const void* data() const { return data_; }

 private:
  void unmap();

  SDL_GPUDevice* device_ = nullptr;
  SDL_GPUTransferBuffer* buffer_ = nullptr;
  void* data_ = nullptr;
};

// The GPU objects made through a render device and not yet released.
struct GpuCensus {
  std::int64_t textures = 0;
  std::int64_t buffers = 0;
  std::int64_t transferBuffers = 0;
  std::int64_t pipelines = 0;

  bool operator==(const GpuCensus&) const = default;
};

// The process's host GPU device on SDL's GPU API: the video subsystem, the
// window with its swapchain, the GPU device, the samplers and fixed
// pipelines of the present path, a 1x1 white texture, the menu overlay's UI
// library and the renderer-fault latch. Nothing is created until `bringUp`,
// so a device never brought up costs nothing.
//
// Every GPU object of the renderer is made here, so every refusal ends the
// same way: during bring-up the process ends with status 2 (the renderer
// cannot start); after it the fault latches and the helper answers null, so
// the session ends in order and the player is told.
class RenderDevice {
 public:
  RenderDevice();
  ~RenderDevice();
  RenderDevice(const RenderDevice&) = delete;
  RenderDevice& operator=(const RenderDevice&) = delete;

  // Creates everything once; later calls do nothing.
  void bringUp();

  bool enabled() const { return enabled_; }
  void disable() { enabled_ = false; }
  // A visible window exists: the device is enabled and the show_window
  // setting is on.
  bool shown() const;
  // Borrowed: names the window and the player's error box.
  void setWindowTitle(const char* title) { title_ = title; }
  // The surface pictures are finally shown on: the window's pixel size once
  // it exists, else CORVANE_PRESENT_SINK ("WxH") or 960x720, chosen once.
  psx::present::PixelSize sinkSize();
  SDL_GPUTextureFormat sinkFormat() const { return window_.swapchainFormat(); }

  SDL_GPUDevice* gpu() const { return device_; }
  RenderWindow& window() { return window_; }
  SDL_GPUSampler* nearestSampler() const { return nearestSampler_; }
  SDL_GPUSampler* linearSampler() const { return linearSampler_; }
  // The present pipeline for the picture's colour depth.
  SDL_GPUGraphicsPipeline* presentPipeline(bool rgb24) const {
    return rgb24 ? presentRgb24Pipeline_ : presentPipeline_;
  }
  SDL_GPUGraphicsPipeline* imagePipeline() const { return imagePipeline_; }
  SDL_GPUGraphicsPipeline* sinkPipeline() const { return sinkPipeline_; }
  SDL_GPUGraphicsPipeline* panePipeline() const { return panePipeline_; }
  SDL_GPUTexture* whiteTexture() const { return whiteTexture_; }
  psx::ui::RmlUiLibrary* rmlUi() const { return rmlUi_.get(); }
  // Made at the first call on a device that is up; kept with the device.
  const RecordPipelines& recordPipelines();
  // The one bug-report clip ring of every Game drawing here.
  PresentClip& presentClip() { return *presentClip_; }

  // Creation helpers: null after bring-up when SDL refuses (the fault is
  // latched by then).
  SDL_GPUSampler* makeSampler(SDL_GPUFilter filter);
  SDL_GPUGraphicsPipeline* makePipeline(const ShaderCode& vertex, const ShaderCode& fragment,
                                        SDL_GPUTextureFormat target, const SDL_GPUColorTargetBlendState* blend = nullptr,
                                        const SDL_GPUVertexInputState* vertexInput = nullptr,
                                        const DepthTarget* depth = nullptr);
  SDL_GPUTexture* makeTexture(psx::present::PixelSize size, SDL_GPUTextureFormat format,
                              SDL_GPUTextureUsageFlags usage);
  // An RGBA sampled texture filled from 4 bytes per pixel, rows top to
  // bottom; the upload is submitted, not waited for.
  SDL_GPUTexture* makeFilledTexture(psx::present::PixelSize size, std::span<const std::uint8_t> bytes);
  SDL_GPUCommandBuffer* acquire();
  SDL_GPUTransferBuffer* makeTransferBuffer(SDL_GPUTransferBufferUsage usage, std::uint32_t bytes);
  SDL_GPUBuffer* makeBuffer(SDL_GPUBufferUsageFlags usage, std::uint32_t bytes);

  // Copies the bytes into the transfer buffer (cycling it, so the GPU may
  // still read the old contents) and records their upload to the whole
  // texture. False when the buffer cannot be mapped.
  bool upload(SDL_GPUCommandBuffer* commands, SDL_GPUTransferBuffer* transfer, std::span<const std::uint8_t> bytes,
              SDL_GPUTexture* texture, psx::present::PixelSize size);
  // Records the upload of a transfer buffer already filled.
  void upload(SDL_GPUCommandBuffer* commands, SDL_GPUTransferBuffer* transfer, SDL_GPUTexture* texture,
              psx::present::PixelSize size);
  // Reads a rectangle of the texture into the transfer buffer and waits for
  // it; the mapping holds w*h texels in the texture's format, or nothing
  // when the wait failed (the fault is latched then).
  MappedTransfer download(SDL_GPUTexture* texture, const SDL_Rect& rect, SDL_GPUTransferBuffer* transfer,
                          std::string_view label);

  // Counts a texture made without the helpers, so that its release through
  // the device balances.
  void adopt(SDL_GPUTexture* texture);
  void release(SDL_GPUGraphicsPipeline*& pipeline);
  void release(SDL_GPUTexture*& texture);
  void release(SDL_GPUTransferBuffer*& transfer);
  void release(SDL_GPUBuffer*& buffer);

  // What is alive now, and how many pipelines were made over the
  // device's life: a machine that goes and comes again leaves both as they
  // were. Whatever is still alive when the device goes is an error on
  // "render".
  const GpuCensus& census() const { return census_; }
  std::uint64_t pipelinesMade() const { return pipelinesMade_; }
  // SDL destroys a released object only once it has seen the GPU finish
  // the work that used it; an idle wait has it destroy every one released
  // before. The count is of the objects released through the device since
  // its last idle wait that succeeded, which SDL may still hold, memory and
  // all.
  void waitIdle();
  std::int64_t releasedSinceIdle() const { return releasedSinceIdle_; }

  // Submission. A refusal, or a fence that does not signal within the
  // budget, is a GPU fault: it latches and the call answers false.
  bool submit(SDL_GPUCommandBuffer* commands, std::string_view label);
  bool submitAndWait(SDL_GPUCommandBuffer* commands, std::string_view label);
  // Makes every later texture, buffer and transfer buffer creation refused,
  // as a device out of memory would: tests rehearse the fault path with it.
  void refuseCreations(bool refuse) { refuseCreations_ = refuse; }
  // Tests force a timeout with a short budget; 5,000 ms otherwise.
  void setFenceBudgetMs(std::uint64_t budgetMs) { fenceBudgetMs_ = budgetMs; }

  // The fault latch. The first fault wins for the rest of the process;
  // `failDevice` also writes the marker every time, so it names the most
  // recent failure.
  void failDevice(std::string_view where, std::string_view detail);
  void latchFault(FaultCause cause, std::string_view where, std::string_view detail);
  bool faultLatched() const { return faultLatched_; }
  FaultCause faultCause() const { return faultCause_; }
  const std::string& faultDetail() const { return faultDetail_; }
  // Logs the marker an earlier run left. Bring-up calls it.
  void reportRecordedFault();
  // Shows the latched fault in the window's error box (logged in any case).
  void reportFaultToPlayer();
  // The present path calls this after every show it submitted. The first
  // one in a run without a fault removes the marker an earlier run left, so
  // its warning is not given again.
  void notePresented();

 private:
  // A refused creation: fatal during bring-up, a latched fault after it.
  void refused(const char* function);
  void persistFault(std::string_view where, std::string_view detail);

  bool enabled_ = true;
  bool faultLatched_ = false;
  FaultCause faultCause_ = FaultCause::kGpuFault;
  std::string faultDetail_;
  const char* title_ = nullptr;
  psx::present::PixelSize sinkCache_;
  bool sinkFromEnvironment_ = false;
  RenderWindow window_;
  SDL_GPUDevice* device_ = nullptr;
  SDL_GPUSampler* nearestSampler_ = nullptr;
  SDL_GPUSampler* linearSampler_ = nullptr;
  SDL_GPUGraphicsPipeline* presentPipeline_ = nullptr;
  SDL_GPUGraphicsPipeline* presentRgb24Pipeline_ = nullptr;
  SDL_GPUGraphicsPipeline* imagePipeline_ = nullptr;
  SDL_GPUGraphicsPipeline* sinkPipeline_ = nullptr;
  SDL_GPUGraphicsPipeline* panePipeline_ = nullptr;
  SDL_GPUTexture* whiteTexture_ = nullptr;
  std::unique_ptr<psx::ui::RmlUiLibrary> rmlUi_;
  std::unique_ptr<RecordPipelines> recordPipelines_;
  std::unique_ptr<PresentClip> presentClip_;
  GpuCensus census_;
  std::uint64_t pipelinesMade_ = 0;
  std::int64_t releasedSinceIdle_ = 0;
  // Set once bring-up finished: refusals stop being fatal.
  bool up_ = false;
  std::uint64_t fenceBudgetMs_ = 5000;
  bool refuseCreations_ = false;
  // The marker an earlier run left, until a clean present removes it.
  std::filesystem::path recordedMarker_;
};

// Parses CORVANE_PRESENT_SINK: "WxH" with both sides in 1..16384.
std::optional<psx::present::PixelSize> parseSinkSize(std::string_view text);

}  // namespace psx::render
