#pragma once
#include <cstdint>

// Where the terrain passes keep their per-sector tables in the scratchpad
// and their work lists in the terrain work area, and the form of a projected
// vertex word.
namespace zolte::guest_terrain::scratch_tables {

inline constexpr std::uint32_t kScratchpad = 0x1F800000;
inline constexpr std::uint32_t kScratchpadBytes = 0x400;

// One projected word per vertex, then its 16-bit GTE depth (SZ3).
inline constexpr std::uint32_t kVertexTable = 0x1F800000;
inline constexpr std::uint32_t kDepthTable = 0x1F8002A8;
// Vertex 170 would land on the depth table.
inline constexpr std::uint32_t kDetailVertexRoom = 170;
// The far pass's projected vertices.
inline constexpr std::uint32_t kFarVertexRoom = 128;

// One candidate byte per sector, set by the title's preamble and rewritten
// by the classification with the lists the sector went to.
inline constexpr std::uint32_t kCandidates = 0x1F800000;
inline constexpr std::uint32_t kCandidateRoom = kScratchpadBytes;
inline constexpr std::uint8_t kListedNear = 1;
inline constexpr std::uint8_t kListedFar = 2;

// Work lists, offsets from the terrain work area; each ends with a 0 word.
inline constexpr std::uint32_t kDetailList = 0x2000;
inline constexpr std::uint32_t kTranslucentList = 0x2200;
inline constexpr std::uint32_t kFineList = 0x2300;
inline constexpr std::uint32_t kCoarseList = 0x2400;
inline constexpr std::uint32_t kFarList = 0x2A00;
// Entry flags in the low bits of a listed sector address.
inline constexpr std::uint32_t kEntryClipped = 1;
inline constexpr std::uint32_t kEntryNear = 2;

// A clip-code word: the screen word shifted left by kClipShift above five
// flags. Readers shift it right arithmetically by kClipShift.
inline constexpr unsigned kClipShift = 5;
inline constexpr std::uint32_t kAboveTop = 0x01;
inline constexpr std::uint32_t kBelowBottom = 0x02;
inline constexpr std::uint32_t kLeftOfLeft = 0x04;
inline constexpr std::uint32_t kRightOfRight = 0x08;
inline constexpr std::uint32_t kOutsideHorizontal = kLeftOfLeft | kRightOfRight;
inline constexpr std::uint32_t kOutside = 0x0F;
inline constexpr std::uint32_t kOverflow = 0x10;

}  // namespace zolte::guest_terrain::scratch_tables
