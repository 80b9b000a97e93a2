// The built-in shaders drawn on a real GPU and read back pixel by pixel.
#include "runtime/psx/render/shaders.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/runtime/psx/render/gpu_scene.h"

namespace {

using psx::present::PixelSize;
using psx::render::RenderDevice;
using render_test::Picture;

#include "spirv/info_colour.frag.h"

// Colours pack as RGBA with red in the top byte, so this is zero colour with alpha 255;
// expectedPresent returns it for pixels outside the picture's rows or columns.
constexpr std::uint32_t kOpaqueBlack = 0x000000FF;

// Red goes in the high byte and alpha in the low byte, the same order Picture::at reads back; for
// example rgba(51, 102, 255) is 0x3366FFFF.
std::uint32_t rgba(int r, int g, int b, int a = 255) {
  return (static_cast<std::uint32_t>(r) << 24) | (static_cast<std::uint32_t>(g) << 16) |
         (static_cast<std::uint32_t>(b) << 8) | static_cast<std::uint32_t>(a);
}

// Reports the first few differing pixels instead of thousands.
void expectPicture(const Picture& picture, const std::function<std::uint32_t(int, int)>& expected) {
  // Every mismatch is counted but only the first five get a message; the EXPECT_EQ below reports
  // the total.
  int misses = 0;
  for (int y = 0; y < picture.size.height; ++y) {
    for (int x = 0; x < picture.size.width; ++x) {
      const std::uint32_t want = expected(x, y);
      if (picture.at(x, y) == want) continue;
      if (++misses <= 5) ADD_FAILURE() << fmt::format("pixel ({}, {}) is {:08X}, expected {:08X}", x, y, picture.at(x, y), want);
    }
  }
  EXPECT_EQ(misses, 0);
}

// Console VRAM with every colour value somewhere, and bit 15 set and clear.
std::vector<std::uint16_t> patternVram() {
  // 1024 by 512 halfwords in row-major order, index y * 1024 + x, the layout that expectedPresent
  // and byteOfRow index into.
  std::vector<std::uint16_t> vram(1024 * 512);
  for (std::uint32_t y = 0; y < 512; ++y) {
    // The 32-bit product wraps. The shift and the cast keep bits 13 to 28 of the mixed word, so
    // neighbouring halfwords differ.
    for (std::uint32_t x = 0; x < 1024; ++x) vram[y * 1024 + x] = static_cast<std::uint16_t>((x * 2654435761u ^ y * 40503u) >> 13);
  }
  return vram;
}

// The field order here is the byte layout pushed to the shader through bytesOf. In
// expectedPresent, disp is the display origin and size in VRAM. fade is a mode (1 adds, 2
// subtracts) followed by three channel amounts. fmt is the 24-bit flag followed by the visible row
// range [start, end). cols is the visible column range.
struct PresentUniforms {
  std::int32_t disp[4];
  std::int32_t fade[4];
  std::int32_t fmt[4];
  std::int32_t cols[4];
};

// target can differ from the display size in disp, which is how the doubled case tests scaling.
struct PresentCase {
  const char* name;
  PixelSize target;
  PresentUniforms uniforms;
};

// Treats a VRAM row as bytes, each halfword low byte first: byte b sits in halfword b >> 1, in its
// high half when b is odd. For example, byte 403 is the high byte of halfword 201. The & 1023
// wraps within the row.
int byteOfRow(const std::vector<std::uint16_t>& vram, int b, int row) {
  const std::uint16_t halfword = vram[static_cast<std::size_t>(row) * 1024 + ((b >> 1) & 1023)];
  return (b & 1) ? halfword >> 8 : halfword & 0xFF;
}

// Mode 1 adds and mode 2 subtracts the channel's amount; any other mode leaves the value as it is.
// The result is clamped to 0..255 and then rounded. For example, 15-bit white gives 255, plus 40
// is 295, which clamps to 255.
int faded(double value, const PresentUniforms& u, int channel) {
  const int amount = u.fade[1 + channel];
  if (u.fade[0] == 1) value += amount;
  if (u.fade[0] == 2) value -= amount;
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// The present fragment's rule, pixel by pixel, in plain integers.
std::uint32_t expectedPresent(const std::vector<std::uint16_t>& vram, const PresentCase& c, int px, int py) {
  const PresentUniforms& u = c.uniforms;
  // Maps the target pixel's centre to a display column in doubles. In the doubled case, px 5 gives
  // 5.5 * 64 / 128 = 2.75, which floors to column 2.
  const int ix = static_cast<int>(std::floor((px + 0.5) * u.disp[2] / c.target.width));
  const int iy = static_cast<int>(std::floor((py + 0.5) * u.disp[3] / c.target.height));
  int tx = u.disp[0] + ix;
  int ty = u.disp[1] + iy;
  // The row and column windows are tested before any clamping. In the black-edges case, rows start
  // at 60 with the display at y 50, so iy below 10 gives black.
  if (ty < u.fmt[1] || ty >= u.fmt[2] || tx < u.cols[0] || tx >= u.cols[1]) return kOpaqueBlack;
  // Holds the sampled texel inside the display rectangle.
  tx = std::clamp(tx, u.disp[0], u.disp[0] + u.disp[2] - 1);
  ty = std::clamp(ty, u.disp[1], u.disp[1] + u.disp[3] - 1);
  double channels[3];
  // 24-bit pictures take three consecutive bytes per pixel, starting at byte disp[0] + 3 * ix of
  // row ty. With disp[0] at 201, the first pixel reads bytes 201 to 203, and the first of these is
  // the high byte of halfword 100.
  if (u.fmt[0] == 1) {
    const int bx = u.disp[0] + 3 * std::clamp(ix, 0, u.disp[2] - 1);
    for (int i = 0; i < 3; ++i) channels[i] = byteOfRow(vram, bx + i, ty);
  } else {
    const std::uint16_t h = vram[static_cast<std::size_t>(ty) * 1024 + tx];
    // 15-bit halfwords hold red in bits 0 to 4, green in 5 to 9 and blue in 10 to 14. Each is
    // scaled from 0..31 to 0..255 as a double so that faded does the rounding; bit 15 is not read.
    for (int i = 0; i < 3; ++i) channels[i] = ((h >> (5 * i)) & 31) * 255.0 / 31.0;
  }
  return rgba(faded(channels[0], u, 0), faded(channels[1], u, 1), faded(channels[2], u, 2));
}

// Each case draws one full-target pass of the present pipeline and compares every pixel with
// expectedPresent. The 24-bit pipeline is chosen when fmt[0] is 1.
TEST(PresentFragment, DrawsVramPicturesPixelExact) {
  RenderDevice& device = render_test::sharedDevice();
  const std::vector<std::uint16_t> vram = patternVram();
  // One source texture serves every case and is released after the loop.
  SDL_GPUTexture* source = render_test::makeVramTexture(device, vram);
  const PresentCase cases[] = {
      {"15-bit at scale 1", {64, 40}, {{100, 50, 64, 40}, {0, 0, 0, 0}, {0, 50, 90, 0}, {100, 164, 0, 0}}},
      {"15-bit doubled", {128, 80}, {{100, 50, 64, 40}, {0, 0, 0, 0}, {0, 50, 90, 0}, {100, 164, 0, 0}}},
      {"15-bit with an added fade", {64, 40}, {{100, 50, 64, 40}, {1, 40, 0, 255}, {0, 50, 90, 0}, {100, 164, 0, 0}}},
      {"15-bit with a subtracted fade",
       {64, 40},
       {{100, 50, 64, 40}, {2, 10, 200, 0}, {0, 50, 90, 0}, {100, 164, 0, 0}}},
      {"black outside the picture's rows and columns",
       {64, 40},
       {{100, 50, 64, 40}, {0, 0, 0, 0}, {0, 60, 80, 0}, {110, 150, 0, 0}}},
      {"24-bit from an even byte", {48, 20}, {{200, 10, 48, 20}, {0, 0, 0, 0}, {1, 10, 30, 0}, {200, 248, 0, 0}}},
      {"24-bit from an odd byte, rows cut",
       {48, 20},
       {{201, 10, 48, 20}, {0, 0, 0, 0}, {1, 12, 28, 0}, {201, 249, 0, 0}}},
  };
  for (const PresentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = render_test::drawPicture(
        device, c.target,
        {.pipeline = device.presentPipeline(c.uniforms.fmt[0] == 1),
         .source = source,
         .fragmentUniforms = render_test::bytesOf(c.uniforms)});
    expectPicture(picture, [&](int x, int y) { return expectedPresent(vram, c, x, y); });
  }
  device.release(source);
  // None of the draws may have latched a device fault.
  EXPECT_FALSE(device.faultLatched());
}

// Bytes the C heap holds for every thread of the process.
std::size_t heapInUse() {
  // On glibc, uordblks is the bytes in allocated heap chunks and hblkhd the bytes in mmapped
  // blocks; together they count what is allocated.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A software Vulkan driver may fold uniforms that decide a branch into a
// fresh copy of the shader at each draw and keep every copy until the
// process ends; the selector's panels present with new crops and fades every
// field. Pipelines made here, fresh for the driver, draw a changing picture
// many times over a heap that stays flat.
TEST(PresentFragment, NewUniformsAtEveryDrawKeepTheHeapFlat) {
  // The warm-up draws come before the baseline, so one-time allocations are not counted as growth.
  constexpr int kWarmUp = 4;
  constexpr int kDraws = 16;
  // One kept shader copy costs about a quarter of a megabyte.
  constexpr std::size_t kAllowedGrowth = 1u << 20;
  RenderDevice& device = render_test::sharedDevice();
  SDL_GPUTexture* source = render_test::makeVramTexture(device, patternVram());
  // Each pipeline is built, measured and released within its own iteration.
  for (const bool rgb24 : {false, true}) {
    SCOPED_TRACE(rgb24 ? "24-bit" : "15-bit");
    SDL_GPUGraphicsPipeline* pipeline =
        device.makePipeline(psx::render::kFullscreenVertex,
                            rgb24 ? psx::render::kPresentRgb24Fragment : psx::render::kPresentFragment,
                            SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM);
    ASSERT_NE(pipeline, nullptr);
    // The crop of a panel whose width changes, with each fade in turn.
    const auto draw = [&](int i) {
      // Every draw gets uniforms it has not seen before: the width grows by 2 each time and the
      // fade mode cycles 0, 1, 2. For example, i = 5 gives disp {51, 0, 218, 240} and a
      // subtracting fade of 40, 20 and 10.
      const PresentUniforms u{
          {56 - i, 0, 208 + 2 * i, 240}, {i % 3, 8 * i, 4 * i, 2 * i}, {rgb24 ? 1 : 0, 0, 240, 0}, {0, 1024, 0, 0}};
      render_test::drawPicture(device, {64, 48},
                               {.pipeline = pipeline, .source = source, .fragmentUniforms = render_test::bytesOf(u)});
    };
    for (int i = 0; i < kWarmUp; ++i) draw(i);
    const std::size_t before = heapInUse();
    // The indices continue from kWarmUp, so no measured draw repeats a warm-up uniform set.
    for (int i = kWarmUp; i < kWarmUp + kDraws; ++i) draw(i);
    const std::size_t after = heapInUse();
    // The guard makes a shrinking heap count as zero growth instead of wrapping the unsigned
    // difference.
    EXPECT_LT(after > before ? after - before : 0, kAllowedGrowth)
        << "heap " << before << " bytes before " << kDraws << " draws, " << after << " after";
    device.release(pipeline);
  }
  device.release(source);
  EXPECT_FALSE(device.faultLatched());
}

// The expected picture is texels (4, 2) to (7, 5) with every channel halved, and alpha 255 even
// though each source texel's alpha is 0x40.
TEST(ImageFragment, DrawsAPartOfAPictureWithItsBrightness) {
  RenderDevice& device = render_test::sharedDevice();
  // Even channel values: halving them stays exact.
  const auto texel = [](int x, int y) { return std::array<int, 3>{2 * (x * 16 + y), 2 * (40 + x + 8 * y), 254 - 4 * x}; };
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const auto c = texel(x, y);
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                                 static_cast<std::uint8_t>(c[2]), 0x40});
    }
  }
  SDL_GPUTexture* source = device.makeFilledTexture({8, 8}, bytes);
  // The expectation ties these values to the 8-texel source: a 4 by 4 texel part starting at (4,
  // 2), which is 0.5, 0.25, 0.5 and 0.5 of the source size, with colour scaled by 0.5.
  const float uniforms[8] = {0.5f, 0, 0, 0, 0.5f, 0.25f, 0.5f, 0.5f};
  const Picture picture = render_test::drawPicture(
      device, {4, 4},
      {.pipeline = device.imagePipeline(), .source = source, .fragmentUniforms = render_test::bytesOf(uniforms)});
  expectPicture(picture, [&](int x, int y) {
    const auto c = texel(4 + x, 2 + y);
    return rgba(c[0] / 2, c[1] / 2, c[2] / 2);
  });
  device.release(source);
}

