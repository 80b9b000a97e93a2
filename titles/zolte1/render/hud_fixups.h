#pragma once
#include <cstdint>

class Core;

// Three small fix-ups that keep the first title's HUD and pause picture
// right on a widened picture.
namespace zolte1 {

// Moves the two edge-anchored HUD quads out to the picture's edges.
namespace hud_anchor {
void registerOverrides(Core& core);
}

// The grey pause backdrop samples the picture the game drew: the renderer
// is told which area it reads back, so the backdrop shows the widened
// picture at full resolution.
namespace pause_backdrop {
void registerOverrides(Core& core);
}

// Widens the inventory band to the guest's full width; called with each
// primitive the game links.
namespace inventory_band {
void linked(Core& core, std::uint32_t primitive);
}

}  // namespace zolte1
