/*
 * Checks the command table's drawing rows, bytes 0x20 to 0x7F, against rules written out in the
 * test: each row's word count, FIFO allowance and untimed flag, and the member named in each of
 * its 4 abr columns by 8 slots. memberName turns a cell's handler back into a name by asking the
 * polygon, line and sprite lookups in turn. expectedCell builds the name a cell should hold from
 * its row group, so the first test can sweep every cell. The later tests spell out single rows and
 * cells by hand, independent of that rule. The last two fixture tests send GP0 words with a
 * negative budget to watch the FIFO fill up to each row's allowance, and to see when a held
 * command is charged.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "devices/gpu/draw_command_rows.h"
#include "devices/gpu/gpu_state.h"
#include "tests/devices/gpu/draw_fixture.h"

namespace {

// The 96 drawing rows as the console's table lists them: the command bytes
// that share a row, the member name with {bm}, {mo} and {me} left open,
// whether the abr columns blend, the words of the first part and the FIFO
// allowance.
struct RowGroup {
  std::vector<unsigned> bytes;
  const char* member;
  bool blended;
  unsigned words, allowance;
};

// Built once on the first call and returned by reference. The 56 groups are meant to cover each
// byte from 0x20 to 0x7F, which the first test checks through the count and the lowest and highest
// byte.
const std::vector<RowGroup>& rowGroups() {
  static const std::vector<RowGroup> groups = {
      {{0x20, 0x21}, "G_Command_DrawPolygon_NV3_G0_T0_BM{bm}_TM0_MO0_ME{me}", false, 4, 1},
      {{0x22, 0x23}, "G_Command_DrawPolygon_NV3_G0_T0_BM{bm}_TM0_MO0_ME{me}", true, 4, 1},
      {{0x24}, "G_Command_DrawPolygon_NV3_G0_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 7, 1},
      {{0x25}, "G_Command_DrawPolygon_NV3_G0_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 7, 1},
      {{0x26}, "G_Command_DrawPolygon_NV3_G0_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 7, 1},
      {{0x27}, "G_Command_DrawPolygon_NV3_G0_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 7, 1},
      {{0x28, 0x29}, "G_Command_DrawPolygon_NV4_G0_T0_BM{bm}_TM0_MO0_ME{me}", false, 4, 1},
      {{0x2A, 0x2B}, "G_Command_DrawPolygon_NV4_G0_T0_BM{bm}_TM0_MO0_ME{me}", true, 4, 1},
      {{0x2C}, "G_Command_DrawPolygon_NV4_G0_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 7, 1},
      {{0x2D}, "G_Command_DrawPolygon_NV4_G0_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 7, 1},
      {{0x2E}, "G_Command_DrawPolygon_NV4_G0_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 7, 1},
      {{0x2F}, "G_Command_DrawPolygon_NV4_G0_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 7, 1},
      {{0x30, 0x31}, "G_Command_DrawPolygon_NV3_G1_T0_BM{bm}_TM0_MO0_ME{me}", false, 6, 1},
      {{0x32, 0x33}, "G_Command_DrawPolygon_NV3_G1_T0_BM{bm}_TM0_MO0_ME{me}", true, 6, 1},
      {{0x34}, "G_Command_DrawPolygon_NV3_G1_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 9, 1},
      {{0x35}, "G_Command_DrawPolygon_NV3_G1_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 9, 1},
      {{0x36}, "G_Command_DrawPolygon_NV3_G1_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 9, 1},
      {{0x37}, "G_Command_DrawPolygon_NV3_G1_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 9, 1},
      {{0x38, 0x39}, "G_Command_DrawPolygon_NV4_G1_T0_BM{bm}_TM0_MO0_ME{me}", false, 6, 1},
      {{0x3A, 0x3B}, "G_Command_DrawPolygon_NV4_G1_T0_BM{bm}_TM0_MO0_ME{me}", true, 6, 1},
      {{0x3C}, "G_Command_DrawPolygon_NV4_G1_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 9, 1},
      {{0x3D}, "G_Command_DrawPolygon_NV4_G1_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 9, 1},
      {{0x3E}, "G_Command_DrawPolygon_NV4_G1_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 9, 1},
      {{0x3F}, "G_Command_DrawPolygon_NV4_G1_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 9, 1},
      {{0x40, 0x41, 0x44, 0x45}, "Command_DrawLine_P0_G0_BM{bm}_ME{me}", false, 3, 1},
      {{0x42, 0x43, 0x46, 0x47}, "Command_DrawLine_P0_G0_BM{bm}_ME{me}", true, 3, 1},
      {{0x48, 0x49, 0x4C, 0x4D}, "Command_DrawLine_P1_G0_BM{bm}_ME{me}", false, 3, 1},
      {{0x4A, 0x4B, 0x4E, 0x4F}, "Command_DrawLine_P1_G0_BM{bm}_ME{me}", true, 3, 1},
      {{0x50, 0x51, 0x54, 0x55}, "Command_DrawLine_P0_G1_BM{bm}_ME{me}", false, 4, 1},
      {{0x52, 0x53, 0x56, 0x57}, "Command_DrawLine_P0_G1_BM{bm}_ME{me}", true, 4, 1},
      {{0x58, 0x59, 0x5C, 0x5D}, "Command_DrawLine_P1_G1_BM{bm}_ME{me}", false, 4, 1},
      {{0x5A, 0x5B, 0x5E, 0x5F}, "Command_DrawLine_P1_G1_BM{bm}_ME{me}", true, 4, 1},
      {{0x60, 0x61}, "Command_DrawSprite_S0_T0_BM{bm}_TM0_MO0_ME{me}", false, 3, 3},
      {{0x62, 0x63}, "Command_DrawSprite_S0_T0_BM{bm}_TM0_MO0_ME{me}", true, 3, 3},
      {{0x64}, "Command_DrawSprite_S0_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 4, 3},
      {{0x65}, "Command_DrawSprite_S0_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 4, 3},
      {{0x66}, "Command_DrawSprite_S0_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 4, 3},
      {{0x67}, "Command_DrawSprite_S0_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 4, 3},
      {{0x68, 0x69}, "Command_DrawSprite_S1_T0_BM{bm}_TM0_MO0_ME{me}", false, 2, 2},
      {{0x6A, 0x6B}, "Command_DrawSprite_S1_T0_BM{bm}_TM0_MO0_ME{me}", true, 2, 2},
      {{0x6C}, "Command_DrawSprite_S1_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 3, 3},
      {{0x6D}, "Command_DrawSprite_S1_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 3, 3},
      {{0x6E}, "Command_DrawSprite_S1_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 3, 3},
      {{0x6F}, "Command_DrawSprite_S1_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 3, 3},
      {{0x70, 0x71}, "Command_DrawSprite_S2_T0_BM{bm}_TM0_MO0_ME{me}", false, 2, 2},
      {{0x72, 0x73}, "Command_DrawSprite_S2_T0_BM{bm}_TM0_MO0_ME{me}", true, 2, 2},
      {{0x74}, "Command_DrawSprite_S2_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 3, 3},
      {{0x75}, "Command_DrawSprite_S2_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 3, 3},
      {{0x76}, "Command_DrawSprite_S2_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 3, 3},
      {{0x77}, "Command_DrawSprite_S2_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 3, 3},
      {{0x78, 0x79}, "Command_DrawSprite_S3_T0_BM{bm}_TM0_MO0_ME{me}", false, 2, 2},
      {{0x7A, 0x7B}, "Command_DrawSprite_S3_T0_BM{bm}_TM0_MO0_ME{me}", true, 2, 2},
      {{0x7C}, "Command_DrawSprite_S3_T1_BM{bm}_TM1_MO{mo}_ME{me}", false, 3, 3},
      {{0x7D}, "Command_DrawSprite_S3_T1_BM{bm}_TM0_MO{mo}_ME{me}", false, 3, 3},
      {{0x7E}, "Command_DrawSprite_S3_T1_BM{bm}_TM1_MO{mo}_ME{me}", true, 3, 3},
      {{0x7F}, "Command_DrawSprite_S3_T1_BM{bm}_TM0_MO{mo}_ME{me}", true, 3, 3},
  };
  return groups;
}

// Asks the polygon, line and sprite lookups in that order and keeps the first non-empty answer. A
// handler that none of them knows comes back as an empty string, and the second test relies on
// that empty string for rows outside the families.
std::string memberName(CommandHandler handler) {
  for (auto name : {GPU_PolygonCommandName, GPU_LineCommandName, GPU_SpriteCommandName}) {
    std::string found = name(handler);
    if (!found.empty()) return found;
  }
  return {};
}

// abr picks the column, the slot the texture depth (4-bit, 8-bit, 15-bit,
// 15-bit) and, from slot 4 on, mask evaluation.
std::string expectedCell(const RowGroup& group, unsigned abr, unsigned slot) {
  // abr 0 to 3 indexes these names. Rows that do not blend get "opaque" in every column instead.
  static const char* const kBlended[] = {"avg", "add", "sub", "addq"};
  // Slots 3 and 7 repeat depth 2, so in a textured row the 8 slots of a column name only 6
  // distinct members.
  static const char* const kDepths[] = {"0", "1", "2", "2"};
  // fmt::runtime is needed because the pattern is only known at run time. Templates without {mo}
  // leave that argument unused. Example: 0x36 at abr 2, slot 5 gives bm "sub", mo kDepths[1] = "1"
  // and me 5 / 4 = 1, so G_Command_DrawPolygon_NV3_G1_T1_BMsub_TM1_MO1_ME1, the same name the
  // one-by-one test lists.
  return fmt::format(fmt::runtime(group.member), fmt::arg("bm", group.blended ? kBlended[abr] : "opaque"),
                     fmt::arg("mo", kDepths[slot % 4]), fmt::arg("me", slot / 4));
}

TEST(GpuDrawingRows, EveryCellHoldsTheMemberItsRuleNames) {
  std::set<unsigned> covered;
  std::set<std::string> used;
  for (const RowGroup& group : rowGroups()) {
    for (unsigned c : group.bytes) {
      covered.insert(c);
      // Commands is indexed by the command byte and dereferenced directly, so a row is expected
      // for each byte read here.
      const CommandEntry& row = *Commands[c];
      SCOPED_TRACE(fmt::format("command 0x{:02X}", c));
      EXPECT_EQ(row.WordCount, group.words);
      EXPECT_EQ(row.FifoAllowance, group.allowance);
      EXPECT_EQ(row.Untimed, 0);
      for (unsigned abr = 0; abr < 4; ++abr) {
        for (unsigned slot = 0; slot < 8; ++slot) {
          // Every name goes into used, an empty one included, so a cell naming no member would
          // show up as one extra element of the set.
          const std::string name = memberName(row.Handlers[abr][slot]);
          EXPECT_EQ(name, expectedCell(group, abr, slot)) << "abr " << abr << " slot " << slot;
          used.insert(name);
        }
      }
    }
  }
  // 96 distinct bytes whose lowest is 0x20 and highest is 0x7F can only be the whole range from
  // 0x20 to 0x7F.
  EXPECT_EQ(covered.size(), 96u);
  EXPECT_EQ(*covered.begin(), 0x20u);
  EXPECT_EQ(*covered.rbegin(), 0x7Fu);
  // Every member of the three command families, and nothing else.
  EXPECT_EQ(used.size(), 600u);
  const auto members = [&](const char* prefix) {
    return std::count_if(used.begin(), used.end(), [&](const std::string& n) { return n.starts_with(prefix); });
  };
  // 4 line templates (P0/P1 by G0/G1) times 5 blend settings (4 blends plus opaque) times 2 mask
  // settings.
  EXPECT_EQ(members("Command_DrawLine_"), 40);
  for (const char* family : {"G_Command_DrawPolygon_NV3_G0_", "G_Command_DrawPolygon_NV4_G0_",
                             "G_Command_DrawPolygon_NV3_G1_", "G_Command_DrawPolygon_NV4_G1_"}) {
    // Each family has 10 untextured members (5 blend settings by 2 mask settings) plus 60 textured
    // members (5 by 2 modulation settings by 3 depths by 2).
    EXPECT_EQ(members(family), 70) << family;
  }
}

TEST(GpuDrawingRows, RowsOutsideTheFamiliesUseNoneOfTheirMembers) {
  for (unsigned c = 0; c < 256; ++c) {
    // The drawing range is skipped. Every other byte's 32 cells must resolve to no polygon, line
    // or sprite member.
    if (c >= 0x20 && c <= 0x7F) continue;
    for (const auto& column : Commands[c]->Handlers) {
      for (CommandHandler slot : column) EXPECT_EQ(memberName(slot), "") << fmt::format("command 0x{:02X}", c);
    }
  }
}

TEST(GpuDrawingRows, ThreeRowsInFull) {
  // 0x4A blends, so its name changes with the column. Its slot only sets ME, since line names have
  // no MO field.
  const CommandEntry& polyLine = *Commands[0x4A];
  const char* const blends[] = {"avg", "add", "sub", "addq"};
  for (unsigned abr = 0; abr < 4; ++abr) {
    for (unsigned slot = 0; slot < 8; ++slot) {
      EXPECT_EQ(memberName(polyLine.Handlers[abr][slot]),
                fmt::format("Command_DrawLine_P1_G0_BM{}_ME{}", blends[abr], slot / 4));
    }
  }
  // 0x7C does not blend, so all 4 columns must match this single list of 8. Slot 3 repeats slot 2
  // and slot 7 repeats slot 6.
  const char* const row7C[] = {
      "Command_DrawSprite_S3_T1_BMopaque_TM1_MO0_ME0", "Command_DrawSprite_S3_T1_BMopaque_TM1_MO1_ME0",
      "Command_DrawSprite_S3_T1_BMopaque_TM1_MO2_ME0", "Command_DrawSprite_S3_T1_BMopaque_TM1_MO2_ME0",
      "Command_DrawSprite_S3_T1_BMopaque_TM1_MO0_ME1", "Command_DrawSprite_S3_T1_BMopaque_TM1_MO1_ME1",
      "Command_DrawSprite_S3_T1_BMopaque_TM1_MO2_ME1", "Command_DrawSprite_S3_T1_BMopaque_TM1_MO2_ME1"};
  for (unsigned abr = 0; abr < 4; ++abr) {
    for (unsigned slot = 0; slot < 8; ++slot) EXPECT_EQ(memberName(Commands[0x7C]->Handlers[abr][slot]), row7C[slot]);
  }
  // Spot checks on a blended, unmodulated textured row: column 0 gives avg and column 3 gives
  // addq. Slot 7 yields MO2 ME1 and slot 5 yields MO1 ME1.
  EXPECT_EQ(memberName(Commands[0x67]->Handlers[0][0]), "Command_DrawSprite_S0_T1_BMavg_TM0_MO0_ME0");
  EXPECT_EQ(memberName(Commands[0x67]->Handlers[0][7]), "Command_DrawSprite_S0_T1_BMavg_TM0_MO2_ME1");
  EXPECT_EQ(memberName(Commands[0x67]->Handlers[3][5]), "Command_DrawSprite_S0_T1_BMaddq_TM0_MO1_ME1");
  // 0x7A is an untextured blended sprite, so column 2 names sub and MO stays 0.
  EXPECT_EQ(memberName(Commands[0x7A]->Handlers[2][0]), "Command_DrawSprite_S3_T0_BMsub_TM0_MO0_ME0");
}

// Each polygon family's members are the blends with both mask settings
// untextured, and every blend, modulation, depth and mask setting textured.
TEST(GpuDrawingRows, EachPolygonFamilyHasItsSeventyMembers) {
  // Each family string is matched as a substring of the names found in the polygon rows 0x20 to
  // 0x3F. That way held collects every member of the family that the table actually uses.
  for (const char* family : {"NV3_G0", "NV4_G0", "NV3_G1", "NV4_G1"}) {
    SCOPED_TRACE(family);
    std::set<std::string> expected;
    for (const char* bm : kGpuBlendNames) {
      for (int me = 0; me < 2; ++me) {
        expected.insert(fmt::format("G_Command_DrawPolygon_{}_T0_BM{}_TM0_MO0_ME{}", family, bm, me));
        for (int tm = 0; tm < 2; ++tm) {
          for (int mo = 0; mo < 3; ++mo) {
            expected.insert(fmt::format("G_Command_DrawPolygon_{}_T1_BM{}_TM{}_MO{}_ME{}", family, bm, tm, mo, me));
          }
        }
      }
    }
    std::set<std::string> held;
    for (unsigned c = 0x20; c <= 0x3F; ++c) {
      for (const auto& column : Commands[c]->Handlers) {
        for (CommandHandler slot : column) {
          const std::string name = memberName(slot);
          if (name.find(family) != std::string::npos) held.insert(name);
        }
      }
    }
    // The sets must be equal, so both a member that is missing and one that should not be there
    // fail the test.
    EXPECT_EQ(held, expected);
  }
}

TEST(GpuDrawingRows, PolygonCellsNamedOneByOne) {
  struct Cell {
    unsigned command, abr, slot;
    const char* member;
  };
  // Each entry gives a command byte, an abr column, a slot and the expected name, written out
  // without going through expectedCell.
  const Cell cells[] = {
      {0x36, 2, 5, "G_Command_DrawPolygon_NV3_G1_T1_BMsub_TM1_MO1_ME1"},
      {0x35, 3, 3, "G_Command_DrawPolygon_NV3_G1_T1_BMopaque_TM0_MO2_ME0"},
      {0x31, 1, 6, "G_Command_DrawPolygon_NV3_G1_T0_BMopaque_TM0_MO0_ME1"},
      {0x22, 0, 0, "G_Command_DrawPolygon_NV3_G0_T0_BMavg_TM0_MO0_ME0"},
      {0x22, 0, 4, "G_Command_DrawPolygon_NV3_G0_T0_BMavg_TM0_MO0_ME1"},
      {0x27, 2, 5, "G_Command_DrawPolygon_NV3_G0_T1_BMsub_TM0_MO1_ME1"},
      {0x2E, 2, 2, "G_Command_DrawPolygon_NV4_G0_T1_BMsub_TM1_MO2_ME0"},
      {0x2F, 2, 7, "G_Command_DrawPolygon_NV4_G0_T1_BMsub_TM0_MO2_ME1"},
      {0x2B, 3, 1, "G_Command_DrawPolygon_NV4_G0_T0_BMaddq_TM0_MO0_ME0"},
      {0x3D, 1, 4, "G_Command_DrawPolygon_NV4_G1_T1_BMopaque_TM0_MO0_ME1"},
      {0x3B, 3, 7, "G_Command_DrawPolygon_NV4_G1_T0_BMaddq_TM0_MO0_ME1"},
  };
  for (const Cell& cell : cells) {
    EXPECT_EQ(memberName(Commands[cell.command]->Handlers[cell.abr][cell.slot]), cell.member)
        << fmt::format("command 0x{:02X} [{}][{}]", cell.command, cell.abr, cell.slot);
  }
  // Row 0x3E: the semi-transparent, modulated, textured Gouraud quads.
  const char* const kRow3E[4][8] = {
      {"BMavg_TM1_MO0_ME0", "BMavg_TM1_MO1_ME0", "BMavg_TM1_MO2_ME0", "BMavg_TM1_MO2_ME0", "BMavg_TM1_MO0_ME1",
       "BMavg_TM1_MO1_ME1", "BMavg_TM1_MO2_ME1", "BMavg_TM1_MO2_ME1"},
      {"BMadd_TM1_MO0_ME0", "BMadd_TM1_MO1_ME0", "BMadd_TM1_MO2_ME0", "BMadd_TM1_MO2_ME0", "BMadd_TM1_MO0_ME1",
       "BMadd_TM1_MO1_ME1", "BMadd_TM1_MO2_ME1", "BMadd_TM1_MO2_ME1"},
      {"BMsub_TM1_MO0_ME0", "BMsub_TM1_MO1_ME0", "BMsub_TM1_MO2_ME0", "BMsub_TM1_MO2_ME0", "BMsub_TM1_MO0_ME1",
       "BMsub_TM1_MO1_ME1", "BMsub_TM1_MO2_ME1", "BMsub_TM1_MO2_ME1"},
      {"BMaddq_TM1_MO0_ME0", "BMaddq_TM1_MO1_ME0", "BMaddq_TM1_MO2_ME0", "BMaddq_TM1_MO2_ME0", "BMaddq_TM1_MO0_ME1",
       "BMaddq_TM1_MO1_ME1", "BMaddq_TM1_MO2_ME1", "BMaddq_TM1_MO2_ME1"},
  };
  // 0x3E blends and is modulated (TM1), so the name changes with every column, and within a column
  // MO2 repeats at slots 3 and 7.
  for (unsigned abr = 0; abr < 4; ++abr) {
    for (unsigned slot = 0; slot < 8; ++slot) {
      EXPECT_EQ(memberName(Commands[0x3E]->Handlers[abr][slot]),
                fmt::format("G_Command_DrawPolygon_NV4_G1_T1_{}", kRow3E[abr][slot]));
    }
  }
}

// While a command waits at the head of the FIFO (the budget is negative),
// the FIFO takes 16 words plus the row's allowance, and the status reports
// room for a block only below the allowance.
using GpuDrawingQueue = GpuDrawTest;

// Each case gives the head word, the depth the FIFO ends at (16 plus the allowance, e.g. 0x64 with
// allowance 3 gives 19), and the word count from which status bit 28 reads clear, which equals the
// allowance.
TEST_F(GpuDrawingQueue, FifoAllowancesOfDrawingRows) {
  struct Case {
    std::uint32_t head;
    std::uint32_t depth;
    std::uint32_t wordsWhenBusy;
  };
  const Case cases[] = {{0x64000000, 19, 3}, {0x68000000, 18, 2}, {0x40000000, 17, 1}, {0x7C000000, 19, 3},
                        {0x20000000, 17, 1}, {0x2C000000, 17, 1}, {0x37000000, 17, 1}, {0x3A000000, 17, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("head 0x{:08X}", c.head));
    // Sent at the start of each case, whose depth and status checks count from its own head word
    // rather than from what the previous case left.
    gp1(0x01000000);
    // -1 keeps the head command waiting, so the zero words that follow only queue behind it.
    gpu().DrawTimeAvail = -1;
    gp0(c.head);
    // 40 words in all are written, more than the largest expected depth of 19, so the final depth
    // also shows that words beyond the allowance are not taken in.
    for (std::uint32_t words = 1; words < 40; ++words) {
      // Read before each further word. For 0x64 (allowance 3) the bit is set after 1 and 2 words
      // and clear from the third word on.
      const bool room = status() & (1u << 28);
      EXPECT_EQ(room, words < c.wordsWhenBusy) << words << " words";
      gp0(0);
    }
    EXPECT_EQ(corvane_gpu_fifo_depth(), c.depth);
  }
}

TEST_F(GpuDrawingQueue, HeldCommandIsChargedItsTwoOnlyWhenItStarts) {
  gpu().DrawTimeAvail = -1;
  // With the budget at -1 the sprite is held: pixel (3, 3) stays 0 and the budget is left at -1.
  gp0({0x68FFFFFF, vertex(3, 3)});
  EXPECT_EQ(pixel(3, 3), 0);
  EXPECT_EQ(gpu().DrawTimeAvail, -1);
  // After the budget is raised to 100, the two untimed E3 words let the held sprite run.
  gpu().DrawTimeAvail = 100;
  gp0(0xE3000000);  // untimed: runs, and the sprite behind it is next
  gp0(0xE3000000);
  EXPECT_EQ(pixel(3, 3), 0x7FFF);
  // 100 - 19 = 81. The sprite's 2, 16 and 1 are only taken now, not when it was written, and the
  // untimed words add nothing.
  EXPECT_EQ(gpu().DrawTimeAvail, 100 - 2 - 16 - 1);
}

}  // namespace
