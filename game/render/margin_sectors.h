#pragma once

namespace zolte::guest_terrain {

// The terrain sectors the renderer adds in the widescreen margins, kept
// across frames. Stand-in: nothing is kept yet.
struct MarginSectors {
  void clear() {}
};

}  // namespace zolte::guest_terrain
