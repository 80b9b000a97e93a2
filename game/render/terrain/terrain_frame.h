#pragma once
#include <cstdint>

#include "game/render/presented_view.h"

class Core;
namespace psx::present {
struct EmitMemory;
}
namespace zolte::guest_render_globals {
struct Globals;
}

namespace zolte::guest_terrain {

struct Facts;

// What the passes of one terrain draw share. Every word starts at 0 except
// `argument` and `scratch`; the first pass that emits loads `cursor` and
// `bins`, and the driver writes `cursor` back and leaves the result words in
// v0 and v1.
struct TerrainFrame {
  Core& core;
  const Facts& facts;
  const guest_render_globals::Globals& globals;
  // The presented (possibly widened) view bounds of this frame.
  ScreenBounds bounds;
  const psx::present::EmitMemory& emit;
  // The guest routine's a0 at entry.
  std::uint32_t argument = 0;
  // Base of the terrain work area; the passes' lists lie at fixed offsets.
  std::uint32_t scratch = 0;
  // The primitive cursor.
  std::uint32_t cursor = 0;
  // Bin 0 of the depth-bin table.
  std::uint32_t bins = 0;
  // The level's texture records.
  std::uint32_t textures = 0;
  // Cursors of the fine and coarse split lists.
  std::uint32_t fineList = 0;
  std::uint32_t coarseList = 0;
  // What the drawer leaves in v0 and v1.
  std::uint32_t result0 = 0;
  std::uint32_t result1 = 0;
};

}  // namespace zolte::guest_terrain
