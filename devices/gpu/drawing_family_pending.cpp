#include "devices/gpu/draw_command_rows.h"

void Command_DrawingFamilyPending(GPU_State&, const std::uint32_t*) {}
