/*
 * Gives the sky, flame, rescue star, shadows and portals passes registration functions that
 * install nothing, so the runtime can call every group alike.
 */
#include "titles/zolte1/core/render_stand_ins.h"

namespace zolte1 {
namespace sky {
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
namespace portals {
void registerOverrides(Core&) {}
}
}  // namespace zolte1
