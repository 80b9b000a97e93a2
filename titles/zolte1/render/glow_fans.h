#pragma once
#include <cstdint>
#include <optional>

#include "game/render/presented_view.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The first title's glow fans: soft additive halos, each a fan of Gouraud
// triangles whose centre carries the glow colour and whose rim fades to
// black, linked straight into the game's depth bins as the game's glow
// routine does.
namespace zolte1::glows {

namespace glow_memory {
inline constexpr std::uint32_t kRecords = 0x80078800;
inline constexpr std::uint32_t kRecordBytes = 36;
inline constexpr std::uint32_t kRecordCount = 16;
inline constexpr std::uint32_t kSaveArea = 0x80077DD8;
}  // namespace glow_memory

class GlowFans {
 public:
  struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
  };

  GlowFans(Core& core, const psx::present::EmitMemory& emit, const zolte::guest_terrain::ScreenBounds& bounds);

  void begin();
  // The depth bin the glow went to; nothing when it was not drawn.
  std::optional<std::uint32_t> draw(std::uint32_t record);
  // Bit 0 above the view, 1 below, 2 right of it, 3 left of it.
  std::uint32_t outcode(Point point) const;
  // Appends the packet to the bin, which already holds the glow's mode
  // packet.
  void link(std::uint32_t pair, std::uint32_t packet);
  void end();

  Core& core;
  const psx::present::EmitMemory& emit;
  zolte::guest_terrain::ScreenBounds bounds;
  std::int32_t cameraX = 0;
  std::int32_t cameraY = 0;
  std::int32_t cameraZ = 0;
  std::uint32_t table = 0;
  std::uint32_t cursor = 0;
};

// The override of the game's glow routine.
void drawEmitters(Core& core);

}  // namespace zolte1::glows
