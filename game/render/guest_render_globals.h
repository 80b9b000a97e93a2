#pragma once
#include <cstdint>

class Core;

// Where a title keeps the render globals its draw routines share. Every
// native renderer reads the game's render state through one such record.
namespace zolte::guest_render_globals {

// Guest addresses; 0 where the title has no such global (nothing reads it).
struct Globals {
  // Twelve words where the replaced draw routines keep the borrowed registers.
  std::uint32_t saveArea = 0;
  // The word holding the top of the renderers' work area.
  std::uint32_t workAreaTop = 0;
  // The word holding the next free byte of the frame's packet buffer.
  std::uint32_t primitiveCursor = 0;
  // The word holding the address of the first depth-bin pair.
  std::uint32_t firstBin = 0;
  // The word holding the address of the deepest bin pair in use.
  std::uint32_t lastBin = 0;
  // The word holding the address of the overlay bin pair.
  std::uint32_t overlayBin = 0;
  // Five words in the GTE rotation-register layout.
  std::uint32_t cameraRotation = 0;
  // Three signed words x, y, z.
  std::uint32_t cameraPosition = 0;
  // Three signed halfwords.
  std::uint32_t cameraAngles = 0;
  // The game's sine table.
  std::uint32_t angleTable = 0;
  // One visibility byte per terrain sector.
  std::uint32_t sectorVisibility = 0;
};

// Stores s0 to s7, gp, sp, s8 and ra, in that order, at area .. area + 44,
// as the replaced routine's prologue does.
void spillBorrowedRegisters(Core& core, std::uint32_t area);

}  // namespace zolte::guest_render_globals
