#pragma once

class Core;

namespace zolte1::native {

// "update_flame_burst", "update_ground_shadow".
void registerEffectStateOverrides(Core& core);

}  // namespace zolte1::native
