#pragma once
#include "runtime/psx/present/pixel_size.h"

class Game;
union SDL_Event;
struct SDL_GPUCommandBuffer;
struct SDL_GPURenderPass;

namespace psx::ui {
class RmlUiLibrary;
}

// A title's in-game menu overlay. Stand-in until the menu exists: the menu is
// a shown flag that a fresh ESC press toggles; no other event reaches it, and
// while shown it keeps the player's input from the title. It draws nothing,
// so the present path's overlay pass stays empty.
class RmlOverlay {
 public:
  void event(const SDL_Event* event);
  // Once per Game, when the render device is up.
  void init(psx::ui::RmlUiLibrary*, psx::present::PixelSize) {}
  // Records the menu's draws into a render pass of a width x height target.
  void recordGpu(SDL_GPUCommandBuffer*, SDL_GPURenderPass*, int, int) {}
  void setVisible(bool shown) { shown_ = shown; }
  bool visible() const { return shown_; }
  bool holdsInput() const { return shown_; }
  // No text field exists without the menu document.
  bool typingText() const { return false; }

  Game* game = nullptr;

 private:
  bool shown_ = false;
};
