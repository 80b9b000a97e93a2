/*
 * Per-title vegetation constants: for each of three titles, the one grassy level with the texture
 * indices of its grass and path polygons, and the guest addresses and record layout the placer
 * reads to find that level's sectors and textures.
 */
#pragma once
#include <array>
#include <cstdint>

#include "game/render/terrain/vegetation_facts.h"

// The grassy level of each title, its grass and path textures, and where
// the title keeps the level's layout.
namespace zolte1::terrain {

// The level's spans view these namespace-scope constexpr arrays, which live for the whole run, so
// the spans never dangle.
inline constexpr std::array<std::uint8_t, 2> kPellmoorGrows = {40, 4};
inline constexpr std::array<std::uint8_t, 4> kPellmoorPaths = {11, 30, 15, 18};
inline constexpr std::array<zolte::guest_terrain::VegetationLevel, 1> kVegetationLevels = {
    {{11, kPellmoorGrows, kPellmoorPaths}}};

}  // namespace zolte1::terrain

namespace zolte2 {

inline constexpr std::array<std::uint8_t, 2> kBrackwendGrows = {59, 41};
inline constexpr std::array<std::uint8_t, 8> kBrackwendPaths = {63, 66, 68, 69, 67, 44, 84, 83};
inline constexpr std::array<zolte::guest_terrain::VegetationLevel, 1> kVegetationLevels = {
    {{10, kBrackwendGrows, kBrackwendPaths}}};

}  // namespace zolte2

namespace zolte3 {

inline constexpr std::array<std::uint8_t, 3> kOrlasethGrows = {49, 19, 20};
inline constexpr std::array<std::uint8_t, 8> kOrlasethPaths = {74, 70, 15, 16, 17, 18, 45, 82};
inline constexpr std::array<zolte::guest_terrain::VegetationLevel, 1> kVegetationLevels = {
    {{11, kOrlasethGrows, kOrlasethPaths}}};

}  // namespace zolte3

namespace zolte::guest_terrain {

// Positional aggregate in VegetationFacts field order: title 1 reads 16-byte texture records,
// takes the texture index from the byte at +8 of a polygon, and grows blades 55 vertex units tall.
inline constexpr VegetationFacts kTitle1Vegetation{
    0x8007596C, 0x800785A8, 0x800785C0, 16, 8, 2, 0xFFC, 1, 55, zolte1::terrain::kVegetationLevels};
// Titles 2 and 3 share one record layout (48-byte texture records, height shift 3 with mask
// 0x1FFC, the word-at-+12 polygon form, 140-unit blades); only their three guest addresses differ.
inline constexpr VegetationFacts kTitle2Vegetation{
    0x80066F90, 0x800673D4, 0x800673F4, 48, 8, 3, 0x1FFC, 0, 140, zolte2::kVegetationLevels};
inline constexpr VegetationFacts kTitle3Vegetation{
    0x8006C5BC, 0x8006D048, 0x8006D068, 48, 8, 3, 0x1FFC, 0, 140, zolte3::kVegetationLevels};

}  // namespace zolte::guest_terrain
