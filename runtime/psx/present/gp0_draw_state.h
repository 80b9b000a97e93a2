#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/psx/present/gp0_primitive.h"
#include "runtime/psx/present/record_draw_state.h"
#include "runtime/psx/present/record_entry.h"

namespace psx::gpu {

// The draw registers of the console GPU core: what a recorded entry carries,
// then the controls kept beside it. The GPU device reads them from the core
// after every access; the recorder decodes the same from the words it sees.
struct Gp0DrawRegisters : psx::present::RecordDrawState {
  bool textureDisable = false;  // E1 bit 11, taken only while allowed
  bool textureDisableAllowed = false;
  bool flipX = false;  // E1 bit 12, applied to textured sprites
  bool flipY = false;  // E1 bit 13
  bool drawToDisplay = false;  // E1 bit 10
  // The row parity of the displayed field in 480-line interlace, else -1.
  std::int32_t displaySkip = -1;

  bool operator==(const Gp0DrawRegisters&) const = default;
};

// Follows the draw registers through GP0 words the way the core decodes them.
class Gp0DrawState : public Gp0DrawRegisters {
 public:
  Gp0DrawState() = default;  // as after a soft reset
  explicit Gp0DrawState(const Gp0DrawRegisters& registers) : Gp0DrawRegisters(registers) {}
  // Texture disable, its allowance, the flips and draw-to-display false.
  explicit Gp0DrawState(const psx::present::RecordDrawState& state);

  // Applies one GP0 command; the span starts at its command word. False
  // when the registers are certainly as they were. In line: the recorder
  // executes every command, most of them textured polygons repeating the
  // page in force.
  [[gnu::always_inline]] bool execute(std::span<const std::uint32_t> words) {
    if (words.empty()) return false;
    const std::uint32_t w = words[0];
    // A textured polygon carries its own page in its second texture word.
    if ((w & 0xE4000000u) == 0x24000000u) {
      return words.size() > (((w >> 28) & 1) != 0 ? 5u : 4u) &&
             takePolygonPage(static_cast<std::uint16_t>(polygonTexture(words) >> 16));
    }
    return (w >> 24) >= 0xE1 && (w >> 24) <= 0xE6 && executeEnvironment(w);
  }
  // Page, blend, mode and texture disable from a texture page attribute.
  void setTexPage(std::uint16_t attribute);
  void setControl(bool textureDisableAllowed, std::int32_t displaySkip);
  void updateSkipParity() { skipParity = drawToDisplay ? -1 : displaySkip; }
  void softReset();

  const psx::present::RecordDrawState& record() const { return *this; }
  void offset(psx::present::RecordVertex& vertex) const {
    vertex.x += offsetX;
    vertex.y += offsetY;
  }
  // Copies the record state in and offsets the vertices: a sprite's with the
  // core's 11-bit wrap, and a textured sprite takes the flips.
  void apply(psx::present::DrawPrimitive& primitive) const;

 private:
  // GP0 E1 to E6.
  bool executeEnvironment(std::uint32_t word);
  // The page is decoded aside and compared before it is taken.
  bool takePolygonPage(std::uint16_t attribute) {
    psx::present::RecordDrawState page;
    applyTexPageAttribute(page, attribute);
    const bool disable = textureDisableAllowed ? ((attribute >> 11) & 1) != 0 : textureDisable;
    if (page.pageX == pageX && page.pageY == pageY && std::min(page.textureMode, 2) == textureMode &&
        page.blendMode == blendMode && disable == textureDisable) {
      return false;
    }
    setTexPage(attribute);
    return true;
  }
};

// One line for divergence messages.
std::string describe(const Gp0DrawRegisters& registers);

}  // namespace psx::gpu
