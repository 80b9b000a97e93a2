/*
 * Tests splitCoarsePolygons, which reads deferred polygons from the coarse list in scratch, cuts
 * each into grid pieces, and writes textured packets at the packet cursor, linking them into depth
 * bins. coarseFacts points each table fact the split reads at its own window in kTables. It also
 * fills the quad piece table. Each test builds a fresh SplitFrame, lays one polygon and its list
 * entry out with SplitScene, and runs the split once. It then checks the cursor, the packet words,
 * the bins and the two result words. Expected words are built from the same slot, screen and
 * quarter helpers the scene uses, so only the split's own arithmetic is under test.
 */
#include "game/render/terrain/coarse_split.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/render/terrain/split_list.h"
#include "tests/game/render/terrain/split_frame.h"
#include "tests/game/render/terrain/split_scene.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using split_test::kPackets;
using split_test::kScratch;
using split_test::kTables;
using split_test::quarterHi;
using split_test::quarterLo;
using split_test::screen;
using split_test::slot;
using split_test::SplitFrame;
using split_test::SplitScene;
using Words = std::vector<std::uint32_t>;

// The split reads its list at the coarse list's offset inside the scratch area.
constexpr std::uint32_t kList = kScratch + terrain::kCoarseSplitList;
// Each table gets a separate window in kTables so that the words one test pokes never overlap
// another table's.
constexpr std::uint32_t kQuadPieces = kTables;
constexpr std::uint32_t kQuadRotations = kTables + 0x100;
constexpr std::uint32_t kTrianglePieces = kTables + 0x200;
constexpr std::uint32_t kTrianglePieceBytes = kTables + 0x300;
constexpr std::uint32_t kTriangleRotations = kTables + 0x400;
constexpr std::uint32_t kTriangleCracks = kTables + 0x600;
constexpr std::uint32_t kFogColour = kTables + 0x700;

// The quad piece table names slots 0, 1, 3 and 4, the top-left cells of the four pieces. Tests
// that cut triangles poke their own triangle tables.
void coarseFacts(SplitFrame& f) {
  f.facts.coarseQuadPieces = kQuadPieces;
  f.facts.coarseQuadUvRotations = kQuadRotations;
  f.facts.coarseTrianglePieces = kTrianglePieces;
  f.facts.coarseTrianglePieceBytes = kTrianglePieceBytes;
  f.facts.coarseTriangleUvRotations = kTriangleRotations;
  f.facts.coarseTriangleCracks = kTriangleCracks;
  f.facts.fogColour = kFogColour;
  test_support::pokeWords(f.core, kQuadPieces, Words{slot(0), slot(1), slot(3), slot(4)});
}

// A slot's colour word is its third word; expected packets copy it for each corner.
std::uint32_t colourAt(Core& core, std::uint32_t cell) { return test_support::peek32(core, cell + 8); }

// Four pieces, one per cell of the 3 x 3 grid, each with its own quarter
// texture, all in one bin behind each other.
TEST(CoarseSplit, CutsAQuadIntoFourTexturedPieces) {
  SplitFrame f;
  coarseFacts(f);
  SplitScene scene(f, 1024);
  scene.quad();
  scene.list(kList, terrain::kSplitPolygonWord);
  terrain::splitCoarsePolygons(f.frame);

  // A quad piece is a 52-byte packet of 13 words, so four pieces move the cursor by 4 × 52 = 208.
  ASSERT_EQ(f.frame.cursor, kPackets + 4 * 52);
  const std::uint32_t firstCells[4] = {0, 1, 3, 4};
  for (std::uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::uint32_t packet = kPackets + 52 * k;
    const std::uint32_t c = firstCells[k];
    const std::uint32_t cells[4] = {slot(c), slot(c + 1), slot(c + 3), slot(c + 4)};
    const std::uint32_t row = c / 3;
    const std::uint32_t column = c % 3;
    // Each packet links to the next; the last link keeps only its top byte. The address part is
    // the low 24 bits.
    const std::uint32_t link = k < 3 ? 0x0C000000 | ((packet + 52) & 0xFFFFFF) : 0x0C000000;
    // Corners run top-left, top-right, bottom-left, bottom-right. Columns are 128 wide and rows 64
    // high, so piece 3 (cell 4, row 1, column 1) starts at screen(192, 128).
    const Words expected = {link,
                            colourAt(f.core, cells[0]),
                            screen(64 + 128 * column, 64 + 64 * row),
                            quarterLo(k),
                            colourAt(f.core, cells[1]),
                            screen(192 + 128 * column, 64 + 64 * row),
                            quarterHi(k) - 0x1F00,
                            colourAt(f.core, cells[2]),
                            screen(64 + 128 * column, 128 + 64 * row),
                            quarterLo(k) + 0x1F00,
                            colourAt(f.core, cells[3]),
                            screen(192 + 128 * column, 128 + 64 * row),
                            quarterHi(k)};
    EXPECT_EQ(test_support::peekWords(f.core, packet, 13), expected);
    EXPECT_FLOAT_EQ(f.emit.loadVertex(packet + 8).step, 128.0f) << "sorted back by bias 1";
  }
  EXPECT_EQ(colourAt(f.core, slot(0)), 0x3C000010u) << "the opaque quad command";
  // Bias 1 (4 bins) + four depths of 1,024 >> 7.
  EXPECT_EQ(split_test::bin(f.core, 4 + 32), (Words{kPackets + 3 * 52, kPackets}));
  // result0 stops one past the four quad piece words (4 × 4 = 16 bytes), and result1 holds the
  // third packet's address.
  EXPECT_EQ(f.frame.result0, kQuadPieces + 16);
  EXPECT_EQ(f.frame.result1, kPackets + 2 * 52);
}

