#pragma once

class Core;

namespace zolte1::native {

// "apply_cutscene_layout_tick".
void registerCutsceneOverrides(Core& core);

}  // namespace zolte1::native
