#pragma once

class Core;

namespace zolte1::native {

// "propagate_environment_light": the level's timed texture copies, texture
// scrolls, object tags and terrain vertex blends, advanced once a frame.
void registerEnvironmentLightOverrides(Core& core);

}  // namespace zolte1::native
