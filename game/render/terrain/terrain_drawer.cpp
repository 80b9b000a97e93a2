/*
 * Runs one terrain draw from start to finish. It spills the borrowed registers, builds the shared
 * frame from the image's facts, globals and work area, and lets the image run its passes. It then
 * adds vegetation, writes the frame's primitive cursor back to the guest, and leaves the frame's
 * two result words in v0 and v1. If a pass reports a guest call that did not return, it stops
 * before all of that.
 */
#include "game/render/terrain/terrain_drawer.h"

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_image.h"
#include "game/render/terrain/vegetation.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {

namespace {

constexpr unsigned kA0 = 4;
constexpr unsigned kV0 = 2;
constexpr unsigned kV1 = 3;

}  // namespace

void draw(Core& core, const TerrainImage& image) {
  const psx::present::EmitMemory emit{core, nullptr};
  Drawer(core, image, &emit).run();
}

const TerrainFrame& Drawer::run() {
  const Facts& facts = image_.facts();
  const guest_render_globals::Globals& globals = image_.globals();
  guest_render_globals::spillBorrowedRegisters(core_, globals.saveArea);
  const ScreenBounds bounds = presentedBounds(core_, {0, facts.screenRight, facts.top, facts.bottom});
  // a0 is captured here, before drawPasses dispatches the preamble with its own argument list.
  TerrainFrame& frame = frame_.emplace(TerrainFrame{
      .core = core_,
      .facts = facts,
      .globals = globals,
      .bounds = bounds,
      .emit = *emit_,
      .argument = core_.gpr[kA0],
      .scratch = image_.scratch(core_),
  });
  // On failure the cursor word and v0/v1 are left as the guest last had them.
  if (!image_.drawPasses(frame)) return frame;
  drawVegetation(frame);
  emit_->mem_w32(globals.primitiveCursor, frame.cursor);
  core_.gpr[kV0] = frame.result0;
  core_.gpr[kV1] = frame.result1;
  return frame;
}

}  // namespace zolte::guest_terrain
