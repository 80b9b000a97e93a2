/*
 * Native overrides for the third title's widget drawers and for its icon and value emitters, all
 * sharing the session's DrawState. A widget drawer stores the widget address from a0 while the
 * original guest routine runs. Any emitter called inside that routine can then shift its x
 * argument (a1) towards that widget's screen edge. The value emitter shifts once and sets inValue,
 * so the icon emitter calls it makes for each digit are not shifted again. After each icon is
 * emitted, its primitives get the slide remainder and are tagged with their sprite font.
 */
#include "game/render/hud/zolte3_hud_anchor.h"

#include <optional>

#include "game/render/hud/ui_anchor.h"
#include "game/render/hud/zolte3_hud_slide.h"
#include "game/render/hud/zolte3_sprite_fonts.h"
#include "game/render/hud/zolte3_title_state.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"

namespace zolte3::hud_anchor {
namespace {

constexpr unsigned kA0 = 4;
constexpr unsigned kA1 = 5;

constexpr std::uint32_t kCounterWidget = 0x80029904;
constexpr std::uint32_t kLivesWidget = 0x80029BB0;
constexpr std::uint32_t kIconEmitter = 0x800289C8;
constexpr std::uint32_t kValueEmitter = 0x800291B8;

// Maps the three known widget addresses to anchors; any other address, including 0 outside
// widgets, gives no shift.
std::optional<zolte::ui_anchor::Anchor> anchorOf(std::uint32_t widget) {
  switch (widget) {
    case 0x80067248:
      return zolte::ui_anchor::Anchor::kLeftEdge;
    case 0x800672F0:
      return zolte::ui_anchor::Anchor::kRightEdge;
    case 0x8006729C:
      return zolte::ui_anchor::Anchor::kCentred;
    default:
      return std::nullopt;
  }
}

void shiftByWidget(Core& core, const DrawState& state) {
  if (const auto anchor = anchorOf(state.widget)) {
    zolte::ui_anchor::shiftArgument(core, kA1, {"hud-counter", state.widget}, *anchor);
  }
}

// The guest address is a template argument because the override receives only Core&, so each site
// gets its own instantiation.
template <std::uint32_t Site>
void widgetOverride(Core& core) {
  widgetDrawer(core, Site);
}

}  // namespace

void registerOverrides(Core& core) {
  constexpr auto kValue = psx::cpu::NativeReturn::Value;
  psx::cpu::installNativeOverride(core, kCounterWidget, "zolte3-hud-counter", &widgetOverride<kCounterWidget>, kValue);
  psx::cpu::installNativeOverride(core, kLivesWidget, "zolte3-hud-lives", &widgetOverride<kLivesWidget>, kValue);
  psx::cpu::installNativeOverride(core, kIconEmitter, "zolte3-hud-icon", &iconEmitter, kValue);
  psx::cpu::installNativeOverride(core, kValueEmitter, "zolte3-hud-value", &valueEmitter, kValue);
}

void widgetDrawer(Core& core, std::uint32_t site) {
  DrawState& state = titleState(core).hud;
  state.widget = core.gpr[kA0];
  psx::cpu::callOriginalOrPropagate(core, site);
  // Both fields are cleared whatever the original call returned, so a later icon drawn outside any
  // widget finds 0 and is left unshifted.
  state.widget = 0;
  state.inValue = false;
}

void iconEmitter(Core& core) {
  const DrawState& state = titleState(core).hud;
  // A value's digits were placed from its already shifted x.
  if (!state.inValue) shiftByWidget(core, state);
  // Taken before the original call, so placeEmitted and emitted touch only the primitives this
  // call adds.
  const std::uint32_t first = hud_slide::primitiveCursor(core);
  const std::uint32_t sprite = core.gpr[kA0];
  if (!psx::cpu::callOriginalOrPropagate(core, kIconEmitter)) return;
  hud_slide::placeEmitted(core, first);
  sprite_fonts::emitted(core, sprite, first);
}

void valueEmitter(Core& core) {
  DrawState& state = titleState(core).hud;
  shiftByWidget(core, state);
  state.inValue = true;
  hud_slide::drawValue(core);
  state.inValue = false;
}

}  // namespace zolte3::hud_anchor
