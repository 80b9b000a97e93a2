#pragma once

class Core;

namespace zolte1 {

// "vadd", "vsub", "angtblA", "angtblB", "angdist" and "vsra".
void registerNativeVec(Core& core);

}  // namespace zolte1
