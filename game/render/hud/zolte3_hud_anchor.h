#pragma once
#include <cstdint>

class Core;

// The third title's HUD widgets: each keeps to its screen edge, and what a
// widget draws inside it (icons, values) knows which widget it belongs to.
namespace zolte3::hud_anchor {

void registerOverrides(Core& core);
void iconEmitter(Core& core);
void valueEmitter(Core& core);
// The body of the widget drawer at `site`.
void widgetDrawer(Core& core, std::uint32_t site);

}  // namespace zolte3::hud_anchor
