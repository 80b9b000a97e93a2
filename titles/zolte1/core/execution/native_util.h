#pragma once

class Core;

namespace zolte1 {

// "setg3c30", "dist2d" and the overlay link "dllink".
void registerNativeUtil(Core& core);

}  // namespace zolte1
