#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/present/crop_ui_layers.h"
#include "runtime/psx/present/outline_text.h"

namespace zolte {

// The frame's UI packets and glyph packets, which the titles' HUD and text
// overrides register. Stand-in: nothing registers a packet yet.
class PacketLayers final : public psx::present::CropUiLayers, public psx::present::OutlineGlyphs {
 public:
  bool uiPacket(std::uint32_t, std::uint32_t) const override { return false; }
  std::optional<std::uint8_t> glyphFont(std::uint32_t) const override { return std::nullopt; }
};

}  // namespace zolte
