#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/psx/present/packet_view.h"
#include "runtime/psx/present/record_entry.h"

// Pure decoders from the words of one GP0 command to frame-record entries.
namespace psx::gpu {

struct Gp0PrimitiveFlags {
  bool rawTexture = false;  // bit 24
  bool semiTransparent = false;
  bool textured = false;
  bool quad = false;
  bool gouraud = false;  // bit 28

  static constexpr Gp0PrimitiveFlags fromCommand(std::uint32_t command) {
    return {((command >> 24) & 1) != 0, ((command >> 25) & 1) != 0, ((command >> 26) & 1) != 0,
            ((command >> 27) & 1) != 0, ((command >> 28) & 1) != 0};
  }
};

// How many words a command takes: a quad with all four vertices, a polyline
// with its first segment, 1 for anything without parameters.
constexpr std::size_t commandWordCount(std::uint32_t command) {
  const std::size_t textured = (command >> 26) & 1;
  const bool gouraud = ((command >> 28) & 1) != 0;
  switch (command >> 29) {
    case 1: {
      const std::size_t vertices = ((command >> 27) & 1) != 0 ? 4 : 3;
      return (vertices << textured) + (gouraud ? vertices : 1);
    }
    case 2: return gouraud ? 4 : 3;
    case 3: return 2 + textured + (((command >> 27) & 3) == 0 ? 1 : 0);
    case 4: return 4;
    case 5:
    case 6: return 3;
    default: return (command >> 24) == 0x02 ? 3 : 1;
  }
}

// True for a polyline command, whose vertices run to a terminator word.
inline bool isPolyLine(std::uint32_t command) { return (command & 0xE8000000u) == 0x48000000u; }

// The word that ends a polyline's vertices.
constexpr bool isPolyLineTerminator(std::uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

// A position word holds x in bits 0-10 and y in bits 16-26, each signed.
constexpr std::int32_t positionX(std::uint32_t word) { return static_cast<std::int32_t>((word & 0x7FFu) << 21) >> 21; }
constexpr std::int32_t positionY(std::uint32_t word) { return positionX(word >> 16); }

constexpr psx::present::RecordVertex colourVertex(std::uint32_t word) {
  psx::present::RecordVertex vertex;
  vertex.r = static_cast<std::uint8_t>(word);
  vertex.g = static_cast<std::uint8_t>(word >> 8);
  vertex.b = static_cast<std::uint8_t>(word >> 16);
  return vertex;
}
// Takes depth, step and tag, and the sub-pixel offset when the place lies
// within two pixels of the integer position.
void applyPlace(psx::present::RecordVertex& vertex, const psx::cpu::GtePlace& place);

// The index of a vertex's position word when the vertex starts at `index`.
constexpr std::size_t polygonPositionWord(std::size_t index, const Gp0PrimitiveFlags& flags, bool first) {
  return first || flags.gouraud ? index + 1 : index;
}
// Decodes the vertex at `cursor` into `vertex` and moves the cursor past
// it; flat vertices after the first keep `previous`'s colour, and its u and
// v when untextured. The words must exist. Inline, and field by field: the
// recorder decodes every polygon's vertices straight into its entry.
inline void polygonVertex(std::span<const std::uint32_t> words, std::size_t& cursor, const Gp0PrimitiveFlags& flags,
                          const psx::present::RecordVertex& previous, bool first, psx::present::RecordVertex& vertex) {
  if (first || flags.gouraud) {
    const std::uint32_t colour = words[cursor++];
    vertex.r = static_cast<std::uint8_t>(colour);
    vertex.g = static_cast<std::uint8_t>(colour >> 8);
    vertex.b = static_cast<std::uint8_t>(colour >> 16);
    vertex.u = 0;
    vertex.v = 0;
  } else {
    vertex.r = previous.r;
    vertex.g = previous.g;
    vertex.b = previous.b;
    vertex.u = previous.u;
    vertex.v = previous.v;
  }
  const std::uint32_t position = words[cursor++];
  vertex.x = positionX(position);
  vertex.y = positionY(position);
  vertex.subPixelX = 0;
  vertex.subPixelY = 0;
  vertex.depth = 0;
  vertex.step = 0;
  vertex.tag = 0;
  if (flags.textured) {
    const std::uint32_t texture = words[cursor++];
    vertex.u = static_cast<std::uint8_t>(texture);
    vertex.v = static_cast<std::uint8_t>(texture >> 8);
  }
}
// The texture page attribute in bits 16-31, the CLUT attribute in bits 0-14.
// Inline, as is the one below: every textured polygon recorded asks both.
inline std::uint32_t polygonTexture(std::span<const std::uint32_t> words) {
  const std::uint32_t page = words[((words[0] >> 28) & 1) != 0 ? 5 : 4] >> 16;
  const std::uint32_t clut = (words[2] >> 16) & 0x7FFFu;
  return page << 16 | clut;
}
// Page, blend and texture mode as a texture page attribute sets them; the
// mode is not clamped.
inline void applyTexPageAttribute(psx::present::RecordDrawState& state, std::uint16_t attribute) {
  state.pageX = (attribute & 0xF) * 64;
  state.pageY = ((attribute >> 4) & 1) != 0 ? 256 : 0;
  state.blendMode = (attribute >> 5) & 3;
  state.textureMode = (attribute >> 7) & 3;
}

void decodePlacedLineEnds(const PacketView& view, psx::present::RecordVertex& first,
                          psx::present::RecordVertex& second);
psx::present::RecordVertex polyLinePoint(const PacketView& view, std::size_t colourIndex, std::size_t positionIndex,
                                         const psx::present::RecordVertex& previous);
// A bare line; the caller applies the draw state and stamps the origin.
psx::present::DrawPrimitive lineSegment(std::uint32_t command, const psx::present::RecordVertex& a,
                                        const psx::present::RecordVertex& b);

psx::present::VramFill decodeFill(std::span<const std::uint32_t> words, const psx::present::RecordDrawState& state);
psx::present::VramCopy decodeCopy(const PacketView& view, const psx::present::RecordDrawState& state);

// A sprite command's words, all of them present, into a default primitive:
// what decodePacketPrimitive makes of them. The recorder decodes every
// sprite straight into its entry.
void decodeSprite(const PacketView& view, psx::present::DrawPrimitive& primitive);

// One polygon, line or sprite, absent for anything else or too few words.
// Of the draw state only a textured polygon's texture page is set.
std::optional<psx::present::DrawPrimitive> decodePacketPrimitive(const PacketView& view);

// Shifts every position of a packet by dx (16-bit wrap); false, and nothing
// changed, for a packet with a polyline or a command cut short.
bool moveVerticesX(std::span<std::uint32_t> words, std::int16_t dx);

}  // namespace psx::gpu
