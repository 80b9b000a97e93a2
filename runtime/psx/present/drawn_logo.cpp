/*
 * Rebuilds a title's logo as an RGBA image by replaying, on a private GpuDevice, only the recorded
 * primitives whose page and CLUT match a logo texture. drawnLogo collects those primitives and the
 * union of their clipped bounds. LogoRedraw loads VRAM, zeroes that box and re-sends each
 * primitive as GP0 words built from its own recorded state. picture then keeps the box's pixels
 * that have bit 15 set and leaves the rest transparent.
 */
#include "runtime/psx/present/drawn_logo.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"

namespace psx::present {
namespace {

constexpr std::int32_t kVramWidth = 1024;
constexpr std::int32_t kVramHeight = 512;

// Right and bottom exclusive.
struct Box {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool empty() const { return right <= left || bottom <= top; }
};

bool samplesLogo(const DrawPrimitive& primitive, std::span<const LogoTexture> textures) {
  if (!primitive.textured || primitive.kind == PrimitiveKind::kLine) return false;
  // The CLUT attribute holds x in 16-halfword steps in its low six bits and y in the next nine:
  // 0x7801 gives x 16, y 480. A texture without a CLUT matches on page alone; lines and untextured
  // primitives never match.
  const std::int32_t clutX = (primitive.clutAttribute & 63) * 16;
  const std::int32_t clutY = (primitive.clutAttribute >> 6) & 511;
  return std::any_of(textures.begin(), textures.end(), [&](const LogoTexture& texture) {
    return texture.pageX == primitive.state.pageX && texture.pageY == primitive.state.pageY &&
           (!texture.usesClut || (texture.clutX == clutX && texture.clutY == clutY));
  });
}

Box clippedBounds(const DrawPrimitive& primitive) {
  Box box;
  const RecordVertex& first = primitive.vertices[0];
  if (primitive.kind == PrimitiveKind::kSprite) {
    box = {first.x, first.y, first.x + primitive.width, first.y + primitive.height};
  } else {
    box = {first.x, first.y, first.x, first.y};
    // The clamp to 1..4 keeps the loop inside the vertex array; sprites use their first vertex
    // plus width and height instead.
    const std::int32_t count = std::clamp(primitive.vertexCount, 1, 4);
    for (std::int32_t i = 1; i < count; ++i) {
      const RecordVertex& vertex = primitive.vertices[static_cast<std::size_t>(i)];
      box.left = std::min(box.left, vertex.x);
      box.top = std::min(box.top, vertex.y);
      box.right = std::max(box.right, vertex.x);
      box.bottom = std::max(box.bottom, vertex.y);
    }
  }
  const RecordDrawState& state = primitive.state;
  box.left = std::max({box.left, state.areaLeft, 0});
  box.top = std::max({box.top, state.areaTop, 0});
  // The drawing area's right and bottom are inclusive, hence the +1: areaRight 319 caps right at
  // 320.
  box.right = std::min({box.right, state.areaRight + 1, kVramWidth});
  box.bottom = std::min({box.bottom, state.areaBottom + 1, kVramHeight});
  return box;
}

std::uint32_t colourWord(const RecordVertex& vertex) {
  return std::uint32_t{vertex.r} | std::uint32_t{vertex.g} << 8 | std::uint32_t{vertex.b} << 16;
}

std::uint32_t areaCorner(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint32_t>(std::clamp(x, 0, kVramWidth - 1)) |
         static_cast<std::uint32_t>(std::clamp(y, 0, kVramHeight - 1)) << 10;
}

// The page bits shared by the texture-page command and a polygon's attribute.
std::uint32_t pageBits(const RecordDrawState& state) {
  // pageX counts 64-halfword pages into bits 0-3 and bit 4 picks the 256-line half, above them
  // blend and texture mode: pageX 640, pageY 256 give 0x1A in the low bits.
  return static_cast<std::uint32_t>(state.textureMode & 3) << 7 | static_cast<std::uint32_t>(state.blendMode & 3) << 5 |
         static_cast<std::uint32_t>((state.pageY / 256) & 1) << 4 | static_cast<std::uint32_t>((state.pageX / 64) & 15);
}

class LogoRedraw {
 public:
  LogoRedraw(std::span<const std::uint16_t> vram, const Box& box) : box_(box) {
    device_.loadImage({0, 0, kVramWidth, kVramHeight}, vram, 0);
    // The whole VRAM is loaded first so textures and CLUTs read as the record left them; zeroing
    // the box afterwards clears its bit 15, so only pixels drawn here carry it.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(box.right - box.left) *
                                           static_cast<std::size_t>(box.bottom - box.top));
    device_.loadImage({box.left, box.top, box.right - box.left, box.bottom - box.top}, zeros, 0);
    // GP0(E6h) with bit 0 set makes every drawn pixel carry bit 15, which picture reads as drawn.
    send(0xE6000001u);
  }

