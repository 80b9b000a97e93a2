#pragma once
#include <string>

#include <sys/types.h>

namespace test_support {

// An X server of the test's own, for tests that need a window or the host
// GPU where there is no screen: Xvfb on a display number it picks, with
// Mesa's software Vulkan driver (lavapipe) chosen for this process. A machine
// without them fails the test with the reason; nothing is skipped.
class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts the server and points DISPLAY, SDL_VIDEO_DRIVER and
  // VK_DRIVER_FILES of this process (and its children) at it.
  bool start(std::string& error);
  // ":N" once started.
  const std::string& display() const { return display_; }

 private:
  pid_t server_ = -1;
  std::string display_;
};

// Xlib and the software Vulkan and OpenGL drivers (the setup screen draws
// with SDL's OpenGL renderer) keep blocks for the process's life in their
// own globals, and SDL and the loaders unload them when video and the device
// end: a leak checker at exit then finds those blocks unreachable, in modules
// it can no longer name. Held open, they stay reachable and the checker
// reports only what is really lost. Every process that draws on a virtual
// display calls this once; a library the machine lacks is skipped.
void holdDisplayLibrariesOpen();

// Where the bootstrap's mesa-vulkan-drivers put lavapipe's driver manifest.
inline constexpr const char* kLavapipeManifest = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

}  // namespace test_support
