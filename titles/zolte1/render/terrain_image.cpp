/*
 * Supplies the first title's terrain image to the shared terrain driver: its facts, render
 * globals, fixed work area and pass list. registerOverrides installs a native override at the
 * game's drawer site that runs the shared draw over kTerrainImage, and records a depth-test mark
 * at that same site. drawPasses lists the sectors, loads the camera rotation into the GTE and the
 * primitive cursor and first bin from guest memory, then runs the far pass (unless the skip word
 * is set), the detail pass, the two split passes and the shared resplit. Camera angles come from
 * replay notes when they exist, else from the game's halfwords.
 */
#include "titles/zolte1/render/terrain_image.h"

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/resplit.h"
#include "game/render/terrain/terrain_drawer.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/replay_notes.h"
#include "titles/zolte1/render/sector_listing.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"
#include "titles/zolte1/render/terrain_passes.h"

namespace zolte1::terrain {
namespace {

constexpr std::uint32_t kDrawerSite = 0x800258F0;
// The value registerOverrides marks once for the drawer site in the core's depth test.
constexpr float kDrawerDepthMark = 32.0f;
// CameraBuilder reads its sine table here; the address is the same as kRenderGlobals.angleTable.
constexpr std::uint32_t kSineTable = 0x8006CBF8;
constexpr std::uint32_t kCosineTable = 0x8006CC78;
// Same address as kRenderGlobals.cameraAngles: three signed halfwords at +0, +2 and +4.
constexpr std::uint32_t kCameraAngles = 0x80076E1C;

// The override body: the core goes to the shared driver together with this image.
void drawTerrain(Core& core) { zolte::guest_terrain::draw(core, kTerrainImage); }

}  // namespace

const zolte::guest_terrain::Facts& TerrainImage::facts() const { return kSharedFacts; }

const zolte::guest_render_globals::Globals& TerrainImage::globals() const { return kRenderGlobals; }

// Ignores the core; every frame uses the same work area.
std::uint32_t TerrainImage::scratch(Core&) const { return kFacts.workArea; }

bool TerrainImage::drawPasses(zolte::guest_terrain::TerrainFrame& frame) const {
  const psx::present::EmitMemory& emit = frame.emit;
  // Sector listing runs first because the later passes read the lists it fills.
  listSectors(frame, kFacts, static_cast<int>(frame.argument));
  psx::cpu::Gte& gte = frame.core.gte();
  // Control registers 0-4 take five consecutive rotation words; this must happen before any pass
  // projects vertices.
  for (unsigned r = 0; r < 5; ++r) gte.writeControl(r, emit.mem_r32(kRenderGlobals.cameraRotation + 4 * r));
  // Packets continue from the game's own cursor and bins, so they join the game's packet buffer.
  frame.cursor = emit.mem_r32(kRenderGlobals.primitiveCursor);
  frame.bins = emit.mem_r32(kRenderGlobals.firstBin);
  // The far pass must run before the detail pass, because its list shares offset 0x2000 with the
  // coarse split list.
  if (emit.mem_r32(kFarSkipWord) == 0) drawFarSectors(frame, kFacts);
  drawDetailSectors(frame, kFacts);
  splitCoarsePolygons(frame, kFacts);
  splitFinePolygons(frame, kFacts);
  resplitOversizedPrimitives(frame);
  return true;
}

zolte::guest_camera::CameraWords TerrainImage::camera(Core& core, const zolte::guest_camera::Angles& angles) {
  return CameraBuilder(core).build(angles);
}

zolte::guest_camera::Angles TerrainImage::cameraAngles(Core& core) {
  // Replayed angles, when present, replace the ones in guest memory.
  if (const std::optional<zolte::guest_camera::Angles> replaced = actors::replayCameraAnglesOf(core)) return *replaced;
  const auto angle = [&](std::uint32_t offset) {
    // Each halfword is sign-extended and then multiplied by 16: 100 gives 1600, and -1 gives -16
    // held as an unsigned word.
    return static_cast<std::uint32_t>(static_cast<std::int16_t>(core.mem_r16(kCameraAngles + offset))) * 16;
  };
  return {angle(0), angle(2), angle(4)};
}

CameraBuilder::CameraBuilder(Core& core)
    : Builder(zolte::guest_camera::AngleTable(core, kSineTable), zolte::guest_camera::AngleTable(core, kCosineTable)) {}

zolte::guest_camera::Rotation CameraBuilder::compose(const zolte::guest_camera::Rotation& a,
                                                     const zolte::guest_camera::Rotation& b,
                                                     const zolte::guest_camera::Rotation& c) const {
  // b and c are multiplied first and that product is then multiplied by a; the order changes the
  // result.
  return zolte::guest_camera::multiply(zolte::guest_camera::multiply(b, c), a);
}

// For example, 1024 gives 327680 / 512 = 640; -1 wraps to -320 as a 32-bit product, which
// truncates to 0.
std::int32_t CameraBuilder::scaleVertical(std::int32_t value) const {
  // The game's 32-bit product; the divisor is the constant 512, so the
  // console's quotient is the host's truncated one.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 320u) / 512;
}

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kDrawerSite, kSharedFacts.name, drawTerrain, psx::cpu::NativeReturn::Value);
  core.depthTest().markOnce({.pc = kDrawerSite, .kind = 0, .value = kDrawerDepthMark, .reserved = 0});
}

}  // namespace zolte1::terrain
