#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/game/render/render_machine.h"

// A synthetic terrain scene for the sector passes: render globals, terrain
// facts, depth bins, a texture table and sector records laid out in guest
// RAM, and a GTE whose projection the tests can steer. The camera sits at
// the origin; a vertex's depth SZ3 is 2 VZ + VX / 4, so a test chooses each
// corner's depth to the unit while the corners still spread across the
// screen.
namespace sector_passes_test {

inline constexpr std::uint32_t kCursorWord = 0x80010000;
inline constexpr std::uint32_t kFirstBinWord = 0x80010004;
inline constexpr std::uint32_t kLastBinWord = 0x80010008;
inline constexpr std::uint32_t kRotation = 0x80010010;
inline constexpr std::uint32_t kCamera = 0x80010030;
inline constexpr std::uint32_t kFogFactorWord = 0x80010040;
inline constexpr std::uint32_t kTextureTableWord = 0x80010044;
inline constexpr std::uint32_t kFarLimitWord = 0x80010048;
inline constexpr std::uint32_t kFogColour = 0x80010050;
inline constexpr std::uint32_t kFadedColours = 0x80011000;

inline constexpr std::uint32_t kPackets = 0x80020000;
inline constexpr std::uint32_t kBins = 0x80030000;
inline constexpr std::uint32_t kTextures = 0x80040000;
inline constexpr std::uint32_t kScratch = 0x80100000;
inline constexpr std::uint32_t kDetailList = kScratch + 0x2000;
inline constexpr std::uint32_t kTranslucentList = kScratch + 0x2200;
inline constexpr std::uint32_t kFineList = kScratch + 0x2300;
inline constexpr std::uint32_t kCoarseList = kScratch + 0x2400;
inline constexpr std::uint32_t kFarList = kScratch + 0x2A00;
// Sector n's record.
constexpr std::uint32_t sectorAddress(unsigned n) { return 0x80110000 + 0x1000 * n; }

extern const zolte::guest_render_globals::Globals kGlobals;
extern const zolte::guest_terrain::Facts kFacts;

// Polygon record of the detail and translucent passes.
struct Polygon {
  std::uint32_t vertices = 0;  // i0..i3 from bits 24-31; i2 == i3 makes a triangle
  std::uint32_t colours = 0;   // colour indices in the same order
  std::uint32_t flags = 0;     // texture, bias << 7, reversed 0x400, double-sided 0x800, rotation
};
constexpr std::uint32_t corners(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}
inline constexpr std::uint32_t kDoubleSided = 0x800;

// A sector record: the far data (far vertex, colour and polygon words) then
// the detail vertices, the two colour lists and the polygons.
struct Sector {
  std::uint32_t depthOrigin = 0;  // the detail projection's Z0 (the word at +8 is it << 14)
  std::uint32_t slotIndex = 0x100;
  std::uint32_t farWord = 0;
  std::vector<std::uint32_t> farData;
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> nearColours;
  std::vector<std::uint32_t> farColours;
  std::vector<Polygon> polygons;
  // Overrides the detail vertex count of the count word.
  std::optional<std::uint32_t> vertexCount;
};

// A detail vertex word at depth `depth` in a sector of depth origin
// `origin` (at most depth / 2; a sector spans 16,000 in depth), spread
// across the screen by `across` (below 256) and `up`.
std::uint32_t detailVertex(std::uint32_t origin, std::uint32_t depth, std::uint32_t across, std::uint32_t up);

// A far mesh whose sector's far origin (the word at +8 >> 16) is 0.
struct FarPolygon {
  std::uint32_t vertices = 0;  // 7-bit indices at bits 24, 17, 10, 3; bit 31 double-sided
  std::uint32_t colours = 0;   // 7-bit indices at bits 25, 18, 11, 4; bias in bits 0-3
};
constexpr std::uint32_t farCorners(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 17 | c << 10 | d << 3;
}
constexpr std::uint32_t farShades(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                  std::uint32_t bias) {
  return a << 25 | b << 18 | c << 11 | d << 4 | bias;
}
struct FarMesh {
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> colours;
  std::vector<FarPolygon> polygons;
  std::uint32_t selector = 0;  // near-limit selector
  bool unfaded = false;
  std::optional<std::uint32_t> vertexCount;
};
// A far vertex word at depth `depth` (below 3,600), spread by `across`
// (below 256) and `up`.
std::uint32_t farVertex(std::uint32_t depth, std::uint32_t across, std::uint32_t up);
// The far word and far data of a sector holding this mesh.
void setFarMesh(Sector& sector, const FarMesh& mesh);

// Writes the record at `address`.
void placeSector(Core& core, std::uint32_t address, const Sector& sector);
// Writes a list of words ending with 0.
void placeList(Core& core, std::uint32_t address, const std::vector<std::uint32_t>& words);

// Guest RAM, GTE and frame of one terrain draw.
struct Scene {
  Scene();

  render_test::Machine m;
  Core& core = m.core;
  psx::present::EmitMemory emit{m.core};
  zolte::guest_terrain::TerrainFrame frame;

  // Notes the projected places, for tests that follow them into packets.
  void trackPlaces();
  std::uint32_t cursor() const { return frame.cursor; }
  // The words of the packet at `address`, its tag first.
  std::vector<std::uint32_t> packet(std::uint32_t address, std::size_t words);
  // {last, first} of bin i.
  std::vector<std::uint32_t> bin(std::uint32_t index);
};

}  // namespace sector_passes_test
