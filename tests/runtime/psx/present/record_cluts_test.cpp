/*
 * Tests how RecordCluts gives textured primitives a colour table in a frame record's CLUT pool.
 * index() first gathers the tables that a recorded frame already holds, keyed by the CLUT word
 * with the texture depth shifted into bits 16 and up. resolve() then sets a primitive's clutOffset
 * in another record, here a copy of the later frame. It takes the table from the index, from VRAM
 * when the index has none, or from a blend with an earlier frame for a row sampled as cycled.
 * Every test indexes before it resolves, and resolve appends into the record it is given.
 */
#include "runtime/psx/present/record_cluts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/palette_cycles.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::present::CycledRows;
using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::RecordCluts;

// VRAM is held as 1024 columns by 512 rows of halfwords.
constexpr std::size_t kVramHalfwords = 1024 * 512;

// Packs a table's position as these tests use it: the column in units of 16 below bit 6 and the
// row above, so clutWord(256, 480) is 16 | 480 << 6. A column that is not a multiple of 16 is
// rounded down.
std::uint16_t clutWord(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint16_t>(x / 16 | y << 6); }

// The depth goes into textureMode (0 for 16 colours, 1 for 256, 2 for direct colour in these
// tests). The offset defaults to kNoClut, so the primitive starts with no table.
DrawPrimitive textured(std::int32_t depth, std::uint16_t clut, std::uint32_t offset = psx::present::kNoClut) {
  DrawPrimitive primitive;
  primitive.textured = true;
  primitive.state.textureMode = depth;
  primitive.clutAttribute = clut;
  primitive.clutOffset = offset;
  return primitive;
}

// VRAM whose every halfword names its own column and row.
std::vector<std::uint16_t> markedVram() {
  std::vector<std::uint16_t> vram(kVramHalfwords);
  // The row goes in bits 10 and up and the column below, so the halfword at row 37, column 5 holds
  // 37 << 10 | 5.
  for (std::size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<std::uint16_t>((i / 1024) << 10 | (i % 1024));
  return vram;
}

std::vector<std::uint16_t> tableOf(const FrameRecord& record, const DrawPrimitive& primitive) {
  // Copies the table the record holds for the primitive, so it can be compared as a vector.
  const auto clut = record.clut(primitive);
  return {clut.begin(), clut.end()};
}

// A 256-colour table at column 1008 runs past column 1023 and is expected to wrap to column 0 of
// the same row, with colour i reading (1008 + i) % 1024. A 16-colour table from column 1008 ends
// exactly at 1023.
TEST(RecordCluts, ReadsAnUnrecordedTableFromVramWrappingWithinItsRow) {
  struct Case {
    std::int32_t depth;
    std::uint32_t x;
  };
  const Case cases[] = {{0, 1008}, {1, 1008}, {1, 768}, {1, 512}, {0, 0}};
  const std::vector<std::uint16_t> vram = markedVram();
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("depth {} column {}", c.depth, c.x));
    FrameRecord later;
    later.reset(2, true);
    FrameRecord inBetween = later;
    RecordCluts cluts;
    // The later frame holds no tables and there is no earlier frame, so every table has to come
    // from VRAM.
    cluts.index(later, {});
    DrawPrimitive primitive = textured(c.depth, clutWord(c.x, 37));
    ASSERT_TRUE(cluts.resolve(inBetween, primitive, vram));
    const std::vector<std::uint16_t> table = tableOf(inBetween, primitive);
    ASSERT_EQ(table.size(), c.depth == 0 ? 16u : 256u);
    for (std::size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(table[i], 37 << 10 | (c.x + i) % 1024) << "colour " << i;
    }
  }
}

// Two primitives with the same word and depth get the same offset. The same word at depth 1 gets
// its own 256-entry table, and at depth 2 it gets none, which leaves the pool at 16 + 256
// halfwords.
TEST(RecordCluts, SharesOneTablePerClutWordAndDepth) {
  const std::vector<std::uint16_t> vram = markedVram();
  FrameRecord later;
  later.reset(2, true);
  FrameRecord inBetween = later;
  RecordCluts cluts;
  cluts.index(later, {});
  const std::uint16_t word = clutWord(256, 480);
  DrawPrimitive first = textured(0, word);
  DrawPrimitive second = textured(0, word);
  DrawPrimitive wide = textured(1, word);
  DrawPrimitive direct = textured(2, word);
  ASSERT_TRUE(cluts.resolve(inBetween, first, vram));
  ASSERT_TRUE(cluts.resolve(inBetween, second, vram));
  ASSERT_TRUE(cluts.resolve(inBetween, wide, vram));
  ASSERT_TRUE(cluts.resolve(inBetween, direct, vram));
  EXPECT_EQ(first.clutOffset, second.clutOffset);
  EXPECT_NE(first.clutOffset, wide.clutOffset);
  EXPECT_EQ(direct.clutOffset, psx::present::kNoClut);
  EXPECT_EQ(inBetween.clutPool().size(), 16u + 256u);
}

