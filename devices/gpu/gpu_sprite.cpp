#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "devices/gpu/draw_command_rows.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/pixel_groups.h"
#include "devices/gpu/wide_groups.h"

// The sprite family: the GP0 sprite commands (0x60 to 0x7F) of every size
// class and the sprite rasterizer they call, one member per mode
// combination, and the command-table rows that reach them.

namespace {

constexpr std::uint32_t kSpriteCommandCharge = 16;
constexpr std::uint32_t kUnmodulatedColour = 0x808080;
constexpr std::int32_t kSpriteSides[4] = {0, 1, 8, 16};

// What a sprite command hands its rasterizer: the top-left corner with the
// drawing offset, the size, the texture start and the command colour.
struct SpriteRect {
  std::int32_t x, y, width, height;
  std::uint8_t u, v;
  std::uint32_t colour;
};

// The untextured fill of one row in whole blocks of 8 pixels (4 for sub),
// each read, blended and written as one unit; every pixel ends as the T0
// pixel write would leave it. Answers the pixels done.
template <GPU_Blend bm, bool maskEval>
std::int32_t DrawSpriteFillVec(GPU_State& gpu, std::int32_t y, std::int32_t xs, std::int32_t width,
                               std::uint16_t value) {
  constexpr std::int32_t kBlock = bm == GPU_Blend::sub ? 4 : 8;
  const std::int32_t blocks = width / kBlock;
  std::uint16_t* row = gpu.GPURAM + GPU_VramIndex(xs, y);
  const std::uint32_t maskSet = gpu.MaskSetOR & 0xFFFF;
  for (std::int32_t block = 0; block < blocks; ++block) {
    std::uint16_t* pixels = row + block * kBlock;
    std::uint16_t out[kBlock];
    for (std::int32_t i = 0; i < kBlock; ++i) {
      const std::uint32_t B = pixels[i];
      std::uint32_t V = value;
      if constexpr (bm != GPU_Blend::opaque) V = PlotPixelBlend<bm>(B, value | 0x8000u);
      V = (V & 0x7FFF) | maskSet;
      if constexpr (maskEval) V = (B & 0x8000) ? B : V;
      out[i] = static_cast<std::uint16_t>(V);
    }
    std::memcpy(pixels, out, sizeof out);
  }
  return blocks * kBlock;
}

// The command colour's top five bits of each channel; no dithering.
std::uint16_t untexturedPixel(std::uint32_t colour) {
  return static_cast<std::uint16_t>(((colour >> 3) & 0x1F) | ((colour >> 6) & 0x3E0) | ((colour >> 9) & 0x7C00));
}

// The texels of a rectangle's rows fetched at once.
constexpr std::int32_t kRectTexels = 2048;

// Columns x to xe - 1 of a textured row one pixel at a time, the texture
// column starting at u.
template <GPU_Blend bm, bool modulated, int depth, bool maskEval, bool flipX>
void texturedPixels(GPU_State& gpu, std::int32_t y, std::int32_t x, std::int32_t xe, std::uint8_t u, std::uint8_t v,
                    std::uint32_t colour) {
  const std::uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  for (; x < xe; ++x) {
    std::uint16_t texel = GetTexel<depth>(gpu, u, v);
    if (texel) {
      if constexpr (modulated) texel = ModulateTexel(gpu.DitherLUT[2][3], texel, red, green, blue);
      PlotPixel<bm, maskEval, true>(gpu, x, y, texel);
    }
    u = static_cast<std::uint8_t>(flipX ? u - 1 : u + 1);
  }
}

// Columns xs to xe - 1 of a textured row: the row's texels fetched in
// order, then modulated, blended and written eight at a time. Only for rows
// whose fetches cannot see their own writes.
template <GPU_Blend bm, bool modulated, int depth, bool maskEval>
void texturedGroups(GPU_State& gpu, std::int32_t y, std::int32_t xs, std::int32_t xe, std::uint8_t u, std::uint8_t v,
                    const TexelRows<depth>& rows, std::uint32_t colour) {
  alignas(16) std::uint16_t texels[kGroupRowTexels];
  rows.fetch(gpu, std::uint32_t{u} << 24, std::uint32_t{v} << 24, xe - xs, texels);
  const GroupPixels red = GroupPixels{} + static_cast<std::uint16_t>(colour & 0xFF);
  const GroupPixels green = GroupPixels{} + static_cast<std::uint16_t>((colour >> 8) & 0xFF);
  const GroupPixels blue = GroupPixels{} + static_cast<std::uint16_t>((colour >> 16) & 0xFF);
  const GroupPixels maskSetOr = groupMaskSetOr(gpu);
  std::uint16_t* pixels = gpu.GPURAM + GPU_VramIndex(0, y);
  for (std::int32_t x = xs; x < xe; x += kGroup) {
    const GroupPixels fetched = groupLoad(texels + (x - xs));
    GroupPixels m = fetched;
    if constexpr (modulated) m = groupModulate<false>(fetched, red, green, blue, GroupSigned{});
    groupWriteTextured<bm, maskEval>(pixels, x, fetched, m, maskSetOr);
  }
}

// Columns xs to xe - 1 of rows ys to ye - 1 with the texture rows from v on:
// the texels of as many rows as fit fetched in order, then those rows
// modulated, blended and written eight pixels at a time. Only when every
// row is drawn and no fetch can see any of the rows' writes.
template <GPU_Blend bm, bool modulated, int depth, bool maskEval, bool flipY>
[[gnu::always_inline]] inline void texturedRectRows(GPU_State& gpu, std::int32_t xs, std::int32_t xe, std::int32_t ys,
                                                    std::int32_t ye, std::uint8_t u, std::uint8_t v,
                                                    const TexelRows<depth>& rows, std::uint32_t colour) {
  alignas(16) std::uint16_t texels[kRectTexels];
  const std::int32_t count = xe - xs, stride = groupRowStride(count), chunk = kRectTexels / stride;
  const GroupPixels red = GroupPixels{} + static_cast<std::uint16_t>(colour & 0xFF);
  const GroupPixels green = GroupPixels{} + static_cast<std::uint16_t>((colour >> 8) & 0xFF);
  const GroupPixels blue = GroupPixels{} + static_cast<std::uint16_t>((colour >> 16) & 0xFF);
  const GroupPixels maskSetOr = groupMaskSetOr(gpu);
  for (std::int32_t y = ys; y < ye; y += chunk) {
    const std::int32_t n = std::min(chunk, ye - y);
    rows.fetchRect(gpu, std::uint32_t{u} << 24, std::uint32_t{v} << 24, flipY ? -(1 << 24) : 1 << 24, count, n, texels);
    v = static_cast<std::uint8_t>(flipY ? v - n : v + n);
    for (std::int32_t r = 0; r < n; ++r) {
      std::uint16_t* pixels = gpu.GPURAM + GPU_VramIndex(0, y + r);
      const std::uint16_t* row = texels + r * stride;
      for (std::int32_t x = xs; x < xe; x += kGroup) {
        const GroupPixels fetched = groupLoad(row + (x - xs));
        GroupPixels m = fetched;
        if constexpr (modulated) m = groupModulate<false>(fetched, red, green, blue, GroupSigned{});
        groupWriteTextured<bm, maskEval>(pixels, x, fetched, m, maskSetOr);
      }
    }
  }
}

// texturedRectRows at the wide level: rows written sixteen pixels at a time
// where the whole groups of sixteen stay within the VRAM row, the colour the
// same at every column. A row's texels are readable to wideRowColumns(count):
// groupRowStride(count) never falls short of it.
template <GPU_Blend bm, bool modulated, int depth, bool maskEval, bool flipY>
[[gnu::target("avx2")]] void texturedRectWide(GPU_State& gpu, std::int32_t xs, std::int32_t xe, std::int32_t ys,
                                              std::int32_t ye, std::uint8_t u, std::uint8_t v,
                                              const TexelRows<depth>& rows, std::uint32_t colour) {
  const std::int32_t count = xe - xs;
  if (xs + wideRowColumns(count) > kGpuVramWidth) {
    texturedRectRows<bm, modulated, depth, maskEval, flipY>(gpu, xs, xe, ys, ye, u, v, rows, colour);
    return;
  }
  alignas(32) std::uint16_t texels[kRectTexels];
  const std::int32_t stride = groupRowStride(count), chunk = kRectTexels / stride;
  WideBatch steps;
  wideBatch({0, 0, 0}, steps);
  const WideRow row{(colour & 0xFF) << 24, ((colour >> 8) & 0xFF) << 24, ((colour >> 16) & 0xFF) << 24, nullptr,
                    static_cast<std::uint16_t>(gpu.MaskSetOR)};
  for (std::int32_t y = ys; y < ye; y += chunk) {
    const std::int32_t n = std::min(chunk, ye - y);
    rows.fetchRect(gpu, std::uint32_t{u} << 24, std::uint32_t{v} << 24, flipY ? -(1 << 24) : 1 << 24, count, n, texels);
    v = static_cast<std::uint8_t>(flipY ? v - n : v + n);
    for (std::int32_t r = 0; r < n; ++r) {
      GPU_WriteWideTextured<bm, maskEval, modulated, false>(gpu.GPURAM + GPU_VramIndex(xs, y + r), texels + r * stride,
                                                            count, row, steps);
    }
  }
}
template <GPU_Blend bm, bool modulated, int depth, bool maskEval, bool flipY>
void texturedRect(GPU_State& gpu, std::int32_t xs, std::int32_t xe, std::int32_t ys, std::int32_t ye, std::uint8_t u,
                  std::uint8_t v, const TexelRows<depth>& rows, std::uint32_t colour) {
  if (gpu_vector_level >= GPU_VectorLevel::wide) {
    texturedRectWide<bm, modulated, depth, maskEval, flipY>(gpu, xs, xe, ys, ye, u, v, rows, colour);
  } else {
    texturedRectRows<bm, modulated, depth, maskEval, flipY>(gpu, xs, xe, ys, ye, u, v, rows, colour);
  }
}

// One rectangle, clipped to the drawing area and walked top row first, left
// column first; the flips only turn the texture's direction. Rows the
// interlaced display is reading out are left out, but the texture row moves
// on through them so the drawn rows sample what they would anyway.
template <bool textured, GPU_Blend bm, bool modulated, int depth, bool maskEval, bool flipX, bool flipY>
void DrawSprite(GPU_State& gpu, const SpriteRect& rect) {
  const std::int32_t xs = std::max(rect.x, gpu.ClipX0), xe = std::min(rect.x + rect.width, gpu.ClipX1 + 1);
  const std::int32_t ys = std::max(rect.y, gpu.ClipY0), ye = std::min(rect.y + rect.height, gpu.ClipY1 + 1);
  if (ys >= ye) return;

  std::uint8_t u0 = 0, v = 0;
  if constexpr (textured) {
    const std::int32_t cutLeft = std::max(0, gpu.ClipX0 - rect.x);
    const std::int32_t cutTop = std::max(0, gpu.ClipY0 - rect.y);
    u0 = static_cast<std::uint8_t>(flipX ? (rect.u | 1) - cutLeft : rect.u + cutLeft);
    v = static_cast<std::uint8_t>(flipY ? rect.v - cutTop : rect.v + cutTop);
  }
  // Every member but the opaque unmasked ones also pays per pixel pair
  // (columns 2k and 2k + 1) that the span touches.
  std::int32_t rowCharge = xe - xs;
  if constexpr (bm != GPU_Blend::opaque || maskEval) rowCharge += (xe + 1 - (xs & ~1)) >> 1;
  const std::uint16_t fill = untexturedPixel(rect.colour);
  // The texture column steps by one a pixel, the row stays.
  const TexelRows<depth> texelRows(gpu, flipX ? -(1 << 24) : 1 << 24, 0);

  if constexpr (textured) {
    // Narrow rectangles whose rows are all drawn and all outside the
    // texels' reach fetch their rows together.
    if (xe > xs && xe - xs <= TexelRows<depth>::kRectColumns && !LineSkipTest(gpu, ys) &&
        !LineSkipTest(gpu, ys + 1) && !texelRows.meetsLines(ys, ye - 1, xs, xe - xs)) {
      GPU_ChargeDrawTime(gpu, static_cast<std::uint32_t>(rowCharge * (ye - ys)));
      return texturedRect<bm, modulated, depth, maskEval, flipY>(gpu, xs, xe, ys, ye, u0, v, texelRows,
                                                                 rect.colour);
    }
  }
  for (std::int32_t y = ys; y < ye; ++y) {
    if (!LineSkipTest(gpu, y) && xe > xs) {
      if (!DfeWouldSkip(gpu, y)) GPU_ChargeDrawTime(gpu, static_cast<std::uint32_t>(rowCharge));
      if constexpr (textured) {
        if (texelRows.meetsOwnRow(y, xs, xe - xs)) {
          texturedPixels<bm, modulated, depth, maskEval, flipX>(gpu, y, xs, xe, u0, v, rect.colour);
        } else {
          texturedGroups<bm, modulated, depth, maskEval>(gpu, y, xs, xe, u0, v, texelRows, rect.colour);
        }
      } else {
        const std::int32_t done = DrawSpriteFillVec<bm, maskEval>(gpu, y, xs, xe - xs, fill);
        for (std::int32_t x = xs + done; x < xe; ++x) PlotPixel<bm, maskEval, false>(gpu, x, y, fill);
      }
    }
    if constexpr (textured) v = static_cast<std::uint8_t>(flipY ? v - 1 : v + 1);
  }
}

using SpriteRasterizer = void (*)(GPU_State&, const SpriteRect&);

// The four flip members of one combination, by SpriteFlip bits 12 and 13.
template <bool textured, GPU_Blend bm, bool modulated, int depth, bool maskEval>
constexpr SpriteRasterizer kFlipMembers[4] = {
    &DrawSprite<textured, bm, modulated, depth, maskEval, false, false>,
    &DrawSprite<textured, bm, modulated, depth, maskEval, true, false>,
    &DrawSprite<textured, bm, modulated, depth, maskEval, false, true>,
    &DrawSprite<textured, bm, modulated, depth, maskEval, true, true>,
};

// The sprite command: its own charge, the words, the palette refresh of
// 4-bit and 8-bit textures (also for sprites that draw nothing), the drawing
// offset wrapped to 11 bits, then the rasterizer of the flips. A modulated
// sprite of colour 0x808080 is drawn by the unmodulated rasterizer, which
// gives the same pixels.
template <int size, bool textured, GPU_Blend bm, bool modulated, int depth, bool maskEval>
void Command_DrawSprite(GPU_State& gpu, const std::uint32_t* cb) {
  GPU_ChargeDrawTime(gpu, kSpriteCommandCharge);
  SpriteRect rect{};
  if constexpr (!textured || modulated) rect.colour = cb[0] & 0xFFFFFF;
  const std::uint32_t vertex = cb[1];
  if constexpr (textured) {
    rect.u = static_cast<std::uint8_t>(cb[2]);
    rect.v = static_cast<std::uint8_t>(cb[2] >> 8);
    const std::uint32_t clut = cb[2] >> 16;
    if constexpr (depth == 0) {
      Update_CLUT_Cache_TM0(gpu, clut);
    } else if constexpr (depth == 1) {
      Update_CLUT_Cache_TM1(gpu, clut);
    }
  }
  if constexpr (size == 0) {
    const std::uint32_t sizeWord = cb[textured ? 3 : 2];
    rect.width = static_cast<std::int32_t>(sizeWord & 0x3FF);
    rect.height = static_cast<std::int32_t>((sizeWord >> 16) & 0x1FF);
  } else {
    rect.width = rect.height = kSpriteSides[size];
  }
  rect.x = GPU_SignExtend11((vertex & 0xFFFF) + static_cast<std::uint32_t>(gpu.OffsX));
  rect.y = GPU_SignExtend11((vertex >> 16) + static_cast<std::uint32_t>(gpu.OffsY));
  const std::uint32_t flips = (gpu.SpriteFlip >> 12) & 3;
  if constexpr (textured && modulated) {
    if (rect.colour == kUnmodulatedColour) return kFlipMembers<true, bm, false, depth, maskEval>[flips](gpu, rect);
  }
  kFlipMembers<textured, bm, modulated, depth, maskEval>[flips](gpu, rect);
}

// Members are numbered size * 70 + kind: kinds 0 to 9 untextured (blend * 2
// + maskEval), 10 to 69 textured (10 + ((blend * 2 + modulated) * 3 + depth)
// * 2 + maskEval).
constexpr std::size_t kSpriteKinds = 70;
constexpr std::size_t kSpriteMembers = 4 * kSpriteKinds;

struct SpriteMode {
  int size;
  bool textured;
  GPU_Blend blend;
  bool modulated;
  int depth;
  bool maskEval;
};

constexpr SpriteMode spriteMode(std::size_t i) {
  const int size = static_cast<int>(i / kSpriteKinds);
  const std::size_t kind = i % kSpriteKinds;
  if (kind < 10) return {size, false, static_cast<GPU_Blend>(kind / 2), false, 0, kind % 2 == 1};
  const std::size_t j = kind - 10;
  return {size, true, static_cast<GPU_Blend>(j / 12), (j / 6) % 2 == 1, static_cast<int>((j / 2) % 3), j % 2 == 1};
}

constexpr std::size_t spriteIndex(const SpriteMode& mode) {
  const std::size_t blend = static_cast<std::size_t>(mode.blend);
  const std::size_t kind =
      mode.textured ? 10 + ((blend * 2 + mode.modulated) * 3 + static_cast<std::size_t>(mode.depth)) * 2 + mode.maskEval
                    : blend * 2 + mode.maskEval;
  return static_cast<std::size_t>(mode.size) * kSpriteKinds + kind;
}

template <std::size_t i>
constexpr CommandHandler spriteMember() {
  constexpr SpriteMode m = spriteMode(i);
  return &Command_DrawSprite<m.size, m.textured, m.blend, m.modulated, m.depth, m.maskEval>;
}

template <std::size_t... I>
constexpr std::array<CommandHandler, kSpriteMembers> spriteMembers(std::index_sequence<I...>) {
  return {spriteMember<I>()...};
}
constexpr std::array<CommandHandler, kSpriteMembers> kSpriteMemberTable =
    spriteMembers(std::make_index_sequence<kSpriteMembers>());

// Bits 3 and 4 the size class, bit 2 textured, bit 1 semi-transparent, bit
// 0 raw texture (untextured rows ignore it). Texture modes 0 to 3 take the
// 4-bit, 8-bit, 15-bit and again the 15-bit member; slots 4 to 7 are the
// mask-evaluating members.
constexpr CommandEntry spriteRow(unsigned command) {
  const int size = static_cast<int>((command >> 3) & 3);
  const bool textured = command & 0x04;
  CommandEntry row{};
  for (unsigned abr = 0; abr < 4; ++abr) {
    for (unsigned slot = 0; slot < 8; ++slot) {
      const SpriteMode mode{size,
                            textured,
                            GPU_RowBlend(command, abr),
                            textured && !(command & 0x01),
                            textured ? GPU_SlotDepth(slot) : 0,
                            slot >= 4};
      row.Handlers[abr][slot] = kSpriteMemberTable[spriteIndex(mode)];
    }
  }
  row.WordCount = static_cast<std::uint8_t>(2 + textured + (size == 0));
  row.FifoAllowance = static_cast<std::uint8_t>(2 | textured | (size == 0));
  row.Untimed = 0;
  return row;
}

}  // namespace

constinit const std::array<CommandEntry, 32> kSpriteCommandRows = GPU_FamilyRows(0x60, spriteRow);

std::string GPU_SpriteCommandName(CommandHandler handler) {
  for (std::size_t i = 0; i < kSpriteMembers; ++i) {
    if (kSpriteMemberTable[i] != handler) continue;
    const SpriteMode m = spriteMode(i);
    return fmt::format("Command_DrawSprite_S{}_T{:d}_BM{}_TM{:d}_MO{}_ME{:d}", m.size, m.textured,
                       kGpuBlendNames[static_cast<std::size_t>(m.blend)], m.modulated, m.depth, m.maskEval);
  }
  return {};
}
