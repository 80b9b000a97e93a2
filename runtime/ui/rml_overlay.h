#pragma once
#include <memory>

#include "runtime/psx/present/pixel_size.h"

class Game;
union SDL_Event;
struct SDL_Window;
struct SDL_GPUCommandBuffer;
struct SDL_GPURenderPass;

namespace bug_report {
class Draft;
class Form;
}  // namespace bug_report
namespace psx::ui {
class RmlUiLibrary;
}
namespace veneer {
class Context;
class Engine;
}  // namespace veneer

// A title's in-game menu overlay. Stand-in until the menu exists: the menu is
// a shown flag that a fresh ESC press toggles, and while shown it keeps the
// player's input from the title. The bug-report form lives in a context of
// the overlay's own engine, which takes every event while the form is open;
// nothing is drawn yet, so the present path's overlay pass stays empty.
class RmlOverlay {
 public:
  RmlOverlay();
  ~RmlOverlay();
  RmlOverlay(const RmlOverlay&) = delete;
  RmlOverlay& operator=(const RmlOverlay&) = delete;

  void event(const SDL_Event* event);
  // Once per Game, when the render device is up.
  void init(psx::ui::RmlUiLibrary*, psx::present::PixelSize sink) { sink_ = sink; }
  // Records the menu's draws into a render pass of a width x height target.
  void recordGpu(SDL_GPUCommandBuffer*, SDL_GPURenderPass*, int, int) {}
  void setVisible(bool shown) { shown_ = shown; }
  bool visible() const { return shown_; }
  bool holdsInput() const { return shown_ || form_ != nullptr; }
  // Only the form has text fields, and it keeps the keyboard while open.
  bool typingText() const { return form_ != nullptr; }

  // Opens the report form for an open draft, replacing one already open,
  // and hides the menu; the form stays until closeBugReport.
  bug_report::Form* showBugReport(const bug_report::Draft& draft);
  void closeBugReport();

  Game* game = nullptr;

 private:
  bool shown_ = false;
  psx::present::PixelSize sink_{1280, 720};
  std::unique_ptr<veneer::Engine> formEngine_;
  veneer::Context* formContext_ = nullptr;
  std::unique_ptr<bug_report::Form> form_;
  SDL_Window* textWindow_ = nullptr;
};
