#pragma once
#include <cstdint>

class Core;

// The first title's native draw passes, each installing its group of
// overrides; they install nothing yet.
namespace zolte1 {
namespace sky {
void registerOverrides(Core& core);
}
namespace flame {
void registerOverrides(Core& core);
}
namespace rescue_star {
void registerOverrides(Core& core);
}
namespace shadows {
void registerOverrides(Core& core);
}
namespace portals {
void registerOverrides(Core& core);
}
}  // namespace zolte1
