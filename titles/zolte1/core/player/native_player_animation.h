#pragma once

class Core;

namespace zolte1::native {

// "advance_body_animation", "advance_body_animation_with_transitions",
// "smooth_head_look", "update_tail_animation", "update_flame_tail_lock".
void registerPlayerAnimationOverrides(Core& core);

}  // namespace zolte1::native
