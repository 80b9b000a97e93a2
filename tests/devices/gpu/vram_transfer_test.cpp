/*
 * Runs VRAM fill (GP0 0x02), VRAM copy (0x80), CPU-to-VRAM write (0xA0) and VRAM-to-CPU read
 * (0xC0) through the GpuTest helpers. It checks the 1024 by 512 halfword VRAM, the draw-time
 * charges and the transfer state. Coordinates wrap at both edges. Mask bits set by 0xE6 affect
 * copies and writes but not fills. During a transfer InCmd stays nonzero, and command words sent
 * meanwhile wait until it ends.
 */
#include <fmt/format.h>

#include <vector>

#include "tests/devices/gpu/gpu_fixture.h"

namespace {

using GpuFill = GpuTest;

TEST_F(GpuFill, WidthRoundsUpToSixteenAndStartColumnDownToSixteen) {
  struct Case {
    std::uint32_t x, width;
    std::uint32_t firstColumn, columns;
  };
  // The start column rounds down and the width rounds up to multiples of 16. For example, x 83
  // with width 33 fills columns 80 to 127, and width 1009 becomes 1024.
  const Case cases[] = {{0, 1, 0, 16}, {0, 16, 0, 16}, {0, 17, 0, 32}, {7, 1, 0, 16}, {0, 0x3F1, 0, 1024},
                        {83, 33, 80, 48}, {1008, 16, 1008, 16}, {1000, 24, 992, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("x {} width {}", c.x, c.width));
    std::fill_n(gpu().GPURAM, 1024, 0);
    gp0({0x020000F8, c.x, (1u << 16) | c.width});
    std::uint32_t written = 0;
    for (std::uint32_t x = 0; x < 1024; ++x) {
      if (pixel(x, 0)) {
        EXPECT_EQ(pixel(x, 0), 0x001F);
        EXPECT_GE(x, c.firstColumn);
        ++written;
      }
    }
    EXPECT_EQ(written, c.columns);
  }
}

TEST_F(GpuFill, WrapsColumnsAndRowsAndIgnoresMaskAndDrawArea) {
  gp0(0xE6000003);
  pixel(992, 511) = 0x8000;
  // Colour 0xFF00FF packs to 0x7C1F. Start x 1000 drops to 992, so width 64 covers 992 to 1023 and
  // then 0 to 31. A height of 2 from row 511 wraps to row 0.
  gp0({0x02FF00FF, (511u << 16) | 1000, (2u << 16) | 64});
  for (std::uint32_t y : {511u, 0u}) {
    EXPECT_EQ(pixel(992, y), 0x7C1F) << y;
    EXPECT_EQ(pixel(1023, y), 0x7C1F) << y;
    EXPECT_EQ(pixel(31, y), 0x7C1F) << y;
    EXPECT_EQ(pixel(32, y), 0) << y;
    EXPECT_EQ(pixel(991, y), 0) << y;
  }
  EXPECT_EQ(pixel(992, 1), 0);
}

TEST_F(GpuFill, ChargesPerCommandAndPerDrawnRow) {
  gpu().DrawTimeAvail = 10000;
  gp0({0x02000000, 0, (3u << 16) | 64});
  // 64 columns over 3 rows cost 2 + 46 + 3 * (8 + 9) = 99 units.
  EXPECT_EQ(gpu().DrawTimeAvail, 10000 - 2 - 46 - 3 * ((64 >> 3) + 9));
}

TEST_F(GpuFill, SkipsTheDisplayedFieldRowsOfAnInterlacedPicture) {
  gp1(0x08000024);
  gpu().DrawTimeAvail = 10000;
  // Only rows 11 and 13 are filled, so only two rows are charged, at 16 / 8 + 9 = 11 each.
  gp0({0x020000F8, (10u << 16), (4u << 16) | 16});
  EXPECT_EQ(pixel(0, 10), 0);
  EXPECT_EQ(pixel(0, 11), 0x1F);
  EXPECT_EQ(pixel(0, 12), 0);
  EXPECT_EQ(pixel(0, 13), 0x1F);
  EXPECT_EQ(gpu().DrawTimeAvail, 10000 - 2 - 46 - 2 * 11);
  gp0(0xE1000400);
  gp0({0x020000F8, (10u << 16), (4u << 16) | 16});
  EXPECT_EQ(pixel(0, 10), 0x1F);
}

using GpuCopy = GpuTest;

TEST_F(GpuCopy, CopiesWithWrapOnBothSides) {
  for (std::uint32_t x = 0; x < 8; ++x) pixel((1020 + x) & 1023, 511) = static_cast<std::uint16_t>(0x100 + x);
  // The source starts at (1020, 511) and the destination at (1022, 0). Each eight-column row wraps
  // past 1023, and the second source row wraps to row 0.
  gp0({0x80000000, (511u << 16) | 1020, (0u << 16) | 1022, (2u << 16) | 8});
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pixel((1022 + x) & 1023, 0), 0x100 + x) << x;
  // The second row reads row 0 after the first row has written it.
  EXPECT_EQ(pixel(0, 1), 0x100);
}

