#pragma once

class Core;

namespace zolte1::native {

// "play_mobile_sound": an object's sound by its class's sound list.
void registerMobileSoundOverrides(Core& core);

}  // namespace zolte1::native