  void draw(const DrawPrimitive& primitive) {
    const RecordDrawState& state = primitive.state;
    send(0xE1000400u | (primitive.flipY ? 1u << 13 : 0) | (primitive.flipX ? 1u << 12 : 0) | pageBits(state));
    send(0xE2000000u | static_cast<std::uint32_t>(state.windowMaskX & 31) |
         static_cast<std::uint32_t>(state.windowMaskY & 31) << 5 |
         static_cast<std::uint32_t>(state.windowOffsetX & 31) << 10 |
         static_cast<std::uint32_t>(state.windowOffsetY & 31) << 15);
    send(0xE3000000u | areaCorner(state.areaLeft, state.areaTop));
    send(0xE4000000u | areaCorner(state.areaRight, state.areaBottom));
    // The offset is the box's top-left and position subtracts it again, so a vertex lands where it
    // was recorded: x 300 with box left 256 is sent as 44 and drawn at 300.
    send(0xE5000000u | (static_cast<std::uint32_t>(box_.left) & 2047) |
         (static_cast<std::uint32_t>(box_.top) & 2047) << 11);
    const RecordVertex& first = primitive.vertices[0];
    // The first vertex's colour rides in the command word; bit 24 is set for an unmodulated
    // primitive, bit 25 for a semi-transparent one.
    std::uint32_t command = colourWord(first) | (primitive.modulated ? 0 : 1u << 24) |
                            (primitive.semiTransparent ? 1u << 25 : 0);
    const std::uint32_t clut = std::uint32_t{primitive.clutAttribute} << 16;
    if (primitive.kind == PrimitiveKind::kSprite) {
      send(0x64000000u | command);
      send(position(first));
      send(clut | texel(first));
      send(static_cast<std::uint32_t>(primitive.height & 0xFFFF) << 16 |
           static_cast<std::uint32_t>(primitive.width & 0xFFFF));
      return;
    }
    const bool quad = primitive.vertexCount == 4;
    // Bit 27 gives four vertices instead of three and bit 28 a colour per vertex, which the loop
    // sends before each vertex after the first.
    command |= 0x24000000u | (quad ? 1u << 27 : 0) | (primitive.gouraud ? 1u << 28 : 0);
    send(command);
    const std::size_t count = quad ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i) {
      const RecordVertex& vertex = primitive.vertices[i];
      if (i > 0 && primitive.gouraud) send(colourWord(vertex));
      send(position(vertex));
      // The texture word's upper half carries the CLUT on the first vertex, the texture page on
      // the second and nothing on the rest.
      const std::uint32_t upper = i == 0 ? clut : i == 1 ? (0x400u | pageBits(state)) << 16 : 0;
      send(upper | texel(vertex));
    }
  }

  // Pixels the logo primitives drew keep their colour; every other pixel is
  // transparent.
  std::optional<psx::host::LogoImage> picture() {
    const std::span<const std::uint16_t> vram = device_.vram();
    psx::host::LogoImage image{box_.right - box_.left, box_.bottom - box_.top, {}};
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
    bool drawn = false;
    std::uint8_t* out = image.pixels.data();
    for (std::int32_t y = box_.top; y < box_.bottom; ++y) {
      // out steps on every pixel, skipped ones included, so it stays in row order with the box;
      // skipped pixels stay zero, that is transparent.
      for (std::int32_t x = box_.left; x < box_.right; ++x, out += 4) {
        const std::uint16_t pixel = vram[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)];
        if ((pixel & 0x8000) == 0) continue;
        drawn = true;
        out[0] = expand(pixel & 31);
        out[1] = expand((pixel >> 5) & 31);
        out[2] = expand((pixel >> 10) & 31);
        out[3] = 255;
      }
    }
    if (!drawn) return std::nullopt;
    return image;
  }

 private:
  // Widens 5 bits to 8 by repeating the top bits below: 31 gives 255, 16 gives 132.
  static std::uint8_t expand(std::uint32_t channel) { return static_cast<std::uint8_t>(channel << 3 | channel >> 2); }
  static std::uint32_t texel(const RecordVertex& vertex) {
    return std::uint32_t{vertex.v} << 8 | std::uint32_t{vertex.u};
  }
  std::uint32_t position(const RecordVertex& vertex) const {
    return (static_cast<std::uint32_t>(vertex.y - box_.top) & 2047) << 16 |
           (static_cast<std::uint32_t>(vertex.x - box_.left) & 2047);
  }
  void send(std::uint32_t word) { device_.gp0(word, {}); }

  psx::gpu::GpuDevice device_;
  Box box_;
};

}  // namespace

std::optional<psx::host::LogoImage> drawnLogo(const FrameRecord& record, std::span<const std::uint16_t> vram,
                                              std::span<const LogoTexture> textures) {
  const std::size_t vramHalfwords = static_cast<std::size_t>(kVramWidth) * kVramHeight;
  if (vram.size() < vramHalfwords) return std::nullopt;
  std::vector<const DrawPrimitive*> logo;
  Box box;
  bool any = false;
  for (const RecordEntry& entry : record.entries()) {
    const auto* primitive = std::get_if<DrawPrimitive>(&entry);
    if (primitive == nullptr || !samplesLogo(*primitive, textures)) continue;
    logo.push_back(primitive);
    const Box bounds = clippedBounds(*primitive);
    // A primitive clipped to nothing is still redrawn but leaves the box unchanged; if every one
    // is, there is no box and no image.
    if (bounds.empty()) continue;
    box = any ? Box{std::min(box.left, bounds.left), std::min(box.top, bounds.top), std::max(box.right, bounds.right),
                    std::max(box.bottom, bounds.bottom)}
              : bounds;
    any = true;
  }
  if (logo.empty() || !any) return std::nullopt;
  LogoRedraw redraw(vram.first(vramHalfwords), box);
  for (const DrawPrimitive* primitive : logo) redraw.draw(*primitive);
  return redraw.picture();
}

}  // namespace psx::present
