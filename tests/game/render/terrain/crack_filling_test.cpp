/*
 * Tests crack filling in three layers. First, gathering one masked neighbour slot byte per polygon
 * edge. Second, walking a crack table edge by edge to draw filler triangles. Third, emitting a
 * single filler packet into its depth bin. Neighbours puts slot bytes in scratch at the offsets
 * that record words name. entry and crackTable build 12-byte table entries whose first texel
 * offset marks which edge and place they came from. visibleGrid puts six slots on screen at one
 * depth. firstTexels reads each 40-byte filler back by that texel word, so a test can tell which
 * entries were drawn and in what order.
 */
#include "game/render/terrain/crack_filling.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <vector>

#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/terrain/split_frame.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using split_test::kPackets;
using split_test::kScratch;
using split_test::kTables;
using split_test::putSlot;
using split_test::screen;
using split_test::slot;
using split_test::SplitFrame;
using Words = std::vector<std::uint32_t>;

// Slot bytes 1, 3, 2 and 0xFF behind the four edges of one record.
struct Neighbours {
  std::uint32_t word1 = 0x55 << 1;                         // triangle edge 2, bits 6-12
  std::uint32_t word2 = (100u << 19) | (200u << 6) | 0x15;  // edges 0, 1 and edge 2's bits 0-5
  std::uint32_t word3 = (300u << 19) | (0x55u << 12);      // edge 3 and a quad's edge 2, bits 6-12

  // The indices are read from the words above: 100, 200 and 300 from the fields at bit 19 and bit
  // 6 of word2 and bit 19 of word3. 0x1555 comes from edge 2's split field, 0x55 << 6 | 0x15.
  explicit Neighbours(Core& core) {
    test_support::poke8(core, kScratch + 100, 1);
    test_support::poke8(core, kScratch + 200, 3);
    test_support::poke8(core, kScratch + 0x1555, 2);
    test_support::poke8(core, kScratch + 300, 0xFF);
  }
};

TEST(CrackNeighbours, GatherOneMaskedSlotBytePerEdge) {
  struct Case {
    std::uint32_t mask;
    std::uint32_t quad;
    std::uint32_t triangle;
  };
  // Edge 0 sits in the low byte. Mask 1 turns bytes 1, 3, 2 and 0xFF into 1, 1, 0 and 1, read as
  // 0x01000101; a triangle has no edge 3.
  const Case cases[] = {{1, 0x01000101, 0x000101}, {2, 0x02020200, 0x020200}, {3, 0x03020301, 0x020301}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mask {}", c.mask));
    SplitFrame f;
    const Neighbours n(f.core);
    EXPECT_EQ(terrain::quadNeighbourEdges(f.frame, n.word2, n.word3, c.mask), c.quad);
    EXPECT_EQ(terrain::triangleNeighbourEdges(f.frame, n.word2, n.word1, c.mask), c.triangle);
  }
}

// A crack entry over grid slots a, b, c with texel offsets.
Words entry(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t t0, std::uint32_t t1, std::uint32_t t2) {
  // Word 0 holds slots a and b as 16 × index in its two halves, word 1 holds slot c and t0, and
  // word 2 holds t1 and t2.
  return {(16 * a) << 16 | 16 * b, (16 * c) << 16 | t0, t1 << 16 | t2};
}

// Slots 0 to 5 visible at depth 0x100, colours with the quad command.
void visibleGrid(Core& core) {
  // Slot i sits at screen (10i, 20) with colour 0x3C000010 + i.
  for (std::uint32_t i = 0; i < 6; ++i) putSlot(core, i, screen(10 * i, 20), 0x100, 0x3C000010 + i);
}

// Entries whose first texel offset names their edge and place: 0x10 x edge + index.
void crackTable(Core& core, std::uint32_t perEdge) {
  // Entries are laid out edge by edge, perEdge per edge, all over slots 0, 1 and 2; only t0 tells
  // them apart, so entry i of edge 2 carries 0x20 + i.
  Words table;
  for (std::uint32_t edge = 0; edge < 4; ++edge) {
    for (std::uint32_t i = 0; i < perEdge; ++i) {
      const Words e = entry(0, 1, 2, 0x10 * edge + i, 0, 0);
      table.insert(table.end(), e.begin(), e.end());
    }
  }
  test_support::pokeWords(core, kTables, table);
}

std::vector<std::uint32_t> firstTexels(SplitFrame& f) {
  std::vector<std::uint32_t> texels;
  // Fillers are 40-byte packets whose first texel word sits at +12.
  for (std::uint32_t p = kPackets; p < f.frame.cursor; p += 40) texels.push_back(test_support::peek32(f.core, p + 12));
  return texels;
}

