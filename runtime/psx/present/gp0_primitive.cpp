/*
 * Decodes the words of one GP0 command into DrawPrimitive, VramFill and VramCopy records.
 * decodePacketPrimitive first checks that commandWordCount words are present, then dispatches on
 * the top three bits to the polygon, line or sprite decoder. Each decoder reads colour, position
 * and texel words, then looks up the GTE place noted for a position word in the PacketView to add
 * depth, step, tag and a sub-pixel offset. moveVerticesX instead edits a packet in place.
 */
#include "runtime/psx/present/gp0_primitive.h"

#include <cmath>

namespace psx::gpu {

namespace {

using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordDrawState;
using psx::present::RecordVertex;

constexpr bool bit(std::uint32_t word, int index) { return ((word >> index) & 1) != 0; }

void setPosition(RecordVertex& vertex, std::uint32_t word) {
  vertex.x = positionX(word);
  vertex.y = positionY(word);
}

void setTexel(RecordVertex& vertex, std::uint32_t word) {
  vertex.u = static_cast<std::uint8_t>(word);
  vertex.v = static_cast<std::uint8_t>(word >> 8);
}

void applyPlaceAt(const PacketView& view, std::size_t index, RecordVertex& vertex) {
  if (const psx::cpu::GtePlace* place = view.placeAt(index)) applyPlace(vertex, *place);
}

// A copy's offsets keep only what is below one pixel: a larger difference
// means the place belongs to some other value.
void copyOffset(const PacketView& view, std::size_t index, std::int32_t x, std::int32_t y, float& offsetX,
                float& offsetY) {
  const psx::cpu::GtePlace* place = view.placeAt(index);
  if (!place) return;
  const float dx = place->x - static_cast<float>(x);
  const float dy = place->y - static_cast<float>(y);
  // Example: x 100 with a place at 100.4 keeps 0.4, a place at 101.5 gives 0. With no place the
  // outputs keep whatever they held.
  offsetX = std::fabs(dx) >= 1 ? 0 : dx;
  offsetY = std::fabs(dy) >= 1 ? 0 : dy;
}

// The flags every drawing command's first word carries.
void setCommandFlags(DrawPrimitive& primitive, std::uint32_t command) {
  primitive.textured = bit(command, 26);
  primitive.gouraud = bit(command, 28);
  primitive.semiTransparent = bit(command, 25);
  // Bit 24 set means raw texture, so only a textured command with it clear is modulated.
  primitive.modulated = primitive.textured && !bit(command, 24);
}

DrawPrimitive primitiveFrom(std::uint32_t command) {
  DrawPrimitive primitive;
  setCommandFlags(primitive, command);
  return primitive;
}

void decodePolygon(const PacketView& view, DrawPrimitive& primitive) {
  const Gp0PrimitiveFlags flags = Gp0PrimitiveFlags::fromCommand(view.words[0]);
  primitive.kind = PrimitiveKind::kPolygon;
  primitive.vertexCount = flags.quad ? 4 : 3;
  // The cursor starts at the command word, which is also the first vertex's colour.
  std::size_t cursor = 0;
  for (int i = 0; i < primitive.vertexCount; ++i) {
    const bool first = i == 0;
    // Taken before polygonVertex moves the cursor: the first or a gouraud vertex has its position
    // one word past the cursor, a later flat vertex at it, so a flat textured triangle has
    // positions at words 1, 3 and 5.
    const std::size_t position = polygonPositionWord(cursor, flags, first);
    const RecordVertex& previous = primitive.vertices[first ? 0 : i - 1];
    polygonVertex(view.words, cursor, flags, previous, first, primitive.vertices[i]);
    applyPlaceAt(view, position, primitive.vertices[i]);
  }
  if (flags.textured) {
    // The page comes from the second vertex's texture word and the CLUT from the first; only page,
    // blend and mode reach the primitive's state here.
    const std::uint32_t texture = polygonTexture(view.words);
    primitive.clutAttribute = static_cast<std::uint16_t>(texture);
    applyTexPageAttribute(primitive.state, static_cast<std::uint16_t>(texture >> 16));
  }
}

}  // namespace

void applyPlace(RecordVertex& vertex, const psx::cpu::GtePlace& place) {
  vertex.depth = place.depth;
  vertex.step = place.step;
  vertex.tag = place.tag;
  // Depth, step and tag are always taken; the offset only within two pixels, so x 50 with a place
  // at 50.75 gets 0.75, while 53 leaves it as it was.
  const float dx = place.x - static_cast<float>(vertex.x);
  const float dy = place.y - static_cast<float>(vertex.y);
  // Farther off, the place was noted for another value of the word.
  if (std::fabs(dx) < 2 && std::fabs(dy) < 2) {
    vertex.subPixelX = dx;
    vertex.subPixelY = dy;
  }
}

void decodeSprite(const PacketView& view, DrawPrimitive& primitive) {
  const std::uint32_t command = view.words[0];
  primitive.kind = PrimitiveKind::kSprite;
  primitive.vertexCount = 1;
  setCommandFlags(primitive, command);
  RecordVertex& vertex = primitive.vertices[0];
  vertex = colourVertex(command);
  setPosition(vertex, view.words[1]);
  if (primitive.textured) {
    setTexel(vertex, view.words[2]);
    primitive.clutAttribute = static_cast<std::uint16_t>((view.words[2] >> 16) & 0x7FFFu);
  }
  // Size code from bits 27 and 28: 0 reads a size word, 1, 2 and 3 give squares of 1, 8 and 16.
  static constexpr std::int32_t kFixedSizes[] = {0, 1, 8, 16};
  const std::uint32_t sizeCode = (command >> 27) & 3;
  if (sizeCode == 0) {
    // The size word follows the texel word when there is one: word 3 textured, else word 2; width
    // keeps 10 bits, height 9.
    const std::uint32_t size = view.words[primitive.textured ? 3 : 2];
    primitive.width = static_cast<std::int32_t>(size & 0x3FFu);
    primitive.height = static_cast<std::int32_t>((size >> 16) & 0x1FFu);
  } else {
    primitive.width = kFixedSizes[sizeCode];
    primitive.height = kFixedSizes[sizeCode];
  }
  applyPlaceAt(view, 1, vertex);
}

void decodePlacedLineEnds(const PacketView& view, RecordVertex& first, RecordVertex& second) {
  const bool gouraud = bit(view.words[0], 28);
  first = colourVertex(view.words[0]);
  setPosition(first, view.words[1]);
  // A gouraud line reads colour, position, colour, position; a flat one has two positions after
  // the command word, both ends taking its colour.
  const std::size_t secondPosition = gouraud ? 3 : 2;
  second = gouraud ? colourVertex(view.words[2]) : colourVertex(view.words[0]);
  setPosition(second, view.words[secondPosition]);
  applyPlaceAt(view, 1, first);
  applyPlaceAt(view, secondPosition, second);
}

RecordVertex polyLinePoint(const PacketView& view, std::size_t colourIndex, std::size_t positionIndex,
                           const RecordVertex& previous) {
  // Equal indices mark a flat point, which keeps the previous point's fields; the offset is
  // cleared so only this position's place sets it.
  RecordVertex point = colourIndex == positionIndex ? previous : colourVertex(view.words[colourIndex]);
  setPosition(point, view.words[positionIndex]);
  point.subPixelX = 0;
  point.subPixelY = 0;
  applyPlaceAt(view, positionIndex, point);
  return point;
}

DrawPrimitive lineSegment(std::uint32_t command, const RecordVertex& a, const RecordVertex& b) {
  DrawPrimitive line;
  line.kind = PrimitiveKind::kLine;
  line.vertexCount = 2;
  line.gouraud = bit(command, 28);
  line.semiTransparent = bit(command, 25);
  line.vertices[0] = a;
  line.vertices[1] = b;
  return line;
}

psx::present::VramFill decodeFill(std::span<const std::uint32_t> words, const RecordDrawState& state) {
  psx::present::VramFill fill;
  // x keeps bits 4 to 9, a multiple of 16 up to 1008, and the width rounds up to 16: 17 gives 32,
  // 1023 gives 1024.
  fill.x = static_cast<std::int32_t>(words[1] & 0x3F0u);
  fill.y = static_cast<std::int32_t>((words[1] >> 16) & 0x1FFu);
  fill.width = static_cast<std::int32_t>(((words[2] & 0x3FFu) + 15) & ~15u);
  fill.height = static_cast<std::int32_t>((words[2] >> 16) & 0x1FFu);
  const std::uint32_t r = words[0] & 0xFF;
  const std::uint32_t g = (words[0] >> 8) & 0xFF;
  const std::uint32_t b = (words[0] >> 16) & 0xFF;
  // Each 8-bit channel drops its low three bits into a 15-bit colour with bit 15 clear: 0xFF
  // becomes 31.
  fill.colour = static_cast<std::uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
  fill.skipParity = state.skipParity;
  return fill;
}

psx::present::VramCopy decodeCopy(const PacketView& view, const RecordDrawState& state) {
  psx::present::VramCopy copy;
  copy.sourceX = static_cast<std::int32_t>(view.words[1] & 0x3FFu);
  copy.sourceY = static_cast<std::int32_t>((view.words[1] >> 16) & 0x1FFu);
  copy.destinationX = static_cast<std::int32_t>(view.words[2] & 0x3FFu);
  copy.destinationY = static_cast<std::int32_t>((view.words[2] >> 16) & 0x1FFu);
  const std::int32_t width = static_cast<std::int32_t>(view.words[3] & 0x3FFu);
  const std::int32_t height = static_cast<std::int32_t>((view.words[3] >> 16) & 0x1FFu);
  // A zero size means the whole extent, 1024 wide or 512 high; the size word's place is compared
  // against the substituted size.
  copy.width = width == 0 ? 1024 : width;
  copy.height = height == 0 ? 512 : height;
  copy.maskSet = state.maskSet;
  copy.maskCheck = state.maskCheck;
  copyOffset(view, 1, copy.sourceX, copy.sourceY, copy.sourceSubPixelX, copy.sourceSubPixelY);
  copyOffset(view, 2, copy.destinationX, copy.destinationY, copy.destinationSubPixelX, copy.destinationSubPixelY);
  copyOffset(view, 3, copy.width, copy.height, copy.sizeSubPixelX, copy.sizeSubPixelY);
  return copy;
}

std::optional<DrawPrimitive> decodePacketPrimitive(const PacketView& view) {
  if (view.words.empty() || view.words.size() < commandWordCount(view.words[0])) return std::nullopt;
  const std::uint32_t command = view.words[0];
  DrawPrimitive primitive = primitiveFrom(command);
  switch (command >> 29) {
    case 1: decodePolygon(view, primitive); return primitive;
    case 2:
      // A polyline runs on to a terminator word, so it is not decoded here.
      if (isPolyLine(command)) return std::nullopt;
      primitive.kind = PrimitiveKind::kLine;
      primitive.vertexCount = 2;
      primitive.textured = false;
      decodePlacedLineEnds(view, primitive.vertices[0], primitive.vertices[1]);
      return primitive;
    case 3: decodeSprite(view, primitive); return primitive;
    default: return std::nullopt;
  }
}

bool moveVerticesX(std::span<std::uint32_t> words, std::int16_t dx) {
  // Each command's position words: the first index, the stride and how many.
  struct Positions {
    std::size_t first = 0;
    std::size_t stride = 0;
    std::size_t count = 0;
  };
  const auto positionsOf = [](std::uint32_t command) {
    const std::size_t textured = bit(command, 26) ? 1 : 0;
    const std::size_t gouraud = bit(command, 28) ? 1 : 0;
    switch (command >> 29) {
      // A polygon's positions start at word 1 with one stride per vertex covering its position,
      // texture and colour words: a gouraud textured quad has them at 1, 4, 7 and 10.
      case 1: return Positions{1, 1 + textured + gouraud, bit(command, 27) ? 4u : 3u};
      case 2: return Positions{1, 1 + gouraud, 2};
      case 3: return Positions{1, 0, 1};
      default: return Positions{};
    }
  };
  // Check the whole packet first so that a refusal changes nothing.
  for (std::size_t index = 0; index < words.size();) {
    if (isPolyLine(words[index])) return false;
    const std::size_t count = commandWordCount(words[index]);
    if (count > words.size() - index) return false;
    index += count;
  }
  for (std::size_t index = 0; index < words.size(); index += commandWordCount(words[index])) {
    const Positions positions = positionsOf(words[index]);
    for (std::size_t k = 0; k < positions.count; ++k) {
      std::uint32_t& word = words[index + positions.first + k * positions.stride];
      // Only the low 16 bits take dx, wrapping mod 65536, so y is untouched: x 0x7FF (-1) plus 1
      // gives 0x800, which positionX reads as 0.
      const auto x = static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) + static_cast<std::uint16_t>(dx));
      word = (word & 0xFFFF0000u) | x;
    }
  }
  return true;
}

}  // namespace psx::gpu
