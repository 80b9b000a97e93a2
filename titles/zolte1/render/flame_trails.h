#pragma once
#include <array>
#include <cstdint>

class Core;
namespace psx::gte {
struct ProjectedVertex;
}
namespace psx::present {
struct EmitMemory;
}

// The first title's flame breath: up to eight flame parts, each a short
// history of samples moving out from the player character, drawn in the
// space of the player model's part 1 as semi-transparent textured ribbons
// with a small pyramid at the tip, as the game's routine draws them.
namespace zolte1::flame {

class FlameTrails {
 public:
  struct PartWalk {
    std::uint32_t head = 0;       // address of the tip sample
    std::uint32_t tail = 0;       // address of the tail sample
    std::uint32_t stageWord = 0;  // tip index, ribbon length and age
  };

  FlameTrails(Core& core, const psx::present::EmitMemory& memory);

  void draw();
  void placeAnchor();
  void drawPart(std::uint32_t part);
  bool drawTip(std::uint32_t head);
  void drawRibbon(const PartWalk& walk, bool tipDrawn);
  void tipTriangle(std::uint32_t bin, const std::array<psx::gte::ProjectedVertex, 3>& vertices,
                   const std::array<std::uint32_t, 3>& colours);
  // Leaves the result words in v0 and v1.
  void end();

  Core* core;
  const psx::present::EmitMemory& memory;
  std::uint32_t table = 0;
  std::uint32_t cursor = 0;
  std::uint8_t wide = 0;
  std::array<std::uint32_t, 2> result{};
};

// Installs the flame override.
void registerOverrides(Core& core);

}  // namespace zolte1::flame
