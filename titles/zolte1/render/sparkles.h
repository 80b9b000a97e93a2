#pragma once
#include <cstdint>
#include <optional>

#include "game/render/presented_view.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The first title's sparkles: small rotating crosses of two lines that
// shrink as they age. The pass ages them too, and retires those that leave
// the view; one shown only because the picture is wider than the retail
// 4:3 screen is retired as the retail game would retire it, so widescreen
// does not lengthen a sparkle's life.
namespace zolte1::glows {

namespace sparkle_memory {
inline constexpr std::uint32_t kRecords = 0x80077108;
inline constexpr std::uint32_t kRecordBytes = 24;
inline constexpr std::uint32_t kRecordCount = 8;
}  // namespace sparkle_memory

class Sparkles {
 public:
  Sparkles(Core& core, const psx::present::EmitMemory& emit, const zolte::guest_terrain::ScreenBounds& bounds);

  void begin(std::uint32_t elapsedTicks);
  // The depth bin the sparkle went to; nothing when it was not drawn.
  std::optional<std::uint32_t> draw(std::uint32_t record);
  void retire(std::uint32_t record);
  void end();

  Core& core;
  const psx::present::EmitMemory& emit;
  zolte::guest_terrain::ScreenBounds bounds;
  // Set by draw when the retail screen would not have shown the sparkle.
  std::uint8_t retireFlag = 0;
  std::uint32_t ticks = 0;
  std::int32_t cameraX = 0;
  std::int32_t cameraY = 0;
  std::int32_t cameraZ = 0;
  std::uint32_t table = 0;
  std::uint32_t cursor = 0;
  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
};

// The override of the game's sparkle routine.
void drawSparkles(Core& core);

}  // namespace zolte1::glows
