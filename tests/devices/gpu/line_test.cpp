#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "devices/gpu/gpu_commands.h"
#include "tests/devices/gpu/draw_fixture.h"

namespace {

using Positions = std::vector<std::pair<int, int>>;

constexpr std::uint32_t kWhite = 0xFFFFFF;

class GpuLine : public GpuDrawTest {
 protected:
  // A flat opaque line; answers its charge.
  std::int32_t line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                    std::uint32_t colour = kWhite) {
    return cost({0x40000000 | colour, vertex(x0, y0), vertex(x1, y1)});
  }
  std::int32_t gouraud(std::uint32_t c0, std::int32_t x0, std::int32_t y0, std::uint32_t c1, std::int32_t x1,
                       std::int32_t y1) {
    return cost({0x50000000 | c0, vertex(x0, y0), c1, vertex(x1, y1)});
  }
  // The red channel of the pixels of row y from x0 to x1.
  std::vector<int> reds(int y, int x0, int x1) {
    std::vector<int> values;
    for (int x = x0; x <= x1; ++x) values.push_back(pixel(x, y) & 0x1F);
    return values;
  }
  void interlace(bool drawToDisplayed) {
    gp1(0x08000024);
    drawMode(0, 0, 0, 0);
    if (drawToDisplayed) gp0(0xE1000400);
  }
};

// Pixel lists of the stepping rule; the charge is 2 for the processor, 16
// for the command and 2 per step of the longer axis.
TEST_F(GpuLine, StepsOnePixelPerStepOfTheLongerAxis) {
  struct Case {
    int x0, y0, x1, y1;
    Positions pixels;
  };
  const Case cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {10, 5, 0, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}}},
      {0, 3, 0, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
      {5, 5, 5, 5, {{5, 5}}},
      {3, 0, 0, 2, {{3, 0}, {1, 1}, {2, 1}, {0, 2}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("({}, {}) to ({}, {})", c.x0, c.y0, c.x1, c.y1));
    fillVram(0);
    const int k = std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0));
    EXPECT_EQ(line(c.x0, c.y0, c.x1, c.y1), 18 + 2 * k);
    EXPECT_EQ(drawn(0, 0, 15, 15), c.pixels);
  }
}

TEST_F(GpuLine, RunsVerticallyInTheOrderOfItsPoints) {
  gouraud(0x0000FF, 0, 10, 0x000000, 0, 0);
  // k = 10: red steps from 255 down by 25.5 a pixel, row 10 first.
  std::vector<int> column;
  for (int y = 10; y >= 0; --y) column.push_back(pixel(0, y) & 0x1F);
  EXPECT_EQ(column, (std::vector<int>{31, 28, 25, 22, 19, 16, 12, 9, 6, 3, 0}));
}

TEST_F(GpuLine, DropsSegmentsTooWideOrTooTallAfterItsCharge) {
  area(0, 0, 1023, 1023);
  struct Case {
    int x0, y0, x1, y1;
    bool drawn;
  };
  const Case cases[] = {{0, 0, 1023, 0, true},   {0, 0, 1024, 0, false}, {1000, 0, -23, 0, true},
                        {0, 0, 0, 511, true},    {0, 0, 0, 512, false},  {0, 600, 0, 89, true},
                        {-512, 0, 512, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("({}, {}) to ({}, {})", c.x0, c.y0, c.x1, c.y1));
    fillVram(0);
    const int k = std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0));
    EXPECT_EQ(line(c.x0, c.y0, c.x1, c.y1), c.drawn ? 18 + 2 * k : 18);
    EXPECT_EQ(pixel(c.x0 & 1023, c.y0 & 511) != 0, c.drawn);
  }
}

TEST_F(GpuLine, DecodesElevenBitVerticesAndAddsTheOffsetUnwrapped) {
  // Bits 11-15 and 27-31 are not part of a vertex; all ones in 0-10 is -1.
  fillVram(0);
  cost({0x40FFFFFF, 0xF800F805, 0x07FF0005});
  EXPECT_EQ(drawn(0, 0, 15, 15), (Positions{{5, 0}}));
  EXPECT_EQ(pixel(5, 511), 0);

  // 1000 + 1000 stays 2000 (not -48), so the segment to 1000 is 1000 wide
  // and draws up to the drawing area's right edge.
  fillVram(0);
  offset(1000, 0);
  line(1000, 0, 0, 0);
  EXPECT_EQ(drawn(0, 0, 1023, 0), [] {
    Positions row;
    for (int x = 1000; x < 1024; ++x) row.emplace_back(x, 0);
    return row;
  }());
}

