#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "game/core/draw_section.h"
#include "runtime/psx/core/guest_ram.h"

namespace zolte3 {

inline constexpr zolte::DrawSectionFacts kDrawSectionFacts{
    .bodyGateWord = 0x8006C718,
    .currentBufferWord = 0x8006C600,
    .bufferA = 0x8006FBFC,
    .bufferB = 0x8006FC70,
    .packetCursorWord = 0x8006C664,
    .derivedWord = 0x8006C7D4,
    .derivedBaseWord = 0x8006C634,
    .poolEndWord = 0x8006C668,
    .poolSizeWord = 0x8006C7DC,
    .firstDraw = 0x8004F6C4,
    .firstDrawArguments = {0x8006E03C, 0x8006E00C, 0x8006DFF8},
    .secondDraw = 0x8004F178,
    .secondDrawArguments = {0x8006E02C, 0x8006E020},
    .gameStateWord = 0x8006E344,
    .dispatch = 0x8001E460,
    .flatten = 0x8004E664,
};

// The companion's walk and drawer, run again for its second scene pass.
inline constexpr std::uint32_t kTwindleDrawers[] = {0x80030478, 0x80031124};
static_assert(allRamWords(kTwindleDrawers));

// The third title's share of an in-between frame: which main states it
// redraws and through which of the game's handlers, and the second scene
// pass two of its states draw after the first flatten.
class DrawSection final : public zolte::DrawSection {
 public:
  DrawSection() : zolte::DrawSection(kDrawSectionFacts) {}

  std::optional<std::string_view> declinesState(Core& core, std::uint32_t state) const override;
  bool drawState(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t state) const override;
  std::optional<std::uint32_t> flattenFrame(Core& core, psx::present::GuestRedraw& redraw,
                                            std::uint32_t state) const override;

  // Draws the drawers into the idle buffer's work area and flattens them
  // into the frame's chain; the work-area top is left as found.
  bool secondPass(Core& core, psx::present::GuestRedraw& redraw, std::span<const std::uint32_t> drawers) const;
};

}  // namespace zolte3
