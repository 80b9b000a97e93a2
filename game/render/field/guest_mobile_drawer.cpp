#include "game/render/field/guest_mobile_drawer.h"

#include "game/core/boot_prefix_runtime.h"
#include "game/render/field/margin_pass.h"
#include "game/render/guest_render_globals.h"
#include "game/render/presented_view.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_call.h"

namespace zolte::guest_mobile_drawer {

void draw(Core& core, const Image& image) {
  // The walk left its work base (the draw list less 0x2000) in GTE data 2.
  const std::uint32_t list = core.gte().readData(2) + 0x2000;
  const std::uint32_t ra = core.gpr[31];
  if (!psx::cpu::callOriginalOrPropagate(core, image.drawer.site)) return;
  if (presentedSlope(core) != guest_mobile_frustum::kRetailSlope) {
    BootPrefixFrameDriver& driver = bootPrefixDriver(core);
    const DrawSection::Pool idle = bootPrefixRuntime(core).drawSection().idlePool(core);
    const bool field = ra == image.drawer.fieldReturn;
    // Inside an in-between redraw the scratch sits at the idle pool's end.
    const bool chained =
        !field && image.drawer.chains && core.mem_r32(image.globals.workAreaTop) == idle.start + idle.size;
    if (field || chained) {
      MarginPass(core, image, chained, driver.marginSectors(), driver.marginPackets(), idle).draw();
    }
  }
  intro_card::extend(core, image.drawer.introCard, image.globals, list);
}

}  // namespace zolte::guest_mobile_drawer
