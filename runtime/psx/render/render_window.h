#pragma once
#include <string_view>

#include <SDL3/SDL_gpu.h>

#include "runtime/psx/present/pixel_size.h"

union SDL_Event;

namespace psx::render {

// The swapchain modes by SDL value: the least blocking one the driver offers
// is chosen.
struct PresentModeChoice {
  SDL_GPUPresentMode mode;
  const char* name;
  const char* suffix;  // appended to the name in the log
};
PresentModeChoice preferredPresentMode(bool mailboxSupported, bool immediateSupported);

// The render device's SDL window: made from properties, shown or hidden,
// watching its display's refresh rate, claimed for the GPU device, following
// the player's fullscreen setting and showing error boxes. A hidden window
// still has a swapchain: runs without a visible window draw the same way.
class RenderWindow {
 public:
  RenderWindow() = default;
  RenderWindow(const RenderWindow&) = delete;
  RenderWindow& operator=(const RenderWindow&) = delete;

  // Ends the process with status 2 when SDL refuses.
  void create(bool shown, const char* title, psx::present::PixelSize size, bool sizeFromEnvironment);
  void readRefreshPeriod();
  // An SDL event watch; the RenderWindow is its user data.
  static bool watchDisplay(void* userdata, SDL_Event* event);
  psx::present::PixelSize pixelSize() const;
  // Claims the window for the device with the preferred present mode and
  // returns the swapchain's texture format. Ends the process with status 2
  // when the claim is refused.
  SDL_GPUTextureFormat claim(SDL_GPUDevice* device);
  // Applies the fullscreen setting to a shown window when it changed.
  void followFullscreen();
  // Logs the message; a shown window also opens an error box.
  void showError(const char* title, std::string_view message) const;
  void releaseDevice(SDL_GPUDevice* device);
  void destroy();

  SDL_Window* window() const { return window_; }
  bool shown() const { return shown_; }
  // 0 when the display's rate is unknown.
  double refreshPeriodMs() const { return refreshPeriodMs_; }
  SDL_GPUTextureFormat swapchainFormat() const { return swapchainFormat_; }

 private:
  SDL_Window* window_ = nullptr;
  bool shown_ = false;
  bool fullscreen_ = false;
  double refreshPeriodMs_ = 0.0;
  SDL_GPUTextureFormat swapchainFormat_ = SDL_GPU_TEXTUREFORMAT_INVALID;
};

}  // namespace psx::render
