/*
 * Declares the installer for the native pad copy-and-reset routine.
 */
#pragma once

class Core;

namespace zolte1::native {

// "copy_pad_to_destination_and_reset_source".
void registerGamepadOverrides(Core& core);

}  // namespace zolte1::native
