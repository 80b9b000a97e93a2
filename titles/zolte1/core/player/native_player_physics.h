#pragma once

class Core;

namespace zolte1::native {

// "settle_paired_rotation_channels", "steer_toward_supported_ground",
// "initialise_level_state".
void registerPlayerPhysicsOverrides(Core& core);

}  // namespace zolte1::native
