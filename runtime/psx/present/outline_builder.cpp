/*
 * Turns the bitmap glyphs a game draws from VRAM into an atlas of distance fields, plus an index
 * map giving each font-area texel its field block and palette indices. drew runs each frame. When
 * the fonts' placement changes it lays out a new atlas and bumps the generation. It then rereads
 * each font's drawn glyphs and redraws any font whose glyphs or code points changed: its tiles and
 * index are cleared, cached fields are placed and missing ones are asked of the field worker.
 * Finished fields land the same frame unless their generation or glyph no longer matches, and
 * every change bumps the atlas revision.
 */
#include "runtime/psx/present/outline_builder.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/present/outline_font.h"

namespace psx::present {

namespace {

constexpr std::string_view kChannel = "outline";
constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
// Each tile has a one-pixel border, which place fills by repeating the field's edge.
constexpr int kGutter = 1;
// Game glyphs are a few dozen texels; a larger cell from broken guest data
// would keep the worker (and the exit that waits for it) busy for long.
constexpr int kMaxCellSide = 128;
// The status of a run the glyph field worker's failure ended.
constexpr int kFieldWorkerFailed = 1;

// Depth 0 gives shift 2, four 4-bit texels per VRAM halfword; depth 1 gives shift 1, two 8-bit
// texels per halfword.
int shiftOf(const OutlineFont& font) { return 2 - static_cast<int>(font.depth); }
// textureX counts halfwords and the shift converts it to texels: 640 at depth 0 is texel 2560.
std::int64_t originTexelX(const OutlineFont& font) { return std::int64_t{font.textureX} << shiftOf(font); }

bool shadowTexel(const OutlineFont& font, std::int32_t value) {
  return std::find(font.shadowIndices.begin(), font.shadowIndices.end(), static_cast<std::uint32_t>(value)) !=
         font.shadowIndices.end();
}
bool glyphTexel(const OutlineFont& font, std::int32_t value) { return value != 0 && !shadowTexel(font, value); }
// For a shadowed glyph, ink excludes the shadow indices; otherwise any nonzero texel is ink.
bool glyphInk(const OutlineFont& font, const OutlineText::Builder::BitmapGlyph& glyph, std::int32_t value) {
  return glyph.shadowed ? glyphTexel(font, value) : value != 0;
}

OutlineText::Builder::BitmapGlyph readGlyph(const OutlineFont& font, const OutlineFontGlyph& cell,
                                            std::span<const std::uint16_t> vram) {
  OutlineText::Builder::BitmapGlyph glyph;
  glyph.width = cell.width;
  glyph.height = cell.height;
  glyph.texels.resize(static_cast<std::size_t>(cell.width) * cell.height);
  const int s = shiftOf(font);
  const int bits = 16 >> s;
  const std::uint32_t mask = (1u << bits) - 1;
  bool ink = false;
  bool shadow = false;
  for (int y = 0; y < cell.height; ++y) {
    // Rows wrap at the VRAM height and halfword columns at its width, so a cell near an edge reads
    // the other side rather than past the buffer.
    const std::size_t row = (font.textureY + cell.y + static_cast<std::uint32_t>(y)) % kVramHeight;
    for (int x = 0; x < cell.width; ++x) {
      const std::uint32_t u = cell.x + static_cast<std::uint32_t>(x);
      const std::uint16_t halfword = vram[row * kVramWidth + ((u >> s) + font.textureX) % kVramWidth];
      // This picks the texel's place in its halfword: at depth 0, u = 5 is halfword 1, bits 4 to
      // 7.
      const auto value = static_cast<std::int32_t>((halfword >> ((u % (1u << s)) * bits)) & mask);
      glyph.texels[static_cast<std::size_t>(y) * cell.width + x] = value;
      ink = ink || glyphTexel(font, value);
      shadow = shadow || shadowTexel(font, value);
    }
  }
  // A glyph is shadowed only when it holds both ink and shadow texels; otherwise its shadow-index
  // texels count as ink.
  glyph.shadowed = ink && shadow;
  // The ink box starts inverted at the width and height and shrinks onto the ink; x1 and y1 end
  // one past the last ink column and row.
  glyph.x0 = glyph.width;
  glyph.y0 = glyph.height;
  for (int y = 0; y < glyph.height; ++y) {
    for (int x = 0; x < glyph.width; ++x) {
      if (!glyphInk(font, glyph, glyph.texels[static_cast<std::size_t>(y) * glyph.width + x])) continue;
      glyph.x0 = std::min(glyph.x0, x);
      glyph.y0 = std::min(glyph.y0, y);
      glyph.x1 = std::max(glyph.x1, x + 1);
      glyph.y1 = std::max(glyph.y1, y + 1);
    }
  }
  return glyph;
}

// Builds a snapshot of each font's placement and cells, which laidOut compares against to spot a
// new layout.
std::vector<OutlineText::Builder::FontPlaces> placesOf(std::span<const OutlineFont> fonts) {
  std::vector<OutlineText::Builder::FontPlaces> places;
  for (const OutlineFont& font : fonts) {
    OutlineText::Builder::FontPlaces p{font.textureX, font.textureY, font.reserved, font.depth, {}};
    for (const OutlineFontGlyph& g : font.glyphs) p.cells.push_back({g.x, g.y, g.width, g.height});
    places.push_back(std::move(p));
  }
  return places;
}

OutlineArea placeOf(const OutlineFont& font, std::int32_t indexRow) {
  std::int64_t minX = 0x7FFFFFFF, minY = 0x7FFFFFFF, maxX = 0, maxY = 0;
  for (const OutlineFontGlyph& g : font.glyphs) {
    minX = std::min<std::int64_t>(minX, g.x);
    minY = std::min<std::int64_t>(minY, g.y);
    maxX = std::max<std::int64_t>(maxX, std::int64_t{g.x} + g.width);
    maxY = std::max<std::int64_t>(maxY, std::int64_t{g.y} + g.height);
  }
  // A font with no cell of positive size gets an empty area.
  if (maxX <= minX || maxY <= minY) return {};
  // The area is the cells' bounding box in VRAM texels: cells spanning x 0 to 32 and y 0 to 16
  // give a 32 by 16 area at the font's origin.
  return {static_cast<std::int32_t>(originTexelX(font) + minX), static_cast<std::int32_t>(font.textureY + minY),
          static_cast<std::int32_t>(maxX - minX), static_cast<std::int32_t>(maxY - minY), indexRow};
}

// Per glyph row, the palette index that colours it: the most frequent
// passing texel value (the smallest of equals), rows without one borrowing
// from the nearest row that has one.
std::vector<std::uint8_t> rowIndices(const OutlineText::Builder::BitmapGlyph& glyph, auto passes) {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(glyph.height), 0);
  std::array<int, 256> counts{};
  for (int y = 0; y < glyph.height; ++y) {
    counts.fill(0);
    for (int x = 0; x < glyph.width; ++x) {
      const std::int32_t value = glyph.texels[static_cast<std::size_t>(y) * glyph.width + x];
      if (value >= 0 && value < 256 && passes(value)) ++counts[static_cast<std::size_t>(value)];
    }
    int best = 0;
    for (int v = 1; v < 256; ++v) {
      // The strict comparison keeps the smallest of equally frequent values.
      if (counts[static_cast<std::size_t>(v)] > counts[static_cast<std::size_t>(best)]) best = v;
    }
    // A row with no passing texel stays 0, which marks it unfilled.
    if (counts[static_cast<std::size_t>(best)] > 0) rows[static_cast<std::size_t>(y)] = static_cast<std::uint8_t>(best);
  }
  if (rows.size() <= 1) return rows;
  // Filling reads this copy, so a row filled from a neighbour never passes its value on, and
  // upward is tried first at each distance. For example, rows {0, 7, 0, 0, 9} become {7, 7, 7, 9,
  // 9}.
  const std::vector<std::uint8_t> unfilled = rows;
  const int n = static_cast<int>(rows.size());
  for (int y = 0; y < n; ++y) {
    if (unfilled[static_cast<std::size_t>(y)] != 0) continue;
    for (int d = 1; d < n; ++d) {
      if (y - d >= 0 && unfilled[static_cast<std::size_t>(y - d)] != 0) {
        rows[static_cast<std::size_t>(y)] = unfilled[static_cast<std::size_t>(y - d)];
        break;
      }
      if (y + d < n && unfilled[static_cast<std::size_t>(y + d)] != 0) {
        rows[static_cast<std::size_t>(y)] = unfilled[static_cast<std::size_t>(y + d)];
        break;
      }
    }
  }
  return rows;
}

// A field the worker could not make (memory ran out) ended the worker on
// its own thread; here, on the frame loop's, the run ends with what failed
// in words rather than through a crash report. It ends at once: with
// memory short, at-exit work could fail in its turn, and the memory card
// is written at each save.
[[noreturn]] void endOnFieldFailure(std::string_view what) {
  quorin::error(kChannel, "FATAL: the glyph field worker failed ({}); the program ends", what);
  std::_Exit(kFieldWorkerFailed);
}

// Any exception while taking the worker's results ends the run through endOnFieldFailure, which
// never returns.
std::vector<FieldResult> takeFields(FieldWorker& worker) {
  try {
    return worker.take();
  } catch (const std::exception& failure) {
    endOnFieldFailure(failure.what());
  } catch (...) {
    endOnFieldFailure("not a standard exception");
  }
}

}  // namespace

