/*
 * Exercises the GPU's two ports through the GpuTest fixture. gp1 writes display and DMA control
 * words, gp0 feeds drawing words into the command FIFO, and status() and read() return the status
 * word and the read buffer. Each test writes words and then checks the GPU_State fields, status
 * bits or answers that result. Some tests set state fields such as DrawTimeAvail or InCmd
 * directly, to reach conditions that port writes alone would not produce. One test calls GPU_Power
 * and GPU_Init to compare a hard reset with a fresh start.
 */
#include <fmt/format.h>

#include "tests/devices/gpu/gpu_fixture.h"

namespace {

using GpuPorts = GpuTest;

// Each GP1 word carries its command in the top byte and its parameter in the low 24 bits.
TEST_F(GpuPorts, Gp1CommandsSetTheirRegisters) {
  gp1(0x03000000);
  EXPECT_FALSE(gpu().DisplayOff);
  gp1(0x04000003);
  EXPECT_EQ(gpu().DMAControl, 3u);
  // X start takes bits 0-9, and the expected 0x3FE shows its lowest bit is dropped; Y start takes
  // bits 10-18.
  gp1(0x05000000 | (0x1FF << 10) | 0x3FF);
  EXPECT_EQ(gpu().DisplayFB_XStart, 0x3FEu);
  EXPECT_EQ(gpu().DisplayFB_YStart, 0x1FFu);
  // Horizontal start is read from bits 0-11 and end from bits 12-23.
  gp1(0x06000000 | (0xABC << 12) | 0x123);
  EXPECT_EQ(gpu().HorizStart, 0x123u);
  EXPECT_EQ(gpu().HorizEnd, 0xABCu);
  // Vertical start is read from bits 0-9 and end from bits 10-19.
  gp1(0x07000000 | (0x2FF << 10) | 0x155);
  EXPECT_EQ(gpu().VertStart, 0x155u);
  EXPECT_EQ(gpu().VertEnd, 0x2FFu);
  // A parameter of 0x1FF leaves 0xFF, so only the low eight bits reach DisplayMode.
  gp1(0x080001FF);
  EXPECT_EQ(gpu().DisplayMode, 0xFFu);
  gp1(0x09000001);
  EXPECT_TRUE(gpu().TexDisableAllowChange);
  // GP0 command 1Fh raises the interrupt, and GP1 02h acknowledges it.
  gp0(0x1F000000);
  EXPECT_TRUE(gpu().IRQPending);
  gp1(0x02000000);
  EXPECT_FALSE(gpu().IRQPending);
}

TEST_F(GpuPorts, UnlistedGp1CommandsDoNothing) {
  // Sets a known mode first, so a change by any unlisted command would show.
  gp1(0x08000012);
  // All 24 parameter bits are set, so any decoding of the parameter would alter a register.
  for (std::uint32_t command : {0x0Au, 0x0Fu, 0x11u, 0x20u, 0xFFu}) gp1((command << 24) | 0xFFFFFF);
  EXPECT_EQ(gpu().DisplayMode, 0x12u);
  EXPECT_TRUE(gpu().DisplayOff);
}

TEST_F(GpuPorts, SoftResetRestoresDrawAndDisplayRegistersButNotVram) {
  pixel(5, 5) = 0x1234;
  gp0({0xE1000FFF, 0xE2012345, 0xE3012345, 0xE4012345, 0xE5012345, 0xE6000003});
  gp1(0x03000000);
  gp1(0x08000024);
  gp1(0x09000001);
  // These fields are set directly because no port write reaches them; the reset must clear them
  // all the same.
  gpu().DrawTimeAvail = -5;
  gpu().CLUT_Cache_Tag = 0x10005;
  gpu().TexCache[3].Tag = 12;
  gp1(0x00000000);
  EXPECT_EQ(gpu().abr, 0u);
  EXPECT_EQ(gpu().TexMode, 0u);
  EXPECT_EQ(gpu().tww, 0);
  EXPECT_EQ(gpu().ClipX1, 0);
  EXPECT_EQ(gpu().OffsX, 0);
  EXPECT_EQ(gpu().MaskEvalAND, 0u);
  EXPECT_FALSE(gpu().TexDisableAllowChange);
  EXPECT_TRUE(gpu().DisplayOff);
  EXPECT_EQ(gpu().DisplayMode, 0u);
  // After a soft reset the display range returns to these defaults rather than to zero.
  EXPECT_EQ(gpu().HorizStart, 0x200u);
  EXPECT_EQ(gpu().HorizEnd, 0xC00u);
  EXPECT_EQ(gpu().VertStart, 0x10u);
  EXPECT_EQ(gpu().VertEnd, 0x100u);
  EXPECT_EQ(gpu().DrawTimeAvail, 0);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, kGpuInvalidTag);
  EXPECT_EQ(gpu().TexCache[3].Tag, kGpuInvalidTag);
  EXPECT_EQ(gpu().TexWindowXAnd, 0xFFFFFFFFu);
  // The soft reset leaves VRAM contents untouched.
  EXPECT_EQ(pixel(5, 5), 0x1234);
}

