#include "game/render/terrain/fine_split.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/render/terrain/resplit_queue.h"
#include "game/render/terrain/split_list.h"
#include "game/render/terrain/split_pieces.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/terrain/split_frame.h"
#include "tests/game/render/terrain/split_scene.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using split_test::kPackets;
using split_test::kRecord;
using split_test::kScratch;
using split_test::kSector;
using split_test::kTables;
using split_test::quarterHi;
using split_test::quarterLo;
using split_test::screen;
using split_test::slot;
using split_test::SplitFrame;
using split_test::SplitScene;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kList = kScratch + terrain::kFineSplitList;
constexpr std::uint32_t kQueue = kScratch + 0x2400;
constexpr std::uint32_t kQuadPieces = kTables;
constexpr std::uint32_t kInnerPoints = kTables + 0x80;
constexpr std::uint32_t kTrianglePieces = kTables + 0x100;
constexpr std::uint32_t kTrianglePieceBytes = kTables + 0x200;
constexpr std::uint32_t kTexelSteps = kTables + 0x300;
constexpr std::uint32_t kTriangleRotations = kTables + 0x400;
constexpr std::uint32_t kTriangleCracks = kTables + 0x600;

// Quad piece k covers cell (r, c) = (k / 4, k % 4) of the 5 x 5 grid; its
// quarter texture is the 2 x 2 block it lies in, its corner its place there.
void fineFacts(SplitFrame& f) {
  f.facts.fineQuadPieces = kQuadPieces;
  f.facts.fineInnerPoints = kInnerPoints;
  f.facts.fineTrianglePieces = kTrianglePieces;
  f.facts.fineTrianglePieceBytes = kTrianglePieceBytes;
  f.facts.fineTriangleTexelSteps = kTexelSteps;
  f.facts.fineTriangleUvRotations = kTriangleRotations;
  f.facts.fineTriangleCracks = kTriangleCracks;
  f.facts.resplitQueue = 0x2400;
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::uint32_t r = k / 4;
    const std::uint32_t c = k % 4;
    const std::uint32_t quarter = (r / 2) * 2 + c / 2;
    const std::uint32_t corner = (r % 2) * 2 + c % 2;
    test_support::poke32(f.core, kQuadPieces + 4 * k, slot(5 * r + c) | quarter << 2 | corner);
  }
  test_support::poke32(f.core, kQuadPieces + 64, 0xABCD0123);
  test_support::pokeWords(f.core, kInnerPoints, Words{slot(6), slot(8), slot(16), slot(18)});
  test_support::pokeWords(f.core, kPackets, Words(16 * 52 / 4 + 64, 0xEEEEEEEE));
}

std::uint32_t colourAt(Core& core, std::uint32_t cell) { return test_support::peek32(core, cell + 8); }

