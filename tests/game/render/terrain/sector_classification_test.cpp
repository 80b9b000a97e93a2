/*
 * Checks classifySectors, which reads the level's sector table and tests each candidate sector's
 * sphere against the view. It sorts the sectors that are seen into the scratchpad's detail,
 * translucent and far lists, and rewrites each candidate byte as a kind that is also copied to the
 * sector-visibility global. It also runs some animation slots of listed sectors and publishes a
 * bit set of sectors seen only through a widened margin. placeLevel builds the level, list reads a
 * list back to its terminator, and the last test calls testSectorSphere directly.
 */
#include "game/render/terrain/sector_classification.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/render/terrain/margin_sectors.h"
#include "game/render/terrain/scratch_tables.h"
#include "tests/game/render/terrain/terrain_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
namespace tables = zolte::guest_terrain::scratch_tables;
namespace frustum = zolte::guest_mobile_frustum;
using terrain_test::kGlobals;
using terrain_test::kScratch;
using terrain_test::Machine;
using test_support::peek8;
using test_support::poke8;
using Words = std::vector<std::uint32_t>;

// Guest addresses of the sector pointer table, the sector records (0x40 apart), and the one
// definition array and definition that kinds 0 and 2 share.
constexpr std::uint32_t kTable = 0x80123000;
constexpr std::uint32_t kSectors = 0x80124000;
constexpr std::uint32_t kFill = 0xEEEEEEEE;
constexpr std::uint32_t kDefinitionArray = 0x80125000;
constexpr std::uint32_t kDefinition = 0x80125100;

std::uint32_t sectorAt(std::uint32_t index) { return kSectors + 0x40 * index; }

// placeLevel packs x and y into word 0 and ors flags and radius into word 1, since flags 0x1000
// and 0x2000 sit above every radius used here. Candidate becomes the sector's scratchpad byte, and
// slots becomes word 6, the four animation slot bytes.
struct Sector {
  std::uint32_t x;  // depth from the camera is x - 2000
  std::uint32_t y;  // sideways distance is -y
  std::uint32_t flags;
  std::uint32_t radius;
  bool candidate = true;
  std::uint32_t slots = 0xFFFFFFFF;
};

// Looks along +x from x 2000 with an identity rotation: a sector's view
// depth is its x - 2000, its sideways place its -y.
void placeLevel(Machine& m, const std::vector<Sector>& sectors, std::uint32_t count) {
  // Identity rotation in the GTE's five-word matrix layout, with 0x1000 on the diagonal.
  const Words rotation{0x1000, 0, 0x1000, 0, 0x1000};
  m.write(m.facts.classificationRotation, rotation);
  m.setCamera(2000 << 4, 0, 0);
  const Words level{kTable, count};
  m.write(m.facts.sectorTable, level);
  Words table;
  for (std::uint32_t i = 0; i < count; ++i) table.push_back(sectorAt(i));
  m.write(kTable, table);
  // Scratchpad bytes start as 0x5A, the lists as kFill and the visibility global as 0x77, so any
  // byte the run did not write shows up.
  std::vector<std::uint8_t> scratchpad(tables::kScratchpadBytes, 0x5A);
  for (std::uint32_t i = 0; i < sectors.size(); ++i) {
    const Sector& s = sectors[i];
    const Words record{s.x << 16 | (s.y & 0xFFFF), s.flags | s.radius, 0, 0, 0, 0, s.slots, 0};
    m.write(sectorAt(i), record);
    scratchpad[i] = s.candidate ? 1 : 0;
  }
  for (std::uint32_t i = 0; i < scratchpad.size(); ++i) poke8(m.core, tables::kCandidates + i, scratchpad[i]);
  const Words filled(0x100, kFill);
  for (std::uint32_t list : {tables::kDetailList, tables::kTranslucentList, tables::kFarList}) m.write(kScratch + list, filled);
  m.write(kGlobals.sectorVisibility, Words(0x108, 0x77777777));
}

// Stops at the 0 terminator (kept), at kFill for a list never written, or after 64 entries, so a
// missing terminator cannot run on.
Words list(Machine& m, std::uint32_t offset) {
  Words entries;
  for (std::uint32_t at = kScratch + offset; entries.size() < 64; at += 4) {
    entries.push_back(test_support::peek32(m.core, at));
    if (entries.back() == 0 || entries.back() == kFill) break;
  }
  return entries;
}

// A definition of far or detail vertices whose current entry copies one
// word and shows the slot, at index 1.
void placeVertexAnimation(Machine& m) {
  const Words array{kDefinitionArray};
  m.write(m.facts.layout.definitions[0], array);
  m.write(m.facts.layout.definitions[2], array);
  const Words index{0, kDefinition};
  m.write(kDefinitionArray, index);
  // 0xCAFEF00D, at offset 0x40 where word 2 points, is the keyframe word a run copies into the
  // sector.
  Words definition{0, 4u << 16, 0x40, 0, 1u << 24, 0};
  definition.resize(16, 0);
  definition.push_back(0xCAFEF00D);
  m.write(kDefinition, definition);
}