// The change count rises only on GP1 05h, even when the written value repeats; a soft reset and
// every other command leave it unchanged.
TEST_F(GpuPorts, CountsDisplayStartWritesAndMarksDrawingToTheDisplay) {
  struct Case {
    std::uint32_t gp1;
    std::uint32_t count;  // after the write
  };
  // Every listed GP1 command, a soft reset among them, and an unlisted one.
  const Case cases[] = {{0x05000000, 1}, {0x05FFFFFF, 2}, {0x00000000, 2}, {0x01000000, 2}, {0x02000000, 2},
                        {0x03000001, 2}, {0x04000002, 2}, {0x06000000, 2}, {0x07000000, 2}, {0x08000000, 2},
                        {0x09000000, 2}, {0x10000007, 2}, {0x0A000000, 2}, {0x05000400, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("GP1 {:08X}", c.gp1));
    gp1(c.gp1);
    EXPECT_EQ(GPU_get_display_change_count(), c.count);
  }
  // The 0x3FF value lacks bit 10, and an E5 offset write never marks the display.
  gp0({0xE1000000 | 0x3FF, 0xE5000000 | 0x400});
  EXPECT_EQ(gpu().DisplayMayBeDirty, 0) << "only bit 10 of E1 marks it";
  gp0(0xE1000400);
  EXPECT_EQ(gpu().DisplayMayBeDirty, 1);
  gp0(0xE1000000);
  EXPECT_EQ(gpu().DisplayMayBeDirty, 1) << "an E1 without bit 10 does not clear it";
  EXPECT_EQ(GPU_get_display_change_count(), 3u) << "GP0 words do not count";

  // A hard reset keeps the count and the dirty mark; only GPU_Init clears them.
  GPU_Power();
  EXPECT_EQ(GPU_get_display_change_count(), 3u) << "a hard reset keeps both";
  EXPECT_EQ(gpu().DisplayMayBeDirty, 1);
  ASSERT_TRUE(GPU_Init(false, 0, 239, 0));
  EXPECT_EQ(GPU_get_display_change_count(), 0u);
  EXPECT_EQ(gpu().DisplayMayBeDirty, 0);
}

TEST_F(GpuPorts, CommandResetEmptiesTheFifoAndDropsThePendingOperation) {
  // Fakes a half-received command so the reset's effect on it can be seen.
  gpu().InCmd = 2;
  gpu().InCmd_CC = 0x2C;
  gp0(0x12345678);
  gpu().DrawTimeAvail = -7;
  // GP1 01h empties the FIFO, drops InCmd and zeroes DrawTimeAvail, but leaves InCmd_CC as it was.
  gp1(0x01000000);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(gpu().InCmd_CC, 0x2C);
  EXPECT_EQ(gpu().DrawTimeAvail, 0);
}

