#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/present/pixel_size.h"

struct SDL_GPUCommandBuffer;
struct SDL_GPUTexture;

namespace psx::render {

class RenderDevice;
class RenderState;

// The last presented frames of one Game, shrunk to 640x360, for the
// animation a bug report carries. The render device keeps one ring for
// every Game drawing on it. The Game that records takes the ring over and
// the frames held for the one before go, so a report never shows another
// game's pictures. Layers are made as frames first land in them, a chunk
// at a time: the ring costs nothing before it holds a frame, and the Game
// that ends gives them back.
class PresentClip {
 public:
  static constexpr std::int32_t kFrames = 60;
  static constexpr std::int32_t kWidth = 640;
  static constexpr std::int32_t kHeight = 360;
  // Layers per texture. Three make a texture over SDL's 2 MiB limit for
  // small ones, so it is placed apart from the blocks every machine's small
  // textures share; single layers pinned those blocks, which then kept
  // every page a machine made and dropped had touched in them.
  static constexpr std::int32_t kChunkLayers = 3;

  explicit PresentClip(RenderDevice& device) : device_(device) {}
  ~PresentClip();
  PresentClip(const PresentClip&) = delete;
  PresentClip& operator=(const PresentClip&) = delete;

  // Records the whole picture, aspect kept, into the next layer.
  void record(const RenderState& owner, SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture,
              psx::present::PixelSize size);
  // The owner's frames go and the textures with them; the ring of another
  // owner stays.
  void forget(const RenderState& owner);
  // An animated PNG of the owner's frames, oldest first; false when it holds
  // none or the file was not written.
  bool write(const RenderState& owner, const std::string& path);
  std::int32_t frames(const RenderState& owner) const { return &owner == owner_ ? count_ : 0; }
  // The ring's textures alive now.
  std::int32_t textures() const;

 private:
  static_assert(kFrames % kChunkLayers == 0);

  void releaseChunks();

  RenderDevice& device_;
  const RenderState* owner_ = nullptr;
  std::array<SDL_GPUTexture*, kFrames / kChunkLayers> chunks_{};
  std::int32_t next_ = 0;
  std::int32_t count_ = 0;
  std::array<std::chrono::steady_clock::time_point, kFrames> recorded_{};
};

// Each frame's delay until the next one in whole milliseconds, 1 to 1000;
// the last frame shows for 17.
std::vector<std::uint16_t> clipDelays(std::span<const std::chrono::steady_clock::time_point> oldestFirst);

}  // namespace psx::render
