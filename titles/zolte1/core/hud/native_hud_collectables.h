#pragma once

class Core;

namespace zolte1::native {

// "update_hud_collectables": the five collectable counters of the level HUD.
void registerHudCollectableOverrides(Core& core);

}  // namespace zolte1::native
