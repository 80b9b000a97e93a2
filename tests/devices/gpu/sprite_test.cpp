#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/pixel_groups.h"
#include "tests/devices/gpu/draw_fixture.h"

namespace {

using Positions = std::vector<std::pair<int, int>>;

// The 15-bit test texture lies in the page at column 512, row 256 (page
// words 8 and 1); each texel names its own u and v.
constexpr std::uint32_t kPageX = 8, kPageY = 1;
std::uint16_t texelOf(int u, int v) { return static_cast<std::uint16_t>(0x8000 | u | ((v & 0x7F) << 8)); }
int uOf(std::uint16_t texel) { return texel & 0xFF; }
int vOf(std::uint16_t texel) { return (texel >> 8) & 0x7F; }

class GpuSprite : public GpuDrawTest {
 protected:
  struct Sprite {
    std::uint32_t command;
    std::int32_t x, y;
    std::int32_t width = 0, height = 0;
    std::uint32_t colour = 0xFFFFFF;
    std::uint8_t u = 0, v = 0;
    std::uint16_t clut = 0;
  };
  // The words of a sprite command, as its command byte says: a texture
  // word when bit 2 is set, a size word for the variable size class.
  static std::vector<std::uint32_t> words(const Sprite& s) {
    std::vector<std::uint32_t> out = {(s.command << 24) | s.colour, vertex(s.x, s.y)};
    if (s.command & 0x04) out.push_back(s.u | (s.v << 8) | (std::uint32_t{s.clut} << 16));
    if ((s.command & 0x18) == 0) {
      out.push_back(static_cast<std::uint32_t>(s.width) | (static_cast<std::uint32_t>(s.height) << 16));
    }
    return out;
  }
  std::int32_t draw(const Sprite& s) { return cost(words(s)); }

  void texture15() {
    for (int v = 0; v < 256; ++v) {
      for (int u = 0; u < 256; ++u) pixel(512 + u, 256 + v) = texelOf(u, v);
    }
  }
};

TEST_F(GpuSprite, SizeClassesDrawTheirRectangles) {
  struct Case {
    Sprite sprite;
    int width, height;
  };
  const Case cases[] = {
      {{0x60, 10, 20, 5, 3}, 5, 3},  {{0x61, 10, 20, 7, 1}, 7, 1},  {{0x68, 10, 20}, 1, 1},
      {{0x70, 10, 20}, 8, 8},        {{0x78, 10, 20}, 16, 16},      {{0x60, 10, 20, 0, 5}, 0, 0},
      {{0x60, 10, 20, 5, 0}, 0, 0},  {{0x62, 10, 20, 0x3FF, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("command 0x{:02X}", c.sprite.command));
    fillVram(0);
    EXPECT_EQ(draw(c.sprite), 18 + c.width * c.height);
    const Positions got = drawn(0, 0, 63, 63);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.width * c.height));
    if (got.empty()) continue;
    EXPECT_EQ(got.front(), std::make_pair(10, 20));
    EXPECT_EQ(got.back(), std::make_pair(10 + c.width - 1, 20 + c.height - 1));
  }
  // A size word of all ones is 1023 x 511.
  fillVram(0);
  cost({0x60FFFFFF, vertex(0, 0), 0xFFFFFFFF});
  EXPECT_EQ(drawn(0, 0, 1023, 511).size(), 1023u * 511u);
  EXPECT_EQ(pixel(1022, 510), 0x7FFF);
  // Fixed sizes take no size word: the next word is the next command.
  fillVram(0);
  gp0({0x70FFFFFF, vertex(0, 0), 0x68FFFFFF, vertex(30, 30)});
  EXPECT_EQ(drawn(0, 0, 63, 63).size(), 65u);
}

TEST_F(GpuSprite, UntexturedPixelKeepsTheTopFiveBitsOfEachChannel) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {
      {0xFFFFFF, 0x7FFF}, {0x070707, 0x0000}, {0x080808, 0x0421}, {0x0000F8, 0x001F}, {0x123456, 0x08CA}};
  for (const auto& [colour, value] : cases) {
    pixel(4, 4) = 0x1234;
    draw({0x68, 4, 4, 0, 0, colour});
    EXPECT_EQ(pixel(4, 4), value) << fmt::format("colour {:06X}", colour);
  }
}

