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

// The last presented frames, shrunk to 640x360, for the animation a bug
// report carries. Frames accumulate for the whole run; the ring keeps the
// newest kFrames.
class PresentClip {
 public:
  static constexpr std::int32_t kFrames = 60;
  static constexpr std::int32_t kWidth = 640;
  static constexpr std::int32_t kHeight = 360;

  PresentClip(RenderDevice& device, bool enabled) : device_(device), enabled_(enabled) {}
  ~PresentClip();
  PresentClip(const PresentClip&) = delete;
  PresentClip& operator=(const PresentClip&) = delete;

  // Records the whole picture, aspect kept, into the next layer.
  void record(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture, psx::present::PixelSize size);
  // An animated PNG of the held frames, oldest first; false when nothing is
  // held or the file was not written.
  bool write(const std::string& path);
  std::int32_t frames() const { return count_; }

 private:
  RenderDevice& device_;
  bool enabled_;
  SDL_GPUTexture* ring_ = nullptr;
  std::int32_t next_ = 0;
  std::int32_t count_ = 0;
  std::array<std::chrono::steady_clock::time_point, kFrames> recorded_{};
};

// Each frame's delay until the next one in whole milliseconds, 1 to 1000;
// the last frame shows for 17.
std::vector<std::uint16_t> clipDelays(std::span<const std::chrono::steady_clock::time_point> oldestFirst);

}  // namespace psx::render
