#pragma once

class Core;

namespace zolte1::native {

// "clear_mobile_collision_state" and "mobile_collision_walk": a probe sphere
// tested against the collision primitives of the objects filed near it.
void registerMobileCollisionOverrides(Core& core);

}  // namespace zolte1::native
