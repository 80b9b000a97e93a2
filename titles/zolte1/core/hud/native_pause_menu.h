#pragma once

class Core;

namespace zolte1::native {

// "update_pause_menu_input": the pause screen's three pages driven by the pad.
void registerPauseMenuOverrides(Core& core);

}  // namespace zolte1::native
