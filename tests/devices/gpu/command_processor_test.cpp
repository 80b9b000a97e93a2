#include <fmt/format.h>

#include <algorithm>

#include "devices/gpu/draw_command_rows.h"
#include "tests/devices/gpu/gpu_fixture.h"

namespace {

struct RowShape {
  unsigned words, allowance, untimed;
};

// The GP0 table's word counts, FIFO allowances and untimed flags.
RowShape expectedShape(unsigned c) {
  if (c == 0x01) return {1, 2, 0};
  if (c == 0x02) return {3, 3, 0};
  if (c == 0x1F) return {1, 1, 0};
  if (c >= 0x20 && c <= 0x3F) {
    const bool textured = c & 4, gouraud = c & 0x10;
    return {gouraud ? (textured ? 9u : 6u) : (textured ? 7u : 4u), 1, 0};
  }
  if (c >= 0x40 && c <= 0x5F) return {(c & 0x10) ? 4u : 3u, 1, 0};
  if (c >= 0x60 && c <= 0x7F) {
    const bool textured = c & 4;
    if ((c & 0x18) == 0) return {textured ? 4u : 3u, 3, 0};
    return textured ? RowShape{3, 3, 0} : RowShape{2, 2, 0};
  }
  if (c >= 0x80 && c <= 0x9F) return {4, 2, 0};
  if (c >= 0xA0 && c <= 0xDF) return {3, 2, 0};
  if (c == 0xE1 || c == 0xE2 || c == 0xE6) return {1, 2, 0};
  if (c >= 0xE3 && c <= 0xE5) return {1, 1, 1};
  return {1, 1, 1};
}

TEST(GpuCommandTable, RowsHaveTheirWordCountsAllowancesAndUntimedFlags) {
  for (unsigned c = 0; c < 256; ++c) {
    SCOPED_TRACE(fmt::format("command 0x{:02X}", c));
    const RowShape shape = expectedShape(c);
    EXPECT_EQ(Commands[c]->WordCount, shape.words);
    EXPECT_EQ(Commands[c]->FifoAllowance, shape.allowance);
    EXPECT_EQ(Commands[c]->Untimed, shape.untimed);
  }
}

// The drawing rows pick a member per slot; their own checks cover them.
TEST(GpuCommandTable, SingleHandlerRowsFillEverySlotAndEmptyRowsNone) {
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= 0x20 && c <= 0x7F) continue;
    SCOPED_TRACE(fmt::format("command 0x{:02X}", c));
    const bool handled = c == 0x01 || c == 0x02 || c == 0x1F || (c >= 0x20 && c <= 0xDF) || (c >= 0xE1 && c <= 0xE6);
    const CommandHandler first = Commands[c]->Handlers[0][0];
    EXPECT_EQ(first != nullptr, handled);
    for (const auto& abrRow : Commands[c]->Handlers) {
      for (CommandHandler slot : abrRow) EXPECT_EQ(slot, first);
    }
  }
}

using GpuCommandProcessor = GpuTest;

TEST_F(GpuCommandProcessor, RunsACommandOnceItsWordsAreComplete) {
  const std::uint64_t parts = corvane_gpu_census[2];
  gp0({0x020000FF, 0x00000000});
  EXPECT_EQ(corvane_gpu_fifo_depth(), 2u);
  EXPECT_EQ(corvane_gpu_census[2], parts);
  gp0(0x00010010);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  EXPECT_EQ(corvane_gpu_census[2], parts + 1);
  EXPECT_EQ(pixel(0, 0), 0x001F);
}

TEST_F(GpuCommandProcessor, CommandBytesWithoutAHandlerTakeOneWord) {
  const std::uint64_t other = corvane_gpu_census[12];
  gp0(0x1E123456);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  EXPECT_EQ(corvane_gpu_census[12], other + 1);
  EXPECT_EQ(corvane_gpu_census[13], 0x1Eu);
}

TEST_F(GpuCommandProcessor, EnvironmentCommandsSetTheDrawRegisters) {
  gp0({0xE3000000 | (20 << 10) | 10, 0xE4000000 | (300 << 10) | 200, 0xE5000000 | 0x3FF800 | 0x7FF,
       0xE6000003, 0xE2000000 | (3 << 15) | (2 << 10) | (1 << 5) | 31});
  EXPECT_EQ(gpu().ClipX0, 10);
  EXPECT_EQ(gpu().ClipY0, 20);
  EXPECT_EQ(gpu().ClipX1, 200);
  EXPECT_EQ(gpu().ClipY1, 300);
  EXPECT_EQ(gpu().OffsX, -1);
  EXPECT_EQ(gpu().OffsY, -1);
  EXPECT_EQ(gpu().MaskSetOR, 0x8000u);
  EXPECT_EQ(gpu().MaskEvalAND, 0x8000u);
  EXPECT_EQ(gpu().tww, 31);
  EXPECT_EQ(gpu().twh, 1);
  EXPECT_EQ(gpu().twx, 2);
  EXPECT_EQ(gpu().twy, 3);
  gp0(0xE5000000 | (5 << 11) | 0x400);
  EXPECT_EQ(gpu().OffsX, -1024);
  EXPECT_EQ(gpu().OffsY, 5);
  gp0(0xE1000000 | 0x3000 | 0x600 | (2 << 7) | (3 << 5) | 0x10 | 5);
  EXPECT_EQ(gpu().SpriteFlip, 0x3000u);
  EXPECT_TRUE(gpu().dtd);
  EXPECT_TRUE(gpu().dfe);
  EXPECT_EQ(gpu().TexMode, 2u);
  EXPECT_EQ(gpu().abr, 3u);
  EXPECT_EQ(gpu().TexPageX, 320u);
  EXPECT_EQ(gpu().TexPageY, 256u);
}

