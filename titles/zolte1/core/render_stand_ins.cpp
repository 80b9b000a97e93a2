#include "titles/zolte1/core/render_stand_ins.h"

namespace zolte1 {
namespace sky {
void registerOverrides(Core&) {}
}
namespace portals {
void registerOverrides(Core&) {}
}
}  // namespace zolte1
