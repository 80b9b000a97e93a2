#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/cpu/gte.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The soft ring the first title darkens the ground with under its player
// character: sixteen subtractive Gouraud triangles fanned around the shadow
// centre, their outline taken from the radii of the player's animation frame
// and from eight ground heights the game supplies.
namespace zolte1::shadow {

class DropShadow {
 public:
  // Scratchpad tables of the game's routine, rewritten on every draw.
  static constexpr std::uint32_t kRadii = 0x1F800000;    // 8 bytes, then radii 0-3 again
  static constexpr std::uint32_t kHeights = 0x1F80000C;  // 8 signed bytes, then heights 0-3 again
  static constexpr std::uint32_t kRingRadii = 0x1F800080;
  static constexpr std::uint32_t kRingHeights = 0x1F800090;
  // Ring point n: its screen word, then its depth; point 16 repeats point 0.
  static constexpr std::uint32_t kRingPoints = 0x1F800000;
  static constexpr std::uint32_t kClosingPoint = 0x1F800080;
  static constexpr std::uint32_t kSegments = 16;
  static constexpr std::uint32_t kSegmentBytes = 40;

  DropShadow(Core& core, const psx::present::EmitMemory& memory);

  void draw();
  void placeCentre();
  void stageRadii();
  void stageRing();
  void projectRing();
  void drawSegments();
  // Leaves the results in the guest's v0 and v1.
  void end();

  Core* core;
  const psx::present::EmitMemory& memory;
  std::array<std::uint32_t, 2> result{};
  psx::gte::ProjectedVertex centre;
  std::uint32_t centreDepth = 0;
};

// Installs the native drop shadow over the game's routine.
void registerOverrides(Core& core);

}  // namespace zolte1::shadow
