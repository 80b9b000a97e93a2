#include <vector>

#include "tests/devices/gpu/gpu_fixture.h"

namespace {

class GpuDisplayTiming : public GpuTest {
 protected:
  // Runs the timing in slices the way the device does.
  void advance(std::int32_t ticks) {
    // Resetting the timestamp first makes ticks the elapsed time of this call alone.
    GPU_ResetTS();
    GPU_Update(ticks);
  }
  // Runs until the scanline moves on.
  void stepLine() {
    const std::uint32_t line = gpu().scanline;
    for (int guard = 0; guard < 10000 && gpu().scanline == line; ++guard) advance(16);
    ASSERT_NE(gpu().scanline, line);
  }
  void stepToLine(std::uint32_t target) {
    for (int guard = 0; guard < 2000 && gpu().scanline != target; ++guard) stepLine();
    ASSERT_EQ(gpu().scanline, target);
  }
  // Lines from one start of field to the next.
  std::uint32_t fieldLength() {
    stepToLine(0);
    std::uint32_t lines = 0;
    do {
      stepLine();
      ++lines;
    } while (gpu().scanline != 0);
    return lines;
  }
};

TEST_F(GpuDisplayTiming, ProgressiveNtscFieldsAre263Lines) {
  gp1(0x08000000);
  // Warms up after the mode change; this count is not checked.
  fieldLength();
  EXPECT_EQ(fieldLength(), 263u);
  EXPECT_EQ(fieldLength(), 263u);
  EXPECT_FALSE(gpu().field);
}

TEST_F(GpuDisplayTiming, InterlacedFieldsAlternateLengthAndField) {
  gp1(0x08000024);
  fieldLength();
  const bool field = gpu().field;
  const std::uint32_t first = fieldLength();
  EXPECT_NE(gpu().field, field);
  const std::uint32_t second = fieldLength();
  EXPECT_EQ(gpu().field, field);
  // An interlaced pair covers 525 lines, split 262 and 263 in either order.
  EXPECT_EQ(first + second, 525u);
  EXPECT_TRUE(first == 262 || first == 263);
}

TEST_F(GpuDisplayTiming, VerticalBlankStartsAtVertEndAndEndsAtVertStart) {
  gp1(0x07000000 | (200u << 10) | 20);
  stepToLine(0);
  std::vector<bool> blank(263);
  for (std::uint32_t line = 1; line < 263; ++line) {
    stepLine();
    blank[gpu().scanline] = gpu().InVBlank;
  }
  EXPECT_TRUE(blank[19]);
  EXPECT_FALSE(blank[20]);
  EXPECT_FALSE(blank[199]);
  EXPECT_TRUE(blank[200]);
  EXPECT_TRUE(blank[262]);
}

TEST_F(GpuDisplayTiming, EqualVertStartAndEndLeaveBlankingClear) {
  gp1(0x07000000 | (100u << 10) | 100);
  stepToLine(101);
  for (int line = 0; line < 300; ++line) {
    stepLine();
    EXPECT_FALSE(gpu().InVBlank) << gpu().scanline;
  }
}

TEST_F(GpuDisplayTiming, InterlacedReadoutStepsTwoRowsWithAlternatingParity) {
  gp1(0x08000024);
  gp1(0x05000000 | (10u << 10));
  std::vector<std::uint32_t> parities;
  for (int field = 0; field < 2; ++field) {
    stepToLine(20);
    stepLine();
    // The readout row moves down two rows per line, and its low bit shows which field's rows are
    // being read.
    const std::uint32_t first = gpu().DisplayFB_CurLineYReadout;
    stepLine();
    EXPECT_EQ(gpu().DisplayFB_CurLineYReadout, first + 2);
    parities.push_back(first & 1);
  }
  EXPECT_NE(parities[0], parities[1]);
}

TEST_F(GpuDisplayTiming, ZeroElapsedChangesNothingAndAnswersTheNextEvent) {
  advance(1000);
  const GPU_State before = gpu();
  // The timestamp already stands at 1000, so this call has no elapsed time. It returns 1000 plus
  // the ceiling of the GPU clock still owed to the next line, divided by GPUClockRatio.
  const std::int32_t next = GPU_Update(1000);
  EXPECT_EQ(gpu().scanline, before.scanline);
  EXPECT_EQ(gpu().LineClockCounter, before.LineClockCounter);
  EXPECT_EQ(gpu().DrawTimeAvail, before.DrawTimeAvail);
  const std::uint64_t ratio = gpu().GPUClockRatio;
  const std::uint64_t expected =
      ((std::uint64_t{gpu().LineClockCounter} << 16) - gpu().GPUClockCounter + ratio - 1) / ratio;
  EXPECT_EQ(next, 1000 + static_cast<std::int32_t>(expected));
}

TEST_F(GpuDisplayTiming, AdvancingCapsTheBudgetSoQueuedCommandsWaitForTheNextGrant) {
  gpu().DrawTimeAvail = -100;
  gp0(0xE1000000);
  ASSERT_EQ(corvane_gpu_fifo_depth(), 1u);
  // Ten ticks raise the budget from -100 to -80, which is still negative, so the held E1 stays
  // queued.
  advance(10);
  EXPECT_EQ(gpu().DrawTimeAvail, -80);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 1u);
  corvane_gpu_grant_drawtime();
  // After a grant, the same ten ticks stop the budget at -2, and the E1 still waits.
  advance(10);
  EXPECT_EQ(gpu().DrawTimeAvail, -2);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 1u);
  gp0(0xE3000003);
  corvane_gpu_grant_drawtime();
  gpu().DrawTimeAvail = -5;
  // The untimed E3 sits behind the held E1, so it waits too and the depth reaches 2.
  advance(1);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 2u);
  gp1(0x01000000);
  gp0(0xE3000003);
  gpu().DrawTimeAvail = -5;
  // The reset emptied the FIFO, so an untimed E4 runs at once despite the negative budget.
  gp0(0xE4000004);
  EXPECT_EQ(gpu().ClipX1, 4);
}

