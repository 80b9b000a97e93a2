/*
 * Tests markGlyphs and buttonFaceColours. markGlyphs walks a frame's recorded primitives and keeps
 * those whose packet PacketFonts maps to a font. It tags them with that font, marks the cells
 * their texels cover as drawn, and hands the frame to OutlineText, whose builder state the tests
 * read back. buttonFaceColours is checked per pad family.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/present/outline_atlas.h"
#include "runtime/psx/present/outline_builder.h"
#include "runtime/psx/present/outline_font.h"
#include "runtime/psx/present/outline_text.h"
#include "tests/runtime/psx/present/outline_samples.h"
#include "tests/support/log_capture.h"

namespace {

using psx::present::DrawPrimitive;
using psx::present::OutlineFont;
using psx::present::OutlineFontGlyph;
using psx::present::OutlineText;
using psx::present::PrimitiveKind;
using psx::present::RecordEntry;
using namespace outline_samples;

class PacketFonts final : public psx::present::OutlineGlyphs {
 public:
  std::map<std::uint32_t, std::uint8_t> fonts;
  // Looks the packet up in the map the test fills. An unlisted packet gives nullopt and is not a
  // glyph.
  std::optional<std::uint8_t> glyphFont(std::uint32_t packet) const override {
    const auto found = fonts.find(packet);
    return found == fonts.end() ? std::nullopt : std::optional(found->second);
  }
};

// A textured quad over texels u0..u1 x 0..9 of the page at the font's origin.
DrawPrimitive quad(std::uint32_t packet, int u0, int u1) {
  DrawPrimitive p;
  p.kind = PrimitiveKind::kPolygon;
  p.vertexCount = 4;
  p.textured = true;
  p.packet = packet;
  // The u and v values run u0, u1, u0, u1 and 0, 0, 9, 9, giving the four corners over texels
  // u0..u1 by 0..9.
  const int us[4] = {u0, u1, u0, u1};
  const int vs[4] = {0, 0, 9, 9};
  for (int i = 0; i < 4; ++i) {
    p.vertices[i].u = static_cast<std::uint8_t>(us[i]);
    p.vertices[i].v = static_cast<std::uint8_t>(vs[i]);
  }
  return p;
}

DrawPrimitive sprite(std::uint32_t packet, int u, int width) {
  DrawPrimitive p;
  p.kind = PrimitiveKind::kSprite;
  p.vertexCount = 1;
  p.textured = true;
  p.packet = packet;
  p.width = width;
  p.height = 9;
  p.vertices[0].u = static_cast<std::uint8_t>(u);
  return p;
}

struct Fixture {
  // Three 12 x 9 cells for 'A' along texels 0 to 35 of one font at texture origin (0, 0).
  std::vector<OutlineFontGlyph> cells = cellRow(3, 'A');
  std::vector<OutlineFont> fonts{OutlineFont{.glyphs = cells, .file = "DejaVuSans.ttf"}};
  std::vector<std::uint16_t> vram = blankVram();
  PacketFonts packets;
  psx::input::GlyphSet glyphSet;
  OutlineText text;

  // Runs markGlyphs once over the entries and returns font 0's drawn flags.
  std::vector<bool> drawnAfter(std::vector<RecordEntry> entries) {
    psx::present::markGlyphs(fonts, &packets, entries, text, vram, glyphSet);
    return text.builder().fontState(0).drawn;
  }
};

TEST(MarkGlyphs, MarksTheCellsAPrimitivesTexelsCover) {
  struct Case {
    const char* name;
    DrawPrimitive primitive;
    std::vector<bool> drawn;
  };
  DrawPrimitive windowed = quad(0x100, 0, 12);
  // With a texture window set, the case expects every cell to be marked.
  windowed.state.windowMaskX = 1;
  DrawPrimitive paged = quad(0x100, 0, 12);
  paged.state.pageX = 3;  // 12 texels of 4 bits further right: the second cell
  const Case cases[] = {
      {"quad across one cell", quad(0x100, 0, 12), {true, false, false}},
      {"sprite over one cell", sprite(0x100, 0, 12), {true, false, false}},
      {"quad across two cells", quad(0x100, 6, 18), {true, true, false}},
      {"texture window", windowed, {true, true, true}},
      {"page to the right", paged, {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.packets.fonts[0x100] = 0;
    EXPECT_EQ(f.drawnAfter({c.primitive}), c.drawn);
  }
}

TEST(MarkGlyphs, TagsTexturedGlyphPrimitivesOnly) {
  Fixture f;
  f.packets.fonts[0x100] = 0;
  DrawPrimitive flat = quad(0x100, 0, 12);
  flat.textured = false;
  flat.glyphFont = 2;  // stale: cleared
  // The third primitive's packet 0x200 is not in the map, so it gets no font.
  std::vector<RecordEntry> entries{quad(0x100, 0, 12), flat, quad(0x200, 0, 12)};
  psx::present::markGlyphs(f.fonts, &f.packets, entries, f.text, f.vram, f.glyphSet);
  EXPECT_EQ(std::get<DrawPrimitive>(entries[0]).glyphFont, std::optional<std::uint8_t>(0));
  EXPECT_EQ(std::get<DrawPrimitive>(entries[1]).glyphFont, std::nullopt);
  EXPECT_EQ(std::get<DrawPrimitive>(entries[2]).glyphFont, std::nullopt);
}

TEST(MarkGlyphs, LeavesEverythingAloneWithoutFontsOrGlyphPackets) {
  Fixture f;
  f.packets.fonts[0x100] = 0;
  DrawPrimitive tagged = quad(0x100, 0, 12);
  tagged.glyphFont = 1;
  std::vector<RecordEntry> entries{tagged};
  // An empty font list, and then a null packet map, each leave the stale tag of 1 untouched and
  // lay out no atlas.
  psx::present::markGlyphs({}, &f.packets, entries, f.text, f.vram, f.glyphSet);
  psx::present::markGlyphs(f.fonts, nullptr, entries, f.text, f.vram, f.glyphSet);
  EXPECT_EQ(std::get<DrawPrimitive>(entries[0]).glyphFont, std::optional<std::uint8_t>(1));
  EXPECT_EQ(f.text.atlas(), nullptr);
}

TEST(MarkGlyphs, StillHandsOnAFrameWhoseGlyphsMissEveryCell) {
  Fixture f;
  f.packets.fonts[0x100] = 0;
  // Texels 100 to 112 lie past the three cells, yet the frame is still handed on and the atlas is
  // laid out.
  std::vector<RecordEntry> entries{quad(0x100, 100, 112)};
  psx::present::markGlyphs(f.fonts, &f.packets, entries, f.text, f.vram, f.glyphSet);
  EXPECT_NE(f.text.atlas(), nullptr);  // laid out
}

TEST(MarkGlyphs, RefusesFontsAndPacketsFromBrokenGuestDataWithoutEnding) {
  Fixture f;
  f.packets.fonts[0x100] = 3;  // the title names one font
  test_support::LogCapture log;
  // Two primitives name the same bad font, but the log must report the packet only once.
  std::vector<RecordEntry> entries{quad(0x100, 0, 12), quad(0x100, 0, 12)};
  psx::present::markGlyphs(f.fonts, &f.packets, entries, f.text, f.vram, f.glyphSet);
  EXPECT_EQ(std::get<DrawPrimitive>(entries[0]).glyphFont, std::nullopt);
  int reports = 0;
  for (const std::string& line : log.lines) {
    reports += line.find("packet 00000100 names font 3 of 1") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(reports, 1);

  f.packets.fonts[0x100] = 0;
  // Five fonts are past the four the atlas takes, so the primitive stays untagged and no atlas is
  // built.
  const std::vector<OutlineFont> five(5, f.fonts[0]);
  std::vector<RecordEntry> more{quad(0x100, 0, 12)};
  psx::present::markGlyphs(five, &f.packets, more, f.text, f.vram, f.glyphSet);
  EXPECT_EQ(std::get<DrawPrimitive>(more[0]).glyphFont, std::nullopt);
  EXPECT_TRUE(anyLineContains(log.lines, "a title names 5 fonts, more than 4"));
  EXPECT_EQ(f.text.atlas(), nullptr);
}

// One colour per atlas button slot. On an Xbox pad each set button gets a non-zero colour below
// 0x8000. A keyboard gets all zeros, and so does an empty slot.
TEST(ButtonFaceColours, ColoursFaceButtonsOnXboxPadsOnly) {
  psx::present::OutlineAtlas atlas;
  atlas.buttons = {0x1000, 0x2000, 0x4000, 0x8000};
  psx::input::GlyphSet glyphs;
  glyphs.setFamily(psx::input::PadFamily::kXbox, 0);
  for (std::uint32_t colour : psx::present::buttonFaceColours(atlas, glyphs)) {
    EXPECT_NE(colour, 0u);
    EXPECT_LT(colour, 0x8000u);
  }
  glyphs.setFamily(psx::input::PadFamily::kKeyboard, 0);
  EXPECT_EQ(psx::present::buttonFaceColours(atlas, glyphs), (std::array<std::uint32_t, 4>{}));
  glyphs.setFamily(psx::input::PadFamily::kXbox, 0);
  atlas.buttons = {0x1000, 0, 0, 0};
  const auto colours = psx::present::buttonFaceColours(atlas, glyphs);
  EXPECT_NE(colours[0], 0u);
  EXPECT_EQ(colours[1], 0u);
}

}  // namespace
