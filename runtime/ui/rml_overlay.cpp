#include "runtime/ui/rml_overlay.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <string>
#include <utility>

#include "bug_report/form.h"
#include "quorin/log.h"
#include "veneer/sdl/sdl_input.h"
#include "veneer/veneer.h"

namespace {

constexpr const char* kChannel = "rmlui";

}  // namespace

RmlOverlay::RmlOverlay() = default;

RmlOverlay::~RmlOverlay() {
  closeBugReport();
}

void RmlOverlay::event(const SDL_Event* event) {
  if (event == nullptr) return;
  if (form_ != nullptr) {
    // Everything belongs to the form, ESC included.
    veneer::sdl::process_event(*formContext_, *event, nullptr);
    return;
  }
  if (event->type == SDL_EVENT_KEY_DOWN && !event->key.repeat && event->key.scancode == SDL_SCANCODE_ESCAPE) {
    setVisible(!visible());
  }
}

bug_report::Form* RmlOverlay::showBugReport(const bug_report::Draft& draft) {
  form_.reset();
  shown_ = false;
  if (formEngine_ == nullptr) {
    formEngine_ = std::make_unique<veneer::Engine>();
    std::string error;
    formContext_ = formEngine_->createContext(
        "corvane_bug_report", {std::max(sink_.width, 1), std::max(sink_.height, 1)}, nullptr, error);
    if (formContext_ == nullptr) {
      quorin::error(kChannel, "the bug report form has no context: {}", error);
      formEngine_.reset();
      return nullptr;
    }
  }
  form_ = std::make_unique<bug_report::Form>(*formContext_, draft,
                                             bug_report::FormOptions{"Fira Sans", "Report a bug"});
  if (!form_->loaded()) quorin::error(kChannel, "the bug report form did not load: {}", form_->loadError());
  // The window the player pressed the hotkey in sends typed text only
  // while asked to.
  textWindow_ = SDL_GetKeyboardFocus();
  if (textWindow_ != nullptr) SDL_StartTextInput(textWindow_);
  return form_.get();
}

void RmlOverlay::closeBugReport() {
  if (form_ == nullptr) return;
  form_.reset();
  formContext_->update();  // frees the closed document
  if (textWindow_ != nullptr) SDL_StopTextInput(std::exchange(textWindow_, nullptr));
}
