/*
 * Connects one menu-engine context to the host. init builds the context and loads the menu
 * document. event decides, for each SDL event, whether it toggles the menu, toggles the debugger,
 * navigates the document or passes to the context as raw input. newFrame sizes and updates the
 * context to match the presented picture, and recordGpu draws it through the library's render
 * interface. The bug-report form lives in the same context; while it is open it takes every event
 * and keeps the window sending typed text. shutdown undoes init and is also run by the destructor.
 */
#include "runtime/ui/rml_overlay.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>

#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <utility>

#include "bug_report/form.h"
#include "quorin/log.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/psx/render/video_status.h"
#include "runtime/ui/asset_set.h"
#include "runtime/ui/menu_document.h"
#include "runtime/ui/rml_render_interface_gpu.h"
#include "runtime/ui/rml_ui_library.h"
#include "veneer/context.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/sdl/sdl_input.h"

namespace {

constexpr std::string_view kChannel = "rmlui";

// The console button a key drives on port 1, or 0.
std::uint16_t buttonForKey(std::uint32_t scancode) {
  for (const psx::input::KeyboardBinding& row : psx::input::kKeyboardBindings) {
    if (row.scancode == scancode || (row.alternative != 0 && row.alternative == scancode)) {
      return static_cast<std::uint16_t>(row.button);
    }
  }
  return 0;
}

// The same lookup for pad buttons; rows with a negative gamepad button have no pad button and
// never match.
std::uint16_t buttonForGamepad(int button) {
  for (const psx::input::GamepadBinding& row : psx::input::kGamepadBindings) {
    if (row.gamepadButton >= 0 && row.gamepadButton == button) return static_cast<std::uint16_t>(row.button);
  }
  return 0;
}

}  // namespace

RmlOverlay::RmlOverlay() = default;

RmlOverlay::~RmlOverlay() { shutdown(); }

void RmlOverlay::init(psx::ui::RmlUiLibrary* library, psx::present::PixelSize sink) {
  // An overlay that is already up, or a library that is not ready, leaves every member untouched,
  // so a later call with a ready library can still bring the overlay up.
  if (initialised_ || library == nullptr || !library->initialised()) return;
  library_ = library;
  psx::ui::AssetSet assets;
  assets.open();
  std::string path;
  // exists is kept so the log below can tell a missing file from one that failed to parse; the
  // asset report runs either way.
  const bool exists = assets.require("menu.rml", path);
  assets.report();
  if (sink.width <= 0 || sink.height <= 0) {
    quorin::warn(kChannel, "init got a degenerate sink {}x{}; the menu will be laid out for it as given", sink.width,
                 sink.height);
  }
  const std::string name = library->nextContextName("corvane_menu");
  std::string error;
  // The context is at least 1x1 even for a degenerate sink; newFrame later resizes it to the
  // presented picture.
  context_ = library->engine().createContext(name, {std::max(sink.width, 1), std::max(sink.height, 1)}, nullptr, error);
  if (context_ == nullptr) {
    quorin::error(kChannel, "CreateContext({}) failed, menu unavailable: {}", name, error);
    // initialised_ is still false here, so the overlay stays down and init may be tried again.
    library_ = nullptr;
    return;
  }
  // The overlay counts as up from here even if the document fails to load, so the debugger and the
  // bug-report form can still use the context.
  contextName_ = name;
  initialised_ = true;
  veneer::ElementDocument* loaded = exists ? context_->loadDocument(path, error) : nullptr;
  if (loaded != nullptr) {
    document_ = std::make_unique<psx::ui::MenuDocument>(context_, loaded, game, library->promptFontLoaded());
    quorin::info(kChannel, "overlay up (sink {}x{}, {}/{} fonts, {} tabs / {} rows, ESC to toggle)", sink.width,
                 sink.height, library->fontsLoaded(), psx::ui::RmlUiLibrary::kFontCount, document_->tab_count(),
                 document_->row_count());
    return;
  }
  const std::string reason = exists ? "LoadDocument(" + path + ") FAILED to parse: " + error : "menu.rml was not found";
  quorin::error(kChannel,
                "MENU UNAVAILABLE — the overlay is up but has NOTHING TO SHOW. {} (fonts loaded: {}/{}; assets dir {})",
                reason, library->fontsLoaded(), psx::ui::RmlUiLibrary::kFontCount, assets.root());
}

void RmlOverlay::setVisible(bool shown) {
  if (!document_) return;
  if (shown) {
    document_->show();
  } else {
    document_->hide();
  }
}

bool RmlOverlay::visible() const { return document_ && document_->shown(); }