void OutlineText::Builder::drew(std::span<const OutlineFont> fonts, const DrawnGlyphs& drawn,
                                std::span<const std::uint16_t> vram, const psx::input::GlyphSet& glyphs) {
  // Every read below indexes a full 1024 by 512 halfword VRAM, so a shorter one ends the run.
  if (vram.size() < static_cast<std::size_t>(kVramWidth) * kVramHeight) {
    quorin::error(kChannel, "FATAL: outline glyphs read from a VRAM of {} halfwords", vram.size());
    std::abort();
  }
  bool changed = false;
  // A changed placement resets every font's state. forgetBefore is told the new generation, and
  // land drops results of any other generation.
  if (!laidOut(fonts)) {
    places_ = placesOf(fonts);
    for (FontState& state : fonts_) state = FontState{};
    ++generation_;
    worker_.forgetBefore(generation_);
    // A refused layout stays refused, and nothing more is done, until the fonts' placement changes
    // again.
    refused_ = !layout(fonts);
    // The new layout is a change even before anything is placed in it: the
    // old atlas's tiles and index no longer fit the fonts.
    changed = !refused_;
  }
  if (refused_) return;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    // Fonts with no glyph drawn this frame are left as they are.
    if (std::none_of(drawn[i].begin(), drawn[i].end(), [](bool b) { return b; })) continue;
    const OutlineFont& font = fonts[i];
    FontState& state = fonts_[i];
    const std::size_t count = font.glyphs.size();
    state.drawn.resize(count, false);
    for (std::size_t j = 0; j < count && j < drawn[i].size(); ++j) {
      // Drawn flags are sticky: a glyph drawn once keeps being read until the next layout resets
      // the state.
      if (drawn[i][j]) state.drawn[j] = true;
    }
    std::vector<BitmapGlyph> reads(count);
    std::vector<std::int32_t> codePoints(count, 0);
    for (std::size_t j = 0; j < count; ++j) {
      if (!state.drawn[j]) continue;
      const OutlineFontGlyph& cell = font.glyphs[j];
      reads[j] = readGlyph(font, cell, vram);
      if (cell.button != 0) {
        // A button cell takes the pad's glyph. On a PlayStation pad, a cell marked
        // keepOnPlayStation gets code point 0 instead, which keyOf treats as no field, so its
        // bitmap stays.
        const bool keep = cell.keepOnPlayStation == 1 && glyphs.family() == psx::input::PadFamily::kPlayStation;
        codePoints[j] = keep ? 0 : static_cast<std::int32_t>(glyphs.glyph(cell.button));
      } else {
        codePoints[j] = static_cast<std::int32_t>(cell.codePoint);
      }
    }
    // A font whose code points and read texels both match its last state is left untouched; any
    // difference redraws the whole font.
    const bool same = state.valid && codePoints == state.codePoints &&
                      std::equal(reads.begin(), reads.end(), state.glyphs.begin(), state.glyphs.end(),
                                 [](const BitmapGlyph& a, const BitmapGlyph& b) { return a.texels == b.texels; });
    if (same) continue;
    state.glyphs = std::move(reads);
    state.codePoints = std::move(codePoints);
    state.valid = true;
    changed = true;
    draw(font, i);
  }
  // Fields land against this frame's glyphs: one made for a glyph the frame
  // no longer shows is dropped, not kept until its replacement arrives.
  changed = land(fonts) || changed;
  if (changed) {
    // revision keeps rising across layouts, because layout carries it into each fresh atlas.
    ++atlas_.revision;
    quorin::info(kChannel, "atlas {}: {} fonts, {} fields landed, {} asked", atlas_.revision, fonts.size(), landed_,
                 asked_);
    landed_ = 0;
    asked_ = 0;
  }
}

