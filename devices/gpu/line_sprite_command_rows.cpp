/*
 * Builds the 64 GP0 table rows for command bytes 0x40 to 0x7F, lines below 0x60 and sprites from
 * it. Each row is handled by Command_DrawingFamilyPending, takes its word count and FIFO allowance
 * from lineSpriteShape, and runs timed.
 */
#include "devices/gpu/draw_command_rows.h"

namespace {

struct Shape {
  std::uint8_t words;
  std::uint8_t allowance;
};

// Lines: bit 4 Gouraud. Sprites: bits 3 and 4 the size class (0 variable),
// bit 2 textured.
constexpr Shape lineSpriteShape(unsigned command) {
  if (command < 0x60) return {static_cast<std::uint8_t>((command & 0x10) ? 4 : 3), 1};
  const bool textured = command & 0x04;
  // A variable-size sprite carries a size word: textured 0x64 needs 4 words, untextured 0x60 needs
  // 3.
  if ((command & 0x18) == 0) return {static_cast<std::uint8_t>(textured ? 4 : 3), 3};
  return textured ? Shape{3, 3} : Shape{2, 2};
}

constexpr std::array<CommandEntry, 64> pendingRows() {
  std::array<CommandEntry, 64> rows{};
  for (unsigned i = 0; i < rows.size(); ++i) {
    const Shape shape = lineSpriteShape(0x40 + i);
    rows[i] = GPU_UniformRow(Command_DrawingFamilyPending, shape.words, shape.allowance, 0);
  }
  return rows;
}

}  // namespace

constinit const std::array<CommandEntry, 64> kLineSpriteCommandRows = pendingRows();
