#include "titles/zolte1/render/sector_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/terrain_scene.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"

namespace {

namespace t1 = zolte1::terrain;
using namespace title1_terrain_test;
using test_support::peek32;
using test_support::peek8;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kDefinitionArray = 0x80103000;
constexpr std::uint32_t kDefinition = 0x80103100;
constexpr std::uint32_t kAnimated = 0xCAFEF00D;

// The camera at the origin looks along +x: a sector's view depth is its x,
// its sideways place its -y.
Sector at(std::int32_t depth, std::int32_t sideways, std::uint32_t flagsAndRadius) {
  Sector sector;
  sector.sphere0 = static_cast<std::uint32_t>(depth) << 16 | (static_cast<std::uint32_t>(-sideways) & 0xFFFF);
  sector.sphere1 = flagsAndRadius;
  return sector;
}

// Slot 1 of kind 0 copies one word over the sector's first far word.
void placeVertexAnimation(Scene& s) {
  const Words array{kDefinitionArray};
  test_support::pokeWords(s.core, t1::kSharedFacts.layout.definitions[0], array);
  const Words index{0, kDefinition};
  test_support::pokeWords(s.core, kDefinitionArray, index);
  Words definition{0, 4u << 16, 0x40, 0, 1u << 24, 0};
  definition.resize(16, 0);
  definition.push_back(kAnimated);
  test_support::pokeWords(s.core, kDefinition, definition);
}

// Draw distance 0x10000: the far limit is 4,096.
const std::vector<Sector> kLevel = [] {
  std::vector<Sector> level{
      at(3000, 0, 100),           // 0 near only (its far slot written, not kept): far slots off
      at(4000, 0, 100),           // 1 near and far: every slot on
      at(200, 0, 100),            // 2 close (+ 2), crossing an edge (+ 1)
      at(-5000, 0, 0x1400),       // 3 behind, reached by a 13-bit radius: clipped and close
      at(3000, 0, 0x8000 | 100),  // 4 always far, and near
      at(4000, 0, 0x4000 | 100),  // 5 far only
      at(3000, 0, 0x2000 | 100),  // 6 near only, no far slot
      at(1000, 900, 0x8000 | 16), // 7 seen only in the widened margin, near and far
      at(-3000, 0, 100),          // 8 behind the camera
  };
  for (Sector& sector : level) sector.farData = {0x11111111};
  for (const unsigned i : {0, 1, 7}) level[i].slots = 0xFFFFFF01;
  return level;
}();

void placeLevel(Scene& s) {
  for (unsigned i = 0; i < kLevel.size(); ++i) s.placeSector(i, kLevel[i]);
  s.setSectorCount(static_cast<std::uint32_t>(kLevel.size()));
  test_support::pokeWords(s.core, kRegions, Words{kRegionBytes, kRegionBytes + 8});
  // Region 0: sectors 2, 7 and 0; region 1: sector 4.
  test_support::pokeWords(s.core, kRegionBytes, Words{0xFF000702, 0, 0xFFFFFF04});
  test_support::pokeWords(s.core, t1::kFacts.visibilityTable, Words(65, 0x77777777));
  placeVertexAnimation(s);
}

TEST(SectorListing, ListsEverySectorOrTheSectorsOfOneRegion) {
  struct Case {
    std::string name;
    int region;
    std::int32_t margin;
    Words near;
    Words far;
    std::vector<unsigned> visible;
  };
  const Case cases[] = {
      {"every sector",
       -1,
       0,
       {sectorAddress(0), sectorAddress(1), sectorAddress(2) | 3, sectorAddress(3) | 3, sectorAddress(4),
        sectorAddress(6), 0},
       {sectorAddress(1), sectorAddress(4), sectorAddress(5), 0},
       {0, 1, 2, 3, 4, 5, 6}},
      {"every sector, widened",
       -1,
       53,
       {sectorAddress(0), sectorAddress(1), sectorAddress(2) | 3, sectorAddress(3) | 3, sectorAddress(4),
        sectorAddress(6), sectorAddress(7) | 1, 0},
       {sectorAddress(1), sectorAddress(4), sectorAddress(5), sectorAddress(7) | 1, 0},
       {0, 1, 2, 3, 4, 5, 6}},
      {"region 0", 0, 0, {sectorAddress(2) | 3, sectorAddress(0), 0}, {0}, {0, 2}},
      {"region 1", 1, 0, {sectorAddress(4), 0}, {sectorAddress(4), 0}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    if (c.margin != 0) s.widen(c.margin);
    placeLevel(s);
    t1::listSectors(s.frame, t1::kFacts, c.region);

    EXPECT_EQ(s.list(t1::kNearSectorList), c.near);
    EXPECT_EQ(s.list(t1::kFarSectorList), c.far);
    for (unsigned i = 0; i < 256; ++i) {
      const bool visible = std::find(c.visible.begin(), c.visible.end(), i) != c.visible.end();
      ASSERT_EQ(peek8(s.core, t1::kFacts.visibilityTable + i), visible ? 0xFF : 0) << "sector " << i;
    }
  }
}

TEST(SectorListing, AnimatesOnlySectorsTheGamesOwnViewSees) {
  Scene s;
  s.widen(53);
  placeLevel(s);
  t1::listSectors(s.frame, t1::kFacts, -1);
  EXPECT_EQ(peek32(s.core, sectorAddress(0) + 28), 0x11111111u) << "near only: its far slot stays off";
  EXPECT_EQ(peek32(s.core, sectorAddress(1) + 28), kAnimated) << "near and far: every slot runs";
  EXPECT_EQ(peek32(s.core, sectorAddress(7) + 28), 0x11111111u) << "near and far, but seen only in the margin";
}

TEST(SectorListing, ClearsTheVisibilityTableWhenNothingIsListed) {
  Scene s;
  placeLevel(s);
  s.setSectorCount(0);
  t1::listSectors(s.frame, t1::kFacts, -1);
  EXPECT_EQ(test_support::peekWords(s.core, t1::kFacts.visibilityTable, 64), Words(64, 0));
  EXPECT_EQ(peek32(s.core, t1::kFacts.visibilityTable + 256), 0x77777777u) << "and nothing past it";
  EXPECT_EQ(s.list(t1::kNearSectorList), Words{0});
  EXPECT_EQ(s.list(t1::kFarSectorList), Words{0});
}

TEST(SectorListing, BoundsGuestCountsAndRegionLists) {
  struct Case {
    std::string name;
    int region;
    std::uint32_t count;
  };
  // Every sector of the array names sector 0; the region list never ends.
  const Case cases[] = {{"count past the table", -1, 0x10000}, {"region without its end", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    Sector sector = at(3000, 0, 100);
    s.placeSector(0, sector);
    test_support::pokeWords(s.core, kSectorArray, Words(0x400, sectorAddress(0)));
    s.setSectorCount(c.count);
    test_support::pokeWords(s.core, kRegions, Words{kRegionBytes});
    test_support::pokeWords(s.core, kRegionBytes, Words(0x100, 0));
    t1::listSectors(s.frame, t1::kFacts, c.region);
    // 256 listings of sector 0 fill the near list's area and stop there.
    EXPECT_EQ(peek32(s.core, s.frame.scratch + t1::kNearSectorList + 4 * 255), sectorAddress(0));
    EXPECT_EQ(peek32(s.core, s.frame.scratch + t1::kNearSectorList + 4 * 257), 0u);
  }
}

}  // namespace
