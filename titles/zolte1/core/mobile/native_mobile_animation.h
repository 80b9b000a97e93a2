#pragma once

class Core;

namespace zolte1::native {

// "advance_mobile_animation".
void registerMobileAnimationOverrides(Core& core);

}  // namespace zolte1::native
