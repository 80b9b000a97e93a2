#pragma once

class Core;

namespace zolte1::native {

// "set_light_color_slots", "set_light_color_and_specular",
// "advance_specular_direction", "block_byte_checksum" and "reset_draw_pools".
void registerDrawSetupOverrides(Core& core);

}  // namespace zolte1::native
