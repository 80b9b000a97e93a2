#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "devices/gpu/gpu_state.h"

// The command-table rows of the drawing families, which supply them: the
// polygons (0x20 to 0x3F), the lines (0x40 to 0x5F) and the sprites (0x60
// to 0x7F). Each family builds its rows from the same rules it instantiates
// its members by, in its own translation unit.
extern const std::array<CommandEntry, 32> kPolygonCommandRows;
extern const std::array<CommandEntry, 32> kLineCommandRows;
extern const std::array<CommandEntry, 32> kSpriteCommandRows;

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

// The 32 rows of a family from the row its rule gives each command byte,
// from `first` on.
template <typename RowRule>
constexpr std::array<CommandEntry, 32> GPU_FamilyRows(unsigned first, RowRule rowFor) {
  std::array<CommandEntry, 32> rows{};
  for (unsigned i = 0; i < rows.size(); ++i) rows[i] = rowFor(first + i);
  return rows;
}

enum class GPU_Blend : std::uint8_t;

// The blend of a drawing member: opaque unless the command is
// semi-transparent (command bit 1), then abr 0 to 3 pick avg, add, sub, addq.
constexpr GPU_Blend GPU_RowBlend(unsigned command, unsigned abr) {
  return static_cast<GPU_Blend>((command & 0x02) ? abr + 1 : 0);
}
// The texture depth of a textured row's slot: texture modes 0 to 3 take the
// 4-bit, 8-bit, 15-bit and again the 15-bit member; slots 4 to 7 repeat
// them with mask evaluation.
constexpr int GPU_SlotDepth(unsigned slot) { return slot % 4 == 3 ? 2 : static_cast<int>(slot % 4); }
// How member names spell each blend, in GPU_Blend order.
inline constexpr const char* kGpuBlendNames[5] = {"opaque", "avg", "add", "sub", "addq"};

// The names the drawing members go by ("G_Command_DrawPolygon_NV4_G1_T1_BMsub_TM0_MO2_ME1",
// "Command_DrawLine_P1_G0_BMavg_ME1", "Command_DrawSprite_S3_T1_BMopaque_TM1_MO0_ME0");
// empty for a handler of another family. Diagnostics and the table's own
// checks read them.
std::string GPU_PolygonCommandName(CommandHandler handler);
std::string GPU_LineCommandName(CommandHandler handler);
std::string GPU_SpriteCommandName(CommandHandler handler);
