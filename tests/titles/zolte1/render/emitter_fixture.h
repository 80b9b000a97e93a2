#pragma once
#include <cstdint>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/support/bare_title.h"

// A machine with one synthetic object model and its draw record in guest
// RAM, as the object list build leaves them for the emitters.
namespace emitter_test {

inline constexpr std::uint32_t kModel = 0x80100000;
inline constexpr std::uint32_t kFrameA = kModel + 36;
inline constexpr std::uint32_t kNearPolygons = 0x80100100;
inline constexpr std::uint32_t kNearColours = 0x80100200;
inline constexpr std::uint32_t kFarPolygons = 0x80100300;
inline constexpr std::uint32_t kFarColours = 0x80100400;
inline constexpr std::uint32_t kVertexWords = 0x80100500;
inline constexpr std::uint32_t kPatchRuns = 0x80100600;
inline constexpr std::uint32_t kRecord = 0x800712F4;
inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kGameBins = 0x80130000;

struct Machine {
  test_support::BareTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  psx::present::EmitMemory emit{core};
};

struct ObjectSetup {
  std::uint32_t control = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 1000;
  std::int16_t margin = 2000;  // LOD margin
  std::uint8_t positionShift = 2;
  std::vector<std::uint32_t> patchRuns;  // near-patch runs of frame A; none: offset 0
};

// Lays out the model (two colours per list, one vertex in each model, empty
// polygon lists), frame A, the draw record with an identity rotation, the
// primitive cursor (kPackets) and the game's bin base (kGameBins).
void placeObject(Core& core, const ObjectSetup& setup);

// The object at depth 1000 as a 100-unit square of four vertices drawn as a
// triangle v0 v1 v2 (colours 0 1 2, the second word patched to take colour 2
// first) and a quad v3 v1 v2 v0 (colours 3 1 2 3), one model unit one pixel
// around the centre (256, 128): two packets at kPackets, in game bin 30.
void placeSquareObject(Core& core);

}  // namespace emitter_test