// Indexing keeps the first table it meets for each key, so bAgain is ignored. Primitives in direct
// colour, primitives without a table and untextured primitives are not indexed, whatever offset
// they carry.
TEST(RecordCluts, IndexesOneRecordAloneOneTablePerKey) {
  const std::uint16_t a = clutWord(256, 480);
  const std::uint16_t b = clutWord(16, 2);
  FrameRecord record;
  record.reset(3, true);
  const std::array<std::uint16_t, 16> small{};
  const std::array<std::uint16_t, 256> wide{};
  const std::uint32_t aSmall = record.appendClut(small);
  const std::uint32_t aWide = record.appendClut(wide);
  const std::uint32_t bFirst = record.appendClut(small);
  const std::uint32_t bAgain = record.appendClut(small);
  record.append(textured(0, a, aSmall));
  record.append(textured(1, a, aWide));
  record.append(textured(0, b, bFirst));
  record.append(textured(0, b, bAgain));  // the first table of a key is kept
  record.append(textured(2, clutWord(32, 5), 0));  // direct colour needs no table
  record.append(textured(0, clutWord(48, 6)));     // none captured
  DrawPrimitive plain = textured(0, clutWord(64, 7), bAgain);
  plain.textured = false;
  record.append(plain);

  RecordCluts cluts;
  cluts.index(record);
  struct Case {
    std::uint32_t key;
    std::optional<std::uint32_t> offset;
  };
  const Case cases[] = {
      {b, bFirst}, {a, aSmall}, {1u << 16 | a, aWide},   {1u << 16 | b, std::nullopt},
      {2u << 16 | clutWord(32, 5), std::nullopt},        {clutWord(48, 6), std::nullopt},
      {clutWord(64, 7), std::nullopt},                   {0, std::nullopt},
  };
  std::vector<std::uint32_t> keys;
  for (const RecordCluts::Indexed& entry : cluts.current()) keys.push_back(entry.key);
  // The keys come back in ascending order: b = 1 | 2 << 6 = 129, then a = 16 | 480 << 6 = 30736,
  // then the depth-1 key. This is not the order in which they were appended.
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{b, a, 1u << 16 | a}));
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("key 0x{:X}", c.key));
    const RecordCluts::Indexed* found = RecordCluts::find(cluts.current(), c.key);
    ASSERT_EQ(found != nullptr, c.offset.has_value());
    if (found) {
      EXPECT_EQ(found->offset, *c.offset);
    }
  }
  // An empty index finds nothing.
  EXPECT_EQ(RecordCluts::find({}, a), nullptr);
}

// A title cycling one row through three phases kept in guest RAM.
class OneCycledRow : public psx::present::PaletteCycles {
 public:
  static constexpr std::uint32_t kPhases = 0x80030000;
  void cycles(Core&, std::vector<psx::present::PaletteCycle>& out) const override {
    out.push_back({480u << 16 | 256u, kPhases, 3});
  }
};

// Sixteen consecutive colours from base, so colour i is base + i.
std::array<std::uint16_t, 16> phase(std::uint16_t base) {
  std::array<std::uint16_t, 16> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<std::uint16_t>(base + i);
  return colours;
}

TEST(RecordCluts, CrossFadesOnlyARowTheTitleCycles) {
  core_test::Machine m;
  // Phases: red 4, red 14 with green 10, and one never used. Colour 0 of the
  // earlier phase is 0 (transparent), colour 1 of the later one has bit 15.
  std::array<std::uint16_t, 16> earlierTable = phase(4);
  std::array<std::uint16_t, 16> laterTable = phase(14 | 10 << 5);
  earlierTable[0] = 0;
  laterTable[1] |= 0x8000;
  const std::array<std::uint16_t, 16> unused = phase(31);
  const std::array<const std::array<std::uint16_t, 16>*, 3> phases = {&earlierTable, &laterTable, &unused};
  for (std::size_t p = 0; p < phases.size(); ++p) {
    for (std::size_t i = 0; i < 16; ++i) {
      // Each phase takes 32 bytes, 2 per colour, laid out in order from kPhases.
      m.core.mem_w16(OneCycledRow::kPhases + static_cast<std::uint32_t>(32 * p + 2 * i), (*phases[p])[i],
                     psx::cpu::ExecutableWriteSource::kNative);
    }
  }
  const std::uint16_t word = clutWord(256, 480);
  FrameRecord earlier;
  earlier.reset(1, true);
  earlier.append(textured(0, word, earlier.appendClut(earlierTable)));
  FrameRecord later;
  later.reset(2, true);
  later.append(textured(0, word, later.appendClut(laterTable)));

  // Without a title no row is sampled as cycled, so the later frame's table is taken unchanged.
  for (const bool cycled : {true, false}) {
    SCOPED_TRACE(cycled ? "cycled" : "not cycled");
    CycledRows rows;
    const OneCycledRow title;
    rows.sample(m.core, cycled ? &title : nullptr);
    FrameRecord inBetween = later;
    RecordCluts cluts;
    // The earlier frame, a weight of 0.5 and the sampled rows let resolve blend the two frames'
    // tables for a cycled row.
    cluts.index(later, {&earlier, 0.5f, &rows});
    DrawPrimitive primitive = textured(0, word, 0);
    // VRAM is all zeros, so a table can come only from the frame records.
    ASSERT_TRUE(cluts.resolve(inBetween, primitive, std::vector<std::uint16_t>(kVramHalfwords)));
    const std::vector<std::uint16_t> table = tableOf(inBetween, primitive);
    ASSERT_EQ(table.size(), 16u);
    if (!cycled) {
      EXPECT_EQ(table, std::vector<std::uint16_t>(laterTable.begin(), laterTable.end()));
      continue;
    }
    EXPECT_EQ(table[0], laterTable[0]) << "a transparent side takes the later colour";
    for (std::size_t i = 1; i < 16; ++i) {
      // Red from 4 + i to 14 + i is 9 + i; green from 0 to 10 is 5.
      const std::uint16_t expected = static_cast<std::uint16_t>((9 + i) | 5 << 5 | (laterTable[i] & 0x8000));
      EXPECT_EQ(table[i], expected) << "colour " << i;
    }
  }
}

}  // namespace
