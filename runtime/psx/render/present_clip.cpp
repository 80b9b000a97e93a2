/*
 * Keeps a ring of the last 60 presented frames of one owner in 2D-array textures of three layers
 * each, and writes them out as an animated PNG. record blits each present, fitted into 640x360,
 * into slot next_ and stamps its time. write downloads the held slots oldest first into one
 * transfer buffer and waits for the GPU. It then hands the pixels, with the delays from
 * clipDelays, to the image writer. next_ is the slot the next frame takes, and count_ is how many
 * slots hold frames, at most 60.
 */
#include "runtime/psx/render/present_clip.h"

#include <algorithm>
#include <cstring>

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_gpu.h>

#include "quorin/log.h"
#include "runtime/psx/debug/image_writer.h"
#include "runtime/psx/present/present_plan.h"
#include "runtime/psx/render/render_device.h"

namespace psx::render {

namespace {

// 640 x 360 x 4 = 921600 bytes per frame in the download buffer.
constexpr std::uint32_t kFrameBytes = PresentClip::kWidth * PresentClip::kHeight * 4;

}  // namespace

PresentClip::~PresentClip() { releaseChunks(); }

void PresentClip::record(const RenderState& owner, SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture,
                         psx::present::PixelSize size) {
  if (texture == nullptr || size.width <= 0 || size.height <= 0) return;
  // A new owner restarts the ring but keeps the textures. Its frames overwrite the old ones, and
  // frames() reports none to the previous owner.
  if (&owner != owner_) {
    owner_ = &owner;
    next_ = 0;
    count_ = 0;
  }
  // From slot to texture: slot 7 lives in chunk 7 / 3 = 2, at layer 7 % 3 = 1.
  SDL_GPUTexture*& chunk = chunks_[static_cast<std::size_t>(next_ / kChunkLayers)];
  if (chunk == nullptr) {
    // Made here rather than through the device: a clip is a diagnostic, and
    // a refusal must not latch the renderer off.
    SDL_GPUTextureCreateInfo info{};
    info.type = SDL_GPU_TEXTURETYPE_2D_ARRAY;
    info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    info.width = kWidth;
    info.height = kHeight;
    info.layer_count_or_depth = kChunkLayers;
    info.num_levels = 1;
    chunk = SDL_CreateGPUTexture(device_.gpu(), &info);
    if (chunk == nullptr) {
      quorin::error("present_clip", "no {}-layer clip texture: {}", kChunkLayers, SDL_GetError());
      return;
    }
    device_.adopt(chunk);
  }
  const psx::present::PictureRect fit = psx::present::fitPicture(size, {kWidth, kHeight});
  // A size that fits to nothing records no frame and leaves next_ where it was.
  if (fit.width <= 0 || fit.height <= 0) return;
  SDL_GPUBlitInfo blit{};
  blit.source.texture = texture;
  blit.source.w = static_cast<Uint32>(size.width);
  blit.source.h = static_cast<Uint32>(size.height);
  blit.destination.texture = chunk;
  blit.destination.layer_or_depth_plane = static_cast<Uint32>(next_ % kChunkLayers);
  blit.destination.x = static_cast<Uint32>(fit.x);
  blit.destination.y = static_cast<Uint32>(fit.y);
  blit.destination.w = static_cast<Uint32>(fit.width);
  blit.destination.h = static_cast<Uint32>(fit.height);
  // The destination is cleared to transparent black as the blit loads it, rather than keeping the
  // frame it held before.
  blit.load_op = SDL_GPU_LOADOP_CLEAR;
  blit.clear_color = {0.0f, 0.0f, 0.0f, 0.0f};
  blit.filter = SDL_GPU_FILTER_LINEAR;
  SDL_BlitGPUTexture(commands, &blit);
  recorded_[static_cast<std::size_t>(next_)] = std::chrono::steady_clock::now();
  // next_ wraps after slot 59 and count_ stops at 60, so once the ring is full each record
  // replaces the oldest frame.
  next_ = (next_ + 1) % kFrames;
  count_ = std::min(count_ + 1, kFrames);
}

void PresentClip::forget(const RenderState& owner) {
  // A call from another owner leaves the ring alone.
  if (&owner != owner_) return;
  releaseChunks();
  owner_ = nullptr;
  next_ = 0;
  count_ = 0;
}

std::int32_t PresentClip::textures() const {
  return static_cast<std::int32_t>(
      std::count_if(chunks_.begin(), chunks_.end(), [](const SDL_GPUTexture* chunk) { return chunk != nullptr; }));
}

void PresentClip::releaseChunks() {
  // Without a GPU there is nothing to release.
  if (device_.gpu() == nullptr) return;
  for (SDL_GPUTexture*& chunk : chunks_) device_.release(chunk);
}

std::vector<std::uint16_t> clipDelays(std::span<const std::chrono::steady_clock::time_point> oldestFirst) {
  // Every delay starts at 17 ms, which only the last frame keeps.
  std::vector<std::uint16_t> delays(oldestFirst.size(), 17);
  for (std::size_t i = 0; i + 1 < oldestFirst.size(); ++i) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(oldestFirst[i + 1] - oldestFirst[i]).count();
    // Gaps are clamped: frames 16.7 ms apart give 16, two frames with the same time give 1, and a
    // 3 s pause gives 1000.
    delays[i] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(ms, 1, 1000));
  }
  return delays;
}

