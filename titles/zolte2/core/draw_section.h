#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "game/core/draw_section.h"

namespace zolte2 {

inline constexpr zolte::DrawSectionFacts kDrawSectionFacts{
    .bodyGateWord = 0x800670C8,
    .currentBufferWord = 0x80066FC0,
    .bufferA = 0x80069928,
    .bufferB = 0x8006999C,
    .packetCursorWord = 0x80067030,
    .derivedWord = 0x80067168,
    .derivedBaseWord = 0x80066FFC,
    .poolEndWord = 0x80067034,
    .poolSizeWord = 0x80067170,
    .firstDraw = 0x8001C2F8,
    .firstDrawArguments = {0x80067EC8, 0x80067E98, 0x80067E84},
    .secondDraw = 0x8001BDB0,
    .secondDrawArguments = {0x80067EB8, 0x80067EAC},
    .gameStateWord = 0x800681C8,
    .dispatch = 0x800155A0,
    .flatten = 0x8001B2A8,
};

// The second title's share of an in-between frame: which main states it
// redraws and through which of the game's handlers.
class DrawSection final : public zolte::DrawSection {
 public:
  DrawSection() : zolte::DrawSection(kDrawSectionFacts) {}

  std::optional<std::string_view> declinesState(Core& core, std::uint32_t state) const override;
  bool drawState(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t state) const override;
};

}  // namespace zolte2
