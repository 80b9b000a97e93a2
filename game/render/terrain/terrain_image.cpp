/*
 * Gives the engine titles' terrain image. The work area lies a fixed offset below the word stored
 * at the work-area top. Each draw first calls the guest preamble routine with one zero argument
 * and stores its v0 in the facts' result word. It then runs the passes in a fixed order, each
 * reading the cursor, bins and list cursors the earlier ones left in the frame.
 */
#include "game/render/terrain/terrain_image.h"

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/coarse_split.h"
#include "game/render/terrain/detail_pass.h"
#include "game/render/terrain/far_pass.h"
#include "game/render/terrain/fine_split.h"
#include "game/render/terrain/resplit.h"
#include "game/render/terrain/sector_classification.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "game/render/terrain/translucent_pass.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {

namespace {

constexpr unsigned kRa = 31;
constexpr unsigned kV0 = 2;
// The guest routine keeps the work-area base in VXY1 while its passes run.
constexpr unsigned kWorkAreaRegister = 2;

}  // namespace

std::uint32_t EngineTerrainImage::scratch(Core& core) const {
  return core.mem_r32(globals_->workAreaTop) - facts_->workOffset;
}

bool EngineTerrainImage::drawPasses(TerrainFrame& frame) const {
  Core& core = frame.core;
  const Facts& facts = *facts_;
  // The base goes into the GTE before the preamble runs, so the guest code it calls finds it there
  // too.
  core.gte().writeData(kWorkAreaRegister, frame.scratch);

  const std::uint32_t ra = core.gpr[kRa];
  // The preamble returns past its jal and the jal's delay slot, as it would inside the replaced
  // routine. The caller's ra is restored whether or not the call completed.
  core.gpr[kRa] = facts.preambleSite + 8;
  const std::uint32_t arguments[] = {0};
  const psx::cpu::ExecutionResult preamble = psx::cpu::dispatchGuestWithArguments(
      core, facts.preambleEntry, arguments, psx::cpu::ExecutionBudget::currentTurn(core));
  core.gpr[kRa] = ra;
  // An incomplete preamble ends the draw with no passes run and nothing stored in the result word.
  if (!psx::cpu::completeOrFail(core, preamble, facts.name)) return false;
  frame.emit.mem_w32(facts.preambleResult, core.gpr[kV0]);

  classifySectors(frame);
  drawDetailSectors(frame);
  drawTranslucentSectors(frame);
  splitCoarsePolygons(frame);
  splitFinePolygons(frame);
  resplitOversizedPrimitives(frame);
  drawFarSectors(frame);
  return true;
}

}  // namespace zolte::guest_terrain
