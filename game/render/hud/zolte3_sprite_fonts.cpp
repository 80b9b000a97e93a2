/*
 * Tracks the digit font the third title has loaded, keeps its outline replacement in step, and
 * tags emitted HUD sprites with the outline font they belong to. digitFont reads the game's sprite
 * table pointer and digit start index. follow rebuilds the digit glyphs from those records each
 * time it is called. emitted matches a drawn sprite record against the text sprites and then
 * against the digit records.
 */
#include "game/render/hud/zolte3_sprite_fonts.h"

#include <algorithm>

#include "game/core/session.h"
#include "game/render/hud/zolte3_hud_slide.h"
#include "runtime/psx/core/core.h"

namespace zolte3::sprite_fonts {
namespace {

constexpr std::uint32_t kSpriteTable = 0x8006C788;
constexpr std::uint32_t kDigitFirst = 0x800719CC;
constexpr std::uint32_t kTextSprites = 0x80070108;
constexpr std::uint32_t kLastRecordEnd = 0x801FFFA8;
constexpr std::uint32_t kTextFirst = 0x210;
constexpr std::uint32_t kTextLast = 0x510;
constexpr std::uint8_t kTextSpriteFont = 1;
constexpr std::uint8_t kDigitFontIndex = 2;

}  // namespace

DigitFont digitFont(Core& core) {
  // The font is valid when the table address has its top bit set and the digit records start no
  // later than kLastRecordEnd; only the first record's address is checked.
  DigitFont font{core.mem_r32(kSpriteTable), static_cast<std::int16_t>(core.mem_r16(kDigitFirst)), false};
  font.valid = (font.table & 0x80000000u) != 0 &&
               std::int64_t{font.table} + 8 * std::int64_t{font.first} <= std::int64_t{kLastRecordEnd};
  return font;
}

Fonts::Fonts(const psx::present::OutlineFont& text, const psx::present::OutlineFont& atlas) {
  fonts_[0] = text;
  fonts_[1] = atlas;
  // The digit font gets a fixed file, weight and a one-pixel shadow; follow fills in its texture
  // origin and glyphs.
  fonts_[2] = {.file = "Fredoka.ttf",
               .weight = 500.0,
               .shadowIndices = kDigitShadowIndices,
               .shadowDx = 1,
               .shadowDy = 1};
}

std::span<const psx::present::OutlineFont> Fonts::follow(Core& core) {
  struct Record {
    std::uint8_t u0, v0, u1, v1;
    std::uint32_t textureX, textureY;
  };
  std::array<Record, kDigitRecords> records{};
  const DigitFont font = digitFont(core);
  bool usable = font.valid;
  for (std::uint32_t j = 0; usable && j < kDigitRecords; ++j) {
    const std::uint32_t at = font.record(static_cast<std::int32_t>(j));
    // The attribute halfword gives the texture page: its low 4 bits times 64 for x and bit 4 for y
    // 256. Bits 7 and 8 give the colour depth.
    const std::uint16_t attribute = core.mem_r16(at + 6);
    records[j] = {core.mem_r8(at), core.mem_r8(at + 1), core.mem_r8(at + 4), core.mem_r8(at + 5),
                  (attribute & 0xFu) * 64, (attribute & 0x10u) != 0 ? 256u : 0u};
    // Only 4-bit sprites share the outline font's texel grid.
    usable = ((attribute >> 7) & 3) == 0 && records[j].u1 >= records[j].u0 && records[j].v1 >= records[j].v0;
  }
  psx::present::OutlineFont& digits = fonts_[2];
  // Any unusable record clears the digit font's origin and glyphs, leaving fonts 0 and 1 as
  // constructed.
  if (!usable) {
    digits.textureX = 0;
    digits.textureY = 0;
    digits.glyphs = {};
    return fonts_;
  }
  // The origin is the smallest page x and page y over all records, and glyph places are measured
  // from it.
  std::uint32_t originX = records[0].textureX;
  std::uint32_t originY = records[0].textureY;
  for (const Record& r : records) {
    originX = std::min(originX, r.textureX);
    originY = std::min(originY, r.textureY);
  }
  for (std::uint32_t j = 0; j < kDigitRecords; ++j) {
    const Record& r = records[j];
    // 4-bit texels pack four to a VRAM column, so a page 64 columns right of the origin lies 256
    // texels right. Widths and heights are inclusive: u0 10 to u1 17 is 8 wide.
    glyphs_[j] = {.x = static_cast<std::uint16_t>(r.u0 + (r.textureX - originX) * 4),
                  .y = static_cast<std::uint16_t>(r.v0 + r.textureY - originY),
                  .width = static_cast<std::uint16_t>(r.u1 - r.u0 + 1),
                  .height = static_cast<std::uint16_t>(r.v1 - r.v0 + 1),
                  .codePoint = j < 10 ? '0' + j : static_cast<std::uint32_t>('/')};
  }
  digits.textureX = originX;
  digits.textureY = originY;
  digits.glyphs = glyphs_;
  return fonts_;
}

void emitted(Core& core, std::uint32_t sprite, std::uint32_t first) {
  const std::uint32_t text = core.mem_r32(kTextSprites);
  std::uint8_t font = 0;
  const std::int64_t fromText = std::int64_t{sprite} - text;
  const DigitFont digits = digitFont(core);
  const std::int64_t fromDigits = std::int64_t{sprite} - (std::int64_t{digits.table} + 8 * std::int64_t{digits.first});
  // Text sprites are 8-byte records from kTextFirst to kTextLast bytes past the text base. This
  // test runs before the digit test, so a record matching both counts as text; a record matching
  // neither is left untagged.
  if (fromText >= kTextFirst && fromText <= kTextLast && fromText % 8 == 0) {
    font = kTextSpriteFont;
  } else if (digits.valid && fromDigits >= 0 && fromDigits < 8 * kDigitRecords) {
    font = kDigitFontIndex;
  } else {
    return;
  }
  zolte::PacketLayers& layers = zolte::session(core).packetLayers;
  hud_slide::forEmitted(core, first, [&](std::uint32_t primitive) { layers.linkedGlyph(primitive, font); });
}

}  // namespace zolte3::sprite_fonts
