/*
 * Tests the FreeType-backed font engine and its glyph atlas: loading faces from files or byte
 * buffers, choosing a face by family, weight and size, measuring strings with metrics and kerning,
 * falling back to a marked face for missing characters or families, and turning strings into quads
 * whose glyph images live in premultiplied atlas pages. A face handle of 0 means no face, and
 * queries on it answer with zero widths and metrics. The atlas tests fill pages up to the page
 * limit and check the gaps between glyphs and the bytes of one pixel row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "tests/veneer/scene.h"
#include "veneer/font/freetype_font_engine.h"
#include "veneer/font/glyph_atlas.h"

namespace {

using namespace veneer;
using veneer::font::FreeTypeFontEngine;
using veneer::font::GlyphAtlas;
using veneer_test::dejavuPath;

// A face that lacks a character the fallback face has, used to exercise fallback.
constexpr const char* kMath = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";

// Asks for a normal-style face; weight defaults to 400 and size to 20.
FontFaceHandle face(FreeTypeFontEngine& fonts, std::string_view family, int weight = 400, int size = 20) {
  return fonts.fontFaceHandle(family, FontStyle::Normal, weight, size);
}

TEST(FreeTypeFontEngine, TakesFamilyStyleAndWeightFromTheFile) {
  FreeTypeFontEngine fonts;
  std::string error;
  // Auto takes the weight from the file, so two files of one family load as separate weights;
  // false means neither is the fallback face.
  ASSERT_TRUE(fonts.loadFontFace(dejavuPath(false), 0, false, FontWeight::Auto, error)) << error;
  ASSERT_TRUE(fonts.loadFontFace(dejavuPath(true), 0, false, FontWeight::Auto, error)) << error;
  const FontFaceHandle regular = face(fonts, "dejavu sans");  // families match without regard to case
  const FontFaceHandle bold = face(fonts, "DejaVu Sans", 700);
  ASSERT_NE(regular, 0u);
  ASSERT_NE(bold, 0u);
  EXPECT_NE(regular, bold);
  EXPECT_EQ(face(fonts, "DejaVu Sans", 600), bold);  // the nearest weight, the heavier of two above normal
  EXPECT_EQ(face(fonts, "DejaVu Sans", 300), regular);
  EXPECT_EQ(face(fonts, "DejaVu Sans", 500), regular);  // one handle a face and size
  EXPECT_GT(fonts.stringWidth(bold, "Weight"), fonts.stringWidth(regular, "Weight"));
  EXPECT_EQ(face(fonts, "Nowhere Sans"), 0u);  // no fallback face was loaded
  // A size of 0 gives no handle.
  EXPECT_EQ(face(fonts, "DejaVu Sans", 400, 0), 0u);
}

TEST(FreeTypeFontEngine, MeasuresWithMetricsAndKerning) {
  FreeTypeFontEngine fonts;
  std::string error;
  ASSERT_TRUE(fonts.loadFontFace(dejavuPath(false), 0, false, FontWeight::Auto, error)) << error;
  const FontFaceHandle small = face(fonts, "DejaVu Sans", 400, 16);
  const FontFaceHandle large = face(fonts, "DejaVu Sans", 400, 40);
  const FontMetrics metrics = fonts.fontMetrics(large);
  EXPECT_EQ(metrics.size, 40);
  EXPECT_GT(metrics.ascent, metrics.descent);
  // Line height may come out one below ascent plus descent after rounding.
  EXPECT_GE(metrics.lineHeight, metrics.ascent + metrics.descent - 1);
  EXPECT_LT(metrics.lineHeight, 60);
  // Widths scale with size: 40 over 16 is 2.5, allowed 0.2 for rounding and hinting.
  EXPECT_NEAR(fonts.stringWidth(large, "Hello") / fonts.stringWidth(small, "Hello"), 2.5, 0.2);
  EXPECT_EQ(fonts.stringWidth(large, ""), 0);
  // The face's kerning pulls these pairs together.
  for (const char* pair : {"AV", "To"}) {
    SCOPED_TRACE(pair);
    const std::string text(pair);
    EXPECT_LT(fonts.stringWidth(large, text), fonts.stringWidth(large, text.substr(0, 1)) + fonts.stringWidth(large, text.substr(1)));
  }
  // The H pair has no kerning, so its width is exactly twice one H.
  EXPECT_EQ(fonts.stringWidth(large, "HH"), 2 * fonts.stringWidth(large, "H"));
  // Handle 0 answers with zeros instead of failing.
  EXPECT_EQ(fonts.fontMetrics(0).lineHeight, 0);
  EXPECT_EQ(fonts.stringWidth(0, "text"), 0);
}

TEST(FreeTypeFontEngine, DrawsMissingCharactersWithTheFallbackFace) {
  FreeTypeFontEngine fonts;
  std::string error;
  ASSERT_TRUE(fonts.loadFontFace(kMath, 0, false, FontWeight::Auto, error)) << error;
  // The true argument marks this face as the fallback.
  ASSERT_TRUE(fonts.loadFontFace(dejavuPath(false), 0, true, FontWeight::Auto, error)) << error;
  const FontFaceHandle math = face(fonts, "DejaVu Math TeX Gyre");
  const FontFaceHandle sans = face(fonts, "DejaVu Sans");
  ASSERT_NE(math, 0u);
  // U+0416 is not in the math face; the fallback face draws it.
  EXPECT_EQ(fonts.stringWidth(math, "\u0416"), fonts.stringWidth(sans, "\u0416"));
  // A family no face has is drawn with the fallback face.
  EXPECT_EQ(face(fonts, "Fira Sans"), sans);
}

TEST(FreeTypeFontEngine, LaysGlyphsOutAsPremultipliedQuads) {
  FreeTypeFontEngine fonts;
  std::string error;
  ASSERT_TRUE(fonts.loadFontFace(dejavuPath(false), 0, false, FontWeight::Auto, error)) << error;
  const FontFaceHandle handle = face(fonts, "DejaVu Sans");
  std::vector<TextMesh> meshes;
  const ColourPremultiplied colour{10, 20, 30, 40};
  fonts.generateString(handle, "a b\u00e9", {5.3f, 20.0f}, colour, meshes);
  // All the glyphs land on one atlas page, so a single mesh holds them.
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0].vertices.size(), 12u);  // three glyphs with ink; the blank has none
  // Six indices a glyph, two triangles each: three glyphs give 18.
  EXPECT_EQ(meshes[0].indices.size(), 18u);
  for (const Vertex& vertex : meshes[0].vertices) {
    EXPECT_EQ(vertex.colour, colour);
    // Even from the fractional origin of 5.3, vertices land on whole pixels.
    EXPECT_EQ(vertex.position.x, std::round(vertex.position.x));
    EXPECT_EQ(vertex.position.y, std::round(vertex.position.y));
    EXPECT_GE(vertex.texCoord.x, 0);
    EXPECT_LE(vertex.texCoord.x, 1);
  }
  ASSERT_EQ(fonts.atlasPageCount(), 1);
  const AtlasPageView page = fonts.atlasPage(0);
  EXPECT_EQ(page.dimensions, (Vector2i{GlyphAtlas::kPageSize, GlyphAtlas::kPageSize}));
  bool ink = false;
  for (std::size_t i = 0; i < page.rgba.size(); i += 4) {
    // Premultiplied white: every colour byte equals alpha, so each pixel stores coverage four
    // times.
    ASSERT_TRUE(page.rgba[i] == page.rgba[i + 3] && page.rgba[i + 1] == page.rgba[i + 3] && page.rgba[i + 2] == page.rgba[i + 3]);
    ink = ink || page.rgba[i + 3] == 255;
  }
  EXPECT_TRUE(ink);

  // Glyphs are rendered once; only new ones touch the page.
  const std::uint32_t version = page.version;
  fonts.generateString(handle, "ab", {0, 0}, colour, meshes);
  // a and b are already on the page, so its version does not change.
  EXPECT_EQ(fonts.atlasPage(0).version, version);
  fonts.generateString(handle, "z", {0, 0}, colour, meshes);
  // z is new, so rendering it raises the version.
  EXPECT_GT(fonts.atlasPage(0).version, version);
}

TEST(FreeTypeFontEngine, RefusesWhatIsNoFont) {
  FreeTypeFontEngine fonts;
  std::string error;
  EXPECT_FALSE(fonts.loadFontFace("/nonexistent/font.ttf", 0, false, FontWeight::Auto, error));
  EXPECT_EQ(error, "the font '/nonexistent/font.ttf' was not read: cannot open '/nonexistent/font.ttf'");
  const std::vector<std::byte> junk(64, std::byte{0x5A});
  EXPECT_FALSE(fonts.loadFontFace(junk, 0, "junk", FontStyle::Normal, FontWeight::Normal, false, error));
  // Only the start of the message is fixed; FreeType's own reason may follow it.
  EXPECT_EQ(error.rfind("the font of the family 'junk' is not a font face FreeType reads", 0), 0u) << error;
  EXPECT_FALSE(fonts.loadFontFace(std::span<const std::byte>{}, 0, "empty", FontStyle::Normal, FontWeight::Normal, false, error));
  EXPECT_EQ(error, "the font of the family 'empty' has no bytes");
  const std::vector<std::byte> regular = veneer_test::readBytes(dejavuPath(false));
  // Face index 7 is not in this file, so the load fails and no face named seven is registered.
  EXPECT_FALSE(fonts.loadFontFace(regular, 7, "seven", FontStyle::Normal, FontWeight::Normal, false, error));
  EXPECT_EQ(face(fonts, "seven"), 0u);
}

TEST(GlyphAtlas, PacksGlyphsApartAndAddsPagesUpToItsLimit) {
  GlyphAtlas atlas;
  const std::vector<std::uint8_t> coverage(100 * 100, 200);
  std::set<std::tuple<int, int, int>> corners;
  int placed = 0;
  while (atlas.add(100, 100, coverage.data(), 100)) ++placed;
  EXPECT_EQ(atlas.pageCount(), GlyphAtlas::kMaxPages);
  EXPECT_EQ(placed, GlyphAtlas::kMaxPages * 25);  // five rows of five 100-pixel glyphs with their gaps
  EXPECT_EQ(atlas.refusedGlyphs(), 1);
  // A glyph 600 wide finds no room on any page, so it is refused and counted.
  EXPECT_FALSE(atlas.add(600, 10, coverage.data(), 600));
  EXPECT_EQ(atlas.refusedGlyphs(), 2);
  // A zero-width glyph gives no placement.
  EXPECT_FALSE(atlas.add(0, 10, coverage.data(), 0));
  EXPECT_EQ(atlas.refusedGlyphs(), 2);  // nothing to place is not a refusal

  GlyphAtlas fresh;
  const std::vector<std::uint8_t> dot = {255, 128, 0, 64};
  // Each add returns an optional placement whose x and y locate the glyph on its page.
  const auto a = fresh.add(2, 2, dot.data(), 2);
  const auto b = fresh.add(2, 2, dot.data(), 2);
  ASSERT_TRUE(a && b);
  EXPECT_GE(b->x, a->x + 3);  // a gap between neighbours
  const AtlasPageView page = fresh.page(0);
  // Byte offset of the glyph's second row: row times page width plus column, times four bytes a
  // pixel; that row holds coverage 0 then 64, stored as premultiplied white.
  const std::size_t at = (static_cast<std::size_t>(a->y + 1) * GlyphAtlas::kPageSize + static_cast<std::size_t>(a->x)) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(page.rgba.begin() + static_cast<std::ptrdiff_t>(at), page.rgba.begin() + static_cast<std::ptrdiff_t>(at) + 8),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 64, 64, 64, 64}));
}

}  // namespace