void RmlOverlay::event(const SDL_Event* event) {
  if (event == nullptr || !initialised_) return;
  if (form_) {
    // Everything belongs to the form, ESC included.
    veneer::sdl::process_event(*context_, *event, library_->window());
    return;
  }
  const bool keyDown = event->type == SDL_EVENT_KEY_DOWN;
  // Auto-repeated key-downs are excluded, so holding ESC or F1 toggles only once.
  const bool freshKey = keyDown && !event->key.repeat;
  if (freshKey && event->key.scancode == SDL_SCANCODE_ESCAPE) {
    if (!document_) {
      quorin::warn(kChannel, "ESC ignored: no menu document loaded (see the LoadDocument error above)");
    } else {
      setVisible(!visible());
    }
    return;
  }
  // With no document, the guide button is swallowed without a warning.
  if (event->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN && event->gbutton.button == SDL_GAMEPAD_BUTTON_GUIDE) {
    if (document_) setVisible(!visible());
    return;
  }
  if (freshKey && event->key.scancode == SDL_SCANCODE_F1) {
    library_->toggleDebugger(context_);
    return;
  }
  // With the menu hidden, every other event stops here and never reaches the context.
  if (!visible()) return;
  if (keyDown) {
    // The document's own key handling goes first, then the console button the key drives; only
    // what neither claims reaches the context.
    if (document_->handle_key(event->key.key)) return;
    const std::uint16_t button = buttonForKey(event->key.scancode);
    if (button != 0 && document_->handle_button(button)) return;
  }
  if (event->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const std::uint16_t button = buttonForGamepad(event->gbutton.button);
    if (button != 0 && document_->handle_button(button)) return;
  }
  veneer::sdl::process_event(*context_, *event, library_->window());
}

bool RmlOverlay::holdsInput() const {
  if (form_) return true;
  if (!initialised_ || !document_) return false;
  return document_->shown() || typingText();
}

bool RmlOverlay::typingText() const {
  if (form_) return true;
  if (!initialised_) return false;
  const veneer::Element* focused = context_->focusElement();
  if (focused == nullptr) return false;
  if (focused->tagName() == "textarea") return true;
  if (focused->tagName() != "input") return false;
  // An input element with no type attribute counts as a text field.
  const std::string type = focused->attributeText("type", "text");
  return type == "text" || type == "password";
}

void RmlOverlay::newFrame() {
  if (!initialised_) return;
  // Follows the presented picture's size so the menu is laid out in the pixels it is drawn into;
  // zero sizes and unchanged sizes leave the context alone.
  if (game != nullptr) {
    const psx::render::VideoStatus video = psx::render::videoStatus(*game->core);
    const veneer::Vector2i size{video.presentWidth, video.presentHeight};
    if (size.x > 0 && size.y > 0 && size != context_->dimensions()) context_->setDimensions(size);
  }
  if (SDL_Window* window = library_->window()) {
    const float scale = SDL_GetWindowDisplayScale(window);
    // A non-positive display scale is ignored and the previous ratio stays.
    if (scale > 0) context_->setDensityIndependentPixelRatio(scale);
  }
  // The document updates before the context, so changes its bindings make are seen by this frame's
  // context update.
  if (document_) document_->update();
  context_->update();
}

void RmlOverlay::recordGpu(SDL_GPUCommandBuffer* commands, SDL_GPURenderPass* pass, int width, int height) {
  // The element debugger draws over the game with the menu closed too.
  if (!initialised_ || (!visible() && !form_ && !library_->engine().debugger().showsOn(context_))) return;
  psx::ui::RmlRenderInterfaceGpu& render = library_->renderInterface();
  // Draws the context makes outside this bracket are ignored by the render interface.
  render.beginFrame(commands, pass, width, height);
  context_->render();
  render.endFrame();
}

void RmlOverlay::dumpMenu() const {
  if (document_) document_->dump();
}

bug_report::Form* RmlOverlay::showBugReport(const bug_report::Draft& draft) {
  if (!initialised_) return nullptr;
  // An earlier form is destroyed and its text input stopped first, then the menu is hidden so only
  // the form shows.
  closeBugReport();
  setVisible(false);
  form_ = std::make_unique<bug_report::Form>(*context_, draft, bug_report::FormOptions{"Fira Sans", "Report a bug"});
  // A form that failed to load is still kept and returned; the error is only logged.
  if (!form_->loaded()) quorin::error(kChannel, "the bug report form did not load: {}", form_->loadError());
  // The window sends typed text only while asked to.
  textWindow_ = library_->window();
  if (textWindow_ != nullptr) SDL_StartTextInput(textWindow_);
  return form_.get();
}

void RmlOverlay::closeBugReport() {
  if (!form_) return;
  form_.reset();
  // exchange hands over the window and clears textWindow_, so a second close does nothing.
  if (textWindow_ != nullptr) SDL_StopTextInput(std::exchange(textWindow_, nullptr));
}

void RmlOverlay::shutdown() {
  if (!initialised_) return;
  closeBugReport();
  // The menu document is dropped before the context unloads its documents, because it was built
  // over the loaded one.
  document_.reset();
  context_->unloadAllDocuments();
  library_->engine().removeContext(contextName_);
  initialised_ = false;
  library_ = nullptr;
  context_ = nullptr;
  contextName_.clear();
}
