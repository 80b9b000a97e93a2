/*
 * Works out how far a HUD element moves on a widened picture. Edge-anchored elements move outward
 * by the latched projection plan's picture margin, and centred ones stay put. Each correction is
 * logged on the uihud channel before shiftArgument adds it to a guest register.
 */
#include "game/render/hud/ui_anchor.h"

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace zolte::ui_anchor {
namespace {

const quorin::Channel g_uihud{"uihud"};

}  // namespace

std::string_view anchorName(Anchor anchor) {
  switch (anchor) {
    case Anchor::kLeftEdge:
      return "left-edge";
    case Anchor::kCentred:
      return "centred";
    case Anchor::kRightEdge:
      return "right-edge";
  }
  return "unknown";
}

std::int32_t correction(Core& core, const Element& element, Anchor anchor) {
  // Without a wide presentation the margin is 0, so every anchor gives 0.
  const std::int32_t margin =
      psx::present::widePresentation(core) ? psx::present::latchedProjectionPlan(core).pictureMargin : 0;
  std::int32_t shift = 0;
  // With margin 40, left-edge gives -40, right-edge +40 and centred 0.
  if (anchor == Anchor::kLeftEdge) shift = -margin;
  if (anchor == Anchor::kRightEdge) shift = margin;
  quorin::debug(g_uihud, "element={} index={} anchor={} correction={}", element.name, element.index,
                anchorName(anchor), shift);
  return shift;
}

void shiftArgument(Core& core, unsigned reg, const Element& element, Anchor anchor) {
  core.gpr[reg] += static_cast<std::uint32_t>(correction(core, element, anchor));
}

}  // namespace zolte::ui_anchor