// Each quad piece shows the 16 x 16 texels of its quarter texture's corner
// it lies in; only the texture words' low halves are written.
TEST(FineSplit, CutsAQuadIntoSixteenPieces) {
  SplitFrame f;
  fineFacts(f);
  SplitScene scene(f, 320);
  scene.quad();
  scene.list(kList, terrain::kSplitPolygonWord);
  test_support::poke32(f.core, terrain::kResplitQueueEnd, kQueue);
  terrain::ResplitQueue queue(kQueue, kQueue);
  terrain::FineSplitPass quads(f.frame, terrain::FineSplitPass::Kind::quads, queue);
  terrain::walkSplitList(f.frame, kList, quads);

  ASSERT_EQ(f.frame.cursor, kPackets + 16 * 52);
  // Piece (1, 3): quarter 1, its corner 3, from slot 8.
  const std::uint32_t packet = kPackets + 7 * 52;
  const std::uint32_t cells[4] = {slot(8), slot(9), slot(13), slot(14)};
  const Words expected = {0x0C000000 | ((packet + 52) & 0xFFFFFF),
                          colourAt(f.core, cells[0]),
                          screen(256, 96),
                          0x7F000F2F,
                          colourAt(f.core, cells[1]),
                          screen(320, 96),
                          0x00150F3F,
                          colourAt(f.core, cells[2]),
                          screen(256, 128),
                          0xEEEE1E2F,
                          colourAt(f.core, cells[3]),
                          screen(320, 128),
                          0xEEEE1E3F};
  EXPECT_EQ(test_support::peekWords(f.core, packet, 13), expected);
  // Piece (0, 0): quarter 0, corner 0.
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 12), 0x7F000000u);
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 24), 0x0015000Fu);
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 36), 0xEEEE0F00u);
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 48), 0xEEEE0F0Fu);
  // Bias 1 (4 bins) + four depths of 320 >> 7.
  EXPECT_EQ(split_test::bin(f.core, 4 + 10), (Words{kPackets + 15 * 52, kPackets}));
  EXPECT_EQ(f.frame.result0, kQuadPieces + 64);
  EXPECT_EQ(f.frame.result1, 0xABCD0123u);
  EXPECT_EQ(test_support::peek32(f.core, terrain::kResplitQueueEnd), kQueue) << "nothing too large";
}

// The list is walked for quads first: a triangle filed before a quad is
// drawn after it.
TEST(FineSplit, DrawsQuadsBeforeTriangles) {
  SplitFrame f;
  fineFacts(f);
  SplitScene scene(f, 320);
  scene.triangle(0, 1 << 7);
  test_support::pokeWords(f.core, kRecord + 16, test_support::peekWords(f.core, kRecord, 4));
  scene.quad();
  test_support::pokeWords(f.core, kList,
                          Words{kSector >> 2, (kRecord + 16) | terrain::kSplitPolygonWord | terrain::kSplitTriangle,
                                kRecord | terrain::kSplitPolygonWord, 0});
  terrain::splitFinePolygons(f.frame);
  EXPECT_EQ(test_support::peek8(f.core, kPackets + 3), 0x0Cu);
  EXPECT_EQ(test_support::peek8(f.core, kPackets + 16 * 52 + 3), 0x09u);
  EXPECT_EQ(f.frame.cursor, kPackets + 16 * 52 + 16 * 40);
}

// Rotation 3 takes the fourth crack block (216 bytes in); a neighbour split
// coarsely gets two fillers; a piece's texels are its quarter's, stepped and
// turned by the game's tables.
TEST(FineSplit, CutsATriangleWithItsRotationsBlocks) {
  SplitFrame f;
  fineFacts(f);
  SplitScene scene(f, 320);
  constexpr std::uint32_t kRotation = 3;
  // Every piece over slots (0 1 5); bits 2-5 choose the piece-byte row.
  for (std::uint32_t k = 0; k < 16; ++k) test_support::poke32(f.core, kTrianglePieces + 4 * k, 0x00010500 | k << 2);
  // Piece 0: quarter 1 (offset 8), step column 2 (+4 bytes).
  test_support::poke8(f.core, kTrianglePieceBytes + kRotation, 0x08 | 0x02);
  test_support::poke32(f.core, kTexelSteps + 4, 0xFFFF0101);
  test_support::pokeWords(f.core, kTriangleRotations + (kRotation << 6), Words{0x0002001F, 0x00001F00});
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t i = 0; i < 2; ++i) {
      test_support::pokeWords(f.core, kTriangleCracks + 72 * r + 12 * i,
                              Words{(0u << 16) | 16, (80u << 16) | (0x100 * r + i), 0});
    }
  }
  test_support::poke8(f.core, kScratch + 5, terrain::kSlotCoarseSplit);
  scene.triangle(5u << 19, 1 << 7 | kRotation << 12);
  scene.list(kList, terrain::kSplitPolygonWord | terrain::kSplitTriangle);
  terrain::splitFinePolygons(f.frame);

  ASSERT_EQ(f.frame.cursor, kPackets + 18 * 40);
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 12), 0x7F000300u) << "the first filler of block 3";
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 40 + 12), 0x7F000301u) << "the second";
  const std::uint32_t piece = kPackets + 80;
  const std::uint32_t lo = quarterLo(1) + 0x0101;
  const std::uint32_t hi = quarterHi(1) - 1;
  const Words expected = {0x09000000 | ((piece + 40) & 0xFFFFFF),
                          colourAt(f.core, slot(0)),
                          screen(64, 64),
                          lo + 0x1F,
                          colourAt(f.core, slot(1)),
                          screen(128, 64),
                          hi + 2,
                          colourAt(f.core, slot(5)),
                          screen(64, 96),
                          lo + 0x1F00};
  EXPECT_EQ(test_support::peekWords(f.core, piece, 10), expected);
  // Bias 1 (4 bins) + (320 + 320 + 2 x 320) >> 7, the fillers first.
  EXPECT_EQ(split_test::bin(f.core, 14), (Words{kPackets + 17 * 40, kPackets}));
}

