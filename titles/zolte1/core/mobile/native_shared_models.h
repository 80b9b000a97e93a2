#pragma once

class Core;

namespace zolte1::native {

// "load_shared_models".
void registerSharedModelOverrides(Core& core);

}  // namespace zolte1::native
