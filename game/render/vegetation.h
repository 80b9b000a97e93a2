#pragma once
#include <cstdint>

namespace zolte::guest_terrain {

// The shared terrain renderer's vegetation, kept per run. Stand-in: the
// level it was built for alone, none at first.
struct Vegetation {
  std::uint32_t level = 0xFFFFFFFFu;
};

}  // namespace zolte::guest_terrain
