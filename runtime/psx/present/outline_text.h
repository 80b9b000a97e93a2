#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/psx/present/record_entry.h"

namespace psx::present {

// A game font whose bitmap glyphs are redrawn from an outline font.
// Stand-in: no title names one yet.
struct OutlineFont {};

// Which GP0 packets draw which outline font's glyphs.
class OutlineGlyphs {
 public:
  virtual ~OutlineGlyphs() = default;
  virtual std::optional<std::uint8_t> glyphFont(std::uint32_t packetAddress) const = 0;
};

// Builds outline glyphs for the game's bitmap font on a worker. Stand-in: no
// title names an outline font yet, so nothing is built.
class OutlineText {};

// Tags the glyph primitives of a committed record with their font. Stand-in:
// tags nothing, as a title without fonts would have it; the real call also
// takes the Game's outline text and the host's glyph set.
inline void markGlyphs(std::span<const OutlineFont>, const OutlineGlyphs*, std::span<RecordEntry>,
                       std::span<const std::uint16_t>) {}

}  // namespace psx::present
