#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "game/render/presented_view.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/support/bare_title.h"
#include "titles/zolte1/render/portal_pass.h"

// A machine with one projected portal outline in guest RAM, as the far
// draw leaves it for the outline, clipping and near-sky stages; and, on any
// machine, a world of portal records the whole pass draws from.
namespace portal_test {

inline constexpr zolte::guest_terrain::ScreenBounds kBounds{0, 320, 0, 240 << 16};
inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kGameBins = 0x80130000;
inline constexpr std::uint32_t kPortalBin = 40;
inline constexpr std::uint32_t kRecord = 0x80110000;
inline constexpr std::uint32_t kSkyRecord = 0x80111000;

struct OutlinePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t depth = 100;
};

// A rectangle the outline walk goes round clockwise on screen, so every
// edge's inside is the rectangle's.
inline const std::vector<OutlinePoint> kSquare = {{100, 50}, {220, 50}, {220, 190}, {100, 190}};

struct Scene {
  Scene();

  test_support::BareTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  psx::present::EmitMemory emit{core};
  zolte1::portals::Portals portals{core, emit, kBounds};

  // The outline table and the corners: point i at whole pixels, its place a
  // quarter pixel right of it.
  void outline(const std::vector<OutlinePoint>& points);
  // The edge table of the outline walked forward, ended; answers its count.
  std::uint32_t edges(std::uint32_t count);
  // A portal record with the outline's world points left out.
  void record(std::uint32_t count);

  std::vector<std::uint32_t> words(std::uint32_t address, std::size_t count);
  // The flat triangles chained from the portal's bin.
  std::vector<std::array<std::uint32_t, 5>> binTriangles();
};

// The world the whole pass draws from: portal records, the camera, and the
// game's tables they are measured and drawn with.
inline constexpr std::uint32_t kWorldRecords = 0x80102000;
inline constexpr std::uint32_t kBeyond = 0x80110000;
inline constexpr std::uint32_t kBaseColour = 0x00FFFFFF;

struct WorldPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
};

struct PortalRecord {
  std::int32_t pointCount = 3;
  WorldPoint normal{-1, 0, 0};
  std::int32_t switchIndex = -1;
  std::vector<WorldPoint> points;
};

// A portal standing across the view at depth `depth` (world x), its first
// point straight ahead, the next ones to the right and down: 16 pixels at
// unit depth 256, wide enough at every depth not to count as too thin.
PortalRecord facingPortal(std::int32_t depth);

// The sky scene's projection and packet words; the camera at the origin
// looking along world x with the unit rotation; the square-root table exact
// at its entries (512 times the root of the normalised value), the pulse's
// cosine table 0 so the colour is the base colour; and a sky beyond every
// portal, of no sectors, in the base colour.
void placeWorld(Core& core);
// The portal table: record i at kWorldRecords + 0x400 i, all beyond to
// kBeyond.
void placePortals(Core& core, const std::vector<PortalRecord>& portals);
// The game's two screen triangles a fill starts from, spanning the view's
// height a pixel either side of x 0; the fill moves each x onto the view
// edge on its side.
void placeScreenTriangles(Core& core);

psx::gte::ProjectedVertex vertexAt(std::int32_t x, std::int32_t y);
std::uint32_t packed(std::int32_t x, std::int32_t y);
// Twice the signed area of a flat triangle packet's vertices.
std::int64_t doubledArea(const std::array<std::uint32_t, 5>& triangle);

}  // namespace portal_test
