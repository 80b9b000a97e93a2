#pragma once
#include <cstdint>

#include "game/core/session.h"
#include "game/render/hud/zolte3_sprite_fonts.h"

class Core;

namespace zolte3 {

namespace hud_anchor {

// A slide step's blended counter, left for the digit row drawn in the same
// re-run guest call.
struct SlideCarry {
  std::uint32_t redraw = 0;
  std::uint32_t sp = 0;
  std::int32_t slide = 0;
  std::int32_t earlier = 0;
  bool engaged = false;
};

struct DrawState {
  // The widget being drawn, 0 outside widgets.
  std::uint32_t widget = 0;
  bool inValue = false;
  SlideCarry carry;
};

}  // namespace hud_anchor

// What the third title keeps per session.
class TitleState final : public zolte::TitleState {
 public:
  TitleState(const psx::present::OutlineFont& text, const psx::present::OutlineFont& atlas) : fonts(text, atlas) {}

  bool flag = false;
  hud_anchor::DrawState hud;
  sprite_fonts::Fonts fonts;
};

// The session's title state; a session without one is a broken contract.
TitleState& titleState(Core& core);

}  // namespace zolte3
