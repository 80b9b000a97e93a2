/*
 * Brings up the SDL window and GPU device, owns the samplers and fixed pipelines, and routes every
 * creation of a texture, buffer, transfer buffer or pipeline through helpers that count live
 * objects in census_ and send any refusal to refused(). bringUp must run before anything is made;
 * the destructor waits for the GPU, destroys the objects built on this device, releases its own
 * pipelines and texture, and logs any census that did not return to zero. The upload helpers
 * record copy passes into a caller's command buffer, while download submits, waits and hands the
 * mapped bytes back in a MappedTransfer that unmaps when it goes.
 */
#include "runtime/psx/render/render_device.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <SDL3/SDL.h>

#include "quorin/log.h"
#include "runtime/psx/config/device_knobs.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/config/number_text.h"
#include "runtime/psx/render/present_clip.h"
#include "runtime/psx/render/record_pipelines.h"
#include "runtime/psx/render/shaders.h"
#include "runtime/ui/rml_ui_library.h"

namespace psx::render {
namespace {

// Used when no window exists yet and the present sink setting is empty or not a valid WxH.
constexpr psx::present::PixelSize kDefaultSink{960, 720};
// parseSinkSize rejects a side above this, and also a side of 0.
constexpr std::uint32_t kMaxSinkSide = 16384;

// Colour blends by source alpha; alpha blends with ONE so coverage accumulates, e.g. source alpha
// 0.5 over destination alpha 0.5 gives 0.5 + 0.5 × 0.5 = 0.75.
SDL_GPUColorTargetBlendState alphaOver() {
  SDL_GPUColorTargetBlendState blend{};
  blend.src_color_blendfactor = SDL_GPU_BLENDFACTOR_SRC_ALPHA;
  blend.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
  blend.color_blend_op = SDL_GPU_BLENDOP_ADD;
  blend.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
  blend.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
  blend.enable_blend = true;
  return blend;
}

}  // namespace

// Both numbers must lie in 1..kMaxSinkSide or the whole text is rejected: "1920x1080" gives 1920
// by 1080, "1920x0" gives none.
std::optional<psx::present::PixelSize> parseSinkSize(std::string_view text) {
  const auto pair = psx::config::parsePair(text, {'x', 10});
  if (!pair) return std::nullopt;
  const auto inRange = [](std::uint32_t side) { return side >= 1 && side <= kMaxSinkSide; };
  if (!inRange(pair->first) || !inRange(pair->second)) return std::nullopt;
  return psx::present::PixelSize{static_cast<std::int32_t>(pair->first), static_cast<std::int32_t>(pair->second)};
}

// Only data_ is cleared in the source, so its destructor no longer unmaps; device and buffer are
// copied as they stand.
MappedTransfer::MappedTransfer(MappedTransfer&& other) noexcept
    : device_(other.device_), buffer_(other.buffer_), data_(std::exchange(other.data_, nullptr)) {}

// Any mapping this object holds is unmapped first, so overwriting it never leaves a transfer
// buffer mapped; a self-move changes nothing.
MappedTransfer& MappedTransfer::operator=(MappedTransfer&& other) noexcept {
  if (this != &other) {
    unmap();
    device_ = other.device_;
    buffer_ = other.buffer_;
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

MappedTransfer::~MappedTransfer() { unmap(); }

// Unmaps only while a mapping is held, so a second call does nothing.
void MappedTransfer::unmap() {
  if (data_) SDL_UnmapGPUTransferBuffer(device_, buffer_);
  data_ = nullptr;
}

// The present clip is made here, before bringUp, holding a reference back to this device.
RenderDevice::RenderDevice() : presentClip_(std::make_unique<PresentClip>(*this)) {}

// Nothing was created if bringUp never made a device. Waiting for idle first keeps the GPU from
// using objects while they are released; the UI library, record pipelines and present clip, all
// given this device, go while it still exists.
RenderDevice::~RenderDevice() {
  if (!device_) return;
  waitIdle();
  rmlUi_.reset();
  recordPipelines_.reset();
  presentClip_.reset();
  release(presentPipeline_);
  release(presentRgb24Pipeline_);
  release(imagePipeline_);
  release(sinkPipeline_);
  release(panePipeline_);
  release(whiteTexture_);
  SDL_ReleaseGPUSampler(device_, nearestSampler_);
  SDL_ReleaseGPUSampler(device_, linearSampler_);
  // Samplers are not counted; any other nonzero count means something made or adopted here was
  // never passed to release().
  if (census_ != GpuCensus{}) {
    quorin::error("render", "the device goes with {} texture(s), {} buffer(s), {} transfer buffer(s) and {} pipeline(s) "
                  "made through it still alive",
                  census_.textures, census_.buffers, census_.transferBuffers, census_.pipelines);
  }
  // The window gives the device up before the device is destroyed, and the video subsystem quits
  // last, matching the SDL_Init in bringUp.
  window_.releaseDevice(device_);
  SDL_DestroyGPUDevice(device_);
  window_.destroy();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  quorin::info("render", "device and window released");
}

// A second call returns at once. up_ is set only at the very end, so every refusal during bring-up
// takes refused()'s endOnRefusal branch rather than the logged one.
void RenderDevice::bringUp() {
  if (device_) return;
  if (!SDL_Init(SDL_INIT_VIDEO)) endOnRefusal("SDL_Init(VIDEO)");
  // Read before the window exists: afterwards its pixel size wins.
  const psx::present::PixelSize size = sinkSize();
  window_.create(shown(), title_ ? title_ : "corvane (untitled game)", size, sinkFromEnvironment_);
  reportRecordedFault();

  // Only SPIR-V shaders are offered; the null name lets SDL pick the driver.
  device_ = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, psx::config::gpu_validation(), nullptr);
  if (!device_) endOnRefusal("SDL_CreateGPUDevice");
  const char* driver = SDL_GetGPUDeviceDriver(device_);
  quorin::info("render", "SDL_GPU device up (driver: {})", driver ? driver : "(null)");
  // The swapchain format matters only to sinkPipeline_, which draws straight into the window;
  // every other pipeline here draws into RGBA8 textures.
  const SDL_GPUTextureFormat swapchain = window_.claim(device_);

  nearestSampler_ = makeSampler(SDL_GPU_FILTER_NEAREST);
  linearSampler_ = makeSampler(SDL_GPU_FILTER_LINEAR);
  const SDL_GPUColorTargetBlendState paneBlend = alphaOver();
  presentPipeline_ = makePipeline(kFullscreenVertex, kPresentFragment, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM);
  presentRgb24Pipeline_ =
      makePipeline(kFullscreenVertex, kPresentRgb24Fragment, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM);
  imagePipeline_ = makePipeline(kFullscreenVertex, kImageFragment, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM);
  // Same shaders as imagePipeline_, built again because a pipeline is fixed to its target format.
  sinkPipeline_ = makePipeline(kFullscreenVertex, kImageFragment, swapchain);
  panePipeline_ = makePipeline(kPaneVertex, kPaneFragment, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, &paneBlend);
  // One opaque white texel: 4 bytes, which satisfies makeFilledTexture's width × height × 4 check
  // for 1 by 1.
  const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  whiteTexture_ = makeFilledTexture({1, 1}, white);
  rmlUi_ = std::make_unique<psx::ui::RmlUiLibrary>(*this);
  up_ = true;
  quorin::info("render", "renderer up");
}

// Made on first request and shared from then on; the destructor frees them before the device goes.
const RecordPipelines& RenderDevice::recordPipelines() {
  if (!recordPipelines_) recordPipelines_ = std::make_unique<RecordPipelines>(*this);
  return *recordPipelines_;
}

bool RenderDevice::shown() const { return enabled_ && psx::config::show_window(); }

// Once a window exists its real pixel size wins. Before that the setting is parsed once: width 0
// marks the cache as unfilled, and it cannot return to 0 because the default is 960 and parsing
// rejects zero sides. Empty text falls back silently; other unparsable text warns.
psx::present::PixelSize RenderDevice::sinkSize() {
  if (window_.window()) return window_.pixelSize();
  if (sinkCache_.width == 0) {
    sinkCache_ = kDefaultSink;
    const std::string text = psx::config::present_sink();
    if (const auto parsed = parseSinkSize(text)) {
      sinkCache_ = *parsed;
      sinkFromEnvironment_ = true;
    } else if (!text.empty()) {
      quorin::warn("render", "CORVANE_PRESENT_SINK=\"{}\" is not WxH, using {}x{}", text, kDefaultSink.width,
                   kDefaultSink.height);
    }
  }
  return sinkCache_;
}

// With refuseCreations_ set, SDL's error is replaced so the logged reason says the refusal was
// requested. Before bring-up ends, the refusal goes to endOnRefusal; after it, it is logged and
// passed to failDevice.
void RenderDevice::refused(const char* function) {
  if (refuseCreations_) SDL_SetError("refused on request");
  if (!up_) endOnRefusal(function);
  const std::string reason = SDL_GetError();
  quorin::error("render", "{} failed: {}", function, reason);
  failDevice(function, reason);
}

// Clamped on every axis with the same filter for minification and magnification; textures made
// here have one level, so the mipmap mode has no effect.
SDL_GPUSampler* RenderDevice::makeSampler(SDL_GPUFilter filter) {
  SDL_GPUSamplerCreateInfo info{};
  info.min_filter = filter;
  info.mag_filter = filter;
  info.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
  info.address_mode_u = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  info.address_mode_v = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  info.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
  SDL_GPUSampler* sampler = SDL_CreateGPUSampler(device_, &info);
  if (!sampler) refused("SDL_CreateGPUSampler");
  return sampler;
}

// Each shader is released right after the pipeline call, whether or not it succeeded; when the
// fragment shader fails the vertex shader is released before returning. Only successes are
// counted, and pipelinesMade_, unlike the census, is never decremented in this file.
SDL_GPUGraphicsPipeline* RenderDevice::makePipeline(const ShaderCode& vertex, const ShaderCode& fragment,
                                                    SDL_GPUTextureFormat target,
                                                    const SDL_GPUColorTargetBlendState* blend,
                                                    const SDL_GPUVertexInputState* vertexInput,
                                                    const DepthTarget* depth) {
  SDL_GPUShader* vertexShader = makeShader(device_, vertex, SDL_GPU_SHADERSTAGE_VERTEX);
  if (!vertexShader) {
    refused("SDL_CreateGPUShader");
    return nullptr;
  }
  SDL_GPUShader* fragmentShader = makeShader(device_, fragment, SDL_GPU_SHADERSTAGE_FRAGMENT);
  if (!fragmentShader) {
    SDL_ReleaseGPUShader(device_, vertexShader);
    refused("SDL_CreateGPUShader");
    return nullptr;
  }

  SDL_GPUColorTargetDescription colour{};
  colour.format = target;
  // Without a blend state the zeroed description leaves blending off.
  if (blend) colour.blend_state = *blend;
  SDL_GPUGraphicsPipelineCreateInfo info{};
  info.vertex_shader = vertexShader;
  info.fragment_shader = fragmentShader;
  if (vertexInput) info.vertex_input_state = *vertexInput;
  info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
  info.target_info.color_target_descriptions = &colour;
  info.target_info.num_color_targets = 1;
  // A depth target is optional; without one the pipeline has no depth-stencil target.
  if (depth) {
    info.depth_stencil_state = depth->state;
    info.target_info.depth_stencil_format = depth->format;
    info.target_info.has_depth_stencil_target = true;
  }
  SDL_GPUGraphicsPipeline* pipeline = SDL_CreateGPUGraphicsPipeline(device_, &info);
  // Read before the shaders go: releasing them may overwrite SDL's reason.
  if (!pipeline) {
    refused("SDL_CreateGPUGraphicsPipeline");
  } else {
    ++census_.pipelines;
    ++pipelinesMade_;
  }
  SDL_ReleaseGPUShader(device_, vertexShader);
  SDL_ReleaseGPUShader(device_, fragmentShader);
  return pipeline;
}

// With refuseCreations_ set, SDL is never called and the creation fails down the same refused()
// path as a real refusal; the same holds for makeTransferBuffer and makeBuffer.
SDL_GPUTexture* RenderDevice::makeTexture(psx::present::PixelSize size, SDL_GPUTextureFormat format,
                                          SDL_GPUTextureUsageFlags usage) {
  SDL_GPUTextureCreateInfo info{};
  info.type = SDL_GPU_TEXTURETYPE_2D;
  info.format = format;
  info.usage = usage;
  info.width = static_cast<Uint32>(size.width);
  info.height = static_cast<Uint32>(size.height);
  info.layer_count_or_depth = 1;
  info.num_levels = 1;
  info.sample_count = SDL_GPU_SAMPLECOUNT_1;
  SDL_GPUTexture* texture = refuseCreations_ ? nullptr : SDL_CreateGPUTexture(device_, &info);
  if (!texture) {
    refused("SDL_CreateGPUTexture");
    return nullptr;
  }
  ++census_.textures;
  return texture;
}

// A byte count other than width × height × 4 aborts. Any later failure releases the texture, which
// nulls it, so the caller receives null instead of a texture missing its bytes.
SDL_GPUTexture* RenderDevice::makeFilledTexture(psx::present::PixelSize size, std::span<const std::uint8_t> bytes) {
  const std::size_t expected = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
  if (bytes.size() != expected) {
    quorin::error("render", "FATAL: a filled {}x{} texture needs {} bytes, was given {}", size.width, size.height,
                  expected, bytes.size());
    std::abort();
  }
  SDL_GPUTexture* texture = makeTexture(size, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER);
  if (!texture) return nullptr;
  SDL_GPUTransferBuffer* transfer =
      makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, static_cast<std::uint32_t>(bytes.size()));
  // No command buffer is acquired when the transfer buffer was refused.
  SDL_GPUCommandBuffer* commands = transfer ? acquire() : nullptr;
  bool recorded = commands && upload(commands, transfer, bytes, texture, size);
  if (recorded) {
    // A refused submit latched the fault; the texture never got its bytes.
    recorded = submit(commands, "texture upload");
  } else if (commands) {
    // The mapping failed, so the recorded command buffer is dropped unsubmitted.
    SDL_CancelGPUCommandBuffer(commands);
  }
  // The transfer buffer is released once the copy has been submitted or abandoned; it is not kept
  // for reuse.
  release(transfer);
  if (!recorded) release(texture);
  return texture;
}

SDL_GPUCommandBuffer* RenderDevice::acquire() {
  SDL_GPUCommandBuffer* commands = SDL_AcquireGPUCommandBuffer(device_);
  if (!commands) refused("SDL_AcquireGPUCommandBuffer");
  return commands;
}

SDL_GPUTransferBuffer* RenderDevice::makeTransferBuffer(SDL_GPUTransferBufferUsage usage, std::uint32_t bytes) {
  SDL_GPUTransferBufferCreateInfo info{};
  info.usage = usage;
  info.size = bytes;
  SDL_GPUTransferBuffer* transfer = refuseCreations_ ? nullptr : SDL_CreateGPUTransferBuffer(device_, &info);
  if (!transfer) {
    refused("SDL_CreateGPUTransferBuffer");
    return nullptr;
  }
  ++census_.transferBuffers;
  return transfer;
}

SDL_GPUBuffer* RenderDevice::makeBuffer(SDL_GPUBufferUsageFlags usage, std::uint32_t bytes) {
  SDL_GPUBufferCreateInfo info{};
  info.usage = usage;
  info.size = bytes;
  SDL_GPUBuffer* buffer = refuseCreations_ ? nullptr : SDL_CreateGPUBuffer(device_, &info);
  if (!buffer) {
    refused("SDL_CreateGPUBuffer");
    return nullptr;
  }
  ++census_.buffers;
  return buffer;
}

// Mapping with cycle true lets SDL switch to fresh storage if the transfer buffer is still in use
// by earlier commands. Returns false only when mapping fails; the copy pass itself is not checked.
bool RenderDevice::upload(SDL_GPUCommandBuffer* commands, SDL_GPUTransferBuffer* transfer,
                          std::span<const std::uint8_t> bytes, SDL_GPUTexture* texture,
                          psx::present::PixelSize size) {
  void* mapped = SDL_MapGPUTransferBuffer(device_, transfer, true);
  if (!mapped) {
    refused("SDL_MapGPUTransferBuffer");
    return false;
  }
  std::memcpy(mapped, bytes.data(), bytes.size());
  SDL_UnmapGPUTransferBuffer(device_, transfer);
  upload(commands, transfer, texture, size);
  return true;
}

// The whole texture is written from offset 0 with tightly packed rows: pixels_per_row equals the
// width, and the region starts at 0,0.
void RenderDevice::upload(SDL_GPUCommandBuffer* commands, SDL_GPUTransferBuffer* transfer, SDL_GPUTexture* texture,
                          psx::present::PixelSize size) {
  SDL_GPUTextureTransferInfo source{};
  source.transfer_buffer = transfer;
  source.offset = 0;
  source.pixels_per_row = static_cast<Uint32>(size.width);
  source.rows_per_layer = static_cast<Uint32>(size.height);
  SDL_GPUTextureRegion region{};
  region.texture = texture;
  region.w = static_cast<Uint32>(size.width);
  region.h = static_cast<Uint32>(size.height);
  region.d = 1;
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  SDL_UploadToGPUTexture(pass, &source, &region, false);
  SDL_EndGPUCopyPass(pass);
}

// Synchronous: the copy is submitted and waited on before mapping, so the bytes are complete when
// returned. The caller's transfer buffer must hold rect.w × rect.h texels of the texture's format,
// packed row after row. Any failure returns an empty MappedTransfer.
MappedTransfer RenderDevice::download(SDL_GPUTexture* texture, const SDL_Rect& rect, SDL_GPUTransferBuffer* transfer,
                                      std::string_view label) {
  SDL_GPUCommandBuffer* commands = acquire();
  if (!commands) return {};
  SDL_GPUTextureRegion region{};
  region.texture = texture;
  region.x = static_cast<Uint32>(rect.x);
  region.y = static_cast<Uint32>(rect.y);
  region.w = static_cast<Uint32>(rect.w);
  region.h = static_cast<Uint32>(rect.h);
  region.d = 1;
  SDL_GPUTextureTransferInfo destination{};
  destination.transfer_buffer = transfer;
  destination.offset = 0;
  destination.pixels_per_row = static_cast<Uint32>(rect.w);
  destination.rows_per_layer = static_cast<Uint32>(rect.h);
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  SDL_DownloadFromGPUTexture(pass, &region, &destination);
  SDL_EndGPUCopyPass(pass);
  if (!submitAndWait(commands, label)) return {};
  void* mapped = SDL_MapGPUTransferBuffer(device_, transfer, false);
  if (!mapped) {
    refused("SDL_MapGPUTransferBuffer");
    return {};
  }
  return MappedTransfer(device_, transfer, mapped);
}

// releasedSinceIdle_ restarts only when the wait succeeds, so it counts releases since the last
// confirmed idle.
void RenderDevice::waitIdle() {
  if (SDL_WaitForGPUIdle(device_)) releasedSinceIdle_ = 0;
}

// Counts a texture created outside makeTexture so that its later release() keeps the census
// balanced.
void RenderDevice::adopt(SDL_GPUTexture* texture) {
  if (texture) ++census_.textures;
}

// A null handle is ignored and the caller's handle is set to null, so releasing the same handle
// twice releases it once; the three overloads below follow the same rule.
void RenderDevice::release(SDL_GPUGraphicsPipeline*& pipeline) {
  if (!pipeline) return;
  SDL_ReleaseGPUGraphicsPipeline(device_, pipeline);
  --census_.pipelines;
  ++releasedSinceIdle_;
  pipeline = nullptr;
}

void RenderDevice::release(SDL_GPUTexture*& texture) {
  if (!texture) return;
  SDL_ReleaseGPUTexture(device_, texture);
  --census_.textures;
  ++releasedSinceIdle_;
  texture = nullptr;
}

void RenderDevice::release(SDL_GPUTransferBuffer*& transfer) {
  if (!transfer) return;
  SDL_ReleaseGPUTransferBuffer(device_, transfer);
  --census_.transferBuffers;
  ++releasedSinceIdle_;
  transfer = nullptr;
}

void RenderDevice::release(SDL_GPUBuffer*& buffer) {
  if (!buffer) return;
  SDL_ReleaseGPUBuffer(device_, buffer);
  --census_.buffers;
  ++releasedSinceIdle_;
  buffer = nullptr;
}

}  // namespace psx::render