TEST_F(GpuSprite, ChargesEachRowItsSpanAndThePixelPairsItTouches) {
  EXPECT_EQ(draw({0x78, 100, 50}), 18 + 256);
  drawMode(0, 0, 0, 0);
  EXPECT_EQ(draw({0x7A, 3, 50}), 18 + 400);
  mask(false, true);
  EXPECT_EQ(draw({0x78, 3, 50}), 18 + 400);  // opaque but masked: pairs too
  mask(false, false);
  struct Case {
    int x, width, charge;
  };
  for (const Case& c : {Case{0, 10, 15}, Case{1, 9, 14}, Case{4, 1, 2}, Case{3, 2, 4}, Case{1, 1023, 1535}}) {
    EXPECT_EQ(draw({0x62, c.x, 0, c.width, 1}), 18 + c.charge) << c.x << " width " << c.width;
  }
  // Nothing drawn, nothing charged beyond the command.
  area(100, 100, 200, 200);
  for (const Sprite& s : {Sprite{0x7A, 80, 150}, Sprite{0x7A, 201, 150}, Sprite{0x7A, 150, 80},
                          Sprite{0x7A, 150, 201}, Sprite{0x62, 150, 150, 0, 9}}) {
    EXPECT_EQ(draw(s), 18) << s.x << "," << s.y;
  }
  area(200, 200, 100, 100);
  EXPECT_EQ(draw({0x78, 150, 150}), 18);
}

TEST_F(GpuSprite, DrawsToItsEndWhateverTheBudget) {
  gpu().DrawTimeAvail = 10;
  gp0({0x78FFFFFF, vertex(100, 50)});
  EXPECT_EQ(gpu().DrawTimeAvail, 10 - 18 - 256);
  EXPECT_EQ(drawn(0, 0, 200, 100).size(), 256u);
}

TEST_F(GpuSprite, DrawingOffsetWrapsTheCornerToElevenBits) {
  struct Case {
    std::int32_t vertexX, offsetX, x;
  };
  const Case cases[] = {{1023, 1, -1024}, {0, -1, -1}, {0x07FF, 0, -1}, {0xF800, 0, 0}, {1000, 100, -948},
                        {5, 3, 8},        {-10, 12, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("vertex x 0x{:X}, offset {}", c.vertexX, c.offsetX));
    fillVram(0);
    offset(c.offsetX, c.offsetX);
    draw({0x60, c.vertexX, c.vertexX, 20, 20});
    Positions expected;
    for (int y = std::max(c.x, 0); y < c.x + 20; ++y) {
      for (int x = std::max(c.x, 0); x < c.x + 20; ++x) expected.emplace_back(x, y);
    }
    EXPECT_EQ(drawn(0, 0, 63, 63), expected);
  }
}

TEST_F(GpuSprite, FlipsTurnTheTextureDirectionFromAClippedStart) {
  texture15();
  struct Case {
    std::uint32_t flips;
    int x, y, width, height;
    std::uint8_t u, v;
    std::vector<int> us;  // along the first drawn row
    std::vector<int> vs;  // down the first drawn column
  };
  const Case cases[] = {
      {0, -5, 0, 10, 1, 0, 0, {5, 6, 7, 8, 9}, {0}},
      {1, -5, 0, 10, 1, 0, 0, {252, 251, 250, 249, 248}, {0}},
      {1, 0, 0, 4, 1, 0x10, 0, {0x11, 0x10, 0x0F, 0x0E}, {0}},
      {1, 0, 0, 4, 1, 0x11, 0, {0x11, 0x10, 0x0F, 0x0E}, {0}},
      {0, 0, 0, 10, 1, 250, 0, {250, 251, 252, 253, 254, 255, 0, 1, 2, 3}, {0}},
      {2, 0, 0, 1, 3, 0, 0x10, {0}, {0x10, 0x0F, 0x0E}},
      {2, 0, 0, 1, 2, 0, 0x11, {0}, {0x11, 0x10}},
      {0, 0, -3, 1, 5, 0, 0x20, {0}, {0x23, 0x24}},
      {2, 0, -3, 1, 5, 0, 0x20, {0}, {0x1D, 0x1C}},
      {3, -2, -1, 3, 2, 0x40, 0x40, {0x3F}, {0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("flips {} at ({}, {}) u {} v {}", c.flips, c.x, c.y, c.u, c.v));
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) pixel(x, y) = 0;
    }
    drawMode(0, kPageX, kPageY, 2, c.flips);
    draw({0x65, c.x, c.y, c.width, c.height, 0, c.u, c.v});
    std::vector<int> us, vs;
    for (int x = 0; x < static_cast<int>(c.us.size()); ++x) us.push_back(uOf(pixel(x, 0)));
    for (int y = 0; y < static_cast<int>(c.vs.size()); ++y) vs.push_back(vOf(pixel(0, y)));
    EXPECT_EQ(us, c.us);
    EXPECT_EQ(vs, c.vs);
  }
}