// Only position, depth and cell rectangles are compared, so a font may change in other ways
// without forcing a new layout.
bool OutlineText::Builder::laidOut(std::span<const OutlineFont> fonts) const {
  if (places_.size() != fonts.size()) return false;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const FontPlaces& p = places_[i];
    const OutlineFont& font = fonts[i];
    if (p.textureX != font.textureX || p.textureY != font.textureY || p.depth != font.depth ||
        p.cells.size() != font.glyphs.size()) {
      return false;
    }
    for (std::size_t j = 0; j < p.cells.size(); ++j) {
      const OutlineFontGlyph& g = font.glyphs[j];
      if (p.cells[j] != Cell{g.x, g.y, g.width, g.height}) return false;
    }
  }
  return true;
}

bool OutlineText::Builder::layout(std::span<const OutlineFont> fonts) {
  // A title may build its font list from guest state: what the atlas cannot
  // hold is refused, and the game keeps drawing its bitmap glyphs.
  if (fonts.size() > kMaxOutlineFonts) {
    quorin::error(kChannel, "a title names {} fonts, more than {}; its text keeps the bitmap glyphs", fonts.size(),
                  kMaxOutlineFonts);
    return false;
  }
  // The revision survives the atlas reset, so it only grows.
  const std::uint64_t revision = atlas_.revision;
  atlas_ = OutlineAtlas{};
  atlas_.revision = revision;
  int cursorX = 0;
  int shelfTop = 0;
  int shelfHeight = 0;
  std::size_t buttons = 0;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const OutlineFont& font = fonts[i];
    if (font.depth > 1) {
      quorin::error(kChannel, "font {} has texel depth {}, not 4 or 8 bits; its text keeps the bitmap glyphs", i,
                    font.depth);
      return false;
    }
    // Each font's index rows follow the previous fonts': indexRow is the height stacked so far,
    // and the map is as wide as the widest area.
    const OutlineArea area = placeOf(font, atlas_.indexHeight);
    atlas_.areas[i] = area;
    atlas_.indexWidth = std::max(atlas_.indexWidth, area.w);
    atlas_.indexHeight += area.h;
    FontState& state = fonts_[i];
    state.tiles.clear();
    for (const OutlineFontGlyph& g : font.glyphs) {
      if (g.width > kMaxCellSide || g.height > kMaxCellSide) {
        quorin::error(kChannel, "a {}x{} glyph cell is past {} texels a side; its text keeps the bitmap glyphs",
                      g.width, g.height, kMaxCellSide);
        return false;
      }
      // Tiles are packed on shelves, left to right until the atlas width is reached. A new shelf
      // then starts below the tallest tile of the last one.
      const int tileWidth = kFieldScale * g.width + 2 * kGutter;
      if (cursorX + tileWidth > atlas_.width) {
        shelfTop += shelfHeight;
        shelfHeight = 0;
        cursorX = 0;
      }
      // A tile is stored by its field's corner, inside the gutter.
      state.tiles.push_back({cursorX + kGutter, shelfTop + kGutter});
      cursorX += tileWidth;
      shelfHeight = std::max(shelfHeight, kFieldScale * g.height + 2 * kGutter);
      // Past the largest texture every later shelf is refused anyway; stop
      // before the counts grow without bound.
      if (shelfTop > kMaxFieldSide) break;
      // Buttons are collected once each, in order of first appearance. At most four fit, and a
      // button's slot in the index is its position plus one.
      if (g.button == 0 ||
          std::find(atlas_.buttons.begin(), atlas_.buttons.begin() + static_cast<std::ptrdiff_t>(buttons), g.button) !=
              atlas_.buttons.begin() + static_cast<std::ptrdiff_t>(buttons)) {
        continue;
      }
      if (buttons == atlas_.buttons.size()) {
        quorin::error(kChannel, "fonts name more than {} buttons; their text keeps the bitmap glyphs",
                      atlas_.buttons.size());
        return false;
      }
      atlas_.buttons[buttons++] = g.button;
    }
  }
  atlas_.height = shelfTop + shelfHeight;
  // Each index entry is two texels wide, so the index map needs twice indexWidth. A break past
  // kMaxFieldSide leaves shelfTop above the limit, so this check refuses a layout whose tile list
  // fell short.
  if (atlas_.height > kMaxFieldSide || 2 * atlas_.indexWidth > kMaxFieldSide || atlas_.indexHeight > kMaxFieldSide) {
    quorin::error(kChannel,
                  "fonts need a {}x{} field atlas and a {}x{} index map, past {} a side; their text keeps the bitmap "
                  "glyphs",
                  atlas_.width, atlas_.height, 2 * atlas_.indexWidth, atlas_.indexHeight, kMaxFieldSide);
    return false;
  }
  // Zero pixels and zero entries mean no field, so every texel keeps its bitmap until a field is
  // placed.
  atlas_.pixels.assign(static_cast<std::size_t>(atlas_.width) * atlas_.height * 4, 0);
  atlas_.index.assign(
      static_cast<std::size_t>(atlas_.indexWidth) * atlas_.indexHeight * OutlineAtlas::kIndexEntryBytes, 0);
  return true;
}

