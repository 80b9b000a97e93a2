/*
 * Turns one Game's pictures into a present image on the GPU and then puts that image on the
 * window's swapchain or hands it to a pane host. Each build path (console VRAM display, a host
 * RGBA picture, or a set of panes) acquires a command buffer, renders into `presentImage_`,
 * submits it and ends in `finishBuild`, which sets `pendingShow_`. A later `show` acquires the
 * swapchain texture and records the present image fitted into it with the menu overlay on top.
 * Every GPU object is made and released through the `RenderDevice`, which this state borrows, and
 * `bringUp` must run before anything is built.
 */
#include "runtime/psx/render/render_state.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_gpu.h>

#include "quorin/log.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/present/widescreen_projection.h"
#include "runtime/psx/render/pane.h"
#include "runtime/psx/render/present_clip.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/ui/rml_overlay.h"

namespace psx::render {

namespace {

// VRAM is held as halfwords, so one row is 1024*2 = 2048 bytes and the whole of VRAM is 512*2048 =
// 1,048,576 bytes.
constexpr std::int32_t kVramWidth = 1024;
constexpr std::int32_t kVramHeight = 512;
constexpr std::size_t kVramRowBytes = kVramWidth * sizeof(std::uint16_t);

const quorin::Channel& presentChannel() {
  static const quorin::Channel channel{"present"};
  return channel;
}

const quorin::Channel& paneChannel() {
  static const quorin::Channel channel{"pane"};
  return channel;
}

// One block of two four-float vectors pushed as fragment uniforms: `recordScreen` sends fade 1
// with source {0,0,1,1}, and `buildHostImage` sends the caller's fade with the placement's source.
struct ImageUniforms {
  float fade[4];
  float source[4];
};

// Clears to opaque black and keeps the result, so everything outside the later viewport draw stays
// black; no depth target is bound.
SDL_GPURenderPass* beginClearedPass(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target) {
  SDL_GPUColorTargetInfo color{};
  color.texture = target;
  color.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
  color.load_op = SDL_GPU_LOADOP_CLEAR;
  color.store_op = SDL_GPU_STOREOP_STORE;
  return SDL_BeginGPURenderPass(commands, &color, 1, nullptr);
}

void setViewport(SDL_GPURenderPass* pass, const psx::present::PictureRect& rect) {
  SDL_GPUViewport viewport{};
  viewport.x = static_cast<float>(rect.x);
  viewport.y = static_cast<float>(rect.y);
  viewport.w = static_cast<float>(rect.width);
  viewport.h = static_cast<float>(rect.height);
  viewport.min_depth = 0.0f;
  viewport.max_depth = 1.0f;
  SDL_SetGPUViewport(pass, &viewport);
}

// The scissor covers the whole target from its origin, so only the viewport limits where a draw
// lands.
void setScissor(SDL_GPURenderPass* pass, psx::present::PixelSize size) {
  const SDL_Rect scissor{0, 0, size.width, size.height};
  SDL_SetGPUScissor(pass, &scissor);
}

void bindSource(SDL_GPURenderPass* pass, SDL_GPUTexture* texture, SDL_GPUSampler* sampler) {
  SDL_GPUTextureSamplerBinding binding{};
  binding.texture = texture;
  binding.sampler = sampler;
  SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
}

}  // namespace

// The bug-report clip setting is read once, here; changing it later has no effect on this state.
RenderState::RenderState(Game& game, RenderDevice& device)
    : game(game), device(device), clipEnabled_(psx::config::bug_report_clip()) {}

// The clip ring is told first so it drops its entries keyed by this state before the textures it
// recorded are released. `release` nulls each pointer, and when no GPU device exists nothing was
// ever made here.
RenderState::~RenderState() {
  device.presentClip().forget(*this);
  rasterizer_.reset();
  if (device.gpu() == nullptr) return;
  device.release(vramTexture_);
  device.release(hostImage_);
  device.release(presentImage_);
  device.release(shotTexture_);
  device.release(vramTransfer_);
  device.release(hostTransfer_);
  device.release(shotTransfer_);
  // SDL destroys a released object once it sees the GPU work that used it
  // finished, which it looks at when a later submission is made. A machine
  // made before then (a failed selector panel tried again at once) was
  // given fresh memory beside the old, and the process kept the pages both
  // had touched. Waiting now has this Game's objects gone first. A faulted
  // GPU may never finish: then nothing waits. SDL's own idle wait has no
  // time limit, so the work is first waited for within the fence budget,
  // whose timeout latches the fault, and a lost device hangs nothing.
  if (device.enabled()) {
    if (SDL_GPUCommandBuffer* commands = device.acquire()) device.submitAndWait(commands, "game end");
  }
  // Checked again after the bounded wait, so the unbounded idle wait runs only while the device is
  // still enabled.
  if (device.enabled()) device.waitIdle();
}

// The device's own bring-up runs once; the overlay is also set up once, at the sink size of that
// moment.
void RenderState::bringUp() {
  device.bringUp();
  if (overlayReady_) return;
  game.menuOverlay().init(device.rmlUi(), device.sinkSize());
  overlayReady_ = true;
}

void RenderState::presentToPane(psx::present::PixelSize size) {
  toPane_ = true;
  paneSize_ = size;
}

void RenderState::presentToWindow() {
  toPane_ = false;
  paneSize_ = {};
}

// A pane of 640x480 returns 640x480, while a pane with a zero side, or window mode, falls back to
// the device's sink size.
psx::present::PixelSize RenderState::presentImageSize() {
  if (toPane_ && paneSize_.width > 0 && paneSize_.height > 0) return paneSize_;
  return device.sinkSize();
}

// Empty until a present image has been made; a failed remake also empties it, because
// `presentImage_` is then null.
PresentedPicture RenderState::lastPresented() const {
  if (presentImage_ == nullptr) return {};
  return {presentImage_, presentSize_, displayedArea_};
}

// R8G8_UNORM keeps two bytes per texel, one halfword each, unconverted. A new texture clears the
// shadow copy so the next upload sends every row, and the transfer buffer is sized for all 1 MiB
// of VRAM.
void RenderState::ensureVramTexture() {
  if (vramTexture_ == nullptr) {
    vramTexture_ = device.makeTexture({kVramWidth, kVramHeight}, SDL_GPU_TEXTUREFORMAT_R8G8_UNORM,
                                      SDL_GPU_TEXTUREUSAGE_SAMPLER);
    uploaded_.clear();
  }
  if (vramTransfer_ == nullptr) {
    vramTransfer_ = device.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, kVramHeight * kVramRowBytes);
  }
}

