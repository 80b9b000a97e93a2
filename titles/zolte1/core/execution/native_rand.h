#pragma once

class Core;

namespace zolte1 {

// "rand".
void registerNativeRand(Core& core);

}  // namespace zolte1