TEST_F(GpuLine, WrapsPositionsAtTwoThousandFortyEightAndClips) {
  area(0, 0, 1023, 600);
  fillVram(0);
  offset(-1024, 0);
  line(-1024, 3, -1024 + 4, 3);  // x -2048 to -2044 land on 0 to 4
  offset(10, 0);
  line(1010, 7, 1020, 7);  // 1024 and beyond: outside the area
  offset(0, 0);
  line(-3, 5, 2, 5);       // -3 to -1 become 2045 to 2047: not drawn
  line(10, 520, 12, 520);  // row 520 passes the clip and lands in row 8
  EXPECT_EQ(drawn(0, 0, 1023, 9), (Positions{{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {0, 5}, {1, 5}, {2, 5},
                                             {1020, 7}, {1021, 7}, {1022, 7}, {1023, 7}, {10, 8}, {11, 8}, {12, 8}}));

  // Pixels outside the drawing area are not drawn and still cost their step.
  fillVram(0);
  area(100, 100, 200, 200);
  EXPECT_EQ(line(0, 0, 50, 0), 118);
  EXPECT_EQ(line(90, 150, 110, 150), 58);
  EXPECT_EQ(drawn(0, 0, 300, 300), [] {
    Positions row;
    for (int x = 100; x <= 110; ++x) row.emplace_back(x, 150);
    return row;
  }());
}

TEST_F(GpuLine, InterpolatesGouraudColourAlongTheLongerAxis) {
  gouraud(0x000000, 0, 0, 0x0000FF, 255, 0);
  // The channel is i at pixel i, shown in 5 bits.
  const std::vector<int> row = reds(0, 0, 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(row[static_cast<std::size_t>(i)], i >> 3) << "pixel " << i;

  gouraud(0x0000FF, 0, 2, 0x000000, 2, 2);
  EXPECT_EQ(reds(2, 0, 2), (std::vector<int>{31, 16, 0}));  // 255, 128, 0

  // Exchanged points keep their colours: the left end is the second point.
  gouraud(0x00001F << 16, 20, 4, 0x0000F8, 10, 4);
  EXPECT_EQ(pixel(10, 4), 0x001F);
  EXPECT_EQ(pixel(20, 4), 0x0C00);
}

// The dither offsets of a 4 x 4 block, row by row.
constexpr int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

int dithered(int value, int x, int y) { return std::clamp((value + kDither[y & 3][x & 3]) >> 3, 0, 31); }

TEST_F(GpuLine, DithersFlatAndGouraudLinesWhenTheDrawModeAsks) {
  drawMode(0, 0, 0, 0, 0, true);
  line(0, 0, 0, 0, 0x0003FF);  // red 255, green 3
  EXPECT_EQ(pixel(0, 0), 0x001F);
  for (int y = 1; y < 5; ++y) line(0, y, 63, y, 0x204060 + static_cast<std::uint32_t>(y));
  for (int y = 1; y < 5; ++y) {
    for (int x = 0; x < 64; ++x) {
      const std::uint16_t expected = static_cast<std::uint16_t>(
          dithered(0x60 + y, x, y) | (dithered(0x40, x, y) << 5) | (dithered(0x20, x, y) << 10));
      ASSERT_EQ(pixel(x, y), expected) << x << "," << y;
    }
  }
  gouraud(0x000000, 0, 9, 0x0000FF, 255, 9);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(pixel(x, 9) & 0x1F, dithered(x, x, 9)) << x;
}

TEST_F(GpuLine, BlendsEveryPixelAndHonoursTheMask) {
  fillVram(0x0004);
  drawMode(1, 0, 0, 0);  // add
  cost({0x42000040, vertex(0, 0), vertex(3, 0)});  // red 8 added to 4
  EXPECT_EQ(pixel(0, 0), 0x000C);
  pixel(1, 0) = 0x8004;
  mask(true, true);
  cost({0x42000040, vertex(0, 0), vertex(3, 0)});
  EXPECT_EQ(pixel(0, 0), 0x8014);
  EXPECT_EQ(pixel(1, 0), 0x8004);  // masked: left alone
  EXPECT_EQ(pixel(3, 0), 0x8014);
}

TEST_F(GpuLine, LeavesOutTheDisplayedRowsOfAnInterlacedPicture) {
  interlace(false);
  EXPECT_EQ(line(7, 0, 7, 9), 18 + 18);
  EXPECT_EQ(drawn(7, 0, 7, 9), (Positions{{7, 1}, {7, 3}, {7, 5}, {7, 7}, {7, 9}}));
  // The colours of the drawn rows are those of the whole line.
  gouraud(0x000008, 8, 0, 0x0000FF, 8, 9);
  const std::uint16_t skipped[] = {pixel(8, 1), pixel(8, 3), pixel(8, 9)};
  interlace(true);
  fillVram(0);
  EXPECT_EQ(gouraud(0x000008, 8, 0, 0x0000FF, 8, 9), 18 + 18);
  EXPECT_EQ(drawn(8, 0, 8, 9).size(), 10u);
  EXPECT_EQ(pixel(8, 1), skipped[0]);
  EXPECT_EQ(pixel(8, 3), skipped[1]);
  EXPECT_EQ(pixel(8, 9), skipped[2]);
}

class GpuPolyLine : public GpuLine {};

TEST_F(GpuPolyLine, FlatPolyLineDrawsEachSegmentInTheFirstColourUntilTheTerminator) {
  EXPECT_EQ(cost({0x480000FF, vertex(0, 0), vertex(4, 0)}), 18 + 8);
  EXPECT_EQ(gpu().InCmd, 1);
  EXPECT_EQ(gpu().InCmd_CC, 0x48);
  EXPECT_EQ(cost({vertex(4, 2)}), 16 + 4);
  gp0(0x55555555);
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(drawn(0, 0, 7, 7), (Positions{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}}));
  for (const auto& [x, y] : drawn(0, 0, 7, 7)) EXPECT_EQ(pixel(x, y), 0x001F);
  // After the terminator the next word is a command again.
  gp0({0x68FFFFFF, vertex(6, 6)});
  EXPECT_EQ(pixel(6, 6), 0x7FFF);
}

TEST_F(GpuPolyLine, GouraudPolyLineStartsEachSegmentWithThePreviousVertexColour) {
  cost({0x58000000, vertex(0, 0), 0x0000FF, vertex(2, 0), 0x000000, vertex(2, 4)});
  gp0(0x50005000);
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(reds(0, 0, 2), (std::vector<int>{0, 16, 31}));
  std::vector<int> column;
  for (int y = 0; y <= 4; ++y) column.push_back(pixel(2, y) & 0x1F);
  // (2, 0) is drawn twice: last by the second segment's first pixel.
  EXPECT_EQ(column, (std::vector<int>{31, 23, 16, 8, 0}));
}

TEST_F(GpuPolyLine, DroppedSegmentStillMovesThePolyLineOn) {
  EXPECT_EQ(cost({0x48FFFFFF, vertex(-1000, 0), vertex(1000, 0)}), 18);
  EXPECT_EQ(gpu().InCmd, 1);
  EXPECT_TRUE(drawn(0, 0, 1023, 0).empty());
  EXPECT_EQ(cost({vertex(1000, 3)}), 16 + 6);
  gp0(0x5FFF5FFF);
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(drawn(0, 0, 1023, 7), (Positions{{1000, 0}, {1000, 1}, {1000, 2}, {1000, 3}}));
}

TEST_F(GpuPolyLine, TerminatorRightAfterTheFirstSegmentDrawsOneSegment) {
  const std::uint64_t vertices = corvane_gpu_census[6];
  gp0({0x48FFFFFF, vertex(0, 0), vertex(3, 0), 0x5A5A5A5A});
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(corvane_gpu_census[6], vertices);
  EXPECT_EQ(drawn(0, 0, 7, 7).size(), 4u);
}

TEST_F(GpuPolyLine, ContinuationsUseTheRowOfTheCommandAndTheModesOfTheirStep) {
  fillVram(0x0008);
  drawMode(1, 0, 0, 0);  // add
  gp0({0x4A000040, vertex(0, 0), vertex(1, 0)});
  EXPECT_EQ(pixel(0, 0), 0x0010);
  // Mid poly-line every word is a vertex, so the modes change underneath
  // it. The continuation's top byte names no command; abr now says sub.
  ASSERT_EQ(gpu().InCmd, 1);
  gpu().abr = 2;
  gp0(0x60000000 | vertex(1, 2));
  EXPECT_EQ(pixel(1, 1), 0x0000);  // 8 - 8
  // With mask evaluation on, the next step runs the masked member.
  gpu().MaskEvalAND = 0x8000;
  pixel(1, 3) = 0x8008;
  gp0(vertex(1, 4));
  EXPECT_EQ(pixel(1, 3), 0x8008);
  EXPECT_EQ(pixel(1, 4), 0x0000);
  gp0(0x55555555);
  EXPECT_EQ(gpu().InCmd, 0);
}

TEST_F(GpuPolyLine, ChargesTheProcessorOnlyForTheFirstSegment) {
  gpu().DrawTimeAvail = kBudget;
  gp0({0x58000000, vertex(0, 0), 0, vertex(10, 0)});
  EXPECT_EQ(kBudget - gpu().DrawTimeAvail, 2 + 16 + 20);
  gpu().DrawTimeAvail = kBudget;
  gp0({0, vertex(10, 5)});
  EXPECT_EQ(kBudget - gpu().DrawTimeAvail, 16 + 10);
  // A negative budget holds the next vertex back until it is paid off.
  gpu().DrawTimeAvail = -1;
  gp0({0x0000FF, vertex(0, 5)});
  EXPECT_EQ(corvane_gpu_fifo_depth(), 2u);
  corvane_gpu_grant_drawtime();
  GPU_RunFifo(gpu());
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  EXPECT_NE(pixel(0, 5), 0);
}

}  // namespace