void RenderState::uploadDeviceVram(SDL_GPUCommandBuffer* commands, std::span<const std::uint16_t> vram) {
  // The VRAM must be exactly 1024*512 = 524,288 halfwords; any other size aborts the process.
  if (vram.size() != static_cast<std::size_t>(kVramWidth) * kVramHeight) {
    quorin::error("render", "FATAL: the console VRAM is {} halfwords, not {}x{}", vram.size(), kVramWidth,
                  kVramHeight);
    std::abort();
  }
  ensureVramTexture();
  if (vramTexture_ == nullptr || vramTransfer_ == nullptr) return;
  // Only the band of rows that changed since the last upload goes to the
  // GPU: a field usually redraws a small part of VRAM, and the copy into the
  // transfer buffer and the driver's copy out of it dominate a present.
  std::int32_t first = 0;
  std::int32_t last = kVramHeight - 1;
  // With rows 100..119 changed, `first` stops at 100 and `last`, scanning down from 511, stops at
  // 119: 20 rows, an offset of 102,400 halfwords and 20,480 halfwords (40,960 bytes) to copy.
  // `last > first` keeps at least one row. If nothing changed, no copy pass is recorded.
  if (!uploaded_.empty()) {
    const auto rowSame = [&](std::int32_t row) {
      const std::size_t at = static_cast<std::size_t>(row) * kVramWidth;
      return std::memcmp(&uploaded_[at], &vram[at], kVramRowBytes) == 0;
    };
    while (first < kVramHeight && rowSame(first)) ++first;
    if (first == kVramHeight) return;
    while (last > first && rowSame(last)) --last;
  }
  const std::size_t offset = static_cast<std::size_t>(first) * kVramWidth;
  const std::size_t halfwords = static_cast<std::size_t>(last - first + 1) * kVramWidth;
  // The buffer is cycled, so writing it cannot disturb an earlier upload the GPU has not yet read.
  // The band is written at the buffer's start and placed at `region.y = first` in the texture.
  void* mapped = SDL_MapGPUTransferBuffer(device.gpu(), vramTransfer_, true);
  if (mapped == nullptr) {
    device.failDevice("SDL_MapGPUTransferBuffer", SDL_GetError());
    return;
  }
  std::memcpy(mapped, &vram[offset], halfwords * sizeof(std::uint16_t));
  SDL_UnmapGPUTransferBuffer(device.gpu(), vramTransfer_);
  SDL_GPUTextureTransferInfo source{};
  source.transfer_buffer = vramTransfer_;
  source.pixels_per_row = kVramWidth;
  source.rows_per_layer = static_cast<Uint32>(last - first + 1);
  SDL_GPUTextureRegion region{};
  region.texture = vramTexture_;
  region.y = static_cast<Uint32>(first);
  region.w = kVramWidth;
  region.h = static_cast<Uint32>(last - first + 1);
  region.d = 1;
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  // The texture is not cycled: the band overwrites rows of the same texture, so the unchanged rows
  // stay as uploaded before.
  SDL_UploadToGPUTexture(pass, &source, &region, false);
  SDL_EndGPUCopyPass(pass);
  // The rows outside the band are the same already.
  if (uploaded_.empty()) {
    uploaded_.assign(vram.begin(), vram.end());
  } else {
    std::copy_n(vram.begin() + static_cast<std::ptrdiff_t>(offset), halfwords,
                uploaded_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

// A non-positive size keeps the old image. A size change releases the old image first, and
// `presentSize_` stays empty if the new one cannot be made.
void RenderState::ensurePresentImage(psx::present::PixelSize size) {
  if (size.width <= 0 || size.height <= 0) return;
  if (presentImage_ != nullptr && presentSize_ == size) return;
  device.release(presentImage_);
  presentSize_ = {};
  presentImage_ = device.makeTexture(size, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                                     SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET);
  if (presentImage_ == nullptr) return;
  presentSize_ = size;
  quorin::info("render", "present image {}x{}", size.width, size.height);
}

// The texture and its transfer buffer are remade together, at 4 bytes a pixel (320x240 is 307,200
// bytes); `hostSize_` is set only when both exist, so a half failure is retried on the next call.
void RenderState::ensureHostImage(psx::present::PixelSize size) {
  if (hostImage_ != nullptr && hostTransfer_ != nullptr && hostSize_ == size) return;
  device.release(hostImage_);
  device.release(hostTransfer_);
  hostSize_ = {};
  hostImage_ = device.makeTexture(size, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER);
  hostTransfer_ = device.makeTransferBuffer(
      SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD,
      static_cast<std::uint32_t>(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4));
  if (hostImage_ != nullptr && hostTransfer_ != nullptr) hostSize_ = size;
}

// The display width comes from `displayRect_`, which `buildDisplay` may have widened, while
// position and height come from the VRAM rectangle itself.
psx::present::PresentInputs RenderState::presentInputs(const psx::gpu::VramRect& rect, std::int32_t nativeWidth,
                                                       ScanoutWindow scanout) {
  psx::present::PresentInputs in;
  const psx::present::PixelSize sink = presentImageSize();
  in.sinkWidth = sink.width;
  in.sinkHeight = sink.height;
  in.displayX = rect.x;
  in.displayY = rect.y;
  in.displayWidth = displayRect_.width;
  in.displayHeight = rect.height;
  in.nativeWidth = nativeWidth;
  if (game.runtime().guestPictureIsNativeWidth(game)) in.nativePictureWidth = nativeWidth;
  in.rgb24 = game.core->gpu().displayArea().depth24;
  in.toPane = toPane_;
  in.scanoutRows = scanout.rows;
  in.firstScanoutRow = scanout.firstRow;
  return in;
}

// `latchDisplay` sees the incoming rectangle before `displayRect_` takes it. In a wide
// presentation the width grows to at least the wide width and never shrinks.
void RenderState::buildDisplay(const psx::gpu::VramRect& rect, ScanoutWindow scanout) {
  if (!device.enabled()) return;
  bringUp();
  latchDisplay(rect);
  displayRect_ = rect;
  if (psx::present::widePresentation(*game.core)) {
    displayRect_.width = std::max(rect.width, psx::present::widePresentationWidth(*game.core));
  }
  SDL_GPUCommandBuffer* commands = device.acquire();
  if (commands == nullptr) return;
  psx::present::PresentInputs inputs = presentInputs(rect, rect.width, scanout);
  presentRecord(inputs);
  // `presentRecord` runs first and decides `recordPresented_`; VRAM is uploaded only when that
  // path did not present the picture.
  if (!recordPresented_) uploadDeviceVram(commands, game.core->gpu().vram());
  const psx::present::PresentPlan plan = psx::present::planPresent(inputs);
  displayedArea_ = {plan.viewportX, plan.viewportY, plan.viewportWidth, plan.viewportHeight};
  if (presentChannel().enabled()) {
    const auto& d = plan.uniforms.disp;
    quorin::debug(presentChannel(), "sink {}x{} pane={} src_ires={} rgb24={} disp={},{},{},{} viewport={},{},{},{}",
                  plan.width, plan.height, toPane_ ? "yes" : "no", plan.sourceScale, plan.uniforms.fmt[0], d[0], d[1],
                  d[2], d[3], plan.viewportX, plan.viewportY, plan.viewportWidth, plan.viewportHeight);
  }
  // An invalid plan still submits the command buffer, which may hold the VRAM upload, and
  // `finishBuild(false)` then leaves nothing to show in window mode.
  if (plan.valid) buildPresentImage(commands, plan);
  device.submit(commands, "present build");
  finishBuild(plan.valid);
}

void RenderState::buildPresentImage(SDL_GPUCommandBuffer* commands, const psx::present::PresentPlan& plan) {
  ensureVramTexture();
  ensurePresentImage({plan.width, plan.height});
  // The recorded picture or the VRAM texture is the source; a missing target, a missing source or
  // an empty viewport leaves the command buffer without a draw.
  SDL_GPUTexture* source = recordPresented_ ? recordPicture() : vramTexture_;
  if (presentImage_ == nullptr || source == nullptr || plan.viewportWidth <= 0 || plan.viewportHeight <= 0) return;
  SDL_GPURenderPass* pass = beginClearedPass(commands, presentImage_);
  // The uniforms are pushed before the draw they feed. The draw uses three vertices with no vertex
  // buffer bound.
  SDL_PushGPUFragmentUniformData(commands, 0, &plan.uniforms, sizeof(plan.uniforms));
  SDL_BindGPUGraphicsPipeline(pass, device.presentPipeline(plan.uniforms.rgb24()));
  setViewport(pass, {plan.viewportX, plan.viewportY, plan.viewportWidth, plan.viewportHeight});
  setScissor(pass, presentSize_);
  bindSource(pass, source, device.nearestSampler());
  SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
  SDL_EndGPURenderPass(pass);
  clipPresent(commands);
}

// Only window presents go to the clip ring; pane builds are never recorded.
void RenderState::clipPresent(SDL_GPUCommandBuffer* commands) {
  if (clipEnabled_ && !toPane_) device.presentClip().record(*this, commands, presentImage_, presentSize_);
}

std::int32_t RenderState::clipFrames() const { return device.presentClip().frames(*this); }

bool RenderState::writeClip(const std::string& path) { return device.presentClip().write(*this, path); }

// In pane mode a show is pending only when the host set both callbacks, and the build callback
// learns whether the picture was built. In window mode only a successful build is shown.
void RenderState::finishBuild(bool built) {
  ++buildCount_;
  if (toPane_) {
    pendingShow_ = paneHost_.build && paneHost_.show;
    if (pendingShow_) paneHost_.build(built);
  } else {
    pendingShow_ = built;
  }
}

// `pendingShow_` is consumed, so a second `show` without a new build does nothing; `repaint` shows
// the current image regardless.
void RenderState::show() {
  if (!pendingShow_) return;
  pendingShow_ = false;
  if (toPane_) {
    if (paneHost_.build && paneHost_.show) paneHost_.show();
    return;
  }
  if (!device.enabled() || device.gpu() == nullptr) return;
  if (SDL_GPUCommandBuffer* commands = device.acquire()) showPresentImage(commands);
}

void RenderState::repaint() {
  if (!device.enabled() || device.gpu() == nullptr) return;
  if (SDL_GPUCommandBuffer* commands = device.acquire()) showPresentImage(commands);
}

// Without a swapchain texture the command buffer is still submitted, so none is left acquired. The
// clean present is noted only after a submit that succeeded, and host events are drained after
// every show.
void RenderState::showPresentImage(SDL_GPUCommandBuffer* commands) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SDL_GPUTexture* sink = acquireSink(sinkIdle_, commands, device.window().window(), width, height);
  if (sink != nullptr) {
    recordScreen(commands, sink, {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
    if (device.submit(commands, "show")) device.notePresented();
    game.gpuPerf().presented(std::chrono::steady_clock::now(), device.window().refreshPeriodMs());
  } else {
    device.submit(commands, "show");
  }
  takeHostEvents();
}

void RenderState::takeHostEvents() {
  game.hostInput().drainEvents();
  device.window().followFullscreen();
}

void RenderState::recordScreen(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target, psx::present::PixelSize size) {
  SDL_GPURenderPass* pass = beginClearedPass(commands, target);
  // When the present image fits to an empty rectangle, or no present image exists, only the clear
  // and the overlay are drawn.
  const psx::present::PictureRect fit = psx::present::fitPicture(presentSize_, size);
  if (presentImage_ != nullptr && fit.width > 0 && fit.height > 0) {
    const ImageUniforms uniforms{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
    SDL_PushGPUFragmentUniformData(commands, 0, &uniforms, sizeof(uniforms));
    SDL_BindGPUGraphicsPipeline(pass, device.sinkPipeline());
    setViewport(pass, fit);
    setScissor(pass, size);
    bindSource(pass, presentImage_, device.nearestSampler());
    SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
  }
  // The overlay is recorded last in the same pass, so it lies over the picture and still appears
  // when there is no picture.
  game.menuOverlay().recordGpu(commands, pass, size.width, size.height);
  SDL_EndGPURenderPass(pass);
}

// A 320x240 picture needs 307,200 bytes; fewer abort the process, while more are allowed and only
// the first 307,200 are uploaded.
void RenderState::buildImage(std::span<const std::uint8_t> rgba, psx::present::PixelSize size, float fade) {
  if (size.width <= 0 || size.height <= 0 || !device.enabled()) return;
  const std::size_t bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
  if (rgba.size() < bytes) {
    quorin::error("render", "FATAL: a {}x{} host picture needs {} bytes, was given {}", size.width, size.height,
                  bytes, rgba.size());
    std::abort();
  }
  bringUp();
  ensureHostImage(size);
  if (hostImage_ == nullptr || hostTransfer_ == nullptr) return;
  SDL_GPUCommandBuffer* commands = device.acquire();
  if (commands == nullptr) return;
  if (!device.upload(commands, hostTransfer_, rgba.first(bytes), hostImage_, size)) {
    // A failed upload cancels the command buffer, so nothing is submitted and no show becomes
    // pending.
    SDL_CancelGPUCommandBuffer(commands);
    return;
  }
  buildHostImage(commands, fade);
  device.submit(commands, "host image build");
  finishBuild(true);
}

// The placement depends on the present size, the host picture's size and the pane flag. An empty
// viewport leaves only the black clear, and `displayedArea_` records that viewport either way.
void RenderState::buildHostImage(SDL_GPUCommandBuffer* commands, float fade) {
  ensurePresentImage(presentImageSize());
  if (presentImage_ == nullptr) return;
  const psx::present::HostPicturePlacement placement =
      psx::present::placeHostPicture(presentSize_, hostSize_, toPane_);
  const psx::present::PictureRect& viewport = placement.viewport;
  ImageUniforms uniforms{{fade, 0.0f, 0.0f, 0.0f}, {}};
  std::memcpy(uniforms.source, placement.source.data(), sizeof(uniforms.source));
  SDL_GPURenderPass* pass = beginClearedPass(commands, presentImage_);
  if (viewport.width > 0 && viewport.height > 0) {
    SDL_PushGPUFragmentUniformData(commands, 0, &uniforms, sizeof(uniforms));
    SDL_BindGPUGraphicsPipeline(pass, device.imagePipeline());
    setViewport(pass, viewport);
    setScissor(pass, presentSize_);
    bindSource(pass, hostImage_, device.linearSampler());
    SDL_DrawGPUPrimitives(pass, 3, 1, 0, 0);
  }
  SDL_EndGPURenderPass(pass);
  clipPresent(commands);
  displayedArea_ = viewport;
}

void RenderState::buildPanes(std::span<const Pane> panes) {
  if (!device.enabled()) return;
  bringUp();
  ensurePresentImage(presentImageSize());
  if (presentImage_ == nullptr) return;
  SDL_GPUCommandBuffer* commands = device.acquire();
  if (commands == nullptr) return;
  SDL_GPURenderPass* pass = beginClearedPass(commands, presentImage_);
  setViewport(pass, {0, 0, presentSize_.width, presentSize_.height});
  setScissor(pass, presentSize_);
  SDL_BindGPUGraphicsPipeline(pass, device.panePipeline());
  std::size_t drawn = 0;
  for (const Pane& pane : panes) {
    // White panes take the device's 1x1 white texture; a pane with no texture is skipped and not
    // counted in `drawn`, so three panes with one missing log "2 of 3".
    SDL_GPUTexture* texture = pane.white ? device.whiteTexture() : pane.texture;
    if (texture == nullptr) continue;
    // Eight vertex floats: x, y, width, 0, 0, height, then the target's width and height; each
    // pane is drawn with six vertices.
    const float vertex[8] = {pane.x,   pane.y, pane.width, 0.0f, 0.0f, pane.height, static_cast<float>(presentSize_.width),
                             static_cast<float>(presentSize_.height)};
    float fragment[8];
    std::memcpy(fragment, pane.tint.data(), sizeof(float) * 4);
    std::memcpy(fragment + 4, pane.seam.data(), sizeof(float) * 4);
    SDL_PushGPUVertexUniformData(commands, 0, vertex, sizeof(vertex));
    SDL_PushGPUFragmentUniformData(commands, 0, fragment, sizeof(fragment));
    bindSource(pass, texture, device.nearestSampler());
    SDL_DrawGPUPrimitives(pass, 6, 1, 0, 0);
    ++drawn;
  }
  SDL_EndGPURenderPass(pass);
  clipPresent(commands);
  device.submit(commands, "panes build");
  displayedArea_ = {0, 0, presentSize_.width, presentSize_.height};
  finishBuild(true);
  quorin::debug(paneChannel(), "{} of {} pane(s) drawn into {}x{}", drawn, panes.size(), presentSize_.width,
                presentSize_.height);
}

}  // namespace psx::render
