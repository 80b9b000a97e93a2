#pragma once

class Core;

namespace zolte1::native {

// "build_mobile_render_queues" and "update_mobile_animation_sounds".
void registerMobileListOverrides(Core& core);

}  // namespace zolte1::native
