/*
 * Writes into guest RAM the synthetic level that the first title's terrain drawer reads.
 * placeLevel fills the level header, the render globals and the detail texture table, and loads
 * the GTE's rotation, screen centre and projection distance. placeSector lays out one sector
 * record at its fixed place and names it in the sector array, and the vertex helpers build packed
 * vertex words. placeLevel must run before sectors and counts are placed; Scene does this in its
 * constructor over its own machine. Its wrappers forward to the free functions, and its readers
 * return the lists, packets and bins the drawer wrote.
 */
#include "tests/titles/zolte1/render/terrain_scene.h"

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"

namespace title1_terrain_test {
namespace {

namespace t1 = zolte1::terrain;
using test_support::poke32;

// x from VX + VZ, y from VY, depth 2 VZ + VX / 4.
constexpr std::uint32_t kRotationWords[5] = {0x1000, 0, 0x1000, 0x400, 0x2000};
// The screen centre goes into the GTE's OFX and OFY, which hold 16.16 fixed point, hence the shift
// in placeLevel; the distance goes into H.
constexpr std::uint32_t kScreenCentreX = 256;
constexpr std::uint32_t kScreenCentreY = 120;
constexpr std::uint32_t kProjectionDistance = 256;

}  // namespace

// The horizontal field carries the low three bits that make depth - 2 * origin + horizontal a
// multiple of 8, so ahead divides exactly and 8 * ahead - horizontal gives back depth - 2 *
// origin.
std::uint32_t detailVertex(std::uint32_t origin, std::uint32_t depth, std::uint32_t across, std::uint32_t up) {
  // With origin 0, depth 2100 and across 1: (0 - 2100) & 7 is 4, since the unsigned wrap keeps the
  // remainder because 2^32 is a multiple of 8. Horizontal is then 12 and ahead is 2112 / 8 = 264.
  const std::uint32_t horizontal = 8 * across + ((2 * origin - depth) & 7);
  const std::uint32_t ahead = (depth - 2 * origin + horizontal) / 8;
  return ahead << 21 | horizontal << 10 | up;
}

// Adding depth's low bit makes depth + sideways even, so the halving is exact; for depth 3000 and
// across 10, sideways is 20, the top field is 1510 and the middle field is 80.
std::uint32_t farVertex(std::uint32_t depth, std::uint32_t across, std::uint32_t up) {
  const std::uint32_t sideways = 2 * across + (depth & 1);
  return ((depth + sideways) / 2) << 21 | (4 * sideways) << 10 | up;
}

// Follows placeSector's layout: a 28-byte header of seven words, then the far data, vertex, near
// colour and far colour words, then 16 bytes per polygon. With one far word, seven vertices and
// four colours of each kind, polygon 1 of a sector at A sits at A + 28 + 64 + 16 = A + 108.
std::uint32_t polygonAddress(std::uint32_t address, const Sector& sector, std::uint32_t n) {
  return address + 28 +
         4 * static_cast<std::uint32_t>(sector.farData.size() + sector.vertices.size() + sector.nearColours.size() +
                                        sector.farColours.size()) +
         16 * n;
}

// Must run before placeSector and the setters, which write into this header and into the sector
// array it names; it does not write the sector count.
void placeLevel(Core& core) {
  const std::uint32_t header = t1::kFacts.levelHeader;
  poke32(core, header + t1::kSectorArray, kSectorArray);
  poke32(core, header + t1::kRegionTable, kRegions);
  poke32(core, header + t1::kDetailTextures, kDetailTextures);
  poke32(core, header + t1::kSplitTextures, kSplitTextures);
  // The widest draw distance of the scene; placeNearAndFarSectors narrows it to 0x8000.
  poke32(core, header + t1::kDrawDistance, 0x10000);
  poke32(core, header + t1::kFarBinLimit, 1400 * 128);
  // The camera sits at the origin: three zero words.
  test_support::pokeWords(core, t1::kRenderGlobals.cameraPosition, std::vector<std::uint32_t>(3, 0));
  poke32(core, t1::kRenderGlobals.primitiveCursor, kPackets);
  poke32(core, t1::kRenderGlobals.firstBin, kBins);
  test_support::pokeWords(core, t1::kRenderGlobals.cameraRotation, kRotationWords);
  // A diagonal of 0x1000 is 1.0 in the GTE's 4.12 fixed point, so the classification rotation is
  // the identity.
  test_support::pokeWords(core, t1::kSharedFacts.classificationRotation,
                          std::vector<std::uint32_t>{0x1000, 0, 0x1000, 0, 0x1000});
  // Detail texture i: CLUT 0x7800 + i, texels (32i, 0); page 0x10 + i with
  // the second corner's texels; the near variant at +8.
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t entry = kDetailTextures + 16 * i;
    poke32(core, entry, (0x7800 + i) << 16 | (32 * i));
    poke32(core, entry + 4, (0x0010 + i) << 16 | (32 * i + 0x1F));
    poke32(core, entry + 8, (0x7880 + i) << 16 | (32 * i));
    poke32(core, entry + 12, (0x0090 + i) << 16 | (32 * i + 0x1F));
  }
  psx::cpu::Gte& gte = core.gte();
  // Loads the same words as the game's camera rotation, so the GTE and the guest's copy agree.
  gte.loadRotation(kRotationWords);
  // Control registers 24 and 25 are OFX and OFY, and register 26 is H, the distance of the
  // projection plane.
  gte.writeControl(24, kScreenCentreX << 16);
  gte.writeControl(25, kScreenCentreY << 16);
  gte.writeControl(26, kProjectionDistance);
}

