/*
 * Turns the projection plan latched for the displayed frame into what the presented picture
 * covers: the view's horizontal slope, the margin added on each side, and screen bounds widened by
 * that margin. A native-width presentation gives the retail slope and a margin of 0.
 */
#include "game/render/presented_view.h"

#include <algorithm>

#include "game/render/terrain/terrain_facts.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace zolte {

guest_mobile_frustum::HorizontalSlope presentedSlope(Core& core) {
  if (!psx::present::widePresentation(core)) return guest_mobile_frustum::kRetailSlope;
  const psx::present::GuestProjectionPlan& plan = psx::present::latchedProjectionPlan(core);
  const std::int64_t projection = plan.projection.width;
  const std::int64_t widened = plan.widenedProjection.width;
  // A non-positive projection or a widening that is not wider keeps the retail slope.
  if (projection <= 0 || widened <= projection) return guest_mobile_frustum::kRetailSlope;
  // The pair is the projection width times 4 and the widened width times 3: widths 240 and 320
  // give {960, 960}.
  return {projection * 4, widened * 3};
}

std::int32_t presentedMargin(Core& core) {
  return psx::present::widePresentation(core) ? psx::present::latchedProjectionPlan(core).projectionMargin : 0;
}

guest_terrain::ScreenBounds presentedBounds(Core& core, const guest_terrain::ScreenBounds& retail) {
  const std::int32_t margin = presentedMargin(core);
  // The retail left is not used. Example: margin 53 and retail right 320 give left -53 and right
  // 373; a margin of 0 leaves left 0 and right 320.
  return {margin > 0 ? -margin : 0, retail.right + std::max(margin, 0), retail.top, retail.bottom};
}

guest_terrain::ScreenBounds presentedBounds(Core& core, const guest_terrain::Facts& facts) {
  return presentedBounds(core, guest_terrain::ScreenBounds{0, facts.screenRight, facts.top, facts.bottom});
}

}  // namespace zolte
