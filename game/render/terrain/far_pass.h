#pragma once
#include <cstdint>

#include "game/render/terrain/far_projection.h"

// The far terrain: beyond the detail range each sector of the far list is
// drawn from its low-detail mesh as untextured Gouraud triangles and quads
// linked into the depth bins. The titles share the walk, the projection,
// the culling and the packets; their formats and rules differ as a
// `FarFormat` says.
namespace zolte::guest_terrain {

struct TerrainFrame;

// The first bin the engine titles' far pass may not fill, from the word at
// the facts' `farLimit` (unsigned: a word below 128 lets every bin through).
constexpr std::uint32_t farBinLimit(std::uint32_t word) { return word / 128 - 1; }

// How single-sided polygons are culled by their winding.
enum class FarCulling : std::uint8_t {
  // Double-sided polygons are not measured; a quad's second triangle only
  // when its first faces away.
  singleSided = 0,
  // Every quad measures its second triangle when the first faces away; a
  // double-sided triangle's winding is lifted by 2^30, so only a winding
  // beyond it culls.
  lifted = 1,
};

// How one title lays out and draws its far terrain.
struct FarFormat {
  // The far sector list, an offset from the frame's scratch, and the flag
  // bits in the low bits of its words (bit 0: crosses a view edge).
  std::uint32_t list = 0;
  std::uint32_t entryFlags = 0;
  // A clipped triangle is dropped when all its corners share one of these
  // clip bits (quads: the four edge bits).
  std::uint32_t triangleClipBits = 0;
  // Corner k's vertex index is (word 0 >> (vertexShift - indexStep k)) &
  // indexMask, its colour index likewise in word 1 from colourShift.
  unsigned vertexShift = 0;
  unsigned colourShift = 0;
  unsigned indexStep = 0;
  std::uint32_t indexMask = 0;
  // Double-sided flag in word 0.
  std::uint32_t doubleSided = 0;
  FarCulling culling = FarCulling::singleSided;
  FarHeight height = FarHeight::raw;
  // The camera words are shifted right by 4 arithmetically (else logically).
  bool signedCamera = false;
  // The projector marks near vertices, by the far word's selector bits.
  bool nearTest = false;
  // Colours fade toward the fog when the fog factor is set.
  bool fog = false;
  // The guest word whose value / 128 is the first bin not filled, and what
  // is added to that quotient.
  std::uint32_t binLimitWord = 0;
  std::int32_t binLimitAdjust = 0;
  // Triangle bins are (d0 + d1 + 2 d2) >> 5 plus the bias word 1 & 0xF
  // (quads: 8 times it) plus firstBin; with `binBiasInColourWord` instead
  // plus word 1 & 0xF8 and firstBin, after the limit test.
  std::uint32_t firstBin = 0;
  bool binBiasInColourWord = false;
  // Polygons nearer than the draw distance at this word (minus 32 bins)
  // are left to the detail pass; 0: no such test.
  std::uint32_t drawDistanceWord = 0;
  // Word 1 bit 2 makes a polygon semi-transparent, with the blend mode of
  // bits 0-1 sent ahead of it as a draw-mode packet.
  bool semiTransparency = false;
  // The pass stops once the cursor passes scratch + this (0: no limit).
  std::uint32_t primitiveLimit = 0;
  // The game's deepest-bin mark is raised over the bins newly filled.
  bool marksDeepestBin = false;
  // v0 and v1 follow each polygon (else they stay as the projector left
  // them).
  bool resultsPerPolygon = false;
  // The high-precision depth of the far vertices.
  float depthScale = 0.0f;
  float depthOffset = 0.0f;
};

// The second and third titles' far pass.
inline constexpr FarFormat kEngineFarFormat{
    .list = 0x2A00,
    .entryFlags = 3,
    .triangleClipBits = 0xF,
    .vertexShift = 24,
    .colourShift = 25,
    .indexStep = 7,
    .indexMask = 0x7F,
    .doubleSided = 0x80000000,
    .height = FarHeight::doubled,
    .nearTest = true,
    .fog = true,
    .binLimitAdjust = -1,
    .firstBin = 48,
    .primitiveLimit = 0x1000,
    .marksDeepestBin = true,
    .resultsPerPolygon = true,
};

// Runs the far list as `format` says, with the cursor and bins loaded. A
// sector with polygons but no far vertices is a guest-data fault: logged
// once, not drawn.
void drawFarSectors(TerrainFrame& frame, const FarFormat& format);

// Runs last of the engine titles' passes, with the cursor and bins the
// detail pass loaded and the fog factor it left in the GTE. Ends early,
// leaving the packet at the cursor written but unlinked, once the cursor
// passes the packet buffer's limit.
void drawFarSectors(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
