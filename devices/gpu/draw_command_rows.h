#pragma once
#include <array>

#include "devices/gpu/gpu_state.h"

// The command-table rows of the drawing families, which supply them: the
// polygons (0x20 to 0x3F) and the lines and sprites (0x40 to 0x7F).
extern const std::array<CommandEntry, 32> kPolygonCommandRows;
extern const std::array<CommandEntry, 64> kLineSpriteCommandRows;

// The member of every drawing row until its family lands: it takes the
// command's first part and draws nothing, so the stream stays in step with
// the words each command owns.
void Command_DrawingFamilyPending(GPU_State& gpu, const std::uint32_t* cb);

// A row whose 32 handler slots all hold one handler.
constexpr CommandEntry GPU_UniformRow(CommandHandler handler, std::uint8_t words, std::uint8_t allowance,
                                      std::uint8_t untimed) {
  CommandEntry row{};
  for (auto& abrRow : row.Handlers) {
    for (CommandHandler& slot : abrRow) slot = handler;
  }
  row.WordCount = words;
  row.FifoAllowance = allowance;
  row.Untimed = untimed;
  return row;
}
