/*
 * Declares the installer for the native HUD-to-shaded-queue appender.
 */
#pragma once

class Core;

namespace zolte1::native {

// "append_hud_mobiles_to_shaded_queue".
void registerShadedMobileQueueOverrides(Core& core);

}  // namespace zolte1::native