// Every textured size class under every flip: pixel (dx, dy) of the sprite
// shows texel u + dx or (u | 1) - dx, and v + dy or v - dy.
TEST_F(GpuSprite, TexturesEverySizeClassUnderEveryFlip) {
  texture15();
  struct Class {
    std::uint32_t command;
    int side;
  };
  for (const Class& c : {Class{0x65, 5}, Class{0x6D, 1}, Class{0x75, 8}, Class{0x7D, 16}}) {
    for (std::uint32_t flips = 0; flips < 4; ++flips) {
      SCOPED_TRACE(fmt::format("command 0x{:02X} flips {}", c.command, flips));
      fillVram(0);
      texture15();
      gp0(0x01000000);
      drawMode(0, kPageX, kPageY, 2, flips);
      const int u = 0x42, v = 0x31;
      // One cache miss per block of four 15-bit texels that a row touches.
      std::set<int> blocks;
      for (int dx = 0; dx < c.side; ++dx) blocks.insert(((flips & 1) ? (u | 1) - dx : u + dx) >> 2);
      const int misses = c.side * static_cast<int>(blocks.size());
      EXPECT_EQ(draw({c.command, 40, 20, c.side, c.side, 0, u, v}), 18 + c.side * c.side + 4 * misses);
      for (int dy = 0; dy < c.side; ++dy) {
        for (int dx = 0; dx < c.side; ++dx) {
          const std::uint16_t got = pixel(static_cast<std::uint32_t>(40 + dx), static_cast<std::uint32_t>(20 + dy));
          ASSERT_EQ(uOf(got), (flips & 1) ? ((u | 1) - dx) & 0xFF : u + dx) << dx << "," << dy;
          ASSERT_EQ(vOf(got), (flips & 2) ? v - dy : v + dy) << dx << "," << dy;
        }
      }
      EXPECT_EQ(drawn(0, 0, 100, 60).size(), static_cast<std::size_t>(c.side * c.side));
    }
  }
}

TEST_F(GpuSprite, ReadsEveryDepthThroughItsPalette) {
  // 8-bit palette at row 480, 4-bit palette at row 481 column 16.
  for (int i = 0; i < 256; ++i) pixel(static_cast<std::uint32_t>(i), 480) = static_cast<std::uint16_t>(0x8000 | i);
  for (int i = 0; i < 16; ++i) pixel(16 + static_cast<std::uint32_t>(i), 481) = static_cast<std::uint16_t>(0x0400 * (i + 1));
  // 8-bit page at column 128: texel u is u. 4-bit page at column 320:
  // texel u is u & 15.
  for (int k = 0; k < 128; ++k) pixel(128 + k, 0) = static_cast<std::uint16_t>((2 * k) | ((2 * k + 1) << 8));
  for (int k = 0; k < 64; ++k) pixel(320 + k, 0) = static_cast<std::uint16_t>(0x3210 + 0x4444 * (k % 4));
  texture15();

  drawMode(0, 2, 0, 1);
  draw({0x65, 0, 10, 256, 1, 0, 0, 0, 480 << 6});
  for (int x = 0; x < 256; ++x) ASSERT_EQ(pixel(x, 10), 0x8000 | x) << x;

  drawMode(0, 5, 0, 0);
  draw({0x65, 0, 11, 64, 1, 0, 0, 0, (481 << 6) | 1});
  for (int x = 0; x < 64; ++x) ASSERT_EQ(pixel(x, 11), 0x0400 * ((x & 15) + 1)) << x;

  // Depths 2 and 3 read the halfwords themselves.
  for (std::uint32_t depth : {2u, 3u}) {
    drawMode(0, kPageX, kPageY, depth);
    draw({0x65, 0, 12, 256, 1, 0, 0, 7});
    for (int x = 0; x < 256; ++x) ASSERT_EQ(pixel(x, 12), texelOf(x, 7)) << depth << ":" << x;
  }
}