TEST_F(GpuCopy, SourceColumnUsesSixteenBitsBeforeWrapping) {
  pixel(5, 0) = 0x4321;
  // Source x 0xFC05 wraps to column 5.
  gp0({0x80000000, 0x0000FC05, (1u << 16) | 100, (1u << 16) | 1});
  EXPECT_EQ(pixel(100, 1), 0x4321);
}

TEST_F(GpuCopy, HonoursMaskBitsAndZeroMeansFullSize) {
  pixel(0, 0) = 0x0001;
  pixel(1, 0) = 0x0002;
  pixel(200, 0) = 0x8000;
  gp0(0xE6000003);
  gpu().DrawTimeAvail = 0x7FFFFFFF;
  // A zero size word copies all 1024 x 512 pixels at 2 units each. Pixel 0 lands at 199 with bit
  // 15 added, while pixel 200 keeps its value because its mask bit is set.
  gp0({0x80000000, 0, 199, 0});
  EXPECT_EQ(gpu().DrawTimeAvail, 0x7FFFFFFF - 2 - 1024 * 512 * 2);
  EXPECT_EQ(pixel(199, 0), 0x8001);
  EXPECT_EQ(pixel(200, 0), 0x8000);
}

TEST_F(GpuCopy, OverlappingCopyReadsEachChunkBeforeWritingIt) {
  for (std::uint32_t x = 0; x < 300; ++x) pixel(x, 0) = static_cast<std::uint16_t>(x + 1);
  gp0({0x80000000, 0, 1, (1u << 16) | 256});
  // Each destination x up to 128 receives the value that was at x - 1 before the copy.
  for (std::uint32_t x = 1; x <= 128; ++x) EXPECT_EQ(pixel(x, 0), x) << x;
  // The second chunk starts after the first has been written one to the right.
  EXPECT_EQ(pixel(129, 0), 128);
}

TEST_F(GpuCopy, EmptiesTheTextureCacheButNotTheClutKey) {
  gpu().TexCache[0].Tag = 0;
  gpu().CLUT_Cache_Tag = 0x123;
  gp0({0x80000000, 0, 0, 0x00010001});
  EXPECT_EQ(gpu().TexCache[0].Tag, kGpuInvalidTag);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, 0x123u);
}

using GpuCpuTransfer = GpuTest;

TEST_F(GpuCpuTransfer, EndsWithTheRectangleAndDiscardsTheOddHalfword) {
  // Writes three pixels at (10, 20). InCmd stays 4 until two data words supply four halfwords, and
  // the fourth halfword is dropped.
  gp0({0xA0000000, (20u << 16) | 10, (1u << 16) | 3});
  EXPECT_EQ(gpu().InCmd, 4);
  gp0({0x00020001, 0x00040003});
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(pixel(10, 20), 1);
  EXPECT_EQ(pixel(12, 20), 3);
  EXPECT_EQ(pixel(13, 20), 0);
  EXPECT_EQ(pixel(10, 21), 0);
  // After the transfer ends, the next word runs as a normal command again.
  gp0(0xE3000009);
  EXPECT_EQ(gpu().ClipX0, 9);
}

