/*
 * Acquires the window's swapchain image without blocking. It counts each field shown or skipped in
 * a shared `SinkIdleState`, and its `idle` flag ensures only the changes between the two states
 * are logged.
 */
#include "runtime/psx/render/sink_idle.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_gpu.h>

#include "quorin/log.h"

namespace psx::render {

SDL_GPUTexture* acquireSink(SinkIdleState& state, SDL_GPUCommandBuffer* commands, SDL_Window* window,
                            std::uint32_t& width, std::uint32_t& height) {
  SDL_GPUTexture* texture = nullptr;
  Uint32 w = 0;
  Uint32 h = 0;
  // This call does not wait for an image. It can succeed yet still give a null texture, for
  // example for a minimised window, so both outcomes count as a skip.
  const bool acquired = SDL_AcquireGPUSwapchainTexture(commands, window, &texture, &w, &h);
  if (!acquired || texture == nullptr) {
    ++state.skipped;
    // Only the first skip after a presented image logs; later skips only raise the count.
    if (!state.idle) {
      quorin::info("sinkidle",
                   "sink idle, no swapchain image (skipped {}, presented {}); the guest keeps running; SDL: {}",
                   state.skipped, state.presented, SDL_GetError());
      state.idle = true;
    }
    return nullptr;
  }
  ++state.presented;
  if (state.idle) {
    quorin::info("sinkidle", "sink resumed (skipped {} field(s), presented {})", state.skipped, state.presented);
    state.idle = false;
  }
  width = w;
  height = h;
  return texture;
}

}  // namespace psx::render
