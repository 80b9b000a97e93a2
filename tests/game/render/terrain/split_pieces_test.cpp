/*
 * Tests the terrain split helpers against a fresh SplitFrame each time. They check how screen-word
 * lists are measured against the GPU's span limits and how a piece word names its slots. They also
 * check how stored piece corners keep their precise places, and how linked pieces chain into a
 * bin. Results are read back from guest memory through the emitter's vertex loads or raw peeks.
 */
#include "game/render/terrain/split_pieces.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/game/render/terrain/split_frame.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using split_test::kPackets;
using split_test::screen;
using split_test::slot;
using split_test::SplitFrame;
using Words = std::vector<std::uint32_t>;

// Every vertical pair is measured before any horizontal one; corners 0 and
// 3 of a quad belong to different GPU triangles and are never compared.
TEST(GpuSpan, MeasuresTheGpusLimits) {
  struct Case {
    const char* name;
    Words screens;
    terrain::GpuSpan span;
  };
  // The cases pin the bounds: a width of 1023 and a height of 511 fit, while 1024 wide or 512 tall
  // do not. "tall before wide" is both too wide (2000) and too tall (512), yet reports tooTall, so
  // the vertical check wins.
  const Case cases[] = {
      {"fits", {screen(0, 0), screen(1023, 0), screen(0, 511)}, terrain::GpuSpan::fits},
      {"tall before wide", {screen(0, 0), screen(2000, 0), screen(0, 512)}, terrain::GpuSpan::tooTall},
      {"wide", {screen(0, 0), screen(0, 10), screen(-1024, 5)}, terrain::GpuSpan::tooWide},
      {"tall between corners 1 and 2", {screen(0, 0), screen(0, -300), screen(0, 300)}, terrain::GpuSpan::tooTall},
      {"a quad long only from corner 0 to 3",
       {screen(0, 0), screen(550, -10), screen(550, 10), screen(1100, 0)},
       terrain::GpuSpan::fits},
      {"a quad's edge 2-3", {screen(0, 0), screen(10, 0), screen(0, 10), screen(0, 600)}, terrain::GpuSpan::tooTall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terrain::gpuSpan(c.screens), c.span);
  }
}

TEST(SplitPieces, APieceWordNamesThreeSlots) {
  // Only the three upper bytes 01, 03 and 05 become slots, in order; the low byte plays no part in
  // the result.
  EXPECT_EQ(terrain::trianglePieceCells(0x0103057F), (std::array<std::uint32_t, 3>{slot(1), slot(3), slot(5)}));
}

// A corner keeps the place noted for its grid cell (or its word's whole
// pixels), sorted back by the polygon's bias.
TEST(SplitPieces, ScreensKeepTheirCellsPlaces) {
  SplitFrame f;
  psx::gte::ProjectedVertex placed;
  placed.screen = screen(10, 20);
  placed.x = 10.25f;
  placed.y = 20.75f;
  placed.depth = 300.0f;
  f.emit.storeVertex(slot(0), placed);
  // Slot 1 gets only a raw screen word and no precise place, so its corner falls back to the whole
  // pixels -5, 7 and depth 0.
  test_support::poke32(f.core, slot(1), screen(-5, 7));
  const std::uint32_t cells[2] = {slot(0), slot(1)};
  const std::uint32_t screens[2] = {screen(10, 20), screen(-5, 7)};
  terrain::storePieceScreens(f.frame, {cells, screens}, 12);
  // The corners of piece 12 land 12 bytes apart from kPackets + 8, and each takes step 32 × 12 =
  // 384.
  const auto first = f.emit.loadVertex(kPackets + 8);
  EXPECT_EQ(first.screen, screen(10, 20));
  EXPECT_FLOAT_EQ(first.x, 10.25f);
  EXPECT_FLOAT_EQ(first.y, 20.75f);
  EXPECT_FLOAT_EQ(first.depth, 300.0f);
  EXPECT_FLOAT_EQ(first.step, 32.0f * 12);
  const auto second = f.emit.loadVertex(kPackets + 20);
  EXPECT_FLOAT_EQ(second.x, -5.0f);
  EXPECT_FLOAT_EQ(second.y, 7.0f);
  EXPECT_FLOAT_EQ(second.depth, 0.0f);
  EXPECT_FLOAT_EQ(second.step, 32.0f * 12);
}

// Pieces append to their bin's chain; each link answers the bin's previous
// last primitive.
TEST(SplitPieces, LinkingAppendsToTheBin) {
  SplitFrame f;
  const terrain::LinkedPiece first = terrain::linkTrianglePiece(f.frame, 3);
  const terrain::LinkedPiece second = terrain::linkQuadPiece(f.frame, 3);
  // The bin starts empty, so the first link answers 0. The triangle takes 40 bytes and the quad
  // 52, which leaves the cursor at kPackets + 92.
  EXPECT_EQ(first.previous, 0u);
  EXPECT_EQ(first.packet, kPackets);
  EXPECT_EQ(second.previous, kPackets);
  EXPECT_EQ(second.packet, kPackets + 40);
  EXPECT_EQ(f.frame.cursor, kPackets + 40 + 52);
  // The bin reads newest first.
  EXPECT_EQ(split_test::bin(f.core, 3), (Words{kPackets + 40, kPackets}));
  // The triangle's header carries 9 in its top byte (36 bytes after the header) and links to the
  // quad's address. The quad's header carries 12 (48 bytes) and a zero link.
  EXPECT_EQ(test_support::peek32(f.core, kPackets), 0x09000000u | ((kPackets + 40) & 0xFFFFFF));
  EXPECT_EQ(test_support::peek32(f.core, kPackets + 40), 0x0C000000u);
}

}  // namespace
