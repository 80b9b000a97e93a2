// Stand-in until the portal clipping and fills land: nothing is cut or
// filled.
#include "titles/zolte1/render/portal_pass.h"

namespace zolte1::portals {

// Always returns 0, so no corner counts as outside.
std::uint32_t Portals::outsideCorners(const std::array<std::uint32_t, 3>&, std::uint32_t) { return 0; }

// Gives back the first corner unchanged.
Portals::Corner Portals::crossing(const Corner& p, const Corner&, std::uint32_t) { return p; }

psx::cpu::GtePlace Portals::crossingPlace(const psx::cpu::GtePlace& p, const psx::cpu::GtePlace&, std::uint32_t) {
  return p;
}

// Leaves both output counts as they were passed in.
void Portals::clip(const std::array<Corner, 3>&, std::uint32_t, std::uint32_t&, std::uint32_t&, std::uint32_t,
                   std::uint32_t) {}

void Portals::fill(std::uint32_t) {}

// Nothing is cut or drawn, and the cyclorama is left as given.
void Portals::cutShaded(const std::array<Corner, 3>&, std::uint32_t, sky::Cyclorama&) {}

void Portals::cut(const sky::SkyTriangle&, sky::Cyclorama&) {}

void Portals::finishSector(sky::Cyclorama&) {}

}  // namespace zolte1::portals