bool PresentClip::write(const RenderState& owner, const std::string& path) {
  if (&owner != owner_ || count_ == 0) return false;
  SDL_GPUTransferBuffer* transfer =
      device_.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, static_cast<std::uint32_t>(count_) * kFrameBytes);
  if (transfer == nullptr) return false;
  SDL_GPUCommandBuffer* commands = device_.acquire();
  if (commands == nullptr) {
    device_.release(transfer);
    return false;
  }
  // The oldest slot: with next_ = 5 and a full ring it is (5 - 60 + 60) % 60 = 5; with next_ = 10
  // and count_ = 10 it is 0.
  const std::int32_t oldest = (next_ - count_ + kFrames) % kFrames;
  std::vector<std::chrono::steady_clock::time_point> times;
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  for (std::int32_t i = 0; i < count_; ++i) {
    const std::int32_t layer = (oldest + i) % kFrames;
    SDL_GPUTextureRegion region{};
    region.texture = chunks_[static_cast<std::size_t>(layer / kChunkLayers)];
    region.layer = static_cast<Uint32>(layer % kChunkLayers);
    region.w = kWidth;
    region.h = kHeight;
    region.d = 1;
    SDL_GPUTextureTransferInfo destination{};
    destination.transfer_buffer = transfer;
    // Frames are laid back to back, oldest first, in the same order as times.
    destination.offset = static_cast<Uint32>(i) * kFrameBytes;
    destination.pixels_per_row = kWidth;
    destination.rows_per_layer = kHeight;
    SDL_DownloadFromGPUTexture(pass, &region, &destination);
    times.push_back(recorded_[static_cast<std::size_t>(layer)]);
  }
  SDL_EndGPUCopyPass(pass);
  bool written = false;
  // The submission is waited on, so the buffer holds the pixels before it is mapped.
  if (device_.submitAndWait(commands, "present clip")) {
    const void* mapped = SDL_MapGPUTransferBuffer(device_.gpu(), transfer, false);
    if (mapped != nullptr) {
      const std::vector<std::uint16_t> delays = clipDelays(times);
      written = psx::debug::writeAnimationRgba(
          path.c_str(),
          {static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(count_) * kFrameBytes}, kWidth,
          kHeight, delays);
      SDL_UnmapGPUTransferBuffer(device_.gpu(), transfer);
    }
  }
  // The buffer is released on every path once it has been made, whether the file was written or
  // not.
  device_.release(transfer);
  return written;
}

}  // namespace psx::render