TEST_F(GpuPorts, GpuInformationAnswersThroughTheReadBuffer) {
  // The E5 word puts X offset 0x005 in bits 0-10 and Y offset 0x7FF in bits 11-21; index 5 answers
  // with those same 22 bits.
  gp0({0xE2000000 | (1 << 15) | (2 << 10) | (3 << 5) | 4, 0xE3000000 | (7 << 10) | 6, 0xE4000000 | (9 << 10) | 8,
       0xE5000000 | 0x3FF800 | 0x005});
  struct Case {
    std::uint32_t index;
    std::uint32_t answer;
  };
  const Case cases[] = {{2, 4 | (3 << 5) | (2 << 10) | (1 << 15)},
                        {3, 6 | (7 << 10)},
                        {4, 8 | (9 << 10)},
                        {5, 0x005 | 0x3FF800},
                        {7, 2},
                        {8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    gp1(0x10000000 | c.index);
    EXPECT_EQ(read(), c.answer);
  }
  // Index 6 has no answer, so the read buffer still holds the 2 that index 7 left there.
  gp1(0x10000007);
  gp1(0x10000006);
  EXPECT_EQ(read(), 2u);
}

// An answer replaces only its own low bits: index 3 fills bits 0-19, leaving 0xFFF00000, and index
// 5 fills bits 0-21, leaving 0xFFC00000.
TEST_F(GpuPorts, GpuInformationKeepsTheTopBitsOfTheLastAssembledWord) {
  gpu().DataReadBufferEx = 0xFFF00000;
  gp1(0x10000003);
  EXPECT_EQ(read(), 0xFFF00000u);
  gpu().DataReadBufferEx = 0xFFFFFFFF;
  gp1(0x10000005);
  EXPECT_EQ(read(), 0xFFC00000u);
}

TEST_F(GpuPorts, ByteLanesFollowTheAddress) {
  // A write at byte offset 1 shifts the value up eight bits, so 0x00030000 becomes 0x03000000.
  GPU_Write(kGp1 + 1, 0x00030000);  // lands as 0x03000000
  EXPECT_FALSE(gpu().DisplayOff);
  GPU_Write(kGp1, 0x08000024);
  EXPECT_EQ(GPU_Read(kGp1 + 2), status() >> 16);
  EXPECT_EQ(GPU_Read(kGp1 + 3), status() >> 24);
}

TEST_F(GpuPorts, StatusBitsReflectTheRegisters) {
  struct Case {
    const char* what;
    void (*set)(GPU_State&);
    std::uint32_t bits;
  };
  // TexPageX 960 is 960 / 64 = 15 in bits 0-3; DisplayMode bits 7, 6 and 0-5 land at status bits
  // 14, 16 and 17-22; DMA direction occupies bits 29-30; an odd readout row sets bit 31.
  const Case cases[] = {
      {"page x", [](GPU_State& g) { g.TexPageX = 960; }, 15u << 0},
      {"page y", [](GPU_State& g) { g.TexPageY = 256; }, 1u << 4},
      {"abr", [](GPU_State& g) { g.abr = 3; }, 3u << 5},
      {"mode", [](GPU_State& g) { g.TexMode = 2; }, 2u << 7},
      {"dither", [](GPU_State& g) { g.dtd = true; }, 1u << 9},
      {"dfe", [](GPU_State& g) { g.dfe = true; }, 1u << 10},
      {"mask set", [](GPU_State& g) { g.MaskSetOR = 0x8000; }, 1u << 11},
      {"mask check", [](GPU_State& g) { g.MaskEvalAND = 0x8000; }, 1u << 12},
      {"display mode 7", [](GPU_State& g) { g.DisplayMode = 0x80; }, 1u << 14},
      {"texture disable", [](GPU_State& g) { g.TexDisable = true; }, 1u << 15},
      {"display mode 6", [](GPU_State& g) { g.DisplayMode = 0x40; }, 1u << 16},
      {"display mode 0-5", [](GPU_State& g) { g.DisplayMode = 0x3F; }, 0x3Fu << 17},
      {"irq", [](GPU_State& g) { g.IRQPending = true; }, 1u << 24},
      {"dma 1, fifo with room", [](GPU_State& g) { g.DMAControl = 1; }, (1u << 25) | (1u << 29)},
      {"dma 2, ready for a block", [](GPU_State& g) { g.DMAControl = 2; }, (1u << 25) | (2u << 29)},
      {"dma 3, nothing to send", [](GPU_State& g) { g.DMAControl = 3; }, 3u << 29},
      {"readout row", [](GPU_State& g) { g.DisplayFB_CurLineYReadout = 3; }, 1u << 31},
  };
  // Turns the display on, so its off bit stays clear in the idle word.
  gp1(0x03000000);
  const std::uint32_t idle = status();
  // Field 0 shows as bit 13 set; ready for commands and for a block.
  EXPECT_EQ(idle, (1u << 13) | (1u << 26) | (1u << 28));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs against the same idle state, which is restored afterwards.
    GPU_State saved = gpu();
    c.set(gpu());
    EXPECT_EQ(status(), idle | c.bits);
    gpu() = saved;
  }
  gpu().field = true;
  EXPECT_EQ(status() & (1u << 13), 0u);
}