std::optional<FieldKey> OutlineText::Builder::keyOf(const OutlineFont& font, std::size_t fontIndex,
                                                    std::size_t glyphIndex) const {
  const FontState& state = fonts_[fontIndex];
  // There is no key, and so no field, for a glyph not read, one with no ink, or one without a code
  // point; these keep their bitmap.
  if (glyphIndex >= state.glyphs.size()) return std::nullopt;
  const BitmapGlyph& glyph = state.glyphs[glyphIndex];
  const std::int32_t codePoint = state.codePoints[glyphIndex];
  if (glyph.inkEmpty() || codePoint == 0) return std::nullopt;
  const OutlineFontGlyph& cell = font.glyphs[glyphIndex];
  // The generation ties the key to this layout, and button cells always use face 2, the prompt
  // font file.
  return FieldKey{.generation = generation_,
                  .font = fontIndex,
                  .glyph = glyphIndex,
                  .codePoint = static_cast<std::uint32_t>(codePoint),
                  .face = static_cast<std::uint8_t>(cell.button != 0 ? 2 : cell.face),
                  .x0 = glyph.x0,
                  .y0 = glyph.y0,
                  .x1 = glyph.x1,
                  .y1 = glyph.y1,
                  .shadowed = glyph.shadowed};
}

// A result that answers an ask clears it from pending. A result is kept only if it still matches
// the glyph the frame now shows.
bool OutlineText::Builder::land(std::span<const OutlineFont> fonts) {
  bool placed = false;
  for (FieldResult& result : takeFields(worker_)) {
    if (result.key.generation != generation_ || result.key.font >= fonts.size()) continue;
    const std::size_t i = result.key.font;
    const std::size_t j = result.key.glyph;
    FontState& state = fonts_[i];
    if (const auto asked = state.pending.find(j); asked != state.pending.end() && asked->second.sameGlyph(result.key)) {
      state.pending.erase(asked);
    }
    const std::optional<FieldKey> wanted = keyOf(fonts[i], i, j);
    if (!wanted || !wanted->sameGlyph(result.key)) continue;
    // An empty result is still stored. draw then finds it as this glyph's field and does not ask
    // again, while place writes nothing, so the bitmap stays.
    if (!result.bytes.empty()) {
      ++landed_;
      placed = true;
    }
    GlyphField& field = state.fields[j] = GlyphField{result.key, std::move(result.bytes)};
    place(fonts[i], i, j, field);
  }
  return placed;
}

