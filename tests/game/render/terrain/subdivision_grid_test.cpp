#include "game/render/terrain/subdivision_grid.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <vector>

#include "game/render/terrain/split_projection.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/terrain/split_frame.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
namespace grid = zolte::guest_terrain::grid;
using split_test::putSlot;
using split_test::screen;
using split_test::slot;
using split_test::SplitFrame;

terrain::GridPoint slotPoint(Core& core, std::uint32_t index) {
  return {static_cast<std::int16_t>(test_support::peek16(core, slot(index))),
          static_cast<std::int16_t>(test_support::peek16(core, slot(index) + 2)),
          static_cast<std::int16_t>(test_support::peek16(core, slot(index) + 4))};
}

std::uint32_t slotColour(Core& core, std::uint32_t index) { return test_support::peek32(core, slot(index) + 8); }

TEST(GridMidpoint, RoundsTowardMinusInfinity) {
  struct Case {
    std::int32_t a, b, mid;
  };
  const Case cases[] = {{-3, 0, -2}, {3, 0, 1}, {-1, -1, -1}, {0x7FFFFFFF, 1, -0x40000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} and {}", c.a, c.b));
    EXPECT_EQ(grid::mid(c.a, c.b), c.mid);
  }
}

// Red is averaged exactly; green and blue lose their lowest bit so that no
// channel carries into the next; the command byte stays.
TEST(GridColourAverage, KeepsEachChannelsCarryOutOfTheNext) {
  struct Case {
    std::uint32_t a, b, mean;
  };
  const Case cases[] = {
      {0x3C0000FF, 0x3C000001, 0x3C000080},
      {0x3C00FF00, 0x3C000100, 0x3C007F00},
      {0x3CFF0000, 0x3C010000, 0x3C7F0000},
      {0x3EFFFFFF, 0x3EFFFFFF, 0x3EFEFEFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} and {:08X}", c.a, c.b));
    EXPECT_EQ(grid::average(c.a, c.b), c.mean);
  }
}

constexpr std::uint32_t kDark = 0x3C000000;
constexpr std::uint32_t kLight = 0x3C808080;

// Slot layout and row order show in the positions; the centre takes the
// colour of the corner-1/corner-2 diagonal, not the mean of four. Corner 0's
// depth 0x10000 is cut to 0 in its slot but averaged whole: the centre is
// the mean of 32-bit values, not of the slots' halfwords.
TEST(SubdivisionGrid, CoarseQuadLaysThreeRowsOfThree) {
  SplitFrame f;
  grid::storeCoarseQuad(f.frame, {{{0x10000, 0, 0}, {0, 8, 0}, {8, 0, 0}, {8, 8, 4}}},
                        {kDark, kLight, kLight, kDark});
  const terrain::GridPoint expected[9] = {{0, 0, 0},      {-32768, 4, 0}, {0, 8, 0},
                                          {-32764, 0, 0}, {0x4004, 4, 1}, {4, 8, 2},
                                          {8, 0, 0},      {8, 4, 2},      {8, 8, 4}};
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(slotPoint(f.core, i), expected[i]) << "slot " << i;
  const std::uint32_t colours[9] = {kDark,      0x3C404040, kLight, 0x3C404040, kLight,
                                    0x3C404040, kLight,     0x3C404040, kDark};
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(slotColour(f.core, i), colours[i]) << "slot " << i;
}

// Rows of 3, 2 and 1 from slots 0, 3 and 5, shrinking toward corner 2.
TEST(SubdivisionGrid, CoarseTriangleLaysRowsOfThreeTwoOne) {
  SplitFrame f;
  grid::storeCoarseTriangle(f.frame, {{{0, 0, 0}, {0, 8, 2}, {8, 0, -2}}}, {kDark, kLight, kLight});
  const terrain::GridPoint expected[6] = {{0, 0, 0}, {0, 4, 1}, {0, 8, 2}, {4, 0, -1}, {4, 4, 0}, {8, 0, -2}};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(slotPoint(f.core, i), expected[i]) << "slot " << i;
  const std::uint32_t colours[6] = {kDark, 0x3C404040, kLight, 0x3C404040, kLight, kLight};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(slotColour(f.core, i), colours[i]) << "slot " << i;
}

// Lattice corners put slot 5r + c (fine quad) or row r, column c (fine
// triangle, rows from slots 0, 5, 9, 12, 14) at (16r, 16c).
TEST(SubdivisionGrid, FineGridsLayTheirRows) {
  const std::uint32_t rowStart[5] = {0, 5, 9, 12, 14};
  {
    SCOPED_TRACE("quad");
    SplitFrame f;
    grid::storeFineQuad(f.frame, {{{0, 0, 0}, {0, 64, 0}, {64, 0, 0}, {64, 64, 0}}}, {kDark, kDark, kDark, kDark});
    for (std::int32_t r = 0; r < 5; ++r) {
      for (std::int32_t c = 0; c < 5; ++c) {
        EXPECT_EQ(slotPoint(f.core, static_cast<std::uint32_t>(5 * r + c)), (terrain::GridPoint{16 * r, 16 * c, 0}))
            << "row " << r << " column " << c;
      }
    }
  }
  {
    SCOPED_TRACE("triangle");
    SplitFrame f;
    grid::storeFineTriangle(f.frame, {{{0, 0, 0}, {0, 64, 0}, {64, 0, 0}}}, {kDark, kDark, kDark});
    for (std::int32_t r = 0; r < 5; ++r) {
      for (std::int32_t c = 0; c < 5 - r; ++c) {
        EXPECT_EQ(slotPoint(f.core, rowStart[r] + static_cast<std::uint32_t>(c)),
                  (terrain::GridPoint{16 * r, 16 * c, 0}))
            << "row " << r << " column " << c;
      }
    }
  }
}

