#pragma once
#include <array>
#include <cstdint>

namespace zolte::guest_terrain {

// The terrain sectors seen only in the widened margins of a widescreen
// picture, for the object walk of the margin pass. The generation is the
// address of the level's sector array when the set was recorded, so a set
// recorded for another level is never used. Sectors past index 255 are never
// in it.
struct MarginSectors {
  static constexpr std::uint32_t kCapacity = 256;

  std::uint32_t generation = 0;
  std::array<std::uint64_t, kCapacity / 64> bits{};

  // Indices past the capacity are not held.
  void add(std::uint32_t sector) {
    if (sector < kCapacity) bits[sector / 64] |= std::uint64_t{1} << (sector % 64);
  }
  bool contains(std::uint32_t sector) const {
    return sector < kCapacity && ((bits[sector / 64] >> (sector % 64)) & 1) != 0;
  }
  bool empty() const { return (bits[0] | bits[1] | bits[2] | bits[3]) == 0; }
  void clear() { *this = {}; }

  bool operator==(const MarginSectors&) const = default;
};

}  // namespace zolte::guest_terrain
