#pragma once

class Core;

// The second title's HUD: its counters and meters keep to their screen
// edges, and its sprite emitter is native so that the sprites carry the
// HUD slide's sub-pixel offset and are known as interface and digits.
namespace zolte2::hud_anchor {

void registerOverrides(Core& core);
void counterDrawer(Core& core);
void spriteEmitter(Core& core);

}  // namespace zolte2::hud_anchor

namespace zolte2::hud_element {

// The game's HUD sprite emitter; `slide` moves the vertex places down.
void draw(Core& core, float slide);

}  // namespace zolte2::hud_element
