/*
 * Routes the game's glow emitter and sparkle routines to native replacements, each installed at
 * its guest entry address and registered as returning a value.
 */
#include "titles/zolte1/render/glow_overrides.h"

#include "runtime/psx/cpu/native_override.h"
#include "titles/zolte1/render/glow_fans.h"
#include "titles/zolte1/render/sparkles.h"

namespace zolte1::glows {

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, 0x800580F4, "zolte1-glow-emitters", drawEmitters,
                                  psx::cpu::NativeReturn::Value);
  psx::cpu::installNativeOverride(core, 0x800584C4, "zolte1-sparkles", drawSparkles, psx::cpu::NativeReturn::Value);
}

}  // namespace zolte1::glows
