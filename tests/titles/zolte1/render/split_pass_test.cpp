/*
 * Tests the first title's terrain split passes against a hand-built sector. SplitScene sets an
 * identity GTE view and writes one sector with four corner vertices and colours, a 168-byte
 * texture record and the coarse piece table. quad and list then place one polygon record and its
 * list entry. The coarse pass is run whole or through its readers, the first title's record
 * decoding is compared with the engine titles' format, and queueOversized is checked on the
 * resplit queue. Each test builds its own Scene, so no guest memory carries over between tests.
 */
#include "titles/zolte1/render/split_pass.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "game/render/terrain/engine_split_format.h"
#include "game/render/terrain/fine_split.h"
#include "game/render/terrain/resplit_queue.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_facts.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/terrain_scene.h"
#include "titles/zolte1/render/split_passes.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"
#include "titles/zolte1/render/terrain_passes.h"

namespace {

namespace t1 = zolte1::terrain;
namespace terrain = zolte::guest_terrain;
using namespace title1_terrain_test;
using test_support::peek32;
using test_support::poke32;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSector = sectorAddress(0);
// The first polygon slot index; the records follow 4 vertex words and 4
// colour entries of 8 bytes.
constexpr std::uint32_t kSlotIndex = 5;
// A 28-byte head, 16 bytes of vertex words and 32 bytes of colour entries put the first record 76
// bytes into the sector.
constexpr std::uint32_t kRecord = kSector + 28 + 16 + 32;
constexpr std::uint32_t kTables = 0x80104000;
constexpr std::array<std::uint32_t, 4> kColours = {0x10, 0x100010, 0x200010, 0x300010};

// Scratchpad cells are 16 bytes each from 0x1F800000, and colourAt reads the word at offset 8 of a
// cell.
constexpr std::uint32_t slot(std::uint32_t i) { return 0x1F800000 + 16 * i; }
constexpr std::uint32_t screen(std::int32_t x, std::int32_t y) {
  // The mask keeps a negative x inside the low half, so adding it cannot carry into y.
  return (static_cast<std::uint32_t>(y) << 16) + (static_cast<std::uint32_t>(x) & 0xFFFF);
}
// Piece q's texture entry {lo, hi} in the 168-byte record.
constexpr std::uint32_t pieceLo(std::uint32_t q) { return 0x7F000000 + 0x20 * q; }
// Entries differ by 0x20 per piece, so a packet shows which piece's entry it used; the hi word's
// low byte is the lo word's low byte plus 31.
constexpr std::uint32_t pieceHi(std::uint32_t q) { return 0x00150000 + 0x20 * q + 0x1F; }

t1::Facts testFacts() {
  // Copies the title's facts but moves its six lookup tables into 0x100-byte slots at kTables,
  // where the tests can poke them.
  t1::Facts facts = t1::kFacts;
  facts.coarseQuadPieces = kTables;
  facts.quadUvRotations = kTables + 0x100;
  facts.coarseQuadCracks = kTables + 0x200;
  facts.fineQuadPieces = kTables + 0x300;
  facts.fineQuadCracks = kTables + 0x400;
  facts.fineInnerPoints = kTables + 0x500;
  return facts;
}
const t1::Facts kTestFacts = testFacts();

// Four corners at depth `depth` seen at screen x 64 or 320, y 64 or 192,
// the camera at the origin looking down +z.
struct SplitScene {
  explicit SplitScene(std::int32_t depth) {
    s.core.vertexPlaces().track(true);
    psx::cpu::Gte& gte = s.core.gte();
    const std::uint32_t identity[5] = {0x1000, 0, 0x1000, 0, 0x1000};
    gte.loadRotation(identity);
    for (unsigned r = 5; r <= 7; ++r) gte.writeControl(r, 0);
    gte.writeControl(13, static_cast<std::uint32_t>(-depth));
    gte.writeControl(14, 1280);
    gte.writeControl(15, 768);
    // With screen offsets 0 and a projection distance of depth / 4, a point at the scene's depth
    // projects to a quarter of its view x and y.
    gte.writeControl(24, 0);
    gte.writeControl(25, 0);
    gte.writeControl(26, static_cast<std::uint32_t>(depth / 4));
    poke32(s.core, kSector + 8, 0);
    // sector() turns this slot index into result1 at 16 bytes per cell.
    poke32(s.core, kSector + 12, kSlotIndex);
    poke32(s.core, kSector + 20, 4 | 4 << 8);
    // Horizontal offsets 256 or 0 (x 4), heights 128 or 0 (x 4).
    const std::uint32_t vertices[4] = {256u << 10 | 128, 0u << 10 | 128, 256u << 10 | 0, 0};
    for (std::uint32_t k = 0; k < 4; ++k) {
      poke32(s.core, kSector + 28 + 4 * k, vertices[k]);
      poke32(s.core, kSector + 44 + 4 * k, kColours[k]);
    }
    // Texture 3 of the 168-byte records: two header words, then twenty pieces of lo and hi words
    // (8 + 20 x 8 = 168).
    const std::uint32_t texture = kSplitTextures + 168 * 3;
    poke32(s.core, texture, 0x7F000000);
    poke32(s.core, texture + 4, 0x00150000);
    for (std::uint32_t q = 0; q < 20; ++q) {
      poke32(s.core, texture + 8 + 8 * q, pieceLo(q));
      poke32(s.core, texture + 12 + 8 * q, pieceHi(q));
    }
    // The four coarse pieces start at cells 0, 1, 3 and 4 of a three-wide grid, and each piece
    // covers cells c, c + 1, c + 3 and c + 4.
    test_support::pokeWords(s.core, kTestFacts.coarseQuadPieces, Words{slot(0), slot(1), slot(3), slot(4)});
  }

