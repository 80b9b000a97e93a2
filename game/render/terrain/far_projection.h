#pragma once
#include <cstdint>

// The far (low-detail) mesh of a terrain sector projected into the
// scratchpad's far vertex table, as the games' far terrain routines do:
// per vertex i an 8-byte entry at 0x1F800000 + 8i, the projected word (the
// raw screen word, or a clip-code word: the screen word << 5 with clip bits
// in bits 0-3) and the 32-bit depth SZ3.
namespace zolte::guest_terrain {

struct TerrainFrame;

// The mesh's vertex words and its camera-relative origin in the GTE's input
// axes.
struct FarVertices {
  std::uint32_t address = 0;  // guest address of the first vertex word
  std::uint32_t count = 0;
  std::uint32_t depth = 0;       // Z0
  std::uint32_t horizontal = 0;  // X0
  std::uint32_t vertical = 0;    // Y0
};

struct FarClip {
  bool clip = false;    // store clip-code words
  bool bounds = false;  // test the frame's view bounds (bits 0-2)
  std::int32_t nearLimit = 0;
  bool nearTest = false;  // bit 3 when SZ3 + nearLimit is negative
};

// 1: a height of twice the raw 10 bits; otherwise the raw bits.
enum class FarHeight : std::uint8_t { raw = 0, doubled = 1 };

// Answers whether the sector may be seen: always without the bounds test,
// else when no bound has every vertex beyond it. A mesh of no vertices
// projects nothing. A mesh larger than the table is a guest-data fault:
// logged once, nothing projected, not seen.
bool projectFarVertices(TerrainFrame& frame, const FarVertices& vertices, const FarClip& clip, FarHeight height);

}  // namespace zolte::guest_terrain
