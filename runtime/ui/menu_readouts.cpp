#include "runtime/ui/menu_readouts.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <cstdio>

#include "quorin/log.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/psx/render/video_status.h"
#include "runtime/ui/title_debug_rows.h"
#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/markup/entities.h"

namespace psx::ui {
namespace {

constexpr std::string_view kChannel = "rmlui";

using namespace psx::input;

struct ButtonLabels {
  std::uint16_t button;
  const char* xbox;
  const char* playStation;
  const char* nintendo;
};

// What each family prints on its controls; the d-pad and sticks look alike
// on all of them.
constexpr ButtonLabels kLabels[] = {
    {kPadCross, "A", "Cross", "B"},     {kPadCircle, "B", "Circle", "A"}, {kPadSquare, "X", "Square", "Y"},
    {kPadTriangle, "Y", "Triangle", "X"}, {kPadL1, "LB", "L1", "L"},     {kPadR1, "RB", "R1", "R"},
    {kPadL2, "LT", "L2", "ZL"},         {kPadR2, "RT", "R2", "ZR"},       {kPadL3, "LS", "L3", "LS"},
    {kPadR3, "RS", "R3", "RS"},         {kPadStart, "Menu", "Options", "+"}, {kPadSelect, "View", "Share", "\u2212"},
    {kPadUp, "\u2191", "\u2191", "\u2191"}, {kPadDown, "\u2193", "\u2193", "\u2193"},
    {kPadLeft, "\u2190", "\u2190", "\u2190"}, {kPadRight, "\u2192", "\u2192", "\u2192"},
};

// The keys the menu itself takes for the buttons its prompts name: the
// arrows move and change, Return activates (MenuDocument::handle_key) and
// Esc closes (RmlOverlay::event). The port-1 letters drive the same buttons,
// but these are the keys a player reaches for, and the ones the prompts name.
struct MenuKey {
  std::uint16_t button;
  SDL_Scancode scancode;
};
constexpr MenuKey kMenuKeys[] = {
    {kPadUp, SDL_SCANCODE_UP},       {kPadDown, SDL_SCANCODE_DOWN},    {kPadLeft, SDL_SCANCODE_LEFT},
    {kPadRight, SDL_SCANCODE_RIGHT}, {kPadCross, SDL_SCANCODE_RETURN}, {kPadCircle, SDL_SCANCODE_ESCAPE},
};

// The key a keyboard player presses for the button in the menu: the menu's
// own, else the one that drives the button on port 1; 0 for none.
std::uint32_t menuKeyFor(std::uint16_t button) {
  for (const MenuKey& key : kMenuKeys) {
    if (key.button == button) return key.scancode;
  }
  const std::optional<KeyboardBinding> row = keyboardBindingFor(button);
  return row ? row->scancode : 0;
}

std::string keyLabel(std::uint32_t scancode) {
  switch (scancode) {
    case SDL_SCANCODE_UP:
      return "\u2191";
    case SDL_SCANCODE_DOWN:
      return "\u2193";
    case SDL_SCANCODE_LEFT:
      return "\u2190";
    case SDL_SCANCODE_RIGHT:
      return "\u2192";
    case SDL_SCANCODE_RETURN:
      return "Return";
    case SDL_SCANCODE_ESCAPE:
      return "Esc";
    case SDL_SCANCODE_RSHIFT:
      return "Shift";
    default:
      return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  }
}

// The prompt font's code point of a key: the glyph set draws each key as
// the button it is the primary key of. 0 when it is no button's primary key
// or the font has no glyph for it.
std::uint32_t keyGlyph(const GlyphSet& glyphs, std::uint32_t scancode) {
  for (const KeyboardBinding& row : kKeyboardBindings) {
    if (row.scancode == scancode) return glyphs.glyph(static_cast<std::uint16_t>(row.button));
  }
  return 0;
}

std::string codePointText(std::uint32_t codePoint) {
  std::string text;
  if (codePoint != 0) veneer::markup::append_utf8(text, codePoint);
  return text;
}

std::string padLabel(PadFamily family, std::uint16_t button) {
  for (const ButtonLabels& labels : kLabels) {
    if (labels.button != button) continue;
    switch (family) {
      case PadFamily::kPlayStation:
        return labels.playStation;
      case PadFamily::kNintendo:
        return labels.nintendo;
      default:
        return labels.xbox;
    }
  }
  return {};
}

}  // namespace

PromptFace menu_prompt(const GlyphSet& glyphs, std::uint16_t button, bool promptFont) {
  if (glyphs.family() == PadFamily::kKeyboard) {
    const std::uint32_t key = menuKeyFor(button);
    if (key == 0) return {};
    if (promptFont) {
      if (const std::uint32_t glyph = keyGlyph(glyphs, key); glyph != 0) return {codePointText(glyph), true};
    }
    return {keyLabel(key), false};
  }
  if (promptFont) return {codePointText(glyphs.glyph(button)), true};
  return {padLabel(glyphs.family(), button), false};
}

MenuReadouts::MenuReadouts(veneer::Element* element, Game* game) : Component(element), game_(game) {
  veneer::ElementDocument* document = element != nullptr ? element->ownerDocument() : nullptr;
  if (document == nullptr) return;
  video_ = document->getElementById("video_readout");
  status_ = document->getElementById("debug_status");
  bound_ = (video_ != nullptr) + (status_ != nullptr);
  if (game_ == nullptr) return;
  const std::size_t declared = game_->runtime().debugMenu().readouts().size();
  for (std::size_t i = 0; i < declared; ++i) {
    if (veneer::Element* found = document->getElementById(TitleDebugRows::readoutId(i))) readouts_.emplace_back(found, i);
  }
  bound_ += static_cast<int>(readouts_.size());
  quorin::debug(kChannel, "readouts: video={} status={} title {} of {}", video_ ? "y" : "n", status_ ? "y" : "n",
                readouts_.size(), declared);
}

void MenuReadouts::update() {
  psx::render::VideoStatus video{.scale = 1, .scaledWidth = 320, .scaledHeight = 240};
  if (game_ != nullptr) video = psx::render::videoStatus(*game_->core);
  char line[192];
  std::snprintf(line, sizeof(line), "render %dx%d \u00b7 window %dx%d \u00b7 internal %dx", video.scaledWidth,
                video.scaledHeight, video.presentWidth, video.presentHeight, video.scale);
  set_text(video_, line);
  if (game_ != nullptr) {
    const auto& declared = game_->runtime().debugMenu().readouts();
    for (const auto& [element, index] : readouts_) {
      const psx::game::DebugReadout& readout = declared[index];
      set_text(element, readout.name + ": " + (readout.read ? readout.read(*game_->core) : std::string()));
    }
  }
  Component::update();
}

void MenuReadouts::set_status(const std::string& text) { set_text(status_, text); }

MenuPrompts::MenuPrompts(veneer::Element* element, const GlyphSet* glyphs, bool promptFont)
    : Component(element), glyphs_(glyphs), promptFont_(promptFont) {
  if (element == nullptr) return;
  for (veneer::Element* glyph : element->getElementsByTagName("glyph")) {
    const std::string name = glyph->attributeText("button", "");
    const std::uint16_t button = buttonNamed(name);
    if (button == 0) {
      quorin::error(kChannel, "menu prompt button=\"{}\" names no PSX button; it shows nothing", name);
      continue;
    }
    prompts_.push_back({glyph, button});
  }
}

void MenuPrompts::update() {
  if (glyphs_ == nullptr) return;
  if (refreshed_ && glyphs_->generation() == lastGeneration_) return;
  lastGeneration_ = glyphs_->generation();
  refreshed_ = true;
  for (const Prompt& prompt : prompts_) {
    const PromptFace face = menu_prompt(*glyphs_, prompt.button, promptFont_);
    prompt.element->setClass("promptfont", face.fromPromptFont);
    set_text(prompt.element, face.text);
  }
}

}  // namespace psx::ui
