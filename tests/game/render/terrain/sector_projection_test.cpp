/*
 * Tests projectSector and the projector variants against sector records written at kSector.
 * identityView gives the GTE an identity rotation, no translation, centre (256, 120), distance 256
 * and a camera position. placeSector writes a header, two skipped marker words, the vertices and
 * two trailing words, so each vertex's screen word and depth can be traced by hand. The low two
 * bits of the address select the edge (1) and close (2) forms. Between them, the tests check the
 * vertex and depth tables, frame.result0 and result1, the GTE registers left behind, and the
 * reported visibility, overflow and next-record address.
 */
#include "game/render/terrain/sector_projection.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "game/render/terrain/scratch_tables.h"
#include "tests/game/render/terrain/terrain_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
namespace tables = zolte::guest_terrain::scratch_tables;
using terrain_test::Machine;
using test_support::peek16;
using test_support::peek32;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSector = 0x80100000;
// GTE data registers 19 and 25 are SZ3 and MAC1.
constexpr unsigned kSz3 = 19;
constexpr unsigned kMac1 = 25;

// The depth offset sits from bit 21, the horizontal offset from bit 10, and the height in the low
// 10 bits.
std::uint32_t vertex(std::uint32_t depth, std::uint32_t across, std::uint32_t height) {
  return depth << 21 | across << 10 | height;
}
// Negative x is cut to 16 bits so it does not spill into y.
std::uint32_t screen(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint32_t>(y) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF);
}

// Identity rotation, no translation, the screen centre at (256, 120) and a
// projection distance of 256: a vertex at depth 256 lands at its own x and y
// from the centre, so every screen word below is worked out by hand.
void identityView(Machine& m, std::int32_t cameraX, std::int32_t cameraY, std::int32_t cameraZ) {
  psx::cpu::Gte& gte = m.core.gte();
  gte.writeControl(0, 0x1000);
  gte.writeControl(1, 0);
  gte.writeControl(2, 0x1000);
  gte.writeControl(3, 0);
  gte.writeControl(4, 0x1000);
  for (unsigned r = 5; r < 8; ++r) gte.writeControl(r, 0);
  gte.writeControl(24, 256u << 16);
  gte.writeControl(25, 120u << 16);
  gte.writeControl(26, 256);
  // Camera z, x and y go, z first, to control registers 8-10 and again to 13-15.
  for (unsigned first : {8u, 13u}) {
    gte.writeControl(first, static_cast<std::uint32_t>(cameraZ));
    gte.writeControl(first + 1, static_cast<std::uint32_t>(cameraX));
    gte.writeControl(first + 2, static_cast<std::uint32_t>(cameraY));
  }
}

// A sector whose origin lies at depth `depth` with two far words before its
// vertices, then two look-ahead words. The origin's depth shares bits 14 and
// 15 with its horizontal coordinate: keep it a multiple of 4.
void placeSector(Machine& m, std::uint32_t depth, const Words& vertices, std::uint32_t lookAhead = 0) {
  // The record holds two zero words, the origin at +8, zeros at +12 and +16, the count word at +20
  // with the skip in bits 24-31, and all ones at +24. The two marker words the skip passes over
  // follow.
  const std::uint32_t skip = 2;
  Words record{0, 0, depth << 14, 0, 0, skip << 24 | static_cast<std::uint32_t>(vertices.size()), 0xFFFFFFFF,
               0xDEAD0001, 0xDEAD0002};
  record.insert(record.end(), vertices.begin(), vertices.end());
  // The look-ahead word and one more vertex follow the counted vertices.
  record.push_back(lookAhead);
  record.push_back(vertex(1, 1, 1));
  m.write(kSector, record);
}

// The address is 28 header bytes, 8 skipped bytes, 4 per vertex and the 8 bytes after, so 5
// vertices give kSector + 64.
std::uint32_t end(std::size_t count) { return kSector + 28 + 8 + 4 * static_cast<std::uint32_t>(count) + 8; }