const std::vector<Sector> kLevel{
    {3000, 0, 0, 100, true, 0xFF01FFFF},         // 0 detail, animated
    {500, 0, 0, 100},                            // 1 behind the camera
    {5000, 0, 0, 100, true, 0x01FFFF01},         // 2 far, animated, its detail colours idle
    {2800, 0, 0x1000, 50, true, 0x01010101},     // 3 translucent, too near for far slots
    {4600, 0, 0x2000, 100},                      // 4 seen, but too far for detail and no far drawing
    {3000, 0, 0, 100, false},                    // 5 not a candidate
    {2300, 0, 0, 200},                           // 6 near, crossing an edge
    {3000, 900, 0, 16},                          // 7 in the widened margin only
    {3000, 0, 0, 100, false},                    // 8 not a candidate
    {3800, 0, 0, 100},                           // 9 both detail and far
    {4083, 0, 0x2000, 100},                      // 10 nearest edge 1983 deep: detail
    {4084, 0, 0x2000, 100},                      // 11 nearest edge 1984 deep: past detail
};

TEST(SectorClassification, SortsALevelIntoItsLists) {
  struct Case {
    std::string name;
    std::int32_t margin;
    Words detail;
    std::uint32_t marginBits;
  };
  // Entries carry tag bits in their low two bits: 3 on sector 6 and 1 on the margin-only sector 7,
  // while the far list tags sector 9, also in the detail list, with 2. Sector 3, flagged 0x1000,
  // goes to the translucent list but still counts as kind 1.
  const Case cases[] = {
      {"4:3", 0, {sectorAt(0), sectorAt(6) | 3, sectorAt(9), sectorAt(10), 0}, 0},
      {"widescreen", 53, {sectorAt(0), sectorAt(6) | 3, sectorAt(7) | 1, sectorAt(9), sectorAt(10), 0}, 1u << 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.margin != 0) m.widen(c.margin);
    placeLevel(m, kLevel, 12);
    placeVertexAnimation(m);
    terrain::classifySectors(m.frame);

    EXPECT_EQ(list(m, tables::kDetailList), c.detail);
    EXPECT_EQ(list(m, tables::kTranslucentList), (Words{sectorAt(3), 0}));
    EXPECT_EQ(list(m, tables::kFarList), (Words{sectorAt(2), sectorAt(9) | 2, 0}));
    // Kinds are 0 for none of the lists, 1 for detail or translucent, 2 for far and 3 for both,
    // written to the scratchpad byte and the visibility global alike.
    const std::vector<std::uint8_t> kinds{1, 0, 2, 1, 0, 0, 1, 0, 0, 3, 1, 0};
    for (std::uint32_t i = 0; i < kinds.size(); ++i) {
      EXPECT_EQ(peek8(m.core, tables::kCandidates + i), kinds[i]) << "sector " << i;
      EXPECT_EQ(peek8(m.core, kGlobals.sectorVisibility + i), kinds[i]) << "sector " << i;
    }
    // The last block of sixteen is copied whole, and nothing past it.
    EXPECT_EQ(peek8(m.core, kGlobals.sectorVisibility + 15), 0x5A);
    EXPECT_EQ(peek8(m.core, kGlobals.sectorVisibility + 16), 0x77);

    // Sectors 0 and 2 ran their vertex slots; the near slots of sectors 2
    // and 3 stayed idle.
    EXPECT_EQ(test_support::peek32(m.core, sectorAt(0) + 28), 0xCAFEF00Du);
    EXPECT_EQ(test_support::peek32(m.core, sectorAt(0) + 24), 0xFFFFFFFFu);
    EXPECT_EQ(test_support::peek32(m.core, sectorAt(2) + 24), 0x01FFFFFFu);
    EXPECT_EQ(test_support::peek32(m.core, sectorAt(2) + 28), 0xCAFEF00Du);
    EXPECT_EQ(test_support::peek32(m.core, sectorAt(3) + 24), 0x01010101u);

    // The set names the level by its sector table address and holds one bit per sector index; in
    // widescreen that is only sector 7.
    const terrain::MarginSectors& published = zolte::bootPrefixDriver(m.core).marginSectors();
    EXPECT_EQ(published.generation, kTable);
    EXPECT_EQ(published.bits, (std::array<std::uint64_t, 4>{c.marginBits, 0, 0, 0}));
  }
}

// With guest writes armed for rollback, the run must leave the already published set (generation
// 99, sector 5) unchanged.
TEST(SectorClassification, AnInBetweenRedrawKeepsTheDrawnFramesMarginSet) {
  Machine m;
  m.widen(53);
  placeLevel(m, kLevel, 10);
  terrain::MarginSectors& kept = zolte::bootPrefixDriver(m.core).marginSectors();
  kept.generation = 99;
  kept.add(5);
  const terrain::MarginSectors before = kept;
  m.core.writeRollback.arm();
  terrain::classifySectors(m.frame);
  m.core.writeRollback.rollBack();
  EXPECT_EQ(kept, before);
}

