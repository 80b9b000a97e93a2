#pragma once
#include <cstdint>

// A terrain sector record in guest RAM, as the terrain passes read it. A
// sector is named in the work lists by a sector word: the record's address
// with two flags in its low bits.
namespace zolte::guest_terrain::sector_record {

// Word 0: the sphere centre, x in the high half and y in the low half.
inline constexpr std::uint32_t kSphere = 0;
// Word 1: z in the high half, the radius in bits 0-11, flags in bits 12-15;
// its low half (at +4) is the sector's flag halfword.
inline constexpr std::uint32_t kSphereExtent = 4;
inline constexpr std::uint32_t kFlags = 4;
inline constexpr std::uint32_t kRadiusMask = 0xFFF;
inline constexpr std::uint32_t kTranslucent = 0x1000;
inline constexpr std::uint32_t kNoFar = 0x2000;
inline constexpr std::uint32_t kNoDetail = 0x4000;
inline constexpr std::uint32_t kNearFarThreshold = 0x8000;
// Origin word 1: depth in bits 14-31, the low 16 bits times 4 horizontal.
inline constexpr std::uint32_t kOrigin1 = 8;
// Origin word 2: vertical in bits 14-31.
inline constexpr std::uint32_t kOrigin2 = 12;
// Bits 0-7: the far vertex count.
inline constexpr std::uint32_t kFarWord = 16;
// Bits 0-7 detail vertex count, 8-15 detail colour count, 24-31 the far
// data words before the detail vertices.
inline constexpr std::uint32_t kCountWord = 20;
// One animation slot byte per kind 0-3; 0xFF is idle.
inline constexpr std::uint32_t kSlots = 24;
// The far data, then the detail vertex words and two colour lists.
inline constexpr std::uint32_t kFarData = 28;

// Sector word flags.
inline constexpr std::uint32_t kClipped = 1;  // crosses a view edge
inline constexpr std::uint32_t kClose = 2;    // close to the camera
inline constexpr std::uint32_t kWordFlags = 3;

}  // namespace zolte::guest_terrain::sector_record