TEST_F(GpuSprite, TextureWindowRepeatsAndOffsetsTexels) {
  texture15();
  drawMode(0, kPageX, kPageY, 2);
  gp0(0xE2000000 | (1 << 10) | 1);  // tww 1, twx 1
  draw({0x65, 0, 0, 32, 1});
  for (int x = 0; x < 32; ++x) EXPECT_EQ(uOf(pixel(x, 0)), (x & 7) + 8 + (x & 16)) << x;
  gp0(0xE2000000 | 31 | (31 << 5) | (2 << 15));  // only columns and rows 0 to 7, rows offset 16
  draw({0x65, 0, 1, 32, 1, 0, 3, 200});
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(uOf(pixel(x, 1)), (x + 3) & 7) << x;
    EXPECT_EQ(vOf(pixel(x, 1)), (200 & 7) + 16);
  }
}

TEST_F(GpuSprite, ModulatesTexelsByTheCommandColour) {
  struct Case {
    std::uint16_t texel;
    std::uint32_t colour;
    std::uint16_t stored;
  };
  // Only exactly 0x808080 may take the plain member; a colour one step
  // off it in any channel is modulated. A step up (0x81) keeps every 5-bit
  // texel as it is, so only the steps down tell the members apart.
  const Case cases[] = {{0x7FFF, 0x808080, 0x7FFF}, {0x7FFF, 0xFFFFFF, 0x7FFF}, {0x7FFF, 0x404040, 0x3DEF},
                        {0x8001, 0x000000, 0x8000}, {0x0001, 0x0000FF, 0x0001}, {0x0001, 0x00007F, 0x0000},
                        {0x1084, 0xFF2010, 0x1C20}, {0x7FFF, 0x808081, 0x7FFF}, {0x7FFF, 0x7F8080, 0x7BFF},
                        {0x7FFF, 0x807F80, 0x7FDF}, {0x7FFF, 0x80807F, 0x7FFE}};
  drawMode(0, kPageX, kPageY, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("texel {:04X} colour {:06X}", c.texel, c.colour));
    gp0(0x01000000);
    pixel(512, 256) = c.texel;
    pixel(0, 0) = 0x1234;
    draw({0x6C, 0, 0, 0, 0, c.colour});
    EXPECT_EQ(pixel(0, 0), c.stored);
    // The raw member ignores its colour word.
    pixel(1, 0) = 0x1234;
    draw({0x6D, 1, 0, 0, 0, c.colour});
    EXPECT_EQ(pixel(1, 0), c.texel);
  }
}

TEST_F(GpuSprite, SkipsTransparentTexelsAndBlendsOnlySemiTransparentOnes) {
  drawMode(1, kPageX, kPageY, 2);  // add
  const std::uint16_t texels[] = {0x0000, 0x8000, 0x0421, 0x8421};
  for (int u = 0; u < 4; ++u) pixel(512 + u, 256) = texels[u];
  for (int x = 0; x < 4; ++x) pixel(x, 0) = 0x0421;
  draw({0x6F, 0, 0});  // 1 x 1, raw, semi-transparent
  draw({0x6F, 1, 0, 0, 0, 0, 1});
  draw({0x6F, 2, 0, 0, 0, 0, 2});
  draw({0x6F, 3, 0, 0, 0, 0, 3});
  EXPECT_EQ(pixel(0, 0), 0x0421);
  EXPECT_EQ(pixel(1, 0), 0x8421);  // black blended: adds nothing, keeps bit 15
  EXPECT_EQ(pixel(2, 0), 0x0421);  // unblended
  EXPECT_EQ(pixel(3, 0), 0x8842);
  // Mask evaluation leaves marked pixels; the mask setting marks the rest.
  pixel(2, 0) = 0x8001;
  mask(true, true);
  draw({0x6D, 0, 0, 0, 0, 0, 2, 0});
  draw({0x6D, 1, 0, 0, 0, 0, 2, 0});
  draw({0x6D, 2, 0, 0, 0, 0, 2, 0});
  EXPECT_EQ(pixel(0, 0), 0x8421);
  EXPECT_EQ(pixel(1, 0), 0x8421);
  EXPECT_EQ(pixel(2, 0), 0x8001);
}