TEST(SectorProjection, EachFormWritesItsWordsAndResults) {
  // Camera x 64 and y 112: a vertex's x is 64 - 4 * across, its y
  // 112 - 8 * height, both from the screen centre; a negative x borrows one
  // from y.
  const Words vertices{vertex(0, 16, 18), vertex(0, 80, 14), vertex(0, 0, 14), vertex(0, 16, 28), vertex(0, 16, 0)};
  // vertex(0, 80, 14) has x 64 - 320 = -256, giving screen x 0, and y 0 less the borrow, giving
  // screen y 119. vertex(0, 16, 28) has y 112 - 224 = -112, giving screen y 8.
  const Words screens{screen(256, 88), screen(0, 119), screen(320, 120), screen(256, 8), screen(256, 232)};
  struct Case {
    std::string name;
    std::uint32_t flags;
    Words codes;  // low five bits of each word; the inside form keeps the screen words
    std::uint32_t v1;
  };
  const std::uint32_t last = screens.back();
  // With last = 0x00E80100, the edge case expects 0x00E80100 & 0xFE00 = 0, and the close cases
  // expect (last << 16) - 0x2000000 = 0xFF000000.
  const Case cases[] = {
      {"inside", 0, {}, 256},
      {"edge: x at the left bound is inside, at the right outside", 1, {0, 0, 12, 1, 2}, last & 0xFE00},
      {"close: both bounds are outside", 2, {0, 4, 8, 1, 2}, (last << 16) - 0x2000000},
      {"close wins over edge", 3, {0, 4, 8, 1, 2}, (last << 16) - 0x2000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    identityView(m, 64, 112, 0);
    placeSector(m, 256, vertices);
    // The flags ride in the low two bits of the sector address.
    const terrain::SectorProjection result = terrain::projectSector(m.frame, kSector | c.flags, terrain::kDetailPass);
    EXPECT_TRUE(result.visible);
    EXPECT_EQ(result.clipped, c.flags != 0);
    EXPECT_FALSE(result.overflowed);
    // The next-record address is the same whether or not the sector is clipped.
    EXPECT_EQ(result.next, end(vertices.size()));
    Words expected;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      expected.push_back(c.codes.empty() ? screens[i] : screens[i] << 5 | c.codes[i]);
    }
    EXPECT_EQ(test_support::peekWords(m.core, tables::kVertexTable, vertices.size()), expected);
    // Every vertex has depth offset 0 on origin 256 with camera z 0, so each 16-bit depth entry is
    // 256.
    for (std::uint32_t i = 0; i < vertices.size(); ++i) EXPECT_EQ(peek16(m.core, tables::kDepthTable + 2 * i), 256);
    EXPECT_EQ(m.frame.result0, expected.back());
    EXPECT_EQ(m.frame.result1, c.v1);
  }
}

TEST(SectorProjection, LeavesTheLookAheadVertexInTheGteWithTheHorizontalBorrow) {
  Machine m;
  identityView(m, 0, 0, 0);
  // x 0 - 4 = -4 borrows one from y 0 - 8.
  placeSector(m, 256, {vertex(0, 16, 4), vertex(64, 0, 0)}, vertex(8, 1, 1));
  terrain::projectSector(m.frame, kSector, terrain::kDetailPass);
  psx::cpu::Gte& gte = m.core.gte();
  // VXY0 holds the look-ahead vertex: x -4 in the low half and y -9 in the high half, that is -8
  // from height 1 less the borrow. VZ0 is 256 + 4 x 8.
  EXPECT_EQ(gte.readData(0), 0xFFF7FFFCu);
  EXPECT_EQ(gte.readData(1), 256u + 32u);
  // The look-ahead is loaded but not projected, so SZ3 and the third screen slot still hold the
  // last counted vertex at depth 256 + 4 x 64.
  EXPECT_EQ(gte.projected(2).screen, screen(256, 120));
  EXPECT_EQ(gte.readData(kSz3), 512u);
  // For the first vertex, x -64 gives 192, and y -32 less the borrow gives 87.
  EXPECT_EQ(test_support::peekWords(m.core, tables::kVertexTable, 2), (Words{screen(192, 87), screen(256, 120)}));
  EXPECT_EQ(m.frame.result1, 512u);
}

TEST(SectorProjection, ASectorWhollyOutsideOneEdgeIsNotVisible) {
  for (std::uint32_t flags : {1u, 2u}) {
    SCOPED_TRACE(fmt::format("flags {}", flags));
    Machine m;
    identityView(m, 64, 112, 0);
    // Both vertices land at screen x 320, which the first test shows counts as outside, so no
    // vertex is inside that edge.
    placeSector(m, 256, {vertex(0, 0, 14), vertex(0, 0, 13)});
    EXPECT_FALSE(terrain::projectSector(m.frame, kSector | flags, terrain::kDetailPass).visible);
  }
}