struct PaneUniforms {
  float origin[2], axisU[2], axisV[2], viewport[2];
};

TEST(PaneShaders, CutTintAndBlendAPane) {
  RenderDevice& device = render_test::sharedDevice();
  // The axes and viewport are all 8, so the pane covers the whole 8 by 8 target.
  const PaneUniforms square{{0, 0}, {8, 0}, {0, 8}, {8, 8}};
  // Blue is the clear colour, and it shows wherever the pane is cut away or transparent.
  const SDL_FColor blue{0, 0, 1, 1};

  // Left opaque red, right fully transparent; a left cut slanting from
  // x 0.25 at the top to 8.25 at the bottom, a straight right cut at 6.
  const std::uint8_t halves[8] = {255, 0, 0, 255, 0, 255, 0, 0};
  // With the nearest sampler, columns 0 to 3 sample the red texel and columns 4 to 7 the
  // transparent one.
  SDL_GPUTexture* pane = device.makeFilledTexture({2, 1}, halves);
  // The first four values are the tint, as in TintCase below; the rest are the cuts.
  const float cut[8] = {1, 1, 1, 0, 0.25f, 8.25f, 6, 6};
  const Picture cutPicture = render_test::drawPicture(device, {8, 8},
                                                      {.pipeline = device.panePipeline(),
                                                       .source = pane,
                                                       .vertexUniforms = render_test::bytesOf(square),
                                                       .fragmentUniforms = render_test::bytesOf(cut),
                                                       .vertices = 6},
                                                      blue);
  // At row y the slanted cut lies at 0.25 + (y + 0.5) = y + 0.75, so a pixel centre x + 0.5 lies
  // to its right only when x > y. The right cut at 6 hides nothing visible because x < 4 is
  // already the red half.
  expectPicture(cutPicture, [](int x, int y) { return (x > y && x < 4) ? rgba(255, 0, 0) : rgba(0, 0, 255); });
  device.release(pane);

  struct TintCase {
    float tint[4];
    std::uint32_t colour;
  };
  // The tint multiplies white, so 0.6 gives 153. The expected grey of 166 matches 0.299 * 255 +
  // 0.587 * 153 + 0.114 * 0.
  const TintCase tints[] = {{{1, 0.6f, 0, 0}, rgba(255, 153, 0)}, {{1, 0.6f, 0, 1}, rgba(166, 166, 166)}};
  for (const TintCase& t : tints) {
    SCOPED_TRACE(fmt::format("grey {}", t.tint[3]));
    // The cuts at -1 and 100 lie outside the 0..8 target, so nothing is cut.
    const float uniforms[8] = {t.tint[0], t.tint[1], t.tint[2], t.tint[3], -1, -1, 100, 100};
    const Picture picture = render_test::drawPicture(device, {8, 8},
                                                     {.pipeline = device.panePipeline(),
                                                      .source = device.whiteTexture(),
                                                      .vertexUniforms = render_test::bytesOf(square),
                                                      .fragmentUniforms = render_test::bytesOf(uniforms),
                                                      .vertices = 6},
                                                     blue);
    expectPicture(picture, [&](int, int) { return t.colour; });
  }
}

