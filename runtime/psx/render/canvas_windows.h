#pragma once
#include <array>
#include <cstdint>

namespace psx::render {

// One margin canvas of the record rasterizer as a save state keeps it: its
// buffer rectangle in VRAM units and the margins of its two windows, the
// picture pair then the drawn pair.
struct CanvasWindows {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::array<std::array<std::int32_t, 2>, 2> margins{};

  bool operator==(const CanvasWindows&) const = default;
};

}  // namespace psx::render
