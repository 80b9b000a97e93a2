#include "runtime/psx/present/outline_text.h"

#include <algorithm>

#include "quorin/log.h"
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/present/outline_builder.h"
#include "runtime/psx/present/outline_font.h"

namespace psx::present {

namespace {

constexpr std::string_view kChannel = "outline";
constexpr std::uint32_t kColourPresent = 0x01000000;

// Marks the font's cells that the primitive's texture box touches.
void markDrawn(const OutlineFont& font, const DrawPrimitive& primitive, std::vector<bool>& drawn) {
  // The builder refuses such a font; its cells have no texel coordinates.
  if (font.depth > 1) return;
  if (primitive.state.windowMaskX != 0 || primitive.state.windowMaskY != 0) {
    // A texture window wraps the coordinates: any cell may be sampled.
    std::fill(drawn.begin(), drawn.end(), true);
    return;
  }
  psx::gpu::RecordRect box = psx::gpu::texelBox(primitive);
  if (primitive.kind != PrimitiveKind::kSprite) {
    // A polygon's last texture coordinate is an edge it does not sample.
    box.right = std::max(box.left + 1, box.right - 1);
    box.bottom = std::max(box.top + 1, box.bottom - 1);
  }
  const std::int64_t dx = (std::int64_t{primitive.state.pageX} - font.textureX) * (std::int64_t{1} << (2 - font.depth));
  const std::int64_t dy = std::int64_t{primitive.state.pageY} - font.textureY;
  const auto clampToInt = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  };
  box = {clampToInt(box.left + dx), clampToInt(box.top + dy), clampToInt(box.right + dx), clampToInt(box.bottom + dy)};
  for (std::size_t j = 0; j < font.glyphs.size(); ++j) {
    const OutlineFontGlyph& g = font.glyphs[j];
    if (psx::gpu::rectsOverlap({g.x, g.y, g.x + g.width, g.y + g.height}, box)) drawn[j] = true;
  }
}

std::uint32_t toVram555(std::uint32_t c) { return ((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00); }

}  // namespace

OutlineText::OutlineText() : builder_(std::make_unique<Builder>()) {}

OutlineText::~OutlineText() = default;

void OutlineText::drew(std::span<const OutlineFont> fonts, const DrawnGlyphs& drawn,
                       std::span<const std::uint16_t> vram, const psx::input::GlyphSet& glyphs) {
  builder_->drew(fonts, drawn, vram, glyphs);
}

const OutlineAtlas* OutlineText::atlas() const {
  if (builder_->refused() || builder_->atlas().revision == 0) return nullptr;
  return &builder_->atlas();
}

bool OutlineText::noteStrayFont() { return !std::exchange(strayFontNoted_, true); }

void markGlyphs(std::span<const OutlineFont> fonts, const OutlineGlyphs* glyphs, std::span<RecordEntry> entries,
                OutlineText& text, std::span<const std::uint16_t> vram, const psx::input::GlyphSet& glyphSet) {
  if (fonts.empty() || glyphs == nullptr) return;
  DrawnGlyphs drawn;
  if (fonts.size() > kMaxOutlineFonts) {
    // The builder refuses the list (and says so once); no primitive is
    // tagged, so every glyph keeps its bitmap.
    text.drew(fonts, drawn, vram, glyphSet);
    return;
  }
  for (std::size_t i = 0; i < fonts.size(); ++i) drawn[i].assign(fonts[i].glyphs.size(), false);
  bool seen = false;
  for (RecordEntry& entry : entries) {
    auto* primitive = std::get_if<DrawPrimitive>(&entry);
    if (primitive == nullptr) continue;
    if (!primitive->textured) {
      primitive->glyphFont.reset();
      continue;
    }
    primitive->glyphFont = glyphs->glyphFont(primitive->packet);
    if (!primitive->glyphFont) continue;
    const std::uint8_t font = *primitive->glyphFont;
    if (font >= fonts.size()) {
      // The font list may come from guest state; a packet left naming a
      // font that is gone draws its bitmap.
      if (text.noteStrayFont()) {
        quorin::error(kChannel, "packet {:08X} names font {} of {}; it keeps its bitmap glyphs", primitive->packet,
                      font, fonts.size());
      }
      primitive->glyphFont.reset();
      continue;
    }
    markDrawn(fonts[font], *primitive, drawn[font]);
    seen = true;
  }
  if (seen) text.drew(fonts, drawn, vram, glyphSet);
}

std::array<std::uint32_t, 4> buttonFaceColours(const OutlineAtlas& atlas, const psx::input::GlyphSet& glyphSet) {
  std::array<std::uint32_t, 4> colours{};
  for (std::size_t slot = 0; slot < colours.size(); ++slot) {
    if (atlas.buttons[slot] == 0) continue;
    const std::uint32_t c = glyphSet.faceColour(atlas.buttons[slot]);
    colours[slot] = (c & kColourPresent) != 0 ? toVram555(c) : 0;
  }
  return colours;
}

}  // namespace psx::present
