#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ui/component.h"
#include "runtime/ui/prompt_face.h"

class Game;
namespace psx::input {
class GlyphSet;
}

namespace psx::ui {

// The lines that change while the menu is open: the video line
// ("video_readout"), the last debug reply ("debug_status") and the title's
// own readouts ("debug_readout_<n>").
class MenuReadouts final : public Component {
 public:
  MenuReadouts(veneer::Element* element, Game* game);
  void update() override;
  void set_status(const std::string& text);
  int bound_count() const { return bound_; }

 private:
  Game* game_;
  veneer::Element* video_ = nullptr;
  veneer::Element* status_ = nullptr;
  std::vector<std::pair<veneer::Element*, std::size_t>> readouts_;
  int bound_ = 0;
};

// The button prompts: every "glyph" element names a pad button in its
// "button" attribute and shows how that button looks on the device the
// player used last. With the button-prompt font loaded that is the font's
// code point (the element gets the class "promptfont"); without it a short
// text label ("Return", "A", "Cross"). On the keyboard the prompt names the
// key the menu itself takes for the button. Rewritten only when the device
// family changes.
class MenuPrompts final : public Component {
 public:
  MenuPrompts(veneer::Element* element, const psx::input::GlyphSet* glyphs, bool promptFont);
  void update() override;

 private:
  struct Prompt {
    veneer::Element* element;
    std::uint16_t button;
  };
  const psx::input::GlyphSet* glyphs_;
  std::vector<Prompt> prompts_;
  std::uint32_t lastGeneration_ = 0;
  bool promptFont_;
  bool refreshed_ = false;
};

// The prompt of a pad button for the glyph set's device family, as the
// font's code point when `promptFont` is loaded (empty when the font has
// none for it) and as a text label otherwise. A keyboard prompt shows the
// key the menu takes for the button, and is a text label when the font has
// no glyph for that key.
PromptFace menu_prompt(const psx::input::GlyphSet& glyphs, std::uint16_t button, bool promptFont);

}  // namespace psx::ui
