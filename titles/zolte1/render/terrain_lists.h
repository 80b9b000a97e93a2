#pragma once
#include <cstdint>

// Where the first title's terrain passes keep their work lists: offsets
// from the terrain work area, each list of words ending with 0.
namespace zolte1::terrain {

inline constexpr std::uint32_t kNearSectorList = 0x1C00;
inline constexpr std::uint32_t kFineSplitList = 0x1E00;
inline constexpr std::uint32_t kCoarseSplitList = 0x2000;
// Read by the far pass before the detail pass reuses the area for the
// coarse split list.
inline constexpr std::uint32_t kFarSectorList = 0x2000;
// The word the game sets to leave out the far terrain.
inline constexpr std::uint32_t kFarSkipWord = 0x8007591C;

}  // namespace zolte1::terrain
