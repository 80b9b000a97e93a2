#pragma once
#include <memory>
#include <string>

#include "runtime/psx/present/pixel_size.h"

class Game;
union SDL_Event;
struct SDL_GPUCommandBuffer;
struct SDL_GPURenderPass;
struct SDL_Window;

namespace bug_report {
class Draft;
class Form;
}  // namespace bug_report
namespace veneer {
class Context;
}

namespace psx::ui {
class MenuDocument;
class RmlUiLibrary;
}  // namespace psx::ui

// A title's in-game menu overlay: one context of the menu engine laid over
// the presented picture, holding the menu document. The render state
// initialises it and draws it into the present pass, the display presenter
// calls newFrame once per picture it builds, and host input hands it every
// event and asks holdsInput and typingText before keys reach the title.
// ESC or the pad's guide button toggles the menu, F1 the engine's debugger;
// while the menu is shown, keys and pad buttons navigate it. While the
// bug-report form is open it takes every event and is drawn instead of the
// menu. Main thread only.
class RmlOverlay {
 public:
  RmlOverlay();
  ~RmlOverlay();
  RmlOverlay(const RmlOverlay&) = delete;
  RmlOverlay& operator=(const RmlOverlay&) = delete;

  // Creates the context and loads menu.rml from the asset directory; every
  // call after the first successful one does nothing. A null or
  // uninitialised library leaves the overlay down.
  void init(psx::ui::RmlUiLibrary* library, psx::present::PixelSize sink);
  // Routes one host event.
  void event(const SDL_Event* event);
  void setVisible(bool shown);
  bool visible() const;
  // The title must not see keyboard and pad input.
  bool holdsInput() const;
  // A text field has the keyboard: host hotkeys stay quiet.
  bool typingText() const;
  // Once per presented picture, before it is built.
  void newFrame();
  // Draws the shown menu into the open render pass of a width x height target.
  void recordGpu(SDL_GPUCommandBuffer* commands, SDL_GPURenderPass* pass, int width, int height);
  // Logs the menu's rows with their live values.
  void dumpMenu() const;
  // Opens the report form for an open draft (replacing one already open)
  // and hides the menu; null while the overlay is down. The form stays
  // until closeBugReport or shutdown.
  bug_report::Form* showBugReport(const bug_report::Draft& draft);
  void closeBugReport();
  void shutdown();

  bool initialised() const { return initialised_; }
  // Null before init, or while the overlay is down.
  veneer::Context* context() const { return context_; }
  // Null when menu.rml is missing or does not parse.
  psx::ui::MenuDocument* document() const { return document_.get(); }

  // Set by the game when it wires its members.
  Game* game = nullptr;

 private:
  bool initialised_ = false;
  psx::ui::RmlUiLibrary* library_ = nullptr;
  veneer::Context* context_ = nullptr;
  std::string contextName_;
  std::unique_ptr<psx::ui::MenuDocument> document_;
  std::unique_ptr<bug_report::Form> form_;
  // The window asked to send typed text while the form is open.
  SDL_Window* textWindow_ = nullptr;
};