// Halves the draw distance, places a near and a far sector whose sphere words carry 2100 and 3000
// in their high halves, sets the count to 2, and fills the split texture and coarse triangle
// pieces.
void placeNearAndFarSectors(Core& core) {
  using Words = std::vector<std::uint32_t>;
  setDrawDistance(core, 0x8000);
  Sector near;
  near.sphere0 = 2100u << 16;
  near.sphere1 = 0x2000 | 100;
  near.farData = {0};
  // Vertices 0-3, at depth 2100, are the quad's corners: across is 1 or 6 by k's low bit, and up
  // is 20 or 60 by its high bit.
  for (std::uint32_t k = 0; k < 4; ++k) near.vertices.push_back(detailVertex(0, 2100, 1 + 5 * (k % 2), 20 + 40 * (k / 2)));
  // Vertices 4-6, at depth 1000, are the triangle's three distinct corners.
  for (std::uint32_t k = 0; k < 3; ++k) near.vertices.push_back(detailVertex(0, 1000, 2 + 6 * (k % 2), 10 + 50 * (k / 2)));
  near.nearColours = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0};
  near.farColours = {0x00010203, 0x00040506, 0x00070809, 0x000A0B0C};
  // The second polygon repeats index 6 as its last corner, which makes it a triangle; its flags
  // add bias 1 (1 << 3) to double-sided.
  near.polygons = {{corners(0, 1, 2, 3), corners(0, 1, 2, 3), 1, 0x4},
                   {corners(4, 5, 6, 6), corners(3, 2, 1, 1), 2, 0x4 | 1 << 3}};
  Sector far;
  far.sphere0 = 3000u << 16;
  far.sphere1 = 0x4000 | 100;
  // Three far vertices at depth 3000, then three colour words and two further words.
  far.farData = {farVertex(3000, 10, 10), farVertex(3000, 60, 10), farVertex(3000, 10, 60), 0x00112233, 0x00445566,
                 0x00778899, 1u << 20 | 2u << 14 | 2u << 8 | 0x80, 1u << 20 | 2u << 14 | 2u << 8 | 0x10};
  far.farWord = 3 | 3 << 8 | 1 << 16;
  placeSector(core, 0, near);
  placeSector(core, 1, far);
  setSectorCount(core, 2);
  // Split texture entries are 168 bytes apart; index 2 matches the triangle's texture field.
  const std::uint32_t texture = kSplitTextures + 168 * 2;
  for (std::uint32_t q = 0; q < 4; ++q) {
    test_support::pokeWords(core, texture + 8 + 8 * q, Words{0x7F000000 + 0x20 * q, 0x00150000 + 0x20 * q + 0x1F});
  }
  test_support::pokeWords(core, t1::kFacts.coarseTrianglePieces, Words{0x00010300, 0x01020400, 0x03040500, 0x01040300});
  // Clears GTE data register 0 (VXY0).
  core.gte().writeData(0, 0);
  poke32(core, t1::kFarSkipWord, 0);
}