// Each case changes one input and checks the piece count and the first packet's command and
// texture words. The inputs are the page word, the right bound, the facing bits and flags, and the
// first texture's hi word.
TEST(CoarseSplit, QuadVariants) {
  struct Case {
    const char* name;
    std::uint32_t page;
    std::int32_t right;
    std::uint32_t polygonBits;
    std::uint32_t flags;
    std::uint32_t firstHi;
    std::uint32_t pieces;
    Words firstTexture;  // words at +12, +24, +36, +48 of the first packet
  };
  const Case cases[] = {
      {"a page word of 0 is semi-transparent", 0, 512, 0, 1 << 7, quarterHi(0), 4,
       {quarterLo(0), quarterHi(0) - 0x1F00, quarterLo(0) + 0x1F00, quarterHi(0)}},
      {"all pieces beyond the right edge", 0x150000, 0, 0, 1 << 7, quarterHi(0), 0, {}},
      {"a reversed winding culls every piece", 0x150000, 512, terrain::kSplitTestsFacing, 1 << 7 | 1 << 10,
       quarterHi(0), 0, {}},
      {"double-sided pieces are never culled", 0x150000, 512, terrain::kSplitTestsFacing,
       1 << 7 | 1 << 10 | 1 << 11, quarterHi(0), 4,
       {quarterLo(0), quarterHi(0) - 0x1F00, quarterLo(0) + 0x1F00, quarterHi(0)}},
      // hi - 0x1F00 = 0x10000000 + 0x20: row 8 turns the square.
      {"a rotation row", 0x150000, 512, 0, 1 << 7, 0x10001F20, 4,
       {quarterLo(0) + 0x0304, 0x10000020 - 2, quarterLo(0) + 0x0506, quarterLo(0) + 0x0708}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    coarseFacts(f);
    SplitScene scene(f, 1024);
    scene.pageWord(c.page);
    // The first texture's hi word sits at kTextures + 20; only the rotation case moves it off
    // quarterHi(0).
    test_support::poke32(f.core, split_test::kTextures + 20, c.firstHi);
    // Row 8 of the quad rotation table holds the four 16-bit offsets the rotation case expects:
    // 0x0304, -2 (0xFFFE), 0x0506 and 0x0708.
    test_support::pokeWords(f.core, kQuadRotations + 8, Words{0xFFFE0304, 0x07080506});
    // A right bound of 0 puts every piece beyond the right edge.
    f.frame.bounds.right = c.right;
    scene.quad(0, c.flags);
    scene.list(kList, terrain::kSplitPolygonWord | c.polygonBits);
    terrain::splitCoarsePolygons(f.frame);
    // Pieces that are culled or clipped leave the cursor unmoved, so the cursor counts the pieces
    // drawn at 52 bytes each.
    EXPECT_EQ(f.frame.cursor, kPackets + 52 * c.pieces);
    // result0 moves past the quad piece table even when nothing is drawn.
    EXPECT_EQ(f.frame.result0, kQuadPieces + 16);
    // With no packets there are no words to compare.
    if (c.pieces == 0) continue;
    // A page word of 0 switches the command byte from 0x3C to 0x3E.
    const std::uint32_t command = c.page == 0 ? 0x3E : 0x3C;
    EXPECT_EQ(test_support::peek32(f.core, kPackets + 4) >> 24, command);
    EXPECT_EQ((Words{test_support::peek32(f.core, kPackets + 12), test_support::peek32(f.core, kPackets + 24),
                     test_support::peek32(f.core, kPackets + 36), test_support::peek32(f.core, kPackets + 48)}),
              c.firstTexture);
  }
}

// A culled piece leaves its first screen word at the free packet and the
// cursor where it was.
TEST(CoarseSplit, ACulledPieceLeavesItsFirstScreenWord) {
  SplitFrame f;
  coarseFacts(f);
  SplitScene scene(f, 1024);
  // Flag 1 << 10 reverses the winding, and the list word asks for the facing test, so all four
  // pieces are culled.
  scene.quad(0, 1 << 7 | 1 << 10);
  scene.list(kList, terrain::kSplitPolygonWord | terrain::kSplitTestsFacing);
  terrain::splitCoarsePolygons(f.frame);
  EXPECT_EQ(f.frame.cursor, kPackets);
  // The last piece starts at cell 4, row 1 and column 1, so its first corner is screen(64 + 128,
  // 64 + 64).
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 8), screen(192, 128)) << "the last piece's first corner";
}

