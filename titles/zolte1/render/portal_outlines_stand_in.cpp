// Stand-in until the portal outlines and windows land: no edge, no window,
// no plane, so no portal is filled or opened.
#include "titles/zolte1/render/portal_pass.h"

namespace zolte1::portals {

std::optional<Portals::EdgeWidths> Portals::appendEdge(std::uint32_t, std::uint32_t, std::uint32_t&) {
  return std::nullopt;
}

std::uint32_t Portals::coverage(const Box&, std::uint32_t, std::uint32_t) { return 0; }

bool Portals::facesCamera(const std::array<std::uint32_t, 3>&) { return false; }

void Portals::publishWindow(const Box&, std::uint32_t) {}

bool Portals::insideOpen(const Point& point) const {
  return bounds.left < point.x && point.x < bounds.right && 1 <= point.y && point.y <= 239;
}

void Portals::fitOutlinePlane(std::uint32_t) { plane.reset(); }

psx::gte::ProjectedVertex Portals::onOutlinePlane(const psx::gte::ProjectedVertex& vertex) const { return vertex; }

std::optional<Portals::NearSky> Portals::outlineNear(const Approach&) { return std::nullopt; }

}  // namespace zolte1::portals