// Pieces too tall for the GPU are drawn and queued; here the rows' screen y
// runs -1024, -1024, 0, 1023, 1023, so the middle two bands of pieces are
// 1,023 or more rows tall.
TEST(FineSplit, QueuesPiecesTooLargeForTheGpu) {
  SplitFrame f;
  fineFacts(f);
  SplitScene scene(f, 64);
  f.core.gte().writeControl(26, 200);  // screen = 3.125 x view
  f.core.gte().writeControl(10, 4000);
  test_support::poke32(f.core, kSector + 28, 256u << 10 | 1000);
  test_support::poke32(f.core, kSector + 32, 0u << 10 | 1000);
  f.frame.bounds = {0, 2000, static_cast<std::int32_t>(0xF8300000), 0x07D00000};
  scene.quad();
  scene.list(kList, terrain::kSplitPolygonWord);
  terrain::splitFinePolygons(f.frame);

  EXPECT_EQ(f.frame.cursor, kPackets + 16 * 52) << "every piece is drawn";
  Words queued;
  for (std::uint32_t k = 4; k < 12; ++k) queued.push_back(kPackets + 52 * k);
  EXPECT_EQ(test_support::peek32(f.core, terrain::kResplitQueueEnd), kQueue + 4 * 8);
  EXPECT_EQ(test_support::peekWords(f.core, kQueue, 8), queued);
}

// The queue grows into the work area over the split lists: past its
// capacity a piece stays whole, with one log line for the frame.
TEST(FineSplit, AFullQueueRefusesMorePieces) {
  SplitFrame f;
  fineFacts(f);
  constexpr std::uint32_t kLast = kQueue + 4 * (terrain::kResplitQueueCapacity - 1);
  test_support::poke32(f.core, terrain::kResplitQueueEnd, kLast);
  test_support::poke32(f.core, kLast + 4, 0x5A5A5A5A);
  terrain::ResplitQueue queue(kQueue, kQueue);
  terrain::FineSplitPass pass(f.frame, terrain::FineSplitPass::Kind::quads, queue);
  test_support::LogCapture log;
  for (std::uint32_t i = 0; i < 3; ++i) {
    f.frame.cursor = kPackets + 52 * i;
    pass.queueTooLarge(terrain::GpuSpan::tooWide);
  }
  pass.queueTooLarge(terrain::GpuSpan::fits);
  EXPECT_EQ(test_support::peek32(f.core, kLast), kPackets);
  EXPECT_EQ(test_support::peek32(f.core, kLast + 4), 0x5A5A5A5Au) << "nothing written past the queue";
  EXPECT_EQ(test_support::peek32(f.core, terrain::kResplitQueueEnd), kLast + 4);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("resplit queue"), std::string::npos) << log.lines[0];
}

}  // namespace
