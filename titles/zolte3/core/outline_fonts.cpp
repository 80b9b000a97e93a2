/*
 * Defines the third title's two constant outline fonts and reports why the text sprites keep the
 * game's bitmaps. The text font is tied to the shared glyph table and casts a shadow. The atlas
 * face is given an empty glyph span, and atlasOffReason reads that emptiness to decide whether to
 * explain itself.
 */
#include "titles/zolte3/core/outline_fonts.h"

#include "game/render/hud/text_font.h"

namespace zolte3 {

// Placed at texture (512, 256) with the shared glyph table; glyphs whose indices appear in
// kTextShadowIndices get a shadow one unit right and one down.
const psx::present::OutlineFont kTextFont{.textureX = 512,
                                          .textureY = 256,
                                          .glyphs = zolte::text_font::kGlyphTable,
                                          .file = "Fredoka.ttf",
                                          .weight = 700.0,
                                          .shadowIndices = kTextShadowIndices,
                                          .shadowDx = 1,
                                          .shadowDy = 1};

}  // namespace zolte3

namespace zolte3::sprite_fonts {

// Not pinned: see the header.
const std::span<const psx::present::OutlineFontGlyph> kAtlasGlyphs{};

// With kAtlasGlyphs empty this face has no glyph places to draw from.
const psx::present::OutlineFont kAtlasFontFace{
    .textureX = 576, .textureY = 0, .glyphs = kAtlasGlyphs, .file = "Fredoka.ttf", .weight = 600.0};

std::string_view atlasOffReason() {
  // An empty result means the sprites do not keep their bitmaps; runtime.cpp logs the reason only
  // when it is non-empty.
  return kAtlasGlyphs.empty() ? "the glyph table of the text sprites is not pinned" : std::string_view{};
}

}  // namespace zolte3::sprite_fonts
