#pragma once

class Core;

namespace zolte1::native {

// "init_new_game_state".
void registerLevelInitializationOverrides(Core& core);

}  // namespace zolte1::native
