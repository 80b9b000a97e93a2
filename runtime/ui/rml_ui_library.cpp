#include "runtime/ui/rml_ui_library.h"

#include <algorithm>
#include <array>

#include "quorin/log.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/present/outline_font.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/ui/asset_set.h"
#include "runtime/ui/rml_render_interface_gpu.h"
#include "veneer/file_interface.h"
#include "veneer/font/freetype_font_engine.h"
#include "veneer/sdl/sdl_system_interface.h"
#include "veneer/veneer.h"

namespace psx::ui {
namespace {

constexpr std::string_view kChannel = "rmlui";

// The text faces by their base name in the asset directory. The
// button-prompt font ("promptfont.ttf") comes after them.
constexpr std::array<const char*, RmlUiLibrary::kFontCount - 1> kFontNames = {
    "FiraSans-Regular", "FiraSans-Bold", "FiraSansCondensed-Bold"};
// A prompt font is a few hundred kilobytes; a file far larger is not one.
constexpr std::size_t kMaxPromptFontBytes = 16 * 1024 * 1024;

// Serve every family the sheet names that no UI face loaded, and characters
// the UI faces lack.
constexpr std::array<const char*, 2> kStandIns = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                                  "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

// The file a text face is in: its TrueType file, else the web font the
// font packages ship; the TrueType name when neither is there, so that the
// asset report says where the face would go.
std::string faceFile(const AssetSet& assets, const char* name) {
  const std::string trueType = std::string(name) + ".ttf";
  const std::string webFont = std::string(name) + ".woff2";
  const bool onlyWebFont =
      !Fs::exists(assets.resolve(trueType.c_str())) && Fs::exists(assets.resolve(webFont.c_str()));
  return onlyWebFont ? webFont : trueType;
}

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
    if (!assets.require(faceFile(assets, name).c_str(), path)) {
      quorin::info(kChannel, "DejaVu Sans stands in for {}", name);
      continue;
    }
    if (engine_->loadFontFace(path, 0, false, veneer::FontWeight::Auto, error)) {
      ++fontsLoaded_;
    } else {
      quorin::error(kChannel, "font present but rejected by the font engine: {} ({})", path, error);
    }
  }
  loadPromptFont(assets);
  assets.report();
  for (const char* path : kStandIns) {
    if (!engine_->loadFontFace(path, 0, true, veneer::FontWeight::Auto, error)) {
      quorin::warn(kChannel, "stand-in font not loaded: {}", error);
    }
  }
}

// No package carries the prompt font, so it is the player's to supply: in
// its absence the prompts name their keys and buttons in text instead.
void RmlUiLibrary::loadPromptFont(AssetSet& assets) {
  std::string path;
  if (!assets.require(psx::present::kPromptFontFile, path)) {
    quorin::info(kChannel, "button prompts are text labels: no button-prompt font");
    return;
  }
  std::string text;
  std::string error;
  if (!veneer::read_file(engine_->files(), path, kMaxPromptFontBytes, text, error)) {
    quorin::error(kChannel, "font present but not read: {} ({}); button prompts are text labels", path, error);
    return;
  }
  promptFontBytes_.resize(text.size());
  std::transform(text.begin(), text.end(), promptFontBytes_.begin(), [](char c) { return static_cast<std::byte>(c); });
  if (!engine_->loadFontFace(promptFontBytes_, 0, kPromptFontFamily, veneer::FontStyle::Normal,
                             veneer::FontWeight::Auto, false, error)) {
    quorin::error(kChannel, "font present but rejected by the font engine: {} ({}); button prompts are text labels",
                  path, error);
    promptFontBytes_.clear();
    return;
  }
  ++fontsLoaded_;
  promptFontLoaded_ = true;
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
