#include "devices/gpu/draw_command_rows.h"

namespace {

// Words of a polygon's first part: command byte bit 2 textured, bit 4 Gouraud.
constexpr std::uint8_t polygonWords(unsigned command) {
  const bool textured = command & 0x04;
  return (command & 0x10) ? (textured ? 9 : 6) : (textured ? 7 : 4);
}

constexpr std::array<CommandEntry, 32> pendingRows() {
  std::array<CommandEntry, 32> rows{};
  for (unsigned i = 0; i < rows.size(); ++i) {
    rows[i] = GPU_UniformRow(Command_DrawingFamilyPending, polygonWords(0x20 + i), 1, 0);
  }
  return rows;
}

}  // namespace

constinit const std::array<CommandEntry, 32> kPolygonCommandRows = pendingRows();