// Inner colours come from the corners and the diagonal centre. A corner
// loses bits 8 and 16 before it is added (corner 0's green bit 0), and so
// does a mean averaged again (the mean of corners 0 and 1 has green 0x41).
TEST(SubdivisionGrid, FineQuadColoursFollowTheDiagonal) {
  SplitFrame f;
  grid::storeFineQuad(f.frame, {{{0, 0, 0}, {0, 64, 0}, {64, 0, 0}, {64, 64, 0}}},
                      {0x3C0001FF, 0x3C808280, 0x3C808280, 0x3C000001});
  struct Case {
    std::uint32_t slot;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {0, 0x3C0001FF},  {24, 0x3C000001}, {12, 0x3C808280}, {2, 0x3C4041BF},  {1, 0x3C2020DF},
      {6, 0x3C4041BF},  {7, 0x3C60619F},  {11, 0x3C60619F}, {18, 0x3C404140}, {23, 0x3C202020},
  };
  for (const Case& c : cases) EXPECT_EQ(slotColour(f.core, c.slot), c.colour) << "slot " << c.slot;
}

// The centre moves from its own place (depth 1,792) onto the midpoint of
// corners 1 and 2 (depth 2,048).
TEST(GridRefinement, CoarseCentreSlidesOntoTheDiagonalWithDepth) {
  struct Case {
    const char* name;
    std::uint32_t depthWord;
    std::uint32_t centre;
  };
  const Case cases[] = {
      {"at 1,792 it stays", 0x700, screen(256, 512)},
      {"at 1,793 it keeps 255/256 of itself", 0x701, screen(255, 510)},
      {"at 2,048 it is on the diagonal", 0x800, screen(50, 100)},
      {"beyond an edge it stays", 0x4801, screen(256, 512)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    putSlot(f.core, 2, screen(100, 0), 0x900);
    putSlot(f.core, 4, screen(256, 512), c.depthWord);
    putSlot(f.core, 6, screen(0, 200), 0x900);
    grid::refineCoarseCentre(f.frame);
    EXPECT_EQ(test_support::peek32(f.core, slot(4)), c.centre);
  }
}

// The listed inner points move toward the midpoint of the slots four back
// and four ahead, fully once the nearest corner is at depth 320.
TEST(GridRefinement, FineInnerPointsSlideWithTheNearestCorner) {
  constexpr std::uint32_t kListed[4] = {6, 8, 16, 18};
  struct Case {
    const char* name;
    std::array<std::uint32_t, 4> corners;
    std::uint32_t eightDepthWord;
    std::array<bool, 4> moved;
  };
  const Case cases[] = {
      {"a corner at 64 moves nothing", {400, 64, 400, 400}, 100, {false, false, false, false}},
      {"the nearest at 320 moves all", {400, 400, 320, 400}, 100, {true, true, true, true}},
      {"a point beyond the left edge stays", {320, 400, 400, 400}, 0x4000 | 100, {true, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    for (std::uint32_t i = 0; i < 25; ++i) putSlot(f.core, i, screen(10 * i, 2 * i), 400);
    for (const std::uint32_t i : kListed) putSlot(f.core, i, screen(0, 0), i == 8 ? c.eightDepthWord : 100);
    const std::uint32_t corners[4] = {0, 4, 20, 24};
    for (std::size_t k = 0; k < 4; ++k) test_support::poke32(f.core, slot(corners[k]) + 4, c.corners[k]);
    for (std::size_t k = 0; k < 4; ++k) test_support::poke32(f.core, split_test::kTables + 4 * k, slot(kListed[k]));
    grid::refineFineInnerPoints(f.frame, split_test::kTables);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint32_t i = kListed[k];
      EXPECT_EQ(test_support::peek32(f.core, slot(i)), c.moved[k] ? screen(10 * i, 2 * i) : screen(0, 0))
          << "slot " << i;
    }
  }
}

psx::gte::ProjectedVertex placed(std::uint32_t screenWord, float x, float depth) {
  psx::gte::ProjectedVertex vertex;
  vertex.screen = screenWord;
  vertex.x = x;
  vertex.depth = depth;
  return vertex;
}

// 1/depth blends linearly on the screen; a point of unknown depth gives
// depth 0.
TEST(GridPull, BlendsOneOverDepth) {
  struct Case {
    const char* name;
    bool targetPlaced;
    float depth;
  };
  const Case cases[] = {{"all depths known", true, 150.0f}, {"a target without depth", false, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    if (c.targetPlaced) {
      f.emit.storeVertex(slot(0), placed(screen(7, 0), 7.25f, 50.0f));
    } else {
      test_support::poke32(f.core, slot(0), screen(7, 0));
    }
    f.emit.storeVertex(slot(1), placed(screen(100, 0), 100.5f, 100.0f));
    f.emit.storeVertex(slot(2), placed(screen(300, 0), 300.5f, 300.0f));
    terrain::pullTowardPair(f.frame, {slot(0), slot(1), slot(2), 0, 128});
    const psx::gte::ProjectedVertex moved = f.emit.loadVertex(slot(0));
    EXPECT_EQ(moved.screen, screen(200, 0));
    EXPECT_FLOAT_EQ(moved.x, 200.5f);
    EXPECT_FLOAT_EQ(moved.depth, c.depth);
  }
}

}  // namespace
