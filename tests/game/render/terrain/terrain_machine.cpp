/*
 * Supplies the terrain tests' machine. TerrainTitle is a boot-prefix runtime with fixed boot facts
 * and an idle warp. testFacts fixes the terrain facts at test addresses in guest RAM. Machine
 * seeds the work-area top so scratch comes out at kScratch, can widen the presentation plan's
 * projection by a margin, and writes words straight into guest RAM.
 */
#include "tests/game/render/terrain/terrain_machine.h"

#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "tests/support/idle_warp.h"
#include "tests/support/native_harness.h"

namespace terrain_test {

namespace {

zolte::BootPrefixFacts bootFacts() {
  zolte::BootPrefixFacts facts;
  facts.stepCallName = "terrain-step";
  facts.frameDeltaClamp = 4;
  facts.fieldOwner = {"Terrain", 0, 0};
  facts.bootFieldBound = 1024;
  return facts;
}

using test_support::IdleWarp;

}  // namespace

TerrainTitle::TerrainTitle() : BootPrefixRuntime({0}, facts_), facts_(bootFacts()) {}

std::unique_ptr<zolte::Warp> TerrainTitle::createWarp() { return std::make_unique<IdleWarp>(); }

zolte::guest_terrain::Facts testFacts() {
  // sectorCount is the word right after sectorTable, so a test can write both as one two-word
  // block. screenRight matches the frame's 320-unit bounds.
  return {
      .drawerSite = 0x80013000,
      .name = "test-terrain-drawer",
      .preambleSite = 0x80013050,
      .preambleResult = 0x80120120,
      .workOffset = 0x3000,
      .screenRight = 320,
      .top = 0x00100000,
      .bottom = 0x00E00000,
      .sectorTable = 0x80120130,
      .sectorCount = 0x80120134,
      .classificationRotation = 0x80120140,
      .layout = {.definitions = {0x80120160, 0x80120164, 0x80120168, 0x8012016C},
                 .farVertexFlag = 0x2000,
                 .detailVertexFlag = 0x4000,
                 .usesStartOffset = 1},
  };
}

// Seeding the top at kWorkAreaTop makes EngineTerrainImage's scratch equal kScratch, which is
// 0x3000 below.
Machine::Machine() { test_support::poke32(core, kGlobals.workAreaTop, kWorkAreaTop); }

// Native and projection widths stay 320, while the picture and the widened projection grow by 2 ×
// margin; margin 53 gives 426. Switching to the record render path goes with the widening.
void Machine::widen(std::int32_t margin) {
  psx::present::GuestProjectionPlan& plan = game.guestPresentation().plan;
  plan.native.width = 320;
  plan.picture.width = 320 + 2 * margin;
  plan.projection.width = 320;
  plan.widenedProjection.width = 320 + 2 * margin;
  plan.projectionMargin = margin;
  core.renderPath = psx::present::RenderPath::kRecord;
}

void Machine::setCamera(std::int32_t x, std::int32_t y, std::int32_t z) {
  // The casts keep negative coordinates as two's-complement words.
  const std::uint32_t words[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                 static_cast<std::uint32_t>(z)};
  write(kGlobals.cameraPosition, words);
}

void Machine::write(std::uint32_t address, std::span<const std::uint32_t> words) {
  test_support::pokeWords(core, address, words);
}

}  // namespace terrain_test