// Texture-cache misses cost 4 each: one block of 16, 8 or 4 texels per
// miss at 4, 8 and 15 bits. The 4-bit and 8-bit palettes load first.
TEST_F(GpuSprite, ChargesTextureCacheMissesAndPaletteLoads) {
  struct Case {
    std::uint32_t depth;
    int palette, misses;
  };
  for (const Case& c : {Case{0, 16, 16}, Case{1, 256, 32}, Case{2, 0, 64}}) {
    SCOPED_TRACE(fmt::format("depth {}", c.depth));
    gp0(0x01000000);
    drawMode(0, 0, 0, c.depth);
    EXPECT_EQ(draw({0x7D, 100, 100}), 18 + c.palette + 256 + 4 * c.misses);
    EXPECT_EQ(draw({0x7D, 100, 100}), 18 + 256);
  }
}

TEST_F(GpuSprite, RefreshesThePaletteForEveryPalettedSprite) {
  drawMode(0, 2, 0, 1);
  const std::uint16_t clut = (300 << 6) | 5;
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, clut}), 18 + 256 + 1 + 4);
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, clut}), 18 + 1);
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint16_t>(clut | 0x8000)}), 18 + 1);
  // A modulated sprite sent to the raw rasterizer, and one that draws
  // nothing, refresh all the same.
  EXPECT_EQ(draw({0x6C, 0, 0, 0, 0, 0x808080, 0, 0, clut + 1}), 18 + 256 + 1);
  EXPECT_EQ(draw({0x65, 0, 0, 0, 0, 0, 0, 0, clut}), 18 + 256);
  area(100, 100, 200, 200);
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, clut + 2}), 18 + 256);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, ((clut + 2u) & 0x7FFF) | 0x10000);
  // The 4-bit palette at the same position is already loaded, one at
  // another is a load, and a 15-bit sprite leaves the palette alone.
  drawMode(0, 2, 0, 0);
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, clut + 2}), 18);
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, clut + 3}), 18 + 16);
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, clut + 2}), 18 + 16);
  drawMode(0, 2, 0, 2);
  EXPECT_EQ(draw({0x6D, 0, 0, 0, 0, 0, 0, 0, clut + 7}), 18);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, (clut + 2u) & 0x7FFF);
}

TEST_F(GpuSprite, LeavesTheTexturePageAsItWas) {
  drawMode(3, 5, 1, 1);
  draw({0x7C, 0, 0, 0, 0, 0x123456, 0, 0, 0xFFFF});
  EXPECT_EQ(gpu().TexPageX, 320u);
  EXPECT_EQ(gpu().TexPageY, 256u);
  EXPECT_EQ(gpu().TexMode, 1u);
  EXPECT_EQ(gpu().abr, 3u);
}

TEST_F(GpuSprite, LeavesOutTheDisplayedRowsOfAnInterlacedPicture) {
  texture15();
  gp1(0x08000024);
  drawMode(0, kPageX, kPageY, 2);
  // Rows 0 and 2 are withheld and not charged; rows 1 and 3 sample the
  // texel rows they would anyway. One cache miss per drawn row.
  EXPECT_EQ(draw({0x65, 20, 0, 4, 4, 0, 0, 0x10}), 18 + 2 * 4 + 2 * 4);
  EXPECT_EQ(drawn(20, 0, 23, 3), (Positions{{20, 1}, {21, 1}, {22, 1}, {23, 1}, {20, 3}, {21, 3}, {22, 3}, {23, 3}}));
  EXPECT_EQ(vOf(pixel(20, 1)), 0x11);
  EXPECT_EQ(vOf(pixel(20, 3)), 0x13);
  drawMode(0, kPageX, kPageY, 2, 2);
  EXPECT_EQ(draw({0x65, 30, 0, 4, 4, 0, 0, 0x10}), 18 + 2 * 4 + 2 * 4);
  EXPECT_EQ(vOf(pixel(30, 1)), 0x0F);
  EXPECT_EQ(vOf(pixel(30, 3)), 0x0D);
  // An empty span charges no row, skipped or not.
  area(100, 0, 200, 511);
  EXPECT_EQ(draw({0x60, 0, 0, 50, 50}), 18);
}

TEST_F(GpuSprite, RowsPastFiveHundredElevenLandAtTheTop) {
  area(0, 0, 1023, 1023);
  draw({0x78, 0, 504});
  EXPECT_EQ(drawn(0, 504, 20, 511).size(), 128u);
  EXPECT_EQ(drawn(0, 0, 20, 7).size(), 128u);
  EXPECT_EQ(drawn(0, 8, 20, 503).size(), 0u);
}