TEST(CrackFilling, AZeroMaskTouchesNothing) {
  SplitFrame f;
  visibleGrid(f.core);
  crackTable(f.core, 1);
  const auto before = test_support::GuestState::capture(f.core);
  // With a mask of 0 no edge is chosen, so even a run of one entry writes nothing.
  terrain::drawEdgeCracks(f.frame, {0, kTables}, {0, 0, 0, 0}, {1, 0});
  EXPECT_EQ(test_support::differences(before, test_support::GuestState::capture(f.core)), "");
  EXPECT_EQ(f.frame.cursor, kPackets);
}

// The table pointer passes over the entries of every lower edge, drawn or
// not; a neighbour byte without bit 0 leaves out the run's last entries.
TEST(CrackFilling, EachEdgeDrawsItsOwnEntries) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    terrain::CrackRun run;
    std::vector<std::uint32_t> texels;
  };
  // Mask bytes pick edges, with edge 0 lowest: 0x00010000 is edge 2 alone, so only entry 0x20 is
  // drawn. In the runs of three, byte 2 draws two entries while bytes 1 and 3 draw all three.
  const Case cases[] = {
      {"only edge 2", 0x00010000, {1, 0}, {0x20}},
      {"edges 1 and 3", 0x01000100, {2, 0}, {0x10, 0x11, 0x30, 0x31}},
      {"byte 1 of a run of three", 0x01, {3, 1}, {0x00, 0x01, 0x02}},
      {"byte 3 of a run of three", 0x03, {3, 1}, {0x00, 0x01, 0x02}},
      {"byte 2 of a run of three", 0x02, {3, 1}, {0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    visibleGrid(f.core);
    crackTable(f.core, c.run.entries);
    terrain::drawEdgeCracks(f.frame, {c.mask, kTables}, {0, 0, 0, 0}, c.run);
    EXPECT_EQ(firstTexels(f), c.texels);
  }
}

TEST(CrackFilling, AFillerIsAGouraudTriangleInItsDepthBin) {
  struct Case {
    const char* name;
    std::uint32_t code;
    std::uint32_t firstColour;
  };
  // A code word of 0x08000000 turns the first colour's command byte from 0x3C into 0x34; a zero
  // code keeps the slot's own 0x3C.
  const Case cases[] = {{"of a quad", 0x08000000, 0x34000010}, {"of a triangle", 0, 0x3C000010}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    visibleGrid(f.core);
    // Depths 0x100, 0x140 and 0x180 with edge bits that do not all agree.
    test_support::poke32(f.core, slot(3) + 4, 0x1140);
    test_support::poke32(f.core, slot(4) + 4, 0x2180);
    // Offset 0xFFF0 is taken as -16, so the middle texel word is 0x00150000 - 16 = 0x0014FFF0.
    test_support::pokeWords(f.core, kTables, entry(0, 3, 4, 0x0102, 0xFFF0, 0x0304));
    terrain::emitCrackTriangle(f.frame, kTables, {c.code, 0x7F000000, 0x00150000, 8});
    const Words expected = {0x09000000,           c.firstColour,         screen(0, 20), 0x7F000102,
                            0x3C000013,           screen(30, 20),        0x0014FFF0,    0x3C000014,
                            screen(40, 20),       0x7F000304};
    EXPECT_EQ(test_support::peekWords(f.core, kPackets, 10), expected);
    // Bin: bias 8 + (0x100 + 0x140 + 2 x 0x180) >> 7.
    EXPECT_EQ(split_test::bin(f.core, 8 + 10), (Words{kPackets, kPackets}));
    EXPECT_EQ(f.frame.cursor, kPackets + 40);
    // result0 is the bias, and result1 is the bin's earlier, empty first word.
    EXPECT_EQ(f.frame.result0, 8u);
    EXPECT_EQ(f.frame.result1, 0u) << "the bin was empty";
    EXPECT_FLOAT_EQ(f.emit.loadVertex(kPackets + 8).step, 32.0f * 8) << "sorted back by the bias";
  }
}

TEST(CrackFilling, AFillerBeyondOneEdgeIsSkippedAfterNamingItsCells) {
  SplitFrame f;
  visibleGrid(f.core);
  // Depth words of 0x4100 on all three corners put the filler beyond an edge; the cells are still
  // loaded, so slots 0 and 3 appear in the results.
  for (const std::uint32_t i : {0u, 3u, 4u}) test_support::poke32(f.core, slot(i) + 4, 0x4100);
  test_support::pokeWords(f.core, kTables, entry(0, 3, 4, 0, 0, 0));
  terrain::emitCrackTriangle(f.frame, kTables, {0, 0, 0, 8});
  EXPECT_EQ(f.frame.cursor, kPackets);
  EXPECT_EQ(f.frame.result0, slot(0));
  EXPECT_EQ(f.frame.result1, slot(3));
}

}  // namespace
