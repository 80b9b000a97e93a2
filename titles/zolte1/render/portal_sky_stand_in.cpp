// Stand-in until the sky through portals and the sky spin land: the spin
// stands still and no near portal shows a sky.
#include "game/render/guest_camera.h"
#include "titles/zolte1/render/portal_pass.h"

namespace zolte1::portals {

SkySpin advanceSkySpin(Core&) { return {}; }

sky::Rotations nearSkyRotations(Core&, const zolte::guest_camera::Angles&, SkySpin) { return {}; }

void Portals::drawNear(const Approach&, const sky::Rotations&) {}

std::optional<sky::SkyChain> Portals::drawSky(std::uint32_t, bool, const sky::Rotations&) { return std::nullopt; }

}  // namespace zolte1::portals
