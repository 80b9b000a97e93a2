/*
 * Builds, at compile time, the 256-entry table that maps each command byte to its CommandEntry
 * row. rowFor picks the row: the three drawing ranges index their families' 32-row tables, the
 * ranges 0x80 to 0x9F, 0xA0 to 0xBF and 0xC0 to 0xDF share one row each, a few single bytes get
 * rows of their own, and every other byte gets kNoCommand.
 */
#include <array>

#include "devices/gpu/draw_command_rows.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_state.h"

namespace {

// Arguments follow GPU_UniformRow: handler, word count, FIFO allowance, untimed flag. kNoCommand
// has no handler, a word count of one and the untimed flag set.
constexpr CommandEntry kNoCommand = GPU_UniformRow(nullptr, 1, 1, 1);
constexpr CommandEntry kClearCache = GPU_UniformRow(Command_ClearCache, 1, 2, 0);
constexpr CommandEntry kFill = GPU_UniformRow(Command_FBFill, 3, 3, 0);
constexpr CommandEntry kIrq = GPU_UniformRow(Command_IRQ, 1, 1, 0);
constexpr CommandEntry kCopy = GPU_UniformRow(Command_FBCopy, 4, 2, 0);
constexpr CommandEntry kWrite = GPU_UniformRow(Command_FBWrite, 3, 2, 0);
constexpr CommandEntry kRead = GPU_UniformRow(Command_FBRead, 3, 2, 0);
constexpr CommandEntry kDrawMode = GPU_UniformRow(Command_DrawMode, 1, 2, 0);
constexpr CommandEntry kTexWindow = GPU_UniformRow(Command_TexWindow, 1, 2, 0);
constexpr CommandEntry kClip0 = GPU_UniformRow(Command_Clip0, 1, 1, 1);
constexpr CommandEntry kClip1 = GPU_UniformRow(Command_Clip1, 1, 1, 1);
constexpr CommandEntry kDrawingOffset = GPU_UniformRow(Command_DrawingOffset, 1, 1, 1);
constexpr CommandEntry kMaskSetting = GPU_UniformRow(Command_MaskSetting, 1, 2, 0);

// Example: byte 0x45 lands on kLineCommandRows[5], byte 0x90 on kCopy, byte 0x00 on kNoCommand.
constexpr const CommandEntry* rowFor(unsigned command) {
  if (command >= 0x20 && command <= 0x3F) return &kPolygonCommandRows[command - 0x20];
  if (command >= 0x40 && command <= 0x5F) return &kLineCommandRows[command - 0x40];
  if (command >= 0x60 && command <= 0x7F) return &kSpriteCommandRows[command - 0x60];
  if (command >= 0x80 && command <= 0x9F) return &kCopy;
  if (command >= 0xA0 && command <= 0xBF) return &kWrite;
  if (command >= 0xC0 && command <= 0xDF) return &kRead;
  switch (command) {
    case 0x01: return &kClearCache;
    case 0x02: return &kFill;
    case 0x1F: return &kIrq;
    case 0xE1: return &kDrawMode;
    case 0xE2: return &kTexWindow;
    case 0xE3: return &kClip0;
    case 0xE4: return &kClip1;
    case 0xE5: return &kDrawingOffset;
    case 0xE6: return &kMaskSetting;
    default: return &kNoCommand;
  }
}

// Must stay constexpr, since constinit needs Commands built during constant initialization; the
// addresses of static rows are allowed in a constant expression.
constexpr std::array<const CommandEntry*, 256> table() {
  std::array<const CommandEntry*, 256> rows{};
  for (unsigned command = 0; command < rows.size(); ++command) rows[command] = rowFor(command);
  return rows;
}

}  // namespace

// Rows point into the families' own tables, so the families can land as
// translation units of their own.
constinit const std::array<const CommandEntry*, 256> Commands = table();
