#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace psx::render {
class RenderDevice;
}
namespace veneer {
class Context;
class Engine;
namespace font {
class FreeTypeFontEngine;
}
namespace sdl {
class SdlSystemInterface;
}
}  // namespace veneer

namespace psx::ui {

class AssetSet;
class RmlRenderInterfaceGpu;

// The process's one instance of the menu engine: the GPU render interface,
// the SDL system interface over the device's window, the font engine with
// the menu's fonts, and the engine every overlay makes its context on.
// Made by the render device at the end of its bring-up and destroyed first
// when the device goes. Main thread only.
class RmlUiLibrary {
 public:
  // The UI faces: Fira Sans regular and bold, Fira Sans Condensed bold and
  // the button-prompt font.
  static constexpr int kFontCount = 4;
  // The family the style sheet names the button-prompt font by, whatever
  // its file calls itself.
  static constexpr const char* kPromptFontFamily = "promptfont";

  explicit RmlUiLibrary(psx::render::RenderDevice& device);
  ~RmlUiLibrary();
  RmlUiLibrary(const RmlUiLibrary&) = delete;
  RmlUiLibrary& operator=(const RmlUiLibrary&) = delete;

  bool initialised() const { return initialised_; }
  // UI faces the font engine accepted; DejaVu Sans stands in for missing
  // Fira Sans faces, text labels for a missing prompt font.
  int fontsLoaded() const { return fontsLoaded_; }
  // The player supplied the button-prompt font and it loaded: prompts may
  // be written as its code points.
  bool promptFontLoaded() const { return promptFontLoaded_; }
  SDL_Window* window() const { return window_; }
  veneer::Engine& engine() { return *engine_; }
  RmlRenderInterfaceGpu& renderInterface() { return *render_; }

  // The prefix, "#" and a counter shared by every prefix: "corvane_menu#1".
  std::string nextContextName(const char* prefix);
  // Shows or hides the engine's debugger on the context, moving it there.
  void toggleDebugger(veneer::Context* context);

 private:
  void loadFonts();
  void loadPromptFont(AssetSet& assets);

  SDL_Window* window_ = nullptr;
  std::unique_ptr<RmlRenderInterfaceGpu> render_;
  std::unique_ptr<veneer::sdl::SdlSystemInterface> system_;
  // The font engine reads the prompt font from these bytes as long as it lives.
  std::vector<std::byte> promptFontBytes_;
  std::unique_ptr<veneer::font::FreeTypeFontEngine> fonts_;
  std::unique_ptr<veneer::Engine> engine_;
  std::uint64_t contextCounter_ = 0;
  int fontsLoaded_ = 0;
  bool promptFontLoaded_ = false;
  bool initialised_ = false;
  bool debuggerInitialised_ = false;
};

}  // namespace psx::ui