TEST(SectorProjection, RefinesOnlyACloseVertexNearTheEyeAndCentre) {
  struct Case {
    std::uint32_t depth;
    std::int32_t x, y;
    bool refined;
  };
  // Camera z of 256 - depth puts the vertex at that depth, and camera x and y become its x and y.
  // Only a depth below 256 with x and y within 255 of the centre is refined.
  const Case cases[] = {{256, 255, -255, false}, {255, 255, -255, true}, {255, 256, 0, false}, {255, -255, 255, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("depth {} x {} y {}", c.depth, c.x, c.y));
    Machine m;
    identityView(m, c.x, c.y, static_cast<std::int32_t>(256 - c.depth));
    placeSector(m, 256, {vertex(0, 0, 0)});
    terrain::projectSector(m.frame, kSector | 2, terrain::kDetailPass);
    // A refined vertex leaves MAC1 and SZ3 16 times larger, while the depth table keeps the plain
    // depth.
    const std::int32_t scale = c.refined ? 16 : 1;
    EXPECT_EQ(static_cast<std::int32_t>(m.core.gte().readData(kMac1)), c.x * scale);
    EXPECT_EQ(m.core.gte().readData(kSz3), c.depth * static_cast<std::uint32_t>(scale));
    EXPECT_EQ(peek16(m.core, tables::kDepthTable), c.depth);
  }
}

TEST(SectorProjection, VariantsTreatAVertexBehindTheEyeTheirOwnWay) {
  struct Case {
    std::string name;
    std::unique_ptr<terrain::SectorProjector> (*make)(terrain::TerrainFrame&);
    bool visible;
    bool overflowed;
  };
  // Every vertex sits at depth 0 on origin 0 with camera z 0, that is, at the eye. Overflow also
  // sets kOverflow in the first vertex table word.
  const Case cases[] = {
      {"detail", [](terrain::TerrainFrame& f) -> std::unique_ptr<terrain::SectorProjector> {
         return std::make_unique<terrain::DetailProjector>(f);
       }, false, true},
      {"translucent", [](terrain::TerrainFrame& f) -> std::unique_ptr<terrain::SectorProjector> {
         return std::make_unique<terrain::TranslucentProjector>(f);
       }, false, false},
      {"first title", [](terrain::TerrainFrame& f) -> std::unique_ptr<terrain::SectorProjector> {
         return std::make_unique<terrain::Title1DetailProjector>(f);
       }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    identityView(m, 0, 0, 0);
    placeSector(m, 0, {vertex(0, 0, 0), vertex(0, 0, 0)});
    const terrain::SectorProjection result = c.make(m.frame)->project(kSector | 2);
    EXPECT_EQ(result.visible, c.visible);
    EXPECT_EQ(result.overflowed, c.overflowed);
    EXPECT_EQ(peek32(m.core, tables::kVertexTable) & tables::kOverflow, c.overflowed ? tables::kOverflow : 0);
  }
}

TEST(SectorProjection, TheTranslucentVariantSumsOnlyNearDepths) {
  // One far vertex and a last near one at depth 0: the detail variant
  // counts the far depth and sees the sector, the translucent one does not.
  for (const terrain::NearPass pass : {terrain::kDetailPass, terrain::kTranslucentPass}) {
    SCOPED_TRACE(fmt::format("pass {}", pass));
    Machine m;
    identityView(m, 0, 0, 0);
    // Depth 0x600 from the origin, then back to 0.
    Words record{vertex(0x180, 0, 0), vertex(0, 0, 0)};
    placeSector(m, 0, record);
    EXPECT_EQ(terrain::projectSector(m.frame, kSector | 2, pass).visible, pass == terrain::kDetailPass);
  }
}

TEST(SectorProjection, RefusesAVertexCountTheTablesCannotHold) {
  struct Case {
    std::uint32_t count;
    bool projected;
  };
  // Only counts from 1 up to the table room project. A count of 0 or one past the room leaves the
  // scratchpad and result0 untouched.
  const Case cases[] = {{0, false}, {tables::kDetailVertexRoom, true}, {tables::kDetailVertexRoom + 1, false}, {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} vertices", c.count));
    Machine m;
    identityView(m, 0, 0, 0);
    placeSector(m, 256, Words(c.count, vertex(0, 0, 0)));
    const std::vector<std::uint8_t> before = test_support::GuestState::capture(m.core).scratchpad;
    m.frame.result0 = 0x1111;
    const terrain::SectorProjection result = terrain::projectSector(m.frame, kSector, terrain::kDetailPass);
    EXPECT_EQ(result.visible, c.projected);
    // A refused sector still reports the next record's address, so a caller can step past it.
    EXPECT_EQ(result.next, end(c.count));
    EXPECT_EQ(test_support::GuestState::capture(m.core).scratchpad != before, c.projected);
    EXPECT_EQ(m.frame.result0 != 0x1111, c.projected);
    if (c.projected) {
      // The last vertex's depth entry shows the whole count was projected.
      EXPECT_EQ(peek16(m.core, tables::kDepthTable + 2 * (c.count - 1)), 256);
    }
  }
}

}  // namespace
