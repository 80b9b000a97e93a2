#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ui/component.h"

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
// player used last, as a short label ("K", "A", "Cross"). Rewritten only
// when the device family changes.
class MenuPrompts final : public Component {
 public:
  MenuPrompts(veneer::Element* element, const psx::input::GlyphSet* glyphs);
  void update() override;

 private:
  struct Prompt {
    veneer::Element* element;
    std::uint16_t button;
  };
  const psx::input::GlyphSet* glyphs_;
  std::vector<Prompt> prompts_;
  std::uint32_t lastGeneration_ = 0;
  bool refreshed_ = false;
};

// The label of a pad button's prompt for the glyph set's device family.
std::string prompt_label(const psx::input::GlyphSet& glyphs, std::uint16_t button);

}  // namespace psx::ui
