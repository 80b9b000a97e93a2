#pragma once

class Core;

namespace zolte1::native {

// "collision_shade_word": an object's shade word packed from the level's
// light direction.
void registerCollisionShadeOverrides(Core& core);

}  // namespace zolte1::native