// Rotation 2 takes the third block of the crack table and adds 2 to each
// piece word's rotation; fillers come before the pieces.
TEST(CoarseSplit, CutsATriangleWithItsRotationsBlocks) {
  SplitFrame f;
  coarseFacts(f);
  SplitScene scene(f, 1024);
  constexpr std::uint32_t kRotation = 2;
  // Pieces over slots (0 1 3), (1 2 4), (3 4 5), (1 4 3); bits 2-3 choose
  // the piece-byte row.
  const Words pieces = {0x00010300, 0x01020404, 0x03040508, 0x0104030C};
  // The piece-byte row is given by bits 2-3 of each word: 0x00, 0x04, 0x08 and 0x0C give rows 0 to
  // 3.
  test_support::pokeWords(f.core, kTrianglePieces, pieces);
  // Row k, rotation 2: quarter k's offset 8k.
  for (std::uint32_t k = 0; k < 4; ++k) test_support::poke8(f.core, kTrianglePieceBytes + 4 * k + kRotation, 8 * k);
  // Block 2 of the rotation table: a = {+0x1F, -31}, b = +0x1F00.
  test_support::pokeWords(f.core, kTriangleRotations + (kRotation << 6), Words{0xFFE1001F, 0x00001F00});
  // Edge 0's filler in each rotation block, told apart by its texel offset.
  for (std::uint32_t r = 0; r < 4; ++r) {
    // An entry holds slots as 16 × index: word 0 names slots 0 and 1, and word 1 names slot 3 and
    // a texel offset of 0x100 × r. The filler drawn therefore shows which rotation's block was
    // read.
    test_support::pokeWords(f.core, kTriangleCracks + 36 * r, Words{(0u << 16) | 16, (48u << 16) | (0x100 * r), 0});
  }
  // The triangle's neighbour field (5 << 19) names slot 5; marking that slot drawn whole gives
  // edge 0 a filler.
  test_support::poke8(f.core, kScratch + 5, terrain::kSlotDrawnWhole);
  // The rotation sits at bit 12 of the flags, beside the 1 << 7 bias bit.
  scene.triangle(5u << 19, 1 << 7 | kRotation << 12);
  scene.list(kList, terrain::kSplitPolygonWord | terrain::kSplitTriangle);
  terrain::splitCoarsePolygons(f.frame);

  // One filler and four pieces, at 40 bytes (10 words) each.
  ASSERT_EQ(f.frame.cursor, kPackets + 5 * 40);
  // Only block 2's texel offset, 0x200, shows up here, so the filler came from rotation 2's block.
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 12), 0x7F000000u + 0x100 * kRotation) << "the filler's block";
  // The first piece follows the 40-byte filler.
  const std::uint32_t piece = kPackets + 40;
  // Piece 0 spans slots 0, 1 and 3 and uses quarter 0, because row 0's rotation-2 byte is 8 × 0.
  // Block 2 then moves its first and second texture words.
  const Words expected = {0x09000000 | ((piece + 40) & 0xFFFFFF),
                          colourAt(f.core, slot(0)),
                          screen(64, 64),
                          quarterLo(0) + 0x1F,
                          colourAt(f.core, slot(1)),
                          screen(192, 64),
                          quarterHi(0) - 0x1F00 - 31,
                          colourAt(f.core, slot(3)),
                          screen(64, 128),
                          quarterLo(0) + 0x1F00};
  EXPECT_EQ(test_support::peekWords(f.core, piece, 10), expected);
  // Row 1's byte of 8 moves piece 1 onto quarter 1.
  EXPECT_EQ(test_support::peek32(f.core, piece + 40 + 12), quarterLo(1) + 0x1F) << "piece 1's quarter";
  // A triangle's first colour carries command byte 0x34, where the quad test expects 0x3C.
  EXPECT_EQ(colourAt(f.core, slot(0)) >> 24, 0x34u);
  // result1 holds the last piece's address shifted down by 16.
  EXPECT_EQ(f.frame.result1, (kPackets + 4 * 40) >> 16);
}

}  // namespace