// Bit 25 follows the direction GP1(04h) set: off, the FIFO's room, the
// readiness for a block (bit 28) or for sending VRAM (bit 27).
TEST_F(GpuPorts, DataRequestFollowsTheDmaDirection) {
  const auto request = [&](std::uint32_t direction) {
    gp1(0x04000000 | direction);
    return (status() >> 25) & 1;
  };
  EXPECT_EQ(request(0), 0u);
  EXPECT_EQ(request(1), 1u);
  // A held-back draw fills the FIFO until it refuses words.
  gpu().DrawTimeAvail = -1;
  // With a negative budget nothing executes, so forty polygon words pile up in the FIFO.
  for (int word = 0; word < 40; ++word) gp0(0x20000000);
  EXPECT_EQ(request(1), 0u) << "a full FIFO asks for nothing";
  EXPECT_EQ(request(2), 0u) << "nor is it ready for a block";
  gp1(0x01000000);
  gpu().DrawTimeAvail = 0;
  EXPECT_EQ(request(1), 1u);
  // A C0h copy of one pixel at (0,0) leaves VRAM data waiting in the read path.
  gp0({0xC0000000, 0, 0x00010001});
  EXPECT_EQ(request(3), 1u) << "VRAM waiting to be read";
  EXPECT_EQ(request(0), 0u);
}

// GP0(E1h) bit 11 disables textures only after GP1(09h) allowed it.
TEST_F(GpuPorts, TextureDisableNeedsGp1Permission) {
  // Without GP1 09h permission, bit 11 of E1 is ignored.
  gp0(0xE1000800);
  EXPECT_EQ(status() & (1u << 15), 0u);
  gp1(0x09000001);
  gp0(0xE1000800);
  EXPECT_NE(status() & (1u << 15), 0u);
  gp0(0xE1000000);
  EXPECT_EQ(status() & (1u << 15), 0u);
}

TEST_F(GpuPorts, StatusReadinessFollowsQueueBudgetAndTransfers) {
  gpu().DrawTimeAvail = -1;
  EXPECT_EQ(status() & (1u << 26), 0u);
  gpu().DrawTimeAvail = 1000;
  // The head of the FIFO holds an incomplete fill, so bit 26 stays clear until its third word
  // arrives.
  gp0(0x02000000);
  EXPECT_EQ(status() & (1u << 26), 0u);
  // A fill at the head allows 3: one word queued is below it.
  EXPECT_NE(status() & (1u << 28), 0u);
  gp0(0);
  gp0(0);
  EXPECT_NE(status() & (1u << 26), 0u);
  gp0({0xC0000000, 0, 0x00010001});
  EXPECT_NE(status() & (1u << 27), 0u);
  EXPECT_NE(status() & (1u << 28), 0u);
  // A GP0 word sent while the copy's data waits unread clears bit 28.
  gp0(0xE1000000);
  EXPECT_EQ(status() & (1u << 28), 0u);
  // Reading the single pending word ends the transfer and clears bit 27.
  read();
  EXPECT_EQ(status() & (1u << 27), 0u);
  // A pending command with InCmd set also clears bit 28.
  gpu().InCmd = 1;
  gpu().InCmd_CC = 0x48;
  EXPECT_EQ(status() & (1u << 28), 0u);
}

}  // namespace