TEST_F(GpuCommandProcessor, TexturedPolygonAppliesItsOwnPageBeforeDispatch) {
  // Flat textured: the page is the high half of word 4; Gouraud: of word 5.
  gp0({0x24000000, 0, 0, 0, (0x0140u << 16), 0, 0});
  EXPECT_EQ(gpu().TexMode, 2u);
  EXPECT_EQ(gpu().abr, 2u);
  gp0({0x34000000, 0, 0, 0, 0, (0x00A3u << 16), 0, 0, 0});
  EXPECT_EQ(gpu().TexMode, 1u);
  EXPECT_EQ(gpu().abr, 1u);
  EXPECT_EQ(gpu().TexPageX, 192u);
}

TEST_F(GpuCommandProcessor, ChargesTwoForEachTimedFirstPart) {
  gpu().DrawTimeAvail = 100;
  gp0(0xE1000000);
  EXPECT_EQ(gpu().DrawTimeAvail, 98);
  gp0(0xE3000000);
  EXPECT_EQ(gpu().DrawTimeAvail, 98);
}

TEST_F(GpuCommandProcessor, NegativeBudgetHoldsTimedCommandsButNotUntimedOnes) {
  gpu().DrawTimeAvail = -1;
  const std::uint64_t held = corvane_gpu_census[15];
  gp0(0xE1000210);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 1u);
  EXPECT_EQ(corvane_gpu_census[15], held + 1);
  gp1(0x01000000);
  gp0(0xE3000005);
  EXPECT_EQ(gpu().ClipX0, 5);
  gpu().DrawTimeAvail = -1;
  gp0(0xE4000007);
  EXPECT_EQ(gpu().ClipX1, 7);
  EXPECT_EQ(gpu().DrawTimeAvail, -1);
}

// While commands are held back the FIFO fills to 16 plus the allowance of
// the command at its head, and to 16 with a multi-part operation pending.
TEST_F(GpuCommandProcessor, FifoStopsAtSixteenPlusTheHeadAllowance) {
  struct Case {
    std::uint32_t head;
    std::uint32_t depth;
  };
  const Case cases[] = {{0x60000000, 19}, {0x20000000, 17}, {0xE1000000, 18}, {0x68000000, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("head 0x{:08X}", c.head));
    gp1(0x01000000);
    gpu().DrawTimeAvail = -1;
    const std::uint64_t refused = corvane_gpu_census[1];
    gp0(c.head);
    for (int i = 0; i < 40; ++i) gp0(0x00000000);
    EXPECT_EQ(corvane_gpu_fifo_depth(), c.depth);
    EXPECT_EQ(corvane_gpu_census[1], refused + 41 - c.depth);
  }
}

TEST_F(GpuCommandProcessor, FifoStopsAtSixteenDuringAVramRead) {
  gp0({0xC0000000, 0, 0x00010002});
  ASSERT_EQ(gpu().InCmd, 8);
  for (int i = 0; i < 40; ++i) gp0(0xE3000001);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 16u);
  EXPECT_EQ(gpu().ClipX0, 0);
}

TEST_F(GpuCommandProcessor, PolyLineContinuesUntilTheTerminator) {
  gpu().InCmd = 1;
  gpu().InCmd_CC = 0x58;
  const std::uint64_t vertices = corvane_gpu_census[6];
  gp0(0x00FF00FF);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 1u);
  gp0(0x00100010);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  EXPECT_EQ(corvane_gpu_census[6], vertices + 1);
  gp0(0x55555555);
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  EXPECT_EQ(corvane_gpu_census[6], vertices + 1);
}

TEST_F(GpuCommandProcessor, TerminatorPatternOutsideAPolyLineIsALineCommand) {
  const std::uint64_t lines = corvane_gpu_census[5];
  gp0({0x50005000, 0, 0, 0});
  EXPECT_EQ(corvane_gpu_census[5], lines + 1);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
}

