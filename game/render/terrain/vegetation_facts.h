#pragma once
#include <cstdint>
#include <span>

namespace zolte::guest_terrain {

struct VegetationLevel {
  std::uint32_t level = 0;
  std::span<const std::uint8_t> grows;  // texture indices of grass polygons
  std::span<const std::uint8_t> paths;  // texture indices of path polygons
};

// Where a title keeps the level's layout, and how its records read.
struct VegetationFacts {
  std::uint32_t levelWord = 0;
  // The word holding the address of the sector address array; the next word
  // holds the sector count.
  std::uint32_t sectorTableWord = 0;
  std::uint32_t textureTableWord = 0;
  std::uint32_t textureStride = 0;
  std::uint32_t textureOffset = 0;
  std::uint8_t heightShift = 0;
  std::uint32_t heightMask = 0;
  // 1: the texture index is the byte at +8 of a polygon (0xFF none), 0: the
  // low 7 bits of the word at +12.
  std::uint8_t polygonForm = 0;
  std::uint32_t bladeScale = 0;  // full blade height, in vertex units
  std::span<const VegetationLevel> levels;
};

}  // namespace zolte::guest_terrain