  // A quad record: vertex and colour bytes 0, 1, 3, 2 in byte order 3, 2,
  // 1, 0; texture 3.
  void quad(std::uint32_t word2, std::uint32_t word3) const {
    const std::uint32_t indices = 0u << 24 | 1u << 16 | 3u << 8 | 2u;
    // One word serves as both vertex and colour indices. Texture 3 is ORed into word 2's low bits,
    // so callers leave those bits zero.
    test_support::pokeWords(s.core, kRecord, Words{indices, indices, word2 | 3, word3});
  }
  void list(std::uint32_t offset, std::uint32_t polygonBits) {
    // The list entry names the sector by its word address and the record with the polygon-kind
    // bits ORed in.
    s.placeList(offset, {kSector >> 2, kRecord | polygonBits});
  }

  Scene s;
};

std::uint32_t colourAt(Core& core, std::uint32_t cell) { return peek32(core, cell + 8); }

TEST(Title1SplitPass, CutsACoarseQuadIntoFourPiecesWithTheirOwnTextures) {
  SplitScene scene(1024);
  Scene& s = scene.s;
  scene.quad(0, 1 << 3);
  scene.list(t1::kCoarseSplitList, terrain::kSplitPolygonWord);
  t1::splitCoarsePolygons(s.frame, kTestFacts);

  // Four packets of 13 words (52 bytes): a link tag, then a colour, screen and texture word for
  // each corner.
  ASSERT_EQ(s.frame.cursor, kPackets + 4 * 52);
  const std::uint32_t firstCells[4] = {0, 1, 3, 4};
  for (std::uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::uint32_t packet = kPackets + 52 * k;
    const std::uint32_t c = firstCells[k];
    const std::uint32_t cells[4] = {slot(c), slot(c + 1), slot(c + 3), slot(c + 4)};
    // Row and column place the piece on the 3 x 3 grid of corners and midpoints, at x 64, 192 or
    // 320 and y 64, 128 or 192.
    const std::uint32_t row = c / 3;
    const std::uint32_t column = c % 3;
    // Each tag gives a length of 12 words and the next packet's low 24 address bits; the last
    // packet's tag has a zero link.
    const std::uint32_t link = k < 3 ? 0x0C000000 | ((packet + 52) & 0xFFFFFF) : 0x0C000000;
    // A plain square: the lower corners one span (31) down.
    const Words expected = {link,
                            colourAt(s.core, cells[0]),
                            screen(64 + 128 * column, 64 + 64 * row),
                            pieceLo(k),
                            colourAt(s.core, cells[1]),
                            screen(192 + 128 * column, 64 + 64 * row),
                            pieceHi(k),
                            colourAt(s.core, cells[2]),
                            screen(64 + 128 * column, 128 + 64 * row),
                            pieceLo(k) + 256 * 31,
                            colourAt(s.core, cells[3]),
                            screen(192 + 128 * column, 128 + 64 * row),
                            pieceLo(k) + 257 * 31};
    // Adding 256 x 31 raises the v byte by 31, and adding 257 x 31 raises both u and v; pieceHi
    // already carries u + 31.
    EXPECT_EQ(s.packet(packet, 13), expected);
  }
  EXPECT_EQ(colourAt(s.core, slot(0)), 0x3C000010u) << "the opaque quad command, unfaded";
  // Bias 1 (4 bins) + four depths of 1,024 >> 7.
  EXPECT_EQ(s.bin(4 + 32), (Words{kPackets + 3 * 52, kPackets}));
  // result0 ends just past the four piece-table words read.
  EXPECT_EQ(s.frame.result0, kTestFacts.coarseQuadPieces + 16);
  EXPECT_EQ(peek32(s.core, terrain::kResplitQueueEnd), s.frame.scratch + 0x2000) << "the queue starts empty";
}

TEST(Title1SplitPass, ReadsItsRecordsNeighboursAndTextures) {
  SplitScene scene(1024);
  Scene& s = scene.s;
  t1::CoarsePass pass(s.frame, kTestFacts);
  const terrain::SplitSector sector = pass.sector(kSector >> 2);
  EXPECT_EQ(s.frame.result1, 16 * kSlotIndex);

  // Neighbour offsets: edge 0 -1 (0xFFF), edge 1 +2, edge 2 +3, edge 3 -2.
  scene.quad(0xFFFu << 20 | 2u << 8 | 0x80, 3u << 20 | 0xFFEu << 8);
  // Neighbour bytes sit around this sector's own byte in the scratch area, at signed 12-bit
  // offsets taken from the record.
  const std::uint32_t own = s.frame.scratch + kSlotIndex;
  for (const auto& [offset, value] : std::vector<std::pair<std::int32_t, std::uint8_t>>{{-1, 1}, {2, 2}, {3, 3}, {-2, 4}}) {
    test_support::poke8(s.core, own + static_cast<std::uint32_t>(offset), value);
  }
  const terrain::SplitCorners<4> quad = pass.readQuad(sector, {kRecord, false, false});
  // The result holds one byte per edge with edge 0 lowest, hence 0x04030201 from neighbour values
  // 1 to 4.
  EXPECT_EQ(pass.quadEdges(quad.record, 0xFF), 0x04030201u);
  EXPECT_EQ(pass.triangleEdges(quad.record, 0xFF), 0x030401u) << "edge 1 from word 3's middle, edge 2 its top";
  EXPECT_EQ(quad.texture, kSplitTextures + 168 * 3);
  terrain::SplitRecord stray = quad.record;
  stray.address = kSector - 16;
  EXPECT_EQ(pass.quadEdges(stray, 0xFF), 0u) << "a record before its sector's slots has no neighbours";
  EXPECT_EQ(quad.colours[0], kColours[0] + 0x3E000000) << "word 2 bit 7: semi-transparent";
  const terrain::SplitCorners<3> triangle = pass.readTriangle(sector, {kRecord, false, true});
  EXPECT_EQ(triangle.colours[0], kColours[0] + 0x36000000);

  // A hi word at or past 0x02000000 names a rotation row in its top bits.
  const std::uint32_t rotations = kTestFacts.quadUvRotations;
  // Row 1 of the rotation table holds the halves 0x0304, 0xFFFE, 0x0506 and 0x0708, read low half
  // first.
  test_support::pokeWords(s.core, rotations + 8, Words{0xFFFE0304, 0x07080506});
  const std::uint32_t entry = kTables + 0x800;
  test_support::pokeWords(s.core, entry, Words{0x7F000000, 0x10000020});
  // Corner UV words sit three words apart from packet word 3. They are the lo word plus 0x0304,
  // the hi word plus 0xFFFE taken as -2, then the lo word plus 0x0506 and plus 0x0708.
  pass.writePieceUvs({entry, 15});
  EXPECT_EQ(test_support::peekWords(s.core, s.frame.cursor + 12, 10),
            (Words{0x7F000304, 0, 0, 0x10000020 - 2, 0, 0, 0x7F000506, 0, 0, 0x7F000708}));
}

// The two titles' split records, each encoding texture 3, bias 1, a
// reversed double-sided winding and rotation 2.
TEST(Title1SplitPass, DiffersFromTheEngineTitlesRecordsAsItsFormatSays) {
  SplitScene scene(1024);
  Scene& s = scene.s;
  t1::CoarsePass title1(s.frame, kTestFacts);
  terrain::EngineSplitFormat engine(s.frame);
  s.frame.textures = kSplitTextures;
  const terrain::SplitSector sector = title1.sector(kSector >> 2);
  struct Case {
    std::string name;
    // Bound as the shared SplitFormat, so both titles' decoders run through one interface.
    terrain::SplitFormat& format;
    Words words;
    std::uint32_t recordBytes;
    terrain::SecondTriangle second;
    std::uint32_t fineMask;
    terrain::CrackRun fineCracks;
    bool zeroSums;
  };
  // The engine titles pack texture, bias bit 7, sidedness bits 10 and 11 and rotation from bit 12
  // all into word 3. The first title puts texture and rotation (from bit 8) in word 2, and bias
  // bit 3 and sidedness bits 1 and 2 in word 3.
  const Case cases[] = {
      {"engine titles", engine, {0, 0, 0, 3 | 1 << 7 | 1 << 10 | 1 << 11 | 2 << 12}, 48, 0, 2, {2, 0}, false},
      {"first title", title1, {0, 0, 3 | 2 << 8, 1 << 3 | 2 | 4}, 168, terrain::kReload, 3, {3, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::pokeWords(s.core, kRecord, c.words);
    const terrain::SplitCorners<4> corners = c.format.readQuad(sector, {kRecord, false, false});
    EXPECT_EQ(corners.texture, kSplitTextures + c.recordBytes * 3);
    // Bias 1 comes out as four bins in either layout.
    EXPECT_EQ(c.format.binBias(corners.record), 4u);
    EXPECT_EQ(c.format.sidedness(corners.record), terrain::kReversed | terrain::kDoubleSided);
    EXPECT_EQ(c.format.rotation(corners.record), 2u);
    EXPECT_EQ(c.format.rules().quadSecondTriangle, c.second);
    EXPECT_EQ(c.format.rules().fineEdgeMask, c.fineMask);
    EXPECT_EQ(c.format.rules().fineCracks.entries, c.fineCracks.entries);
    EXPECT_EQ(c.format.rules().fineCracks.dropped, c.fineCracks.dropped);
    EXPECT_EQ(c.format.rules().measuresZeroSums, c.zeroSums);
  }
}

// Oversized fine pieces go to the resplit queue; a piece of depth sum 0 is
// linked by the engine titles only, and the first title writes its queue
// slot without keeping it.
TEST(Title1SplitPass, QueuesAndLinksFinePiecesByTheirSpanAndSum) {
  struct Case {
    std::string name;
    bool zeroSums;
    terrain::GpuSpan span;
    std::uint32_t sum;
    bool linked;
    bool written;
    bool advanced;
  };
  // The 0xEEEEEEEE sentinel shows whether the queue slot was written, and the end word shows
  // whether the push was kept. A first-title piece of sum 0 writes kPackets into the slot, leaves
  // the end in place and is not linked.
  const Case cases[] = {
      {"engine, fits, sum 0", false, terrain::GpuSpan::fits, 0, true, false, false},
      {"engine, oversized, sum 0", false, terrain::GpuSpan::tooWide, 0, true, true, true},
      {"first title, fits, sum 0", true, terrain::GpuSpan::fits, 0, false, false, false},
      {"first title, fits", true, terrain::GpuSpan::fits, 5, true, false, false},
      {"first title, oversized", true, terrain::GpuSpan::tooTall, 5, true, true, true},
      {"first title, oversized, sum 0", true, terrain::GpuSpan::tooWide, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const std::uint32_t start = s.frame.scratch + 0x2000;
    poke32(s.core, terrain::kResplitQueueEnd, start);
    poke32(s.core, start, 0xEEEEEEEE);
    // A fresh, empty queue whose start and end both sit at scratch + 0x2000.
    terrain::ResplitQueue queue(start, start);
    EXPECT_EQ(terrain::queueOversized(s.frame, queue, c.span, c.sum, c.zeroSums), c.linked);
    EXPECT_EQ(peek32(s.core, start), c.written ? kPackets : 0xEEEEEEEE);
    EXPECT_EQ(peek32(s.core, terrain::kResplitQueueEnd), c.advanced ? start + 4 : start);
  }
}

TEST(Title1SplitPass, RefusesAPushPastTheQueuesRoom) {
  Scene s;
  const std::uint32_t start = s.frame.scratch + 0x2000;
  // The end word sits exactly kResplitQueueCapacity words past the start, which is the queue's
  // limit.
  const std::uint32_t full = start + 4 * terrain::kResplitQueueCapacity;
  poke32(s.core, terrain::kResplitQueueEnd, full);
  poke32(s.core, full, 0xEEEEEEEE);
  terrain::ResplitQueue queue(start, full);
  EXPECT_TRUE(terrain::queueOversized(s.frame, queue, terrain::GpuSpan::tooWide, 5, true)) << "drawn whole";
  EXPECT_EQ(peek32(s.core, full), 0xEEEEEEEEu) << "nothing written past the room";
  EXPECT_EQ(peek32(s.core, terrain::kResplitQueueEnd), full);
}

}  // namespace
