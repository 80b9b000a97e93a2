#pragma once
#include <array>
#include <cstdint>

namespace zolte::guest_terrain {

// Where a title keeps its terrain animation definitions and which sector
// flag bits its vector slots drive.
struct AnimationLayout {
  // One per slot kind 0-3: the guest word holding the address of that
  // kind's array of definition addresses.
  std::array<std::uint32_t, 4> definitions{};
  // The sector flag bit driven by slot 0 (0: none).
  std::uint32_t farVertexFlag = 0;
  // The sector flag bit driven by slot 2 (0: none).
  std::uint32_t detailVertexFlag = 0;
  // 1: vector slots start at the definition's start offset.
  std::uint8_t usesStartOffset = 0;
};

}  // namespace zolte::guest_terrain
