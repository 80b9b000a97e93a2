#pragma once

class Core;

namespace zolte1::native {

// "mobile_interpolation_check", "tick_mobile_timer", "mobile_ground_height",
// "reset_mobile_defaults" and "rebuild_mobile_transform".
void registerMobileTransformOverrides(Core& core);

}  // namespace zolte1::native