// Clears the font's index area and every tile with its gutter before placing, so nothing from the
// font's previous glyphs remains.
void OutlineText::Builder::draw(const OutlineFont& font, std::size_t fontIndex) {
  FontState& state = fonts_[fontIndex];
  const OutlineArea& area = atlas_.areas[fontIndex];
  for (int r = 0; r < area.h; ++r) {
    const std::size_t start =
        (static_cast<std::size_t>(area.indexRow + r) * atlas_.indexWidth) * OutlineAtlas::kIndexEntryBytes;
    std::fill_n(atlas_.index.begin() + static_cast<std::ptrdiff_t>(start),
                static_cast<std::size_t>(area.w) * OutlineAtlas::kIndexEntryBytes, 0);
  }
  for (std::size_t j = 0; j < font.glyphs.size(); ++j) {
    const OutlineFontGlyph& cell = font.glyphs[j];
    const Tile tile = state.tiles[j];
    for (int r = -kGutter; r < kFieldScale * cell.height + kGutter; ++r) {
      const std::size_t start =
          (static_cast<std::size_t>(tile.y + r) * atlas_.width + static_cast<std::size_t>(tile.x - kGutter)) * 4;
      std::fill_n(atlas_.pixels.begin() + static_cast<std::ptrdiff_t>(start),
                  static_cast<std::size_t>(kFieldScale * cell.width + 2 * kGutter) * 4, 0);
    }
    // A cached field for the same glyph is placed again, and one already asked for is waited on;
    // otherwise a new ask goes out.
    const std::optional<FieldKey> key = keyOf(font, fontIndex, j);
    if (!key) continue;
    if (const auto field = state.fields.find(j); field != state.fields.end() && field->second.key.sameGlyph(*key)) {
      place(font, fontIndex, j, field->second);
      continue;
    }
    if (const auto asked = state.pending.find(j); asked != state.pending.end() && asked->second.sameGlyph(*key)) {
      continue;
    }
    // Recorded before asking, so redraws before the result lands do not ask twice.
    state.pending[j] = *key;
    const std::uint8_t face = key->face;
    // Face 2 uses the prompt font file, face 1 the font's second file and any other face its own
    // file; the weight applies only to face 0.
    worker_.ask({.key = *key,
                 .file = face == 2 ? kPromptFontFile : face == 1 ? font.secondFile : font.file,
                 .weight = face == 0 ? font.weight : 0,
                 .proportional = font.proportional,
                 .shadowDx = font.shadowDx,
                 .shadowDy = font.shadowDy,
                 .cellX = cell.x,
                 .cellY = cell.y,
                 .cellWidth = cell.width,
                 .cellHeight = cell.height});
    ++asked_;
  }
}

