/*
 * Tests the builder that turns font cells read from emulated VRAM into field tiles in an atlas,
 * along with an index texture that maps each cell texel to its field. Each test builds fonts from
 * sample cells, calls OutlineText::drew once per frame, and then reads the builder's per-font
 * state (tiles, fields, pending jobs) and the atlas. Fields are made on a worker thread. A first
 * drew asks for them, the worker makes them, and a later drew places the ones that have landed.
 * Tests use settle or worker().hold to pin which of these stages a field is in. Refused font
 * lists, dropping fields when a glyph or font moves, and the fatal end of a failed worker are
 * covered as well.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/present/outline_atlas.h"
#include "runtime/psx/present/outline_builder.h"
#include "runtime/psx/present/outline_font.h"
#include "tests/runtime/psx/present/outline_samples.h"
#include "tests/support/log_capture.h"

namespace {

using psx::present::DrawnGlyphs;
using psx::present::OutlineAtlas;
using psx::present::OutlineFont;
using psx::present::OutlineFontGlyph;
using psx::present::OutlineText;
using namespace outline_samples;

// One decoded 8-byte index entry. Ink and shadow are palette values. Present reads 0xFF once a
// field is placed and 0 while the cell shows its bitmap. The last two fields are the field's pixel
// position in the atlas.
struct Entry {
  std::uint8_t ink, shadow, slot, present;
  int fieldX, fieldY;
};

Entry entryAt(const OutlineAtlas& atlas, int column, int row) {
  // The index holds 8 bytes per texel, row-major, indexWidth texels per row. For example, column 3
  // of row 3 in a 492-wide index starts at byte (3 * 492 + 3) * 8 = 11832. The row is widened to
  // size_t before the multiply.
  const std::uint8_t* e = &atlas.index[(static_cast<std::size_t>(row) * atlas.indexWidth + column) * 8];
  // Each position is a 16-bit little-endian value: bytes 4 and 5 for x, bytes 6 and 7 for y.
  return {e[0], e[1], e[2], e[3], e[4] | e[5] << 8, e[6] | e[7] << 8};
}

// Marks every glyph of each font as drawn, so the builder asks for a field for each of them.
DrawnGlyphs allDrawn(std::span<const OutlineFont> fonts) {
  DrawnGlyphs drawn;
  // Stops at the smaller of the font count and DrawnGlyphs' size, so fonts beyond its slots get no
  // flags instead of being written past its end.
  for (std::size_t i = 0; i < fonts.size() && i < drawn.size(); ++i) drawn[i].assign(fonts[i].glyphs.size(), true);
  return drawn;
}

// Draws the frame, waits for the worker to make every asked field and draws
// it again, so that they all land.
bool settle(OutlineText& text, std::span<const OutlineFont> fonts, const std::vector<std::uint16_t>& vram,
            const psx::input::GlyphSet& glyphs) {
  text.drew(fonts, allDrawn(fonts), vram, glyphs);
  // A worker that is not idle within kSettle makes the frame count as unsettled rather than
  // hanging the test.
  if (!text.builder().worker().waitIdle(kSettle)) return false;
  text.drew(fonts, allDrawn(fonts), vram, glyphs);
  // A job still pending after the second draw means some field was not taken, so the frame has not
  // settled.
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    if (!text.builder().fontState(i).pending.empty()) return false;
  }
  return true;
}

// A 12-wide cell at 4 atlas pixels per texel is 48 pixels wide, and the 50-pixel step leaves a
// 1-pixel gutter on each side. Tiles therefore start at x = 1 and step by 50. The 40th starts at
// 1951 and ends at 2001. The 41st would end past 2048, so it opens a shelf at y = 1 + 38 = 39.
TEST(OutlineBuilder, GivesTwelveByNineCellsFiftyByThirtyEightTilesFortyToAShelf) {
  const std::vector<OutlineFontGlyph> cells = cellRow(41, 0);
  const OutlineFont font{.glyphs = cells, .file = "DejaVuSans.ttf"};
  OutlineText text;
  // With nothing drawn the builder asks for no field, but the first drew still lays out a tile for
  // every cell.
  text.drew({&font, 1}, DrawnGlyphs{}, blankVram(), psx::input::GlyphSet{});
  const auto& tiles = text.builder().fontState(0).tiles;
  ASSERT_EQ(tiles.size(), 41u);
  EXPECT_EQ(tiles[0].x, 1);
  EXPECT_EQ(tiles[1].x, 51);
  EXPECT_EQ(tiles[39].x, 1 + 39 * 50);
  EXPECT_EQ(tiles[39].y, 1);
  EXPECT_EQ(tiles[40].x, 1);  // the 41st starts the next shelf
  EXPECT_EQ(tiles[40].y, 39);
  const OutlineAtlas& atlas = text.builder().atlas();
  EXPECT_EQ(atlas.width, 2048);
  // 76 is two shelves of 38. The index has one texel per cell texel, so it is 41 * 12 wide and 9
  // high.
  EXPECT_EQ(atlas.height, 76);
  EXPECT_EQ(atlas.indexWidth, 41 * 12);
  EXPECT_EQ(atlas.indexHeight, 9);
  EXPECT_EQ(atlas.pixels.size(), 2048u * 76 * 4);
}

TEST(OutlineBuilder, PlacesALandedFieldAndIndexesEveryTexelOfItsCell) {
  const FontAssets assets;
  const std::vector<OutlineFontGlyph> cells = cellRow(2, 'L');
  // Palette value 2 is listed as the font's shadow colour at offset (1, 1). This is what lets the
  // builder mark the glyph as shadowed, since paintL draws its shadow in value 2.
  const std::uint32_t shadowIndex[] = {2};
  const OutlineFont font{.textureX = 64, .textureY = 16, .glyphs = cells, .file = "DejaVuSans.ttf",
                         .shadowIndices = shadowIndex, .shadowDx = 1, .shadowDy = 1};
  std::vector<std::uint16_t> vram = blankVram();
  // Paints an L in cell 0 with ink 1 and shadow 2. Cell 1 is left blank.
  paintL(vram, font, cells[0], 1, 2);
  OutlineText text;
  const psx::input::GlyphSet glyphs;
  ASSERT_TRUE(settle(text, {&font, 1}, vram, glyphs));
  const auto& state = text.builder().fontState(0);
  ASSERT_EQ(state.fields.count(0), 1u);
  EXPECT_FALSE(state.fields.at(0).bytes.empty());
  EXPECT_EQ(state.fields.count(1), 0u);  // an empty cell is never asked for
  EXPECT_TRUE(state.glyphs[0].shadowed);
  // The L's stem is at column 2 and its base is row 6. So x0 is 2 and y1 is 7, one past that row,
  // and the shadow's lower row is not counted in.
  EXPECT_EQ(state.glyphs[0].x0, 2);
  EXPECT_EQ(state.glyphs[0].y1, 7);

  const OutlineAtlas* atlas = text.atlas();
  ASSERT_NE(atlas, nullptr);
  // 256 is textureX's 64 halfwords times 4 texels each. 24 spans both 12-wide cells, and 9 is the
  // cell height.
  EXPECT_EQ(atlas->areas[0], (psx::present::OutlineArea{256, 16, 24, 9, 0}));
  const auto tile = state.tiles[0];
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 12; ++c) {
      SCOPED_TRACE(fmt::format("texel ({}, {})", c, r));
      const Entry e = entryAt(*atlas, c, r);
      EXPECT_EQ(e.present, 0xFF);
      EXPECT_EQ(e.ink, 1);
      EXPECT_EQ(e.shadow, 2);
      EXPECT_EQ(e.slot, 0);
      // Each cell texel points 4 atlas pixels further into the tile. For example, texel (2, 4)
      // reads at tile.x + 8, tile.y + 16.
      EXPECT_EQ(e.fieldX, tile.x + 4 * c);
      EXPECT_EQ(e.fieldY, tile.y + 4 * r);
      EXPECT_EQ(entryAt(*atlas, 12 + c, r).present, 0);  // the empty cell keeps its bitmap
    }
  }
  // The gutter repeats the field's edge pixels.
  const auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &atlas->pixels[(static_cast<std::size_t>(y) * atlas->width + x) * 4];
    return std::vector<std::uint8_t>(p, p + 4);
  };
  // The pixel at tile.x + 12 on the tile's top row is not blank, so comparing it with the row
  // above actually tests the gutter.
  EXPECT_NE(pixel(tile.x + 12, tile.y), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(pixel(tile.x + 12, tile.y - 1), pixel(tile.x + 12, tile.y));
  // Inside the L's stem the field reads inside.
  EXPECT_GT(pixel(tile.x + 4 * 2 + 2, tile.y + 4 * 4)[0], 128);
}

// Repainting the same L with ink 5 leaves the glyph's shape and so its field key unchanged. The
// builder then places the kept field in the same drew and rewrites only the index, which bumps the
// revision once.
TEST(OutlineBuilder, ReusesTheFieldWhenOnlyThePaletteIndicesChange) {
  const FontAssets assets;
  const std::vector<OutlineFontGlyph> cells = cellRow(1, 'L');
  const OutlineFont font{.glyphs = cells, .file = "DejaVuSans.ttf"};
  std::vector<std::uint16_t> vram = blankVram();
  paintL(vram, font, cells[0], 1, 0);
  OutlineText text;
  const psx::input::GlyphSet glyphs;
  ASSERT_TRUE(settle(text, {&font, 1}, vram, glyphs));
  const std::uint64_t revision = text.atlas()->revision;

  paintL(vram, font, cells[0], 5, 0);
  text.drew({&font, 1}, allDrawn({&font, 1}), vram, glyphs);
  // Placed in the same frame: nothing was asked of the worker.
  EXPECT_TRUE(text.builder().fontState(0).pending.empty());
  // The index carries the cell's ink on every texel of the cell, so (3, 3), off the stem, still
  // reads 5.
  EXPECT_EQ(entryAt(*text.atlas(), 3, 3).ink, 5);
  EXPECT_EQ(entryAt(*text.atlas(), 3, 3).present, 0xFF);
  EXPECT_EQ(text.atlas()->revision, revision + 1);
}

// A frame identical to the settled one must change nothing in the atlas, so neither the revision
// nor any "atlas " log line may appear.
TEST(OutlineBuilder, KeepsTheRevisionAndLogsNothingForAnUnchangedFrame) {
  const FontAssets assets;
  const std::vector<OutlineFontGlyph> cells = cellRow(1, 'L');
  const OutlineFont font{.glyphs = cells, .file = "DejaVuSans.ttf"};
  std::vector<std::uint16_t> vram = blankVram();
  paintL(vram, font, cells[0], 1, 0);
  OutlineText text;
  const psx::input::GlyphSet glyphs;
  ASSERT_TRUE(settle(text, {&font, 1}, vram, glyphs));
  const std::uint64_t revision = text.atlas()->revision;
  test_support::LogCapture log;
  text.drew({&font, 1}, allDrawn({&font, 1}), vram, glyphs);
  EXPECT_EQ(text.atlas()->revision, revision);
  EXPECT_FALSE(anyLineContains(log.lines, "atlas "));
}

// Checks that a field made for a glyph the cell no longer shows is never placed, whether the
// change comes while the job is queued, after it is made but not taken, or after it has landed.
TEST(OutlineBuilder, DiscardsAFieldWhoseGlyphChangedWhileQueued) {
  const FontAssets assets;
  const std::vector<OutlineFontGlyph> letterL = cellRow(1, 'L');
  const std::vector<OutlineFontGlyph> at = cellRow(1, '@');
  const OutlineFont before{.glyphs = letterL, .file = "DejaVuSans.ttf"};
  const OutlineFont after{.glyphs = at, .file = "DejaVuSans.ttf"};
  std::vector<std::uint16_t> vram = blankVram();
  paintL(vram, before, letterL[0], 1, 0);
  // When the cell changes from the L to the @, the L's field is still
  // queued, made but not taken, or landed and shown.
  enum class Change { kWhileQueued, kOnceMade, kOnceLanded };
  for (const Change change : {Change::kWhileQueued, Change::kOnceMade, Change::kOnceLanded}) {
    SCOPED_TRACE(static_cast<int>(change));
    OutlineText text;
    psx::present::FieldWorker& worker = text.builder().worker();
    const psx::input::GlyphSet glyphs;
    // Holding only in the first case keeps the L's job queued. In the other two the worker makes
    // it.
    worker.hold(change == Change::kWhileQueued);
    text.drew({&before, 1}, allDrawn({&before, 1}), vram, glyphs);
    ASSERT_TRUE(worker.waitIdle(kSettle));
    if (change == Change::kOnceLanded) {
      text.drew({&before, 1}, allDrawn({&before, 1}), vram, glyphs);
      EXPECT_EQ(entryAt(*text.atlas(), 3, 3).present, 0xFF);
    }
    // Holding again keeps the @'s job pending, so the frame right after the change can be
    // inspected.
    worker.hold(true);
    text.drew({&after, 1}, allDrawn({&after, 1}), vram, glyphs);
    const auto& state = text.builder().fontState(0);
    // From the change on the cell shows its bitmap until the @'s field
    // lands: the L's field is never placed for it.
    EXPECT_EQ(entryAt(*text.atlas(), 3, 3).present, 0);
    // Pending jobs are keyed by cell index, and cell 0's job is now the @'s.
    ASSERT_EQ(state.pending.count(0), 1u);
    EXPECT_EQ(state.pending.at(0).codePoint, static_cast<std::uint32_t>('@'));

    // Once released, the @'s field is made, and the next drew places it in place of the bitmap.
    worker.hold(false);
    ASSERT_TRUE(worker.waitIdle(kSettle));
    text.drew({&after, 1}, allDrawn({&after, 1}), vram, glyphs);
    ASSERT_EQ(state.fields.count(0), 1u);
    EXPECT_EQ(state.fields.at(0).key.codePoint, static_cast<std::uint32_t>('@'));
    EXPECT_EQ(entryAt(*text.atlas(), 3, 3).present, 0xFF);
    EXPECT_TRUE(state.pending.empty());
  }
}

// Moving a font's texture origin bumps the builder's generation. This drops the font's fields and
// asks again for every drawn glyph under the new generation.
TEST(OutlineBuilder, AsksForEveryDrawnGlyphAgainWhenAFontMoves) {
  const FontAssets assets;
  const std::vector<OutlineFontGlyph> cells = cellRow(1, 'L');
  OutlineFont font{.glyphs = cells, .file = "DejaVuSans.ttf"};
  std::vector<std::uint16_t> vram = blankVram();
  paintL(vram, font, cells[0], 1, 0);
  OutlineText text;
  const psx::input::GlyphSet glyphs;
  ASSERT_TRUE(settle(text, {&font, 1}, vram, glyphs));
  const std::uint64_t before = text.builder().generation();

  font.textureX = 128;
  paintL(vram, font, cells[0], 1, 0);  // the same glyph at the new place
  text.builder().worker().hold(true);
  text.drew({&font, 1}, allDrawn({&font, 1}), vram, glyphs);
  // The generation rises by exactly one for one move, and the new field's key carries it.
  EXPECT_EQ(text.builder().generation(), before + 1);
  const auto& fields = text.builder().fontState(0).fields;
  // Until the new field lands, the bitmap shows, never the old field.
  EXPECT_EQ(fields.count(0), 0u);
  EXPECT_EQ(text.builder().fontState(0).pending.count(0), 1u);
  EXPECT_EQ(entryAt(*text.atlas(), 3, 3).present, 0);
  text.builder().worker().hold(false);
  ASSERT_TRUE(settle(text, {&font, 1}, vram, glyphs));
  ASSERT_EQ(fields.count(0), 1u);
  EXPECT_EQ(fields.at(0).key.generation, before + 1);
  EXPECT_EQ(entryAt(*text.atlas(), 3, 3).present, 0xFF);
}

// Cell 0 is a button cell with button bits 0x4000. On a PlayStation pad the cell keeps its bitmap:
// its code point stays 0 and nothing is asked of the worker.
TEST(OutlineBuilder, AsksForAButtonCellFromThePromptFontOnlyOffPlayStationPads) {
  std::vector<OutlineFontGlyph> cells = cellRow(1, 0);
  cells[0].button = 0x4000;
  cells[0].keepOnPlayStation = 1;
  const OutlineFont font{.glyphs = cells, .file = "DejaVuSans.ttf"};
  std::vector<std::uint16_t> vram = blankVram();
  paintL(vram, font, cells[0], 1, 0);
  OutlineText text;
  psx::input::GlyphSet glyphs;
  glyphs.setFamily(psx::input::PadFamily::kPlayStation, 0);
  text.drew({&font, 1}, allDrawn({&font, 1}), vram, glyphs);
  EXPECT_EQ(text.builder().fontState(0).codePoints[0], 0);
  EXPECT_TRUE(text.builder().fontState(0).pending.empty());
  // The atlas still records the cell's button bits even when no field is made for it.
  EXPECT_EQ(text.builder().atlas().buttons[0], 0x4000);

  // Switching to an Xbox pad turns the cell into the code point that GlyphSet gives for 0x4000,
  // and its job is asked of face 2.
  glyphs.setFamily(psx::input::PadFamily::kXbox, 0);
  text.builder().worker().hold(true);
  text.drew({&font, 1}, allDrawn({&font, 1}), vram, glyphs);
  const auto& state = text.builder().fontState(0);
  EXPECT_EQ(static_cast<std::uint32_t>(state.codePoints[0]), glyphs.glyph(0x4000));
  ASSERT_EQ(state.pending.count(0), 1u);
  EXPECT_EQ(state.pending.at(0).face, 2);
}

// A font list the builder must refuse, with the text its log line must contain.
struct Refusal {
  const char* name;
  std::vector<OutlineFont> fonts;
  const char* line;
};

TEST(OutlineBuilder, RefusesFontsTheAtlasCannotHoldAndKeepsTheBitmaps) {
  static const std::vector<OutlineFontGlyph> one = cellRow(1, 'A');
  // 216 shelves of 38 pixels need 8208 pixels of height, just past the 8192 limit.
  static const std::vector<OutlineFontGlyph> tooMany = cellRow(41 * 216, 'A');  // 216 shelves of 38 pixels
  static const std::vector<OutlineFontGlyph> wide = {{.x = 0, .y = 0, .width = 600, .height = 9, .codePoint = 'A'}};
  static const std::vector<OutlineFontGlyph> buttons = [] {
    std::vector<OutlineFontGlyph> cells = cellRow(5, 0);
    // Five distinct button bits, 0x0100 through 0x1000, one more than the four the atlas takes.
    for (int i = 0; i < 5; ++i) cells[i].button = static_cast<std::uint16_t>(0x0100 << i);
    return cells;
  }();
  const OutlineFont plain{.glyphs = one, .file = "DejaVuSans.ttf"};
  const Refusal cases[] = {
      {"five fonts", {plain, plain, plain, plain, plain}, "a title names 5 fonts, more than 4"},
      {"five buttons", {OutlineFont{.glyphs = buttons}}, "fonts name more than 4 buttons"},
      {"tall atlas", {OutlineFont{.glyphs = tooMany}}, "past 8192 a side"},
      {"large cell", {OutlineFont{.glyphs = wide}}, "a 600x9 glyph cell is past 128 texels a side"},
      {"deep texels", {OutlineFont{.depth = 2, .glyphs = one}}, "has texel depth 2"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    OutlineText text;
    const psx::input::GlyphSet glyphs;
    std::vector<std::uint16_t> vram = blankVram();
    {
      test_support::LogCapture log;
      text.drew(c.fonts, allDrawn(c.fonts), vram, glyphs);
      EXPECT_TRUE(anyLineContains(log.lines, c.line));
      // The same fonts again are not reported again.
      const std::size_t lines = log.lines.size();
      text.drew(c.fonts, allDrawn(c.fonts), vram, glyphs);
      EXPECT_EQ(log.lines.size(), lines);
    }
    // A refused list leaves no atlas, so the frame keeps its bitmaps.
    EXPECT_EQ(text.atlas(), nullptr);
    // A list the atlas can hold is taken up again.
    text.drew({&plain, 1}, allDrawn({&plain, 1}), vram, glyphs);
    EXPECT_NE(text.atlas(), nullptr);
  }
}

// Has the worker fail a field, then draws a frame, which takes the fields.
void drawAfterAFailedField() {
  const FontAssets assets;
  OutlineText text;
  psx::present::FieldJob job;
  job.key = {.generation = 1, .codePoint = 'A', .x0 = 2, .y0 = 1, .x1 = 10, .y1 = 8};
  job.file = "DejaVuSans.ttf";
  // No cell is this size: its field's bytes are more than a vector can hold.
  job.cellWidth = -1;
  job.cellHeight = 9;
  text.builder().worker().ask(job);
  // A worker that never finishes exits with code 99, which fails the death test's expected code of
  // 1 instead of hanging it.
  if (!text.builder().worker().waitIdle(kSettle)) std::_Exit(99);
  // Even a frame with no fonts takes the fields, and that is where the failed job ends the run.
  text.drew({}, DrawnGlyphs{}, blankVram(), psx::input::GlyphSet{});
}

// A field the worker could not make ends the run where the frame loop
// takes the fields: in words, naming what failed, and with a failed run's
// status rather than a crash's.
TEST(OutlineBuilderDeathTest, EndsTheRunInWordsWhenTheFieldWorkerFailed) {
  // EXPECT_EXIT runs the helper in a child process. It expects exit code 1 and a log line that
  // names the failure in parentheses.
  EXPECT_EXIT(drawAfterAFailedField(), testing::ExitedWithCode(1),
              "\\[outline:error\\] FATAL: the glyph field worker failed \\(.*\\); the program ends");
}

}  // namespace
