#pragma once

class Core;

namespace zolte1::glows {

// "find_free_sparkle_slot", "clear_glows_and_sparkles".
void registerPoolOverrides(Core& core);

}  // namespace zolte1::glows
