#include "runtime/psx/present/gp0_draw_state.h"

#include <algorithm>

#include <fmt/format.h>

#include "runtime/psx/present/gp0_primitive.h"

namespace psx::gpu {

namespace {

constexpr bool bit(std::uint32_t word, int index) { return ((word >> index) & 1) != 0; }

// The core keeps an 11-bit signed value: -1024..1023.
constexpr std::int32_t signExtend11(std::uint32_t value) {
  return static_cast<std::int32_t>((value & 0x7FFu) << 21) >> 21;
}

constexpr std::int32_t field(std::uint32_t word, int shift, std::uint32_t mask) {
  return static_cast<std::int32_t>((word >> shift) & mask);
}

bool isTexturedPolygon(std::uint32_t command) { return (command & 0xE4000000u) == 0x24000000u; }

}  // namespace

Gp0DrawState::Gp0DrawState(const psx::present::RecordDrawState& state) {
  static_cast<psx::present::RecordDrawState&>(*this) = state;
  displaySkip = state.skipParity;
}

void Gp0DrawState::setTexPage(std::uint16_t attribute) {
  applyTexPageAttribute(*this, attribute);
  textureMode = std::min(textureMode, 2);
  if (textureDisableAllowed) textureDisable = bit(attribute, 11);
}

bool Gp0DrawState::execute(std::span<const std::uint32_t> words) {
  if (words.empty()) return false;
  const std::uint32_t w = words[0];
  switch (w >> 24) {
    case 0xE1:
      setTexPage(static_cast<std::uint16_t>(w));
      flipX = bit(w, 12);
      flipY = bit(w, 13);
      drawToDisplay = bit(w, 10);
      updateSkipParity();
      return true;
    case 0xE2:
      windowMaskX = field(w, 0, 0x1F);
      windowMaskY = field(w, 5, 0x1F);
      windowOffsetX = field(w, 10, 0x1F);
      windowOffsetY = field(w, 15, 0x1F);
      return true;
    case 0xE3:
      areaLeft = field(w, 0, 0x3FF);
      areaTop = field(w, 10, 0x3FF);
      return true;
    case 0xE4:
      areaRight = field(w, 0, 0x3FF);
      areaBottom = field(w, 10, 0x3FF);
      return true;
    case 0xE5:
      offsetX = signExtend11(w);
      offsetY = signExtend11(w >> 11);
      return true;
    case 0xE6:
      maskSet = bit(w, 0);
      maskCheck = bit(w, 1);
      return true;
    default: break;
  }
  // A textured polygon carries its own page in its second texture word,
  // most often the page already in force.
  if (!isTexturedPolygon(w) || words.size() <= (bit(w, 28) ? 5u : 4u)) return false;
  const std::int32_t x = pageX;
  const std::int32_t y = pageY;
  const std::int32_t mode = textureMode;
  const std::int32_t blend = blendMode;
  const bool disable = textureDisable;
  setTexPage(static_cast<std::uint16_t>(polygonTexture(words) >> 16));
  return x != pageX || y != pageY || mode != textureMode || blend != blendMode || disable != textureDisable;
}

void Gp0DrawState::setControl(bool allowed, std::int32_t skip) {
  textureDisableAllowed = allowed;
  displaySkip = skip;
  updateSkipParity();
}

void Gp0DrawState::softReset() { static_cast<Gp0DrawRegisters&>(*this) = Gp0DrawRegisters{}; }

void Gp0DrawState::offset(psx::present::RecordVertex& vertex) const {
  vertex.x += offsetX;
  vertex.y += offsetY;
}

void Gp0DrawState::apply(psx::present::DrawPrimitive& primitive) const {
  primitive.state = record();
  if (primitive.kind == psx::present::PrimitiveKind::kSprite) {
    psx::present::RecordVertex& vertex = primitive.vertices[0];
    vertex.x = signExtend11(static_cast<std::uint32_t>(vertex.x + offsetX));
    vertex.y = signExtend11(static_cast<std::uint32_t>(vertex.y + offsetY));
    if (primitive.textured) {
      primitive.flipX = flipX;
      primitive.flipY = flipY;
    }
    return;
  }
  const int count = std::clamp(primitive.vertexCount, 0, 4);
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) offset(primitive.vertices[i]);
}

std::string describe(const Gp0DrawRegisters& r) {
  return fmt::format(
      "area ({},{})-({},{}) offset ({},{}) page ({},{}) mode {} blend {} window {}/{} {}/{} mask set {} check {} "
      "skip {} texDisable {}/{} flip {}{} dfe {} displaySkip {}",
      r.areaLeft, r.areaTop, r.areaRight, r.areaBottom, r.offsetX, r.offsetY, r.pageX, r.pageY, r.textureMode,
      r.blendMode, r.windowMaskX, r.windowMaskY, r.windowOffsetX, r.windowOffsetY, r.maskSet, r.maskCheck,
      r.skipParity, r.textureDisable, r.textureDisableAllowed, r.flipX ? "x" : "-", r.flipY ? "y" : "-",
      r.drawToDisplay, r.displaySkip);
}

}  // namespace psx::gpu