// frame is the last member, so the core and emit it refers to are built before it. The cursor and
// bins start at kPackets and kBins, the same places placeLevel writes into the render globals.
Scene::Scene()
    : frame{.core = core,
            .facts = t1::kSharedFacts,
            .globals = t1::kRenderGlobals,
            .bounds = {0, 512, 0x00010000, 0x01000000},
            .emit = emit,
            .scratch = t1::kFacts.workArea,
            .cursor = kPackets,
            .bins = kBins} {
  placeLevel(core);
}

// Sectors sit 0x800 bytes apart, so a record's header, words and polygons must fit in 0x800 bytes
// or they overrun the next sector.
void placeSector(Core& core, unsigned index, const Sector& sector) {
  const std::uint32_t address = sectorAddress(index);
  poke32(core, kSectorArray + 4 * index, address);
  poke32(core, address, sector.sphere0);
  poke32(core, address + 4, sector.sphere1);
  poke32(core, address + 8, sector.depthOrigin << 14);
  poke32(core, address + 12, sector.slotIndex);
  poke32(core, address + 16, sector.farWord);
  // Each count takes one byte, so each counted list must hold fewer than 256 entries or its count
  // spills into the next field.
  poke32(core, address + 20,
         static_cast<std::uint32_t>(sector.vertices.size()) |
             static_cast<std::uint32_t>(sector.nearColours.size()) << 8 |
             static_cast<std::uint32_t>(sector.polygons.size()) << 16 |
             static_cast<std::uint32_t>(sector.farData.size()) << 24);
  poke32(core, address + 24, sector.slots);
  // The payload starts after the seven header words, in the order polygonAddress assumes.
  std::uint32_t at = address + 28;
  const auto put = [&](const std::vector<std::uint32_t>& words) {
    test_support::pokeWords(core, at, words);
    at += 4 * static_cast<std::uint32_t>(words.size());
  };
  put(sector.farData);
  put(sector.vertices);
  put(sector.nearColours);
  put(sector.farColours);
  // Each polygon is four words, 16 bytes, matching polygonAddress's stride.
  for (const Polygon& p : sector.polygons) put({p.vertices, p.colours, p.texture, p.flags});
}

void setSectorCount(Core& core, std::uint32_t count) {
  poke32(core, t1::kFacts.levelHeader + t1::kSectorCount, count);
}

void setDrawDistance(Core& core, std::uint32_t distance) {
  poke32(core, t1::kFacts.levelHeader + t1::kDrawDistance, distance);
}

void Scene::placeSector(unsigned index, const Sector& sector) { title1_terrain_test::placeSector(core, index, sector); }

void Scene::setSectorCount(std::uint32_t count) { title1_terrain_test::setSectorCount(core, count); }

void Scene::setDrawDistance(std::uint32_t distance) { title1_terrain_test::setDrawDistance(core, distance); }

// A 0 inside words ends the list early when list() reads it back.
void Scene::placeList(std::uint32_t offset, const std::vector<std::uint32_t>& words) {
  const std::uint32_t address = frame.scratch + offset;
  test_support::pokeWords(core, address, words);
  poke32(core, address + 4 * static_cast<std::uint32_t>(words.size()), 0);
}

// Stops after the first 0, which it keeps, or after 64 words, so an unterminated list returns 64
// words.
std::vector<std::uint32_t> Scene::list(std::uint32_t offset) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t at = frame.scratch + offset; words.size() < 64; at += 4) {
    words.push_back(test_support::peek32(core, at));
    if (words.back() == 0) break;
  }
  return words;
}

// A margin of 40 gives the picture and the widened projection a width of 400 around the native
// 320; the method then sets the core's render path to kRecord.
void Scene::widen(std::int32_t margin) {
  psx::present::GuestProjectionPlan& plan = game.guestPresentation().plan;
  plan.native.width = 320;
  plan.picture.width = 320 + 2 * margin;
  plan.projection.width = 320;
  plan.widenedProjection.width = 320 + 2 * margin;
  plan.projectionMargin = margin;
  core.renderPath = psx::present::RenderPath::kRecord;
}

std::vector<std::uint32_t> Scene::packet(std::uint32_t address, std::size_t words) {
  return test_support::peekWords(core, address, words);
}

// Bins are two words each, 8 bytes apart.
std::vector<std::uint32_t> Scene::bin(std::uint32_t index) { return test_support::peekWords(core, kBins + 8 * index, 2); }

}  // namespace title1_terrain_test