// By the expectation below, rect is x0, y0, x1, y1 with exclusive ends, and the first three info
// values become red, green and blue.
struct Quad {
  std::int32_t rect[4];
  std::uint32_t info[4];
};

TEST(RecordVertex, CoversEachQuadExactlyAndPassesItsInfo) {
  RenderDevice& device = render_test::sharedDevice();
  const psx::render::ShaderCode infoColour{info_colour_frag_spirv,
                                           static_cast<std::uint32_t>(sizeof info_colour_frag_spirv), 0, 0, 0};
  SDL_GPUGraphicsPipeline* pipeline =
      device.makePipeline(psx::render::kRecordVertex, infoColour, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(pipeline, nullptr);
  // No two rectangles overlap, so the expected colour does not depend on drawing order.
  const Quad quads[] = {{{1, 1, 4, 3}, {10, 20, 30, 0}}, {{5, 0, 8, 8}, {200, 100, 50, 0}}, {{0, 6, 2, 8}, {1, 2, 3, 0}}};
  SDL_GPUBuffer* storage = render_test::makeFilledBuffer(
      device, SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ,
      {reinterpret_cast<const std::uint8_t*>(quads), sizeof quads});
  const float target[4] = {8, 8, 0, 0};
  // Six vertices, that is two triangles, per quad, for all three quads.
  const Picture picture = render_test::drawPicture(device, {8, 8},
                                                   {.pipeline = pipeline,
                                                    .vertexUniforms = render_test::bytesOf(target),
                                                    .vertexStorage = storage,
                                                    .vertices = 6 * 3});
  expectPicture(picture, [&](int x, int y) {
    for (const Quad& q : quads) {
      if (x >= q.rect[0] && x < q.rect[2] && y >= q.rect[1] && y < q.rect[3]) {
        return rgba(static_cast<int>(q.info[0]), static_cast<int>(q.info[1]), static_cast<int>(q.info[2]));
      }
    }
    // Uncovered pixels must stay all zero, alpha included.
    return 0u;
  });
  device.release(storage);
  device.release(pipeline);
}

struct OverlayVertex {
  float pos[2], col[4], uv[2];
};

TEST(OverlayShaders, DrawColouredGeometryAtItsTranslation) {
  RenderDevice& device = render_test::sharedDevice();
  // The stride is 32 bytes (eight floats), with pos at offset 0, col at 8 and uv at 24.
  const SDL_GPUVertexBufferDescription buffer{0, sizeof(OverlayVertex), SDL_GPU_VERTEXINPUTRATE_VERTEX, 0};
  const SDL_GPUVertexAttribute attributes[] = {
      {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(OverlayVertex, pos)},
      {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT4, offsetof(OverlayVertex, col)},
      {2, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(OverlayVertex, uv)},
  };
  const SDL_GPUVertexInputState input{&buffer, 1, attributes, 3};
  SDL_GPUGraphicsPipeline* pipeline = device.makePipeline(psx::render::kRmlVertex, psx::render::kRmlFragment,
                                                          SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, nullptr, &input);
  ASSERT_NE(pipeline, nullptr);
  // A rectangle from (1, 0) to (5, 4), drawn moved by (1, 1).
  const float c[4] = {0.2f, 0.4f, 1.0f, 1.0f};
  const auto v = [&](float x, float y) { return OverlayVertex{{x, y}, {c[0], c[1], c[2], c[3]}, {0.5f, 0.5f}}; };
  // Two triangles that share the corners (1, 0) and (5, 4).
  const OverlayVertex vertices[] = {v(1, 0), v(5, 0), v(5, 4), v(1, 0), v(5, 4), v(1, 4)};
  SDL_GPUBuffer* geometry = render_test::makeFilledBuffer(
      device, SDL_GPU_BUFFERUSAGE_VERTEX, {reinterpret_cast<const std::uint8_t*>(vertices), sizeof vertices});
  const float ubo[4] = {1, 1, 8, 8};
  const Picture picture = render_test::drawPicture(device, {8, 8},
                                                   {.pipeline = pipeline,
                                                    .source = device.whiteTexture(),
                                                    .vertexUniforms = render_test::bytesOf(ubo),
                                                    .vertexBuffer = geometry,
                                                    .vertices = 6});
  // Moving (1, 0) to (5, 4) by (1, 1) covers columns 2 to 5 and rows 1 to 4.
  expectPicture(picture, [](int x, int y) { return (x >= 2 && x < 6 && y >= 1 && y < 5) ? rgba(51, 102, 255) : 0u; });
  device.release(geometry);
  device.release(pipeline);
}

}  // namespace