void OutlineText::Builder::place(const OutlineFont& font, std::size_t fontIndex, std::size_t glyphIndex,
                                 const GlyphField& field) {
  // An empty field leaves the tile and the index at zero.
  if (field.bytes.empty()) return;
  const OutlineFontGlyph& cell = font.glyphs[glyphIndex];
  const BitmapGlyph& glyph = fonts_[fontIndex].glyphs[glyphIndex];
  const Tile tile = fonts_[fontIndex].tiles[glyphIndex];
  const int fieldWidth = kFieldScale * cell.width;
  const int fieldHeight = kFieldScale * cell.height;
  // A field is RGBA, four bytes per pixel, at kFieldScale pixels per cell texel; any other size
  // ends the run.
  if (field.bytes.size() != static_cast<std::size_t>(fieldWidth) * fieldHeight * 4) {
    quorin::error(kChannel, "FATAL: a {}-byte field for a {}x{} cell", field.bytes.size(), cell.width, cell.height);
    std::abort();
  }
  std::uint8_t slot = 0;
  if (cell.button != 0) {
    const auto at = std::find(atlas_.buttons.begin(), atlas_.buttons.end(), cell.button);
    // The slot is the button's position in the atlas list plus one; layout put every button cell's
    // button in that list.
    slot = static_cast<std::uint8_t>(1 + (at - atlas_.buttons.begin()));
  }
  // The gutter repeats the field's edge, so that filtering at a tile's
  // border never reads a neighbour.
  for (int r = -kGutter; r < fieldHeight + kGutter; ++r) {
    // Clamping repeats the edge into the gutter: r = -1 reads field row 0.
    const int fr = std::clamp(r, 0, fieldHeight - 1);
    for (int c = -kGutter; c < fieldWidth + kGutter; ++c) {
      const int fc = std::clamp(c, 0, fieldWidth - 1);
      std::copy_n(&field.bytes[(static_cast<std::size_t>(fr) * fieldWidth + fc) * 4], 4,
                  &atlas_.pixels[(static_cast<std::size_t>(tile.y + r) * atlas_.width + (tile.x + c)) * 4]);
    }
  }
  const std::vector<std::uint8_t> ink =
      rowIndices(glyph, [&](std::int32_t v) { return glyphInk(font, glyph, v); });
  const std::vector<std::uint8_t> shadow =
      rowIndices(glyph, [&](std::int32_t v) { return glyph.shadowed && shadowTexel(font, v); });
  const OutlineArea& area = atlas_.areas[fontIndex];
  // The cell's texel offset inside its font's area gives its index column, and the index row adds
  // the font's indexRow.
  const std::int64_t column0 = originTexelX(font) + cell.x - area.x;
  const std::int64_t row0 = std::int64_t{font.textureY} + cell.y - area.y + area.indexRow;
  for (int r = 0; r < cell.height; ++r) {
    for (int c = 0; c < cell.width; ++c) {
      const std::size_t at = (static_cast<std::size_t>(row0 + r) * atlas_.indexWidth +
                              static_cast<std::size_t>(column0 + c)) *
                             OutlineAtlas::kIndexEntryBytes;
      const int fx = tile.x + kFieldScale * c;
      const int fy = tile.y + kFieldScale * r;
      // Every texel in a row gets that row's ink and shadow index, with 0xFF marking the entry
      // present. The field block's x and y follow as little-endian 16-bit values, so fx = 300
      // gives bytes 44 and 1.
      const std::uint8_t entry[OutlineAtlas::kIndexEntryBytes] = {
          ink[static_cast<std::size_t>(r)],       shadow[static_cast<std::size_t>(r)],
          slot,                                   0xFF,
          static_cast<std::uint8_t>(fx & 0xFF),   static_cast<std::uint8_t>(fx >> 8),
          static_cast<std::uint8_t>(fy & 0xFF),   static_cast<std::uint8_t>(fy >> 8)};
      std::copy_n(entry, OutlineAtlas::kIndexEntryBytes, &atlas_.index[at]);
    }
  }
}

}  // namespace psx::present
