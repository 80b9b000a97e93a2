/*
 * Follows the GPU draw registers through GP0 words and hands them to decoded primitives. The
 * inline execute sends textured polygons to takePolygonPage and E1 to E6 words to
 * executeEnvironment, which sets the page, window, drawing area, offset and mask bits. skipParity
 * depends on drawToDisplay and displaySkip, so each path here that changes either ends in
 * updateSkipParity. apply then stamps the tracked state onto a primitive and adds the drawing
 * offset to its vertices.
 */
#include "runtime/psx/present/gp0_draw_state.h"

#include <algorithm>

#include <fmt/format.h>

#include "runtime/psx/present/gp0_primitive.h"

namespace psx::gpu {

namespace {

constexpr bool bit(std::uint32_t word, int index) { return ((word >> index) & 1) != 0; }

// The core keeps an 11-bit signed value: -1024..1023.
constexpr std::int32_t signExtend11(std::uint32_t value) {
  // Shifting left by 21 puts bit 10 in the sign bit and the arithmetic shift back spreads it:
  // 0x7FF gives -1, 0x400 gives -1024.
  return static_cast<std::int32_t>((value & 0x7FFu) << 21) >> 21;
}

constexpr std::int32_t field(std::uint32_t word, int shift, std::uint32_t mask) {
  return static_cast<std::int32_t>((word >> shift) & mask);
}

}  // namespace

Gp0DrawState::Gp0DrawState(const psx::present::RecordDrawState& state) {
  static_cast<psx::present::RecordDrawState&>(*this) = state;
  // The copied skipParity is kept as displaySkip, so a later updateSkipParity with drawToDisplay
  // false gives the same parity back.
  displaySkip = state.skipParity;
}

void Gp0DrawState::setTexPage(std::uint16_t attribute) {
  applyTexPageAttribute(*this, attribute);
  // An attribute mode of 3 is held as 2.
  textureMode = std::min(textureMode, 2);
  // Without the allowance bit 11 is ignored and textureDisable keeps its value.
  if (textureDisableAllowed) textureDisable = bit(attribute, 11);
}

bool Gp0DrawState::executeEnvironment(std::uint32_t w) {
  switch (w >> 24) {
    case 0xE1:
      setTexPage(static_cast<std::uint16_t>(w));
      flipX = bit(w, 12);
      flipY = bit(w, 13);
      drawToDisplay = bit(w, 10);
      // E1 may change drawToDisplay, which decides whether skipParity follows displaySkip or is
      // -1.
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
      // x is bits 0 to 10 and y bits 11 to 21, each sign-extended, so a field of 0x7FF gives an
      // offset of -1.
      offsetX = signExtend11(w);
      offsetY = signExtend11(w >> 11);
      return true;
    case 0xE6:
      maskSet = bit(w, 0);
      maskCheck = bit(w, 1);
      return true;
    default: return false;
  }
}

void Gp0DrawState::setControl(bool allowed, std::int32_t skip) {
  textureDisableAllowed = allowed;
  displaySkip = skip;
  updateSkipParity();
}

void Gp0DrawState::softReset() { static_cast<Gp0DrawRegisters&>(*this) = Gp0DrawRegisters{}; }

void Gp0DrawState::apply(psx::present::DrawPrimitive& primitive) const {
  primitive.state = record();
  if (primitive.kind == psx::present::PrimitiveKind::kSprite) {
    psx::present::RecordVertex& vertex = primitive.vertices[0];
    // Only a sprite's position wraps after the offset: x 1000 with offsetX 100 gives 1100, which
    // read as 11 bits is -948.
    vertex.x = signExtend11(static_cast<std::uint32_t>(vertex.x + offsetX));
    vertex.y = signExtend11(static_cast<std::uint32_t>(vertex.y + offsetY));
    if (primitive.textured) {
      primitive.flipX = flipX;
      primitive.flipY = flipY;
    }
    return;
  }
  // Other kinds take the plain offset without wrapping, for at most four vertices.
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