TEST_F(GpuCommandProcessor, SecondHalfTakesTheWordsItsCommandNeeds) {
  struct Case {
    std::uint8_t command;
    std::uint32_t words;
  };
  for (const Case& c : {Case{0x28, 1}, Case{0x2C, 2}, Case{0x38, 2}, Case{0x3C, 3}}) {
    SCOPED_TRACE(fmt::format("command 0x{:02X}", c.command));
    gp1(0x01000000);
    gpu().InCmd = 2;
    gpu().InCmd_CC = c.command;
    const std::uint64_t halves = corvane_gpu_census[4];
    // Words that look like E1 are vertex words here and set no page.
    for (std::uint32_t i = 1; i < c.words; ++i) gp0(0xE1000100);
    EXPECT_EQ(corvane_gpu_census[4], halves);
    gp0(0xE1000100);
    EXPECT_EQ(corvane_gpu_census[4], halves + 1);
    EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
    EXPECT_EQ(gpu().TexMode, 0u);
  }
}

// A loaded state may hold an empty FIFO whose read and write positions
// part: written one by one, a command's words then wait behind the old word
// the next read takes, so neither shortcut may take them.
TEST_F(GpuCommandProcessor, ShortcutsDeclineAnEmptyFifoWhosePositionsPart) {
  const std::uint32_t fill[] = {0x02123456, 0x00000000, 0x00100010};
  gp1(0x01000000);
  gpu().BlitterFIFO.read_pos = 5;
  gpu().BlitterFIFO.write_pos = 9;
  const std::uint64_t accepted = corvane_gpu_census[0];
  EXPECT_FALSE(GPU_RunGp0Command(fill, 3));
  EXPECT_EQ(GPU_QueueGp0(fill, 3), 0u);
  EXPECT_EQ(corvane_gpu_census[0], accepted);
  EXPECT_EQ(gpu().BlitterFIFO.read_pos, 5u);
  EXPECT_EQ(gpu().BlitterFIFO.write_pos, 9u);
  EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  // In step, the same command runs whole.
  gpu().BlitterFIFO.read_pos = 9;
  EXPECT_TRUE(GPU_RunGp0Command(fill, 3));
  EXPECT_EQ(pixel(0, 0), 0x08CA);
}

// The FIFO is a ring of 32 words: a command whose words run past its end
// draws as one that lies in one piece, whether each word is written or all
// but the last are queued first.
TEST_F(GpuCommandProcessor, CommandsAcrossTheEndOfTheFifoDrawAsAnywhereElse) {
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) pixel(512 + x, y) = static_cast<std::uint16_t>((x * 7 + y * 13 * 32) & 0x7FFF);
  }
  gp0({0xE3000000, 0xE4000000 | (255 << 10) | 255});
  // A fill under a four-vertex Gouraud textured polygon (page 512,0,
  // 15-bit): both halves, the fill and the first half are long enough to
  // straddle the end from some offsets.
  const std::vector<std::uint32_t> fill = {0x02123456, 0x00000000, 0x00400040};
  const std::vector<std::uint32_t> quad = {0x3C804020, 0x00030005, 0x00000000, 0x00208040, 0x0008003C, 0x0108023F,
                                           0x00402080, 0x0037000A, 0x00003C01, 0x00606060, 0x0032003A, 0x00003F3E};
  const std::uint32_t words = static_cast<std::uint32_t>(fill.size() + quad.size());
  std::vector<std::uint16_t> reference;
  for (const bool queued : {false, true}) {
    for (std::uint32_t offset = 0; offset < 32; ++offset) {
      SCOPED_TRACE(fmt::format("{} from offset {}", queued ? "queued" : "written", offset));
      gp1(0x01000000);
      gp0(std::vector<std::uint32_t>(offset, 0x00000000));
      ASSERT_EQ(gpu().BlitterFIFO.read_pos, offset);
      const std::uint64_t accepted = corvane_gpu_census[0];
      for (const std::vector<std::uint32_t>* command : {&fill, &quad}) {
        std::uint32_t at = 0;
        while (at < command->size()) {
          if (queued) {
            at += GPU_QueueGp0(command->data() + at, static_cast<std::uint32_t>(command->size() - at));
            if (at == command->size()) break;
          }
          gp0((*command)[at++]);
        }
      }
      EXPECT_EQ(corvane_gpu_census[0], accepted + words);
      EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
      EXPECT_EQ(gpu().BlitterFIFO.write_pos, (offset + words) & 31);
      EXPECT_EQ(gpu().InCmd, 0);
      std::vector<std::uint16_t> drawn;
      for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) drawn.push_back(pixel(x, y));
      }
      if (reference.empty()) reference = drawn;
      EXPECT_EQ(drawn, reference);
    }
  }
  // The reference shows both the fill and much of the polygon over it.
  const auto filled = std::count(reference.begin(), reference.end(), std::uint16_t{0x08CA});
  EXPECT_GT(filled, 0);
  EXPECT_LT(filled, 64 * 64 - 1000);
}

}  // namespace
