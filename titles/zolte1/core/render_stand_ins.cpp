#include "titles/zolte1/core/render_stand_ins.h"

namespace zolte1 {
void OrderingTable::registerOverrides(Core&) {}
namespace actors {
void registerSpriteQueueOverrides(Core&) {}
void registerPairedActorOverrides(Core&) {}
}  // namespace actors
namespace shadow {
void registerOverrides(Core&) {}
}
namespace flame {
void registerOverrides(Core&) {}
}
namespace rescue_star {
void registerOverrides(Core&) {}
}
namespace shadows {
void registerOverrides(Core&) {}
}
namespace glows {
void registerOverrides(Core&) {}
}
namespace particles {
void registerOverrides(Core&) {}
}
namespace pause_backdrop {
void registerOverrides(Core&) {}
}
namespace hud_anchor {
void registerOverrides(Core&) {}
}
namespace inventory_band {
void linked(Core&, std::uint32_t) {}
}
}  // namespace zolte1
