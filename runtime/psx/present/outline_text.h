#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/present/record_entry.h"

namespace psx::input {
class GlyphSet;
}

namespace psx::present {

struct OutlineAtlas;
struct OutlineFont;

// Which GP0 packets draw which outline font's glyphs.
class OutlineGlyphs {
 public:
  virtual ~OutlineGlyphs() = default;
  virtual std::optional<std::uint8_t> glyphFont(std::uint32_t packetAddress) const = 0;
};

// Per font slot, one flag a glyph: drawn in the frame.
using DrawnGlyphs = std::array<std::vector<bool>, 4>;

// Redraws the game's bitmap glyphs from outline fonts: keeps the glyph atlas
// of the running title and the field worker that fills it.
class OutlineText {
 public:
  class Builder;

  // Starts the field worker.
  OutlineText();
  ~OutlineText();
  OutlineText(const OutlineText&) = delete;
  OutlineText& operator=(const OutlineText&) = delete;

  // One committed frame's drawn glyphs; `vram` is the GPU's 1024 x 512 halfwords.
  void drew(std::span<const OutlineFont> fonts, const DrawnGlyphs& drawn, std::span<const std::uint16_t> vram,
            const psx::input::GlyphSet& glyphs);
  // Null until the atlas first changed, and while the title's fonts are refused.
  const OutlineAtlas* atlas() const;
  const Builder& builder() const { return *builder_; }
  Builder& builder() { return *builder_; }

  // A glyph packet naming a font the title does not have: logged once a run.
  bool noteStrayFont();

 private:
  std::unique_ptr<Builder> builder_;
  bool strayFontNoted_ = false;
};

// Tags the glyph primitives of a committed record with their font and hands
// the frame's drawn glyph cells to the text.
void markGlyphs(std::span<const OutlineFont> fonts, const OutlineGlyphs* glyphs, std::span<RecordEntry> entries,
                OutlineText& text, std::span<const std::uint16_t> vram, const psx::input::GlyphSet& glyphSet);

// Per prompt-button slot of the atlas, the button's face colour on the
// player's pad as a 15-bit VRAM colour, or 0.
std::array<std::uint32_t, 4> buttonFaceColours(const OutlineAtlas& atlas, const psx::input::GlyphSet& glyphSet);

}  // namespace psx::present