// Passes 0 to 3 run the four flips without dithering, 4 to 7 again with it.
TEST_F(GpuSprite, IgnoresDitherAndTheFlipsOfUntexturedSprites) {
  const auto region = [this](int x0, int x1) {
    std::vector<std::uint16_t> picture;
    for (int y = 0; y < 20; ++y) {
      for (int x = x0; x <= x1; ++x) picture.push_back(pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
    }
    return picture;
  };
  std::vector<std::uint16_t> untextured, textured[4];
  for (int pass = 0; pass < 8; ++pass) {
    SCOPED_TRACE(fmt::format("pass {}", pass));
    fillVram(0x0C63);
    texture15();
    gp0(0x01000000);
    drawMode(0, kPageX, kPageY, 2, static_cast<std::uint32_t>(pass % 4), pass >= 4);
    // The textured sprite spans five texture blocks in every row.
    const std::int32_t charge = draw({0x62, 3, 3, 13, 5, 0x9C5A31}) + draw({0x7C, 20, 3, 0, 0, 0x405080, 9, 9});
    EXPECT_EQ(charge, 18 + 5 * 20 + 18 + 16 * 16 + 16 * 5 * 4);
    if (pass == 0) untextured = region(0, 19);
    EXPECT_EQ(region(0, 19), untextured);
    if (pass < 4) textured[pass] = region(20, 35);
    EXPECT_EQ(region(20, 35), textured[pass % 4]);
  }
  EXPECT_NE(textured[0], textured[1]);
}

// The row fill works in blocks; whatever the split, every pixel must end as
// the kit's single-pixel write leaves it.
using Plot = void (*)(GPU_State&, std::int32_t, std::int32_t, std::uint16_t);

Plot untexturedPlot(int blend, bool maskEval) {
  static constexpr Plot kPlots[5][2] = {
      {&PlotPixel<GPU_Blend::opaque, false, false>, &PlotPixel<GPU_Blend::opaque, true, false>},
      {&PlotPixel<GPU_Blend::avg, false, false>, &PlotPixel<GPU_Blend::avg, true, false>},
      {&PlotPixel<GPU_Blend::add, false, false>, &PlotPixel<GPU_Blend::add, true, false>},
      {&PlotPixel<GPU_Blend::sub, false, false>, &PlotPixel<GPU_Blend::sub, true, false>},
      {&PlotPixel<GPU_Blend::addq, false, false>, &PlotPixel<GPU_Blend::addq, true, false>},
  };
  return kPlots[blend][maskEval];
}

TEST_F(GpuSprite, FilledRowsMatchSinglePixelWrites) {
  auto reference = std::make_unique<GPU_State>();
  std::vector<std::uint16_t> referenceVram(kGpuVramWidth * kGpuVramHeight);
  reference->GPURAM = referenceVram.data();
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint16_t>(seed >> 16);
  };
  const std::pair<int, int> spans[] = {{0, 13}, {1, 13}, {3, 8}, {5, 4}, {2, 1}, {7, 16}, {0, 37}, {6, 3}};
  for (int blend = 0; blend < 5; ++blend) {
    for (int flags = 0; flags < 4; ++flags) {
      const bool maskEval = flags & 1, maskSet = flags & 2;
      SCOPED_TRACE(fmt::format("blend {} mask evaluation {} mask set {}", blend, maskEval, maskSet));
      drawMode(blend == 0 ? 0 : static_cast<std::uint32_t>(blend - 1), 0, 0, 0);
      mask(maskSet, maskEval);
      for (const auto& [x, width] : spans) {
        for (int i = 0; i < 64; ++i) pixel(static_cast<std::uint32_t>(i), 7) = next();
        std::copy(gpu().GPURAM, gpu().GPURAM + kGpuVramWidth * kGpuVramHeight, referenceVram.begin());
        const std::uint32_t colour = static_cast<std::uint32_t>(next()) << 8 | next();
        reference->MaskSetOR = gpu().MaskSetOR;
        const std::uint16_t value = static_cast<std::uint16_t>(((colour >> 3) & 0x1F) | ((colour >> 6) & 0x3E0) |
                                                              ((colour >> 9) & 0x7C00));
        for (int px = x; px < x + width; ++px) untexturedPlot(blend, maskEval)(*reference, px, 7, value);
        draw({blend == 0 ? 0x60u : 0x62u, x, 7, width, 1, colour & 0xFFFFFF});
        for (int px = 0; px < 64; ++px) {
          ASSERT_EQ(pixel(static_cast<std::uint32_t>(px), 7), referenceVram[7 * 1024 + static_cast<std::size_t>(px)])
              << "span " << x << "+" << width << " pixel " << px;
        }
      }
    }
  }
}

