#pragma once

class Game;
union SDL_Event;

// A title's in-game menu overlay. Stand-in until the menu exists: the menu is
// a shown flag that a fresh ESC press toggles; no other event reaches it, and
// while shown it keeps the player's input from the title.
class RmlOverlay {
 public:
  void event(const SDL_Event* event);
  void setVisible(bool shown) { shown_ = shown; }
  bool visible() const { return shown_; }
  bool holdsInput() const { return shown_; }
  // No text field exists without the menu document.
  bool typingText() const { return false; }

  Game* game = nullptr;

 private:
  bool shown_ = false;
};
