#include "runtime/ui/rml_ui_library.h"

#include <array>

#include "quorin/log.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/ui/asset_set.h"
#include "runtime/ui/rml_render_interface_gpu.h"
#include "veneer/font/freetype_font_engine.h"
#include "veneer/sdl/sdl_system_interface.h"
#include "veneer/veneer.h"

namespace psx::ui {
namespace {

constexpr std::string_view kChannel = "rmlui";

// The UI faces by their base name in the asset directory: a TrueType file,
// else the web font the font packages ship.
constexpr std::array<const char*, RmlUiLibrary::kFontCount> kFontNames = {
    "FiraSans-Regular", "FiraSans-Bold", "FiraSansCondensed-Bold"};
constexpr std::array<const char*, 2> kFontExtensions = {".ttf", ".woff2"};

// Serve every family the sheet names that no UI face loaded, and characters
// the UI faces lack.
constexpr std::array<const char*, 2> kStandIns = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                                  "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

}  // namespace

RmlUiLibrary::RmlUiLibrary(psx::render::RenderDevice& device) : window_(device.window().window()) {
  render_ = std::make_unique<RmlRenderInterfaceGpu>(device);
  system_ = std::make_unique<veneer::sdl::SdlSystemInterface>(window_);
  fonts_ = std::make_unique<veneer::font::FreeTypeFontEngine>();
  engine_ = std::make_unique<veneer::Engine>(
      veneer::EngineInterfaces{.system = system_.get(), .fontEngine = fonts_.get(), .render = render_.get()});
  initialised_ = true;
  loadFonts();
}

RmlUiLibrary::~RmlUiLibrary() {
  // Contexts first: their documents release geometry through the render interface.
  engine_.reset();
  fonts_.reset();
  system_.reset();
  render_.reset();
}

void RmlUiLibrary::loadFonts() {
  AssetSet assets;
  assets.open();
  std::string error;
  for (const char* name : kFontNames) {
    std::string path;
    for (const char* extension : kFontExtensions) {
      const std::string candidate = assets.resolve((std::string(name) + extension).c_str());
      if (Fs::exists(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      quorin::info(kChannel, "font {} is not in {}; DejaVu Sans stands in", name, assets.root());
      continue;
    }
    if (engine_->loadFontFace(path, 0, false, veneer::FontWeight::Auto, error)) {
      ++fontsLoaded_;
    } else {
      quorin::error(kChannel, "font present but rejected by the font engine: {} ({})", path, error);
    }
  }
  for (const char* path : kStandIns) {
    if (!engine_->loadFontFace(path, 0, true, veneer::FontWeight::Auto, error)) {
      quorin::warn(kChannel, "stand-in font not loaded: {}", error);
    }
  }
}

std::string RmlUiLibrary::nextContextName(const char* prefix) {
  ++contextCounter_;
  return std::string(prefix) + "#" + std::to_string(contextCounter_);
}

void RmlUiLibrary::toggleDebugger(veneer::Context* context) {
  veneer::Debugger& debugger = engine_->debugger();
  if (!debuggerInitialised_) {
    debuggerInitialised_ = debugger.initialise(context);
    debugger.setVisible(debuggerInitialised_ && !debugger.visible());
    return;
  }
  debugger.setContext(context);
  debugger.setVisible(!debugger.visible());
}

}  // namespace psx::ui