// Textured sprite rows are drawn by code built for the vector level in
// force. From one state, every level leaves the same VRAM, texture cache
// and charges, for every depth, blend and mask, raw or modulated texels,
// consecutive texels or a texture window, and rows of a part group, whole
// groups and groups with a part group after them, at the VRAM row's end too.
TEST_F(GpuSprite, EveryVectorLevelDrawsTheSame) {
  struct LevelGuard {
    ~LevelGuard() { GPU_LimitVectorLevel(GPU_VectorLevel::permutes); }
  } guard;
  std::uint32_t seed = 1;
  for (std::uint32_t i = 0; i < 1024 * 512; ++i) {
    seed = seed * 1664525u + 1013904223u;
    gpu().GPURAM[i] = static_cast<std::uint16_t>(seed >> 16);
  }
  // The block holds VRAM by pointer.
  const auto start = std::make_unique<GPU_State>(gpu());
  const std::vector<std::uint16_t> vram(gpu().GPURAM, gpu().GPURAM + 1024 * 512);
  // The page lies at column 576 of rows 0 to 255, the palettes on row 260;
  // the sprites on rows 300 and below never meet them.
  const auto drawAll = [&] {
    gpu() = *start;
    std::copy(vram.begin(), vram.end(), gpu().GPURAM);
    std::vector<std::int32_t> costs;
    std::int32_t y = 300;
    for (std::uint32_t depth = 0; depth < 3; ++depth) {
      for (std::uint32_t abr = 0; abr < 4; ++abr) {
        for (const bool masked : {false, true}) {
          for (const bool window : {false, true}) {
            drawMode(abr, 9, 0, depth);
            mask(masked, masked);
            gp0(window ? 0xE2000000 | 0x21 | (0x12 << 10) : 0xE2000000);
            std::int32_t x = 0;
            for (const std::uint32_t command : {0x64u, 0x65u, 0x66u, 0x67u}) {
              for (const std::int32_t width : {5, 8, 13, 16, 24, 37}) {
                const auto u = static_cast<std::uint8_t>(x * 7), v = static_cast<std::uint8_t>(y * 3);
                costs.push_back(draw({command, x, y, width, 3, 0x7F40C0, u, v, 260 << 6}));
                x += width;
              }
            }
            // Rows whose groups of sixteen end at the VRAM row's end or
            // would pass it.
            for (const auto& [edgeX, width] : {std::pair{1008, 13}, {1011, 13}, {992, 32}, {1000, 24}}) {
              costs.push_back(draw({0x64u, edgeX, y, width, 3, 0x7F40C0, static_cast<std::uint8_t>(edgeX), 7,
                                    260 << 6}));
            }
            y = y < 500 ? y + 3 : 300;
          }
        }
      }
    }
    std::vector<std::uint16_t> state(gpu().GPURAM, gpu().GPURAM + 1024 * 512);
    for (const TexCacheEntry& line : gpu().TexCache) {
      state.insert(state.end(), line.Data, line.Data + 4);
      state.push_back(static_cast<std::uint16_t>(line.Tag));
      state.push_back(static_cast<std::uint16_t>(line.Tag >> 16));
    }
    return std::pair{state, costs};
  };
  GPU_LimitVectorLevel(GPU_VectorLevel::baseline);
  const auto baseline = drawAll();
  for (const GPU_VectorLevel level : {GPU_VectorLevel::shuffles, GPU_VectorLevel::wide, GPU_VectorLevel::permutes}) {
    if (GPU_LimitVectorLevel(level) != level) continue;
    const auto drawn = drawAll();
    EXPECT_TRUE(drawn.first == baseline.first) << "level " << static_cast<int>(level);
    EXPECT_EQ(drawn.second, baseline.second) << "level " << static_cast<int>(level);
  }
}

}  // namespace