TEST_F(GpuCpuTransfer, WrapsAtTheEdgesOfVram) {
  gp0({0xA0000000, (511u << 16) | 1023, (2u << 16) | 2});
  gp0({0x00020001, 0x00040003});
  EXPECT_EQ(pixel(1023, 511), 1);
  EXPECT_EQ(pixel(0, 511), 2);
  EXPECT_EQ(pixel(1023, 0), 3);
  EXPECT_EQ(pixel(0, 0), 4);
}

TEST_F(GpuCpuTransfer, MaskCheckKeepsProtectedPixelsAndMaskSetMarksWritten) {
  pixel(1, 0) = 0x8888;
  gp0(0xE6000003);
  // With mask check and set both on, pixel 0 gets 1 with bit 15 added, and protected pixel 1 keeps
  // 0x8888.
  gp0({0xA0000000, 0, (1u << 16) | 2, 0x00020001});
  EXPECT_EQ(pixel(0, 0), 0x8001);
  EXPECT_EQ(pixel(1, 0), 0x8888);
}

TEST_F(GpuCpuTransfer, SizeZeroMeansFullWidthAndHeight) {
  gp0({0xA0000000, 0, 0});
  EXPECT_EQ(gpu().FBRW_W, 1024u);
  EXPECT_EQ(gpu().FBRW_H, 512u);
}

TEST_F(GpuCpuTransfer, ReadsBackTwoPixelsPerWordAndEndsOnTheLastRow) {
  for (std::uint32_t i = 0; i < 6; ++i) pixel(100 + i % 3, 50 + i / 3) = static_cast<std::uint16_t>(0x10 + i);
  pixel(103, 51) = 0x77;
  gp0({0xC0000000, (50u << 16) | 100, (2u << 16) | 3});
  // Each word holds two neighbouring pixels with the left one in the low half, row by row. After
  // the third word InCmd returns to 0 and reads give DataReadBuffer.
  EXPECT_EQ(read(), 0x00110010u);
  EXPECT_EQ(read(), 0x00130012u);
  EXPECT_EQ(read(), 0x00150014u);
  EXPECT_EQ(gpu().InCmd, 0);
  gpu().DataReadBuffer = 0xABCD;
  EXPECT_EQ(read(), 0xABCDu);

  // An odd pixel count takes the last word's high half from column X + W of
  // the last row.
  gp0({0xC0000000, (51u << 16) | 100, (1u << 16) | 3});
  EXPECT_EQ(read(), 0x00140013u);
  EXPECT_EQ(gpu().InCmd, 8);
  EXPECT_EQ(read(), 0x00770015u);
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(gpu().DataReadBufferEx, 0x00770015u);
}

TEST_F(GpuCpuTransfer, ReadBackSizes) {
  struct Case {
    std::uint32_t size;
    std::uint32_t width, height;
    bool busy;
  };
  // Height 513 yields one row and width 0 yields 1024, but height 0 yields no rows and leaves no
  // read pending.
  const Case cases[] = {{(0u << 16) | 4, 4, 0, false}, {(513u << 16) | 4, 4, 1, true}, {(1u << 16) | 0, 1024, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("size 0x{:08X}", c.size));
    gp1(0x01000000);
    gp0({0xC0000000, 0, c.size});
    EXPECT_EQ(gpu().FBRW_W, c.width);
    EXPECT_EQ(gpu().FBRW_H, c.height);
    EXPECT_EQ(gpu().InCmd, c.busy ? 8 : 0);
  }
}

TEST_F(GpuCpuTransfer, QueuedWordsWaitForTheReadToEnd) {
  gp0({0xC0000000, 0, (1u << 16) | 2});
  // This word is sent during the one-word read, so it waits and only runs after read() ends the
  // transfer.
  gp0(0xE3000004);
  EXPECT_EQ(gpu().ClipX0, 0);
  read();
  gp0(0xE3000006);
  EXPECT_EQ(gpu().ClipX0, 4);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 1u);
}

}  // namespace
