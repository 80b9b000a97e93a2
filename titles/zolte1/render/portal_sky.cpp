// The sky of the world beyond a near portal, drawn through the portal's
// window and cut to its outline, and the slow spin and tilt of that sky.
#include <algorithm>

#include "game/render/guest_camera.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/portal_pass.h"
#include "titles/zolte1/render/portal_words.h"
#include "titles/zolte1/render/terrain_image.h"

namespace zolte1::portals {
namespace {

constexpr std::uint32_t kTurnMask = 0xFFF;  // a turn is 4096
constexpr std::int32_t kHalfTurn = 2048;
// With steps of kSkyStep the tilt reaches this and then stays: 128 + 2 is capped back to 128.
constexpr std::int32_t kMostTilt = 128;
constexpr std::uint32_t kSkyStep = 2;
constexpr std::uint32_t kCameraAngleScale = 16;  // the camera's 65536ths per guest 4096th

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }

}  // namespace

// Reads, steps and writes back the guest's own words, so the game sees the same spin and tilt.
// Spin wraps within a turn, so 4095 + 2 masks to 1. Tilt is read as signed, with words above half
// a turn going negative, and then capped. A stored 0xFFFFFFF0 gives 4082 after the step and mask,
// which becomes -14, so a negative tilt climbs back through 0 to kMostTilt.
SkySpin advanceSkySpin(Core& core) {
  const psx::present::EmitMemory memory{core};
  const std::uint32_t spin = (memory.mem_r32(kSkySpin) + kSkyStep) & kTurnMask;
  memory.mem_w32(kSkySpin, spin);
  std::int32_t tilt = s32((memory.mem_r32(kSkyTilt) + kSkyStep) & kTurnMask);
  if (tilt > kHalfTurn) tilt -= 4096;
  tilt = std::min(tilt, kMostTilt);
  memory.mem_w32(kSkyTilt, static_cast<std::uint32_t>(tilt));
  return {spin, tilt};
}

// The tilt comes off the angle around y and the spin is added around z, both scaled by 16 into the
// camera's units: a tilt of 128 takes 2048 off aroundY.
sky::Rotations nearSkyRotations(Core& core, const zolte::guest_camera::Angles& angles, SkySpin spin) {
  const zolte::guest_camera::Angles turned{
      angles.aroundX, angles.aroundY - kCameraAngleScale * static_cast<std::uint32_t>(spin.tilt),
      angles.aroundZ + kCameraAngleScale * spin.spin};
  const zolte::guest_camera::CameraWords camera = terrain::TerrainImage::camera(core, turned);
  // The unscaled camera culls, the vertically scaled one projects.
  sky::Rotations rotations{};
  // Cyclorama loads words 0 to 4 before listing sectors and words 5 to 9 when it opens its chain,
  // so the camera's second five words go first.
  std::copy_n(camera.begin() + 5, 5, rotations.words.begin());
  std::copy_n(camera.begin(), 5, rotations.words.begin() + 5);
  return rotations;
}

void Portals::drawNear(const Approach& approach, const sky::Rotations& rotations) {
  if (approach.distance > kNearDistance) return;
  if (const std::optional<NearSky> near = outlineNear(approach)) drawSky(near->skyRecord, near->fade, rotations);
}

// Each window word holds its edge shifted up 16 bits. Left and right are brought down to the low
// half while top and bottom stay shifted, because the outcode test compares x in a screen word's
// low half and y in its high half.
std::optional<sky::SkyChain> Portals::drawSky(std::uint32_t skyRecord, bool fade, const sky::Rotations& rotations) {
  const zolte::guest_terrain::ScreenBounds window{
      s32(memory.mem_r32(kWindow + 12)) >> 16, s32(memory.mem_r32(kWindow + 8)) >> 16,
      s32(memory.mem_r32(kWindow)), s32(memory.mem_r32(kWindow + 4))};
  sky::Cyclorama cyclorama(core, memory, window);
  std::optional<sky::SkyFade> skyFade;
  if (fade) skyFade = sky::SkyFade{memory.mem_r32(kBlendedColour), memory.mem_r32(kBlendFactor)};
  // Bins are 8 bytes apart: a bin index of 100 links the sky at the bin base plus 800.
  const std::uint32_t bin = memory.mem_r32(kBinBase) + 8 * memory.mem_r32(kPortalDepth);
  // Triangles that pass the outcode test go to this object's cut instead of the packet chain, and
  // each drawn sector ends with finishSector.
  return cyclorama.drawThrough(skyRecord, rotations, skyFade, bin, *this);
}

}  // namespace zolte1::portals