TEST(SectorClassification, EndsEveryListWhenNothingIsSeen) {
  Machine m;
  std::vector<Sector> level(kLevel);
  for (Sector& s : level) s.candidate = false;
  placeLevel(m, level, 10);
  terrain::classifySectors(m.frame);
  for (std::uint32_t offset : {tables::kDetailList, tables::kTranslucentList, tables::kFarList}) {
    EXPECT_EQ(list(m, offset), (Words{0}));
  }
}

// 256 bits in four 64-bit words: sector 255 sets bit 63 of the last word, while sector 256 is
// still listed with tag 1 but gets no bit.
TEST(SectorClassification, SectorsPastTheMarginSetAreDrawnWithoutIt) {
  Machine m;
  m.widen(53);
  std::vector<Sector> level(258, Sector{3000, 0, 0, 100, false});
  level[256] = kLevel[7];
  level[255] = kLevel[7];
  placeLevel(m, level, 258);
  terrain::classifySectors(m.frame);
  EXPECT_EQ(list(m, tables::kDetailList), (Words{sectorAt(255) | 1, sectorAt(256) | 1, 0}));
  const terrain::MarginSectors& published = zolte::bootPrefixDriver(m.core).marginSectors();
  EXPECT_EQ(published.bits, (std::array<std::uint64_t, 4>{0, 0, 0, std::uint64_t{1} << 63}));
}

// The copy stops at kCandidateRoom bytes however large the count word is, even 0xFFFFFFFF, and a
// count of 0 copies nothing, leaving byte 0 at 0x77.
TEST(SectorClassification, BoundsTheSectorCountByTheScratchpad) {
  struct Case {
    std::uint32_t count;
    std::uint32_t copied;
  };
  const Case cases[] = {{0, 0}, {tables::kCandidateRoom, tables::kCandidateRoom},
                        {tables::kCandidateRoom + 1, tables::kCandidateRoom}, {0xFFFFFFFF, tables::kCandidateRoom}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} sectors", c.count));
    Machine m;
    placeLevel(m, {}, 0);
    const Words level{kTable, c.count};
    // Checks animateSector, which looks at the four slot bytes of a sector record. For each byte
    // that is switched on, it finds an animation definition through that kind's array and writes a
    // blend of keyframes 1 and 2 into the sector: vertices for kinds 0 and 2, far colours for kind
    // 1, and two colour lists for kind 3. Each test lays out a sector with placeSector and
    // definitions with placeDefinition, runs the routine on a Machine, then compares guest memory,
    // the flag halfword or GTE registers.
    m.write(m.facts.sectorTable, level);
    // Every candidate byte is off: only the bound of the copy shows.
    for (std::uint32_t i = 0; i < tables::kScratchpadBytes; ++i) poke8(m.core, tables::kCandidates + i, 0);
    terrain::classifySectors(m.frame);
    EXPECT_EQ(list(m, tables::kDetailList), (Words{0}));
    if (c.copied > 0) {
      EXPECT_EQ(peek8(m.core, kGlobals.sectorVisibility + c.copied - 1), 0);
    }
    EXPECT_EQ(peek8(m.core, kGlobals.sectorVisibility + c.copied), 0x77);
  }
}

// Sets control registers 0–4 to the identity and 5–7 to zero. At x 1900 a radius-100 sphere
// reaches depth 0 exactly and fails, while 1901 passes. Depth 400 with sideways 300 lies on the
// retail side plane and fails; 299 passes and is also wholly inside. Under slope {4, 6}, sideways
// 350 is visible but not wholly inside.
TEST(SectorClassification, SphereTestMeetsEachPlaneExactly) {
  struct Case {
    std::string name;
    std::uint32_t x, y, radius;
    frustum::HorizontalSlope slope;
    std::uint32_t bits;
  };
  // The camera sits at x 2000; depth is x - 2000, sideways -y.
  const Case cases[] = {
      {"touching the eye from behind", 1900, 0, 100, frustum::kRetailSlope, 0},
      {"one unit in front", 1901, 0, 100, frustum::kRetailSlope, terrain::SphereTest::kVisible},
      {"on the side plane", 2400, 300, 0, frustum::kRetailSlope, 0},
      {"just inside the side plane", 2400, 299, 0, frustum::kRetailSlope,
       terrain::SphereTest::kVisible | terrain::SphereTest::kWhollyInside},
      {"inside a wider slope, crossing the 4:3 one", 2400, 350, 0, {4, 6}, terrain::SphereTest::kVisible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const Words rotation{0x1000, 0, 0x1000, 0, 0x1000};
    for (unsigned i = 0; i < 5; ++i) m.core.gte().writeControl(i, rotation[i]);
    for (unsigned i = 5; i < 8; ++i) m.core.gte().writeControl(i, 0);
    const terrain::SphereTest r = terrain::testSectorSphere(
        m.core, {c.x << 16 | ((0u - c.y) & 0xFFFF), c.radius, c.radius}, {2000, 0, 0}, c.slope);
    EXPECT_EQ(r.bits, c.bits);
    EXPECT_EQ(r.depth, static_cast<std::int32_t>(c.x) - 2000);
  }
}

}  // namespace
