#pragma once
#include <cstdint>

class Core;

// The first title's native draw passes, each installing its group of
// overrides; they install nothing yet.
namespace zolte1 {
struct OrderingTable {
  static void registerOverrides(Core& core);
};
namespace actors {
void registerSpriteQueueOverrides(Core& core);
void registerPairedActorOverrides(Core& core);
}  // namespace actors
namespace shadow {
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
namespace glows {
void registerOverrides(Core& core);
}
namespace particles {
void registerOverrides(Core& core);
}
namespace pause_backdrop {
void registerOverrides(Core& core);
}
namespace hud_anchor {
void registerOverrides(Core& core);
}
namespace inventory_band {
void linked(Core& core, std::uint32_t primitive);
}
}  // namespace zolte1
