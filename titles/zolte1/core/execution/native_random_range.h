#pragma once

class Core;

namespace zolte1::native {

// "random_in_range".
void registerRandomRangeOverrides(Core& core);

}  // namespace zolte1::native
