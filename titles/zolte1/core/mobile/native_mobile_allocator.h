#pragma once

class Core;

namespace zolte1::native {

// "release_mobile" and "allocate_dynamic_mobile".
void registerMobileAllocatorOverrides(Core& core);

}  // namespace zolte1::native
