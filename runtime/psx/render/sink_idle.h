#pragma once
#include <cstdint>

struct SDL_GPUCommandBuffer;
struct SDL_GPUTexture;
struct SDL_Window;

namespace psx::render {

// Shows skipped for want of a swapchain image and shows presented, over the
// whole run: neither count is ever reset, so the log lines say how long the
// window has been away in total.
struct SinkIdleState {
  std::uint64_t skipped = 0;
  std::uint64_t presented = 0;
  bool idle = false;
};

// The window's swapchain image without waiting for one: a minimised or
// covered window gives none, and the guest keeps running. The first skip
// after an image and the first image after skips each log one line on
// "sinkidle". Width and height are set only when an image is given.
SDL_GPUTexture* acquireSink(SinkIdleState& state, SDL_GPUCommandBuffer* commands, SDL_Window* window,
                            std::uint32_t& width, std::uint32_t& height);

}  // namespace psx::render