int g_fieldEnds = 0;
void countFieldEnd(void*) { ++g_fieldEnds; }

TEST_F(GpuDisplayTiming, FieldEndNoticeNeedsTheStartOfAFieldAfterRearming) {
  g_fieldEnds = 0;
  GPU_SetFieldEndHook(countFieldEnd, nullptr);
  GPU_StartFrame(nullptr);
  stepToLine(258);
  EXPECT_EQ(g_fieldEnds, 0);
  stepToLine(0);
  stepToLine(255);
  EXPECT_EQ(g_fieldEnds, 0);
  stepLine();
  EXPECT_EQ(g_fieldEnds, 2);  // the start of blanking and line 256
  GPU_StartFrame(nullptr);
  stepToLine(262);
  EXPECT_EQ(g_fieldEnds, 2);
}

TEST_F(GpuDisplayTiming, ScansOutFifteenBitLinesWithClearedBorders) {
  // The sentinel fill shows which words scanout wrote; borders come back as 0.
  std::vector<std::uint32_t> pixels(1024 * 512, 0xDEADBEEF);
  std::vector<std::int32_t> widths(512, 0);
  GPU_ScanoutTarget target{pixels.data(), 1024, 512, 0, 0, 1024, 512, widths.data(), 0, 0};
  GPU_StartFrame(&target);
  gp1(0x03000000);
  pixel(0, 0) = 0x7C1F;
  pixel(1, 0) = 0x03E0;
  stepLine();
  stepToLine(0);
  EXPECT_EQ(target.rectHeight, 240);
  stepToLine(17);
  // Mode 0: divider 10, origin 48; HorizStart 0x200 gives column 3.
  EXPECT_EQ(widths[0], 280);
  EXPECT_EQ(pixels[0], 0u);
  EXPECT_EQ(pixels[3], 0xF800F8u);
  EXPECT_EQ(pixels[4], 0x00F800u);
  EXPECT_EQ(pixels[1024 + 3], 0u);
}

}  // namespace
