/*
 * Makes and keeps the SDL window that the render device presents into. `create` builds the window
 * from a property set, reads the display's refresh period and installs `watchDisplay` as an event
 * watch so that period stays current. `claim` then binds the window to a GPU device and picks its
 * present mode. `followFullscreen` and `showError` act only on a shown window, and `destroy`
 * undoes `create`. `window_` is shared by every method and by the watch callback, so the watch is
 * added only after the window exists and is removed before it is destroyed.
 */
#include "runtime/psx/render/render_window.h"

#include <algorithm>
#include <string>

#include <SDL3/SDL.h>

#include "quorin/log.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/render/fault_latch.h"

namespace psx::render {

// Modes are tried from least to most blocking. VSYNC needs no support flag because SDL's GPU API
// offers it on every swapchain, so it is the fallback.
PresentModeChoice preferredPresentMode(bool mailboxSupported, bool immediateSupported) {
  if (mailboxSupported) return {SDL_GPU_PRESENTMODE_MAILBOX, "MAILBOX", ""};
  if (immediateSupported) return {SDL_GPU_PRESENTMODE_IMMEDIATE, "IMMEDIATE", ""};
  return {SDL_GPU_PRESENTMODE_VSYNC, "VSYNC", " (blocking: every present stalls the guest thread until vblank)"};
}

void RenderWindow::create(bool shown, const char* title, psx::present::PixelSize size, bool sizeFromEnvironment) {
  const SDL_PropertiesID props = SDL_CreateProperties();
  // An explicitly given sink size is the window's size in pixels, whatever
  // the display's scale.
  SDL_WindowFlags flags = sizeFromEnvironment ? 0 : SDL_WINDOW_HIGH_PIXEL_DENSITY;
  const char* word = "shown";
  // Only a shown window reads the fullscreen setting; a hidden one stays windowed, and
  // `followFullscreen` later ignores it.
  if (shown) {
    fullscreen_ = psx::config::fullscreen();
    if (fullscreen_) flags |= SDL_WINDOW_FULLSCREEN;
    flags |= SDL_WINDOW_RESIZABLE;
  } else {
    // Pads keep working without focus.
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string_view(driver) == "wayland") {
      // Without a role the surface is never mapped.
      SDL_SetBooleanProperty(props, "SDL.window.create.wayland.surface_role_custom", true);
      word = "roleless, never mapped";
    } else {
      flags |= SDL_WINDOW_HIDDEN;
      word = "hidden";
    }
  }
  SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, title);
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, size.width);
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, size.height);
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER, static_cast<Sint64>(flags));
  shown_ = shown;
  window_ = SDL_CreateWindowWithProperties(props);
  SDL_DestroyProperties(props);
  // `endOnRefusal` ends the process with status 2, so `window_` is non-null from here on.
  if (!window_) endOnRefusal("SDL_CreateWindow");

  // Read once now because the watch fires only on later display or mode changes; until either
  // happens this value stands.
  readRefreshPeriod();
  if (!SDL_AddEventWatch(&RenderWindow::watchDisplay, this)) endOnRefusal("SDL_AddEventWatch");

  const psx::present::PixelSize pixels = pixelSize();
  const char* driver = SDL_GetCurrentVideoDriver();
  quorin::info("render", "window {}x{} pixels {} (video driver {})", pixels.width, pixels.height, word,
               driver ? driver : "(null)");
}

void RenderWindow::readRefreshPeriod() {
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window_));
  // A 60 Hz mode gives 1000 / 60 = 16.67 ms; a missing mode or a rate of 0 gives 0, meaning
  // unknown.
  refreshPeriodMs_ = (mode && mode->refresh_rate > 0.0f) ? 1000.0 / mode->refresh_rate : 0.0;
}

bool RenderWindow::watchDisplay(void* userdata, SDL_Event* event) {
  auto* self = static_cast<RenderWindow*>(userdata);
  // A display change counts only for this window, but a mode change on any display re-reads the
  // rate, since the event does not say whether it is this window's display.
  const bool ours =
      event->type == SDL_EVENT_WINDOW_DISPLAY_CHANGED && event->window.windowID == SDL_GetWindowID(self->window_);
  if (ours || event->type == SDL_EVENT_DISPLAY_CURRENT_MODE_CHANGED) self->readRefreshPeriod();
  return true;
}

psx::present::PixelSize RenderWindow::pixelSize() const {
  int width = 0;
  int height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  return {width, height};
}

SDL_GPUTextureFormat RenderWindow::claim(SDL_GPUDevice* device) {
  if (!SDL_ClaimWindowForGPUDevice(device, window_)) endOnRefusal("SDL_ClaimWindowForGPUDevice");
  PresentModeChoice choice =
      preferredPresentMode(SDL_WindowSupportsGPUPresentMode(device, window_, SDL_GPU_PRESENTMODE_MAILBOX),
                           SDL_WindowSupportsGPUPresentMode(device, window_, SDL_GPU_PRESENTMODE_IMMEDIATE));
  if (!SDL_SetGPUSwapchainParameters(device, window_, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, choice.mode)) {
    quorin::warn("render", "SDL_SetGPUSwapchainParameters({}) failed: {}", choice.name, SDL_GetError());
    // The swapchain keeps the mode it was claimed with.
    choice = preferredPresentMode(false, false);
  }
  quorin::info("render", "swapchain present mode: {}{}", choice.name, choice.suffix);
  // Read after the parameters are set, so it is the format of the swapchain the device will
  // actually present to.
  swapchainFormat_ = SDL_GetGPUSwapchainTextureFormat(device, window_);
  return swapchainFormat_;
}

void RenderWindow::followFullscreen() {
  const bool wanted = psx::config::fullscreen();
  // A hidden window or an unchanged setting does nothing, so calling this before every show costs
  // only the setting read.
  if (!window_ || !shown_ || wanted == fullscreen_) return;
  // Kept even when refused, so a refusal is not retried every show.
  fullscreen_ = wanted;
  const char* word = wanted ? "on" : "off";
  if (SDL_SetWindowFullscreen(window_, wanted)) {
    quorin::info("render", "fullscreen {}", word);
  } else {
    quorin::warn("render", "fullscreen {} refused: {}", word, SDL_GetError());
  }
}

void RenderWindow::showError(const char* title, std::string_view message) const {
  // The log gets the message on one line; the box below keeps the original line breaks.
  std::string oneLine(message);
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  quorin::error("render", "{}: {}", title, oneLine);
  if (!window_ || !shown_) return;
  const std::string text(message);
  if (!SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text.c_str(), window_)) {
    quorin::warn("render", "the error box could not open: {}", SDL_GetError());
  }
}

void RenderWindow::releaseDevice(SDL_GPUDevice* device) {
  if (window_) SDL_ReleaseWindowFromGPUDevice(device, window_);
}

void RenderWindow::destroy() {
  if (window_) {
    // The watch is removed first, so it can no longer run `readRefreshPeriod` on a window being
    // destroyed.
    SDL_RemoveEventWatch(&RenderWindow::watchDisplay, this);
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  // These are reset to the values they hold before `create`, so a destroyed window reports an
  // unknown rate and an invalid format.
  refreshPeriodMs_ = 0.0;
  swapchainFormat_ = SDL_GPU_TEXTUREFORMAT_INVALID;
}

}  // namespace psx::render
