#pragma once

class Core;

namespace zolte1 {

// "angdiff8" and "spin60".
void registerNativeAngle(Core& core);

}  // namespace zolte1
