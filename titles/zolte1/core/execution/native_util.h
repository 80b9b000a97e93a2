#pragma once

class Core;

namespace zolte1 {

// "setg3c30" and "dist2d".
void registerNativeUtil(Core& core);

}  // namespace zolte1
