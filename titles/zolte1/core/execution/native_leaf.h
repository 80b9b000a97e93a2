#pragma once

class Core;

namespace zolte1 {

// "copy3", "zero3", "fill" and "copyw".
void registerNativeLeaves(Core& core);

}  // namespace zolte1
