/*
 * Tests the pixel-level parts of the GPU core. It checks the packed blend formulas against a
 * per-channel reference and checks PlotPixel's blending, mask, bit-15 and row-wrap behaviour. It
 * also covers texel fetches through the texture cache and their draw-time charges, texel
 * modulation through the dither table, the interlaced line-skip test, palette (CLUT) cache
 * refills, and the pixel-trace parser and report line. Fixture tests reach state through gpu() and
 * pixel(). The plain TEST cases that need a core create, bind, initialise and free their own
 * state.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "devices/gpu/gpu_common.h"
#include "tests/devices/gpu/gpu_fixture.h"

namespace {

// Channel 0 is bits 0-4, 1 is bits 5-9 and 2 is bits 10-14, so bit 15 is never returned. For
// example, channel(0x7C00, 2) gives 31.
std::uint32_t channel(std::uint32_t pixel, int c) { return (pixel >> (5 * c)) & 31; }

// The blends channel by channel, the way the console describes them.
std::uint32_t referenceBlend(GPU_Blend mode, std::uint32_t B, std::uint32_t F) {
  // The reference always carries bit 15, and the test compares it against F both with and without
  // bit 15. So the packed functions must set bit 15 whatever the foreground's bit 15 is.
  std::uint32_t out = 0x8000;
  for (int c = 0; c < 3; ++c) {
    const int b = static_cast<int>(channel(B, c)), f = static_cast<int>(channel(F, c));
    int v = 0;
    switch (mode) {
      // Halving truncates, so b 0 and f 31 give 15.
      case GPU_Blend::avg: v = (b + f) >> 1; break;
      case GPU_Blend::add: v = std::min(b + f, 31); break;
      case GPU_Blend::sub: v = std::max(b - f, 0); break;
      // Only a quarter of the foreground is added, truncated: f 31 adds 7.
      case GPU_Blend::addq: v = std::min(b + (f >> 2), 31); break;
      case GPU_Blend::opaque: v = f; break;
    }
    out |= static_cast<std::uint32_t>(v) << (5 * c);
  }
  return out;
}

// Every background value against a dense sample of foreground values: each
// channel's extremes and middle in all combinations, plus a stride through
// the rest, each with and without bit 15.
TEST(GpuBlend, PackedFormulasMatchThePerChannelReference) {
  std::vector<std::uint32_t> foregrounds;
  for (std::uint32_t r : {0u, 1u, 3u, 4u, 15u, 16u, 30u, 31u}) {
    for (std::uint32_t g : {0u, 1u, 16u, 31u}) {
      for (std::uint32_t b : {0u, 2u, 17u, 31u}) foregrounds.push_back(r | (g << 5) | (b << 10));
    }
  }
  // A stride of 97 takes 338 values below 0x8000. Together with the 8×4×4 grid, that gives 466
  // foregrounds for each of 65536 backgrounds.
  for (std::uint32_t f = 0; f < 0x8000; f += 97) foregrounds.push_back(f);
  const GPU_Blend modes[] = {GPU_Blend::avg, GPU_Blend::add, GPU_Blend::sub, GPU_Blend::addq};
  const auto blend = [](GPU_Blend mode, std::uint32_t B, std::uint32_t F) {
    switch (mode) {
      case GPU_Blend::avg: return PlotPixelBlend_BMavg(B, F);
      case GPU_Blend::add: return PlotPixelBlend_BMadd(B, F);
      case GPU_Blend::sub: return PlotPixelBlend_BMsub(B, F);
      // Only the four blending modes are iterated, so default stands for addq here; opaque has no
      // packed function to check.
      default: return PlotPixelBlend_BMaddq(B, F);
    }
  };
  int failures = 0;
  for (GPU_Blend mode : modes) {
    for (std::uint32_t B = 0; B < 0x10000; ++B) {
      for (std::uint32_t F : foregrounds) {
        const std::uint32_t expected = referenceBlend(mode, B, F);
        for (std::uint32_t fg : {F, F | 0x8000}) {
          const std::uint32_t got = blend(mode, B, fg);
          // Every mismatch is counted, but only the first nine are printed, which keeps a broken
          // formula from flooding the log. The increment happens only on a mismatch because of the
          // short-circuit.
          if (got != expected && ++failures < 10) {
            ADD_FAILURE() << fmt::format("mode {} B {:04X} F {:04X}: {:04X} not {:04X}", static_cast<int>(mode), B,
                                         fg, got, expected);
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

using GpuPixelWrite = GpuTest;

// Seeds word 0 with B, plots F at (0,0) and returns what ended up there. This means every case
// below starts from a known background, with no fixture reset between cases.
template <GPU_Blend bm, bool me, bool t>
std::uint16_t plotOver(GPU_State& gpu, std::uint16_t B, std::uint16_t F) {
  gpu.GPURAM[0] = B;
  PlotPixel<bm, me, t>(gpu, 0, 0, F);
  return gpu.GPURAM[0];
}

// Where the third argument is true, F's bit 15 decides the write. Without it, F is written
// unblended (0x7C00 stays 0x7C00 under sub). With it, F is blended and the result keeps bit 15:
// avg of 0 and 0xFFFF is 15 per channel, giving 0x3DEF | 0x8000 = 0xBDEF. Where that argument is
// false, the pixel blends regardless of bit 15 and the result has bit 15 clear (0x3DEF, 0x0000,
// 0x1CE7).
TEST_F(GpuPixelWrite, FollowsTheBlendMaskAndBitFifteenRules) {
  GPU_State& g = gpu();
  EXPECT_EQ((plotOver<GPU_Blend::sub, false, true>(g, 0x1234, 0x7C00)), 0x7C00);
  EXPECT_EQ((plotOver<GPU_Blend::avg, false, true>(g, 0x0000, 0xFFFF)), 0xBDEF);
  EXPECT_EQ((plotOver<GPU_Blend::avg, false, true>(g, 0x7FFF, 0xFFFF)), 0xFFFF);
  EXPECT_EQ((plotOver<GPU_Blend::avg, false, true>(g, 0x0000, 0x8001)), 0x8000);
  EXPECT_EQ((plotOver<GPU_Blend::add, false, true>(g, 0x7FFF, 0x8421)), 0xFFFF);
  EXPECT_EQ((plotOver<GPU_Blend::add, false, true>(g, 0x0010, 0x8010)), 0x801F);
  EXPECT_EQ((plotOver<GPU_Blend::sub, false, true>(g, 0x0000, 0x8421)), 0x8000);
  EXPECT_EQ((plotOver<GPU_Blend::sub, false, true>(g, 0x0003, 0x8005)), 0x8000);
  EXPECT_EQ((plotOver<GPU_Blend::addq, false, true>(g, 0x0000, 0xFFFF)), 0x9CE7);
  EXPECT_EQ((plotOver<GPU_Blend::addq, false, true>(g, 0x0000, 0x8C63)), 0x8000);
  EXPECT_EQ((plotOver<GPU_Blend::addq, false, true>(g, 0x7FFF, 0xFFFF)), 0xFFFF);
  EXPECT_EQ((plotOver<GPU_Blend::opaque, false, true>(g, 0x1111, 0x9234)), 0x9234);
  EXPECT_EQ((plotOver<GPU_Blend::opaque, false, false>(g, 0x1111, 0x9234)), 0x1234);
  EXPECT_EQ((plotOver<GPU_Blend::avg, false, false>(g, 0x0000, 0x7FFF)), 0x3DEF);
  EXPECT_EQ((plotOver<GPU_Blend::avg, false, false>(g, 0x8000, 0x7FFF)), 0x3DEF);
  EXPECT_EQ((plotOver<GPU_Blend::sub, false, false>(g, 0x801F, 0x001F)), 0x0000);
  EXPECT_EQ((plotOver<GPU_Blend::sub, false, false>(g, 0x0000, 0x7FFF)), 0x0000);
  EXPECT_EQ((plotOver<GPU_Blend::addq, false, false>(g, 0x0000, 0x7FFF)), 0x1CE7);
  EXPECT_EQ((plotOver<GPU_Blend::add, false, false>(g, 0x7FFF, 0x0421)), 0x7FFF);
  EXPECT_EQ((plotOver<GPU_Blend::avg, false, true>(g, 0x1234, 0x1234)), 0x1234);
  // ME1 leaves protected pixels alone in every mode and otherwise matches ME0.
  EXPECT_EQ((plotOver<GPU_Blend::avg, true, true>(g, 0x8000, 0xFFFF)), 0x8000);
  EXPECT_EQ((plotOver<GPU_Blend::opaque, true, false>(g, 0x8123, 0x7FFF)), 0x8123);
  EXPECT_EQ((plotOver<GPU_Blend::add, true, false>(g, 0x7FFF, 0x0421)), 0x7FFF);
  // MaskSetOR stays set for the remaining cases and ORs bit 15 into every write. For example, add
  // saturates 0x0001 + 0x7FFF to 0x7FFF, which becomes 0xFFFF.
  g.MaskSetOR = 0x8000;
  EXPECT_EQ((plotOver<GPU_Blend::opaque, false, true>(g, 0x0000, 0x7C00)), 0xFC00);
  EXPECT_EQ((plotOver<GPU_Blend::add, false, false>(g, 0x0001, 0x7FFF)), 0xFFFF);
  EXPECT_EQ((plotOver<GPU_Blend::sub, false, true>(g, 0x0000, 0x1234)), 0x9234);
}

// Only the row wraps: y 600 lands on row 600 − 512 = 88 and y 1023 on row 511, while x 1023 stays
// put.
TEST_F(GpuPixelWrite, RowsWrapAtFiveHundredTwelve) {
  PlotPixel<GPU_Blend::opaque, false, false>(gpu(), 1023, 600, 0x0123);
  EXPECT_EQ(pixel(1023, 88), 0x0123);
  PlotPixel<GPU_Blend::opaque, false, false>(gpu(), 1023, 1023, 0x0456);
  EXPECT_EQ(gpu().GPURAM[511 * 1024 + 1023], 0x0456);
}

using GpuTexelFetch = GpuTest;

// Texels u 0-7 come from the nibbles of 0x3210 and 0x7654, giving palette entries 0-7. Texels u
// 8-15 read the two zeroed halfwords after them, giving entry 0. The whole 16-texel run costs one
// miss of 4, and the repeat pass costs nothing.
TEST_F(GpuTexelFetch, FourBitRowMissesOnceThenHits) {
  for (std::uint32_t i = 0; i < 16; ++i) gpu().CLUT_Cache[i] = static_cast<std::uint16_t>(0x100 + i);
  pixel(0, 0) = 0x3210;
  pixel(1, 0) = 0x7654;
  gpu().DrawTimeAvail = 1000;
  for (std::uint8_t u = 0; u < 16; ++u) {
    const std::uint16_t expected = static_cast<std::uint16_t>(0x100 + (u < 8 ? u : 0));
    EXPECT_EQ(GetTexel<0>(gpu(), u, 0), expected) << int(u);
  }
  EXPECT_EQ(gpu().DrawTimeAvail, 996);
  for (std::uint8_t u = 0; u < 16; ++u) GetTexel<0>(gpu(), u, 0);
  EXPECT_EQ(gpu().DrawTimeAvail, 996);
}

// Each tag is the VRAM word address of the four-halfword group that was loaded. Mode 0 at x 64
// with u 37 reads halfword 64 + 37/4 = 73, which rounds down to 72. Mode 1 at x 960 with u 200
// reads 960 + 100 = 1060, which wraps to column 36 on row 256 + 10 = 266.
TEST_F(GpuTexelFetch, LinesAndTagsFollowTheDepth) {
  struct Case {
    std::uint32_t pageWord;
    std::uint8_t u, v;
    std::uint32_t line, tag;
  };
  // Pages: mode 0 at x 64; mode 1 at x 960, y 256; mode 2 at x 896.
  const Case cases[] = {{0x001, 37, 5, 22, 5 * 1024 + 72},
                        {0x001, 5, 3, 12, 3136},
                        {0x080 | 0x10 | 0xF, 200, 10, 81, 266 * 1024 + 36},
                        {0x100 | 0xE, 200, 0, 2, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("page 0x{:03X} u {} v {}", c.pageWord, c.u, c.v));
    SetTPage(gpu(), c.pageWord);
    InvalidateTexCache(gpu());
    const std::uint32_t mode = gpu().TexMode;
    if (mode == 0) GetTexel<0>(gpu(), c.u, c.v);
    if (mode == 1) GetTexel<1>(gpu(), c.u, c.v);
    if (mode == 2) GetTexel<2>(gpu(), c.u, c.v);
    EXPECT_EQ(gpu().TexCache[c.line].Tag, c.tag);
  }
}

// Rows this far apart share a cache line, so fetching alternately from the two rows misses every
// time: 4 fetches × 4 = 16. The row just before rowApart maps to a line not yet loaded, so it
// costs one more miss of 4.
TEST_F(GpuTexelFetch, ConflictingRowsEvictEachOther) {
  struct Case {
    int depth;
    std::uint8_t rowApart;
  };
  for (const Case& c : {Case{0, 64}, Case{1, 32}, Case{2, 32}}) {
    SCOPED_TRACE(c.depth);
    SetTPage(gpu(), static_cast<std::uint32_t>(c.depth) << 7);
    InvalidateTexCache(gpu());
    gpu().DrawTimeAvail = 1000;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t v = (i & 1) ? c.rowApart : 0;
      if (c.depth == 0) GetTexel<0>(gpu(), 0, v);
      if (c.depth == 1) GetTexel<1>(gpu(), 0, v);
      if (c.depth == 2) GetTexel<2>(gpu(), 0, v);
    }
    EXPECT_EQ(gpu().DrawTimeAvail, 1000 - 16);
    gpu().DrawTimeAvail = 1000;
    if (c.depth == 0) GetTexel<0>(gpu(), 0, c.rowApart - 1);
    if (c.depth != 0) GetTexel<2>(gpu(), 0, c.rowApart - 1);
    EXPECT_EQ(gpu().DrawTimeAvail, 996);
  }
}

TEST_F(GpuTexelFetch, WindowReplacesMaskedBitsAndEightBitPagesWrapColumns) {
  SetTPage(gpu(), 0x100);
  // With this window, u 0xB7 reads column 0x37 of the 15-bit page at x 0: the masked bits of u are
  // replaced.
  gp0(0xE2000000 | (0x05 << 10) | 0x1C);
  pixel(0x37, 0) = 0x4242;
  EXPECT_EQ(GetTexel<2>(gpu(), 0xB7, 0), 0x4242);

  // The 8-bit page at x 960 with u 200 reads halfword 1060, which wraps to column 36. The even u
  // takes the low byte 0xAB as the palette index.
  SetTPage(gpu(), 0x080 | 0xF);
  gp0(0xE2000000);
  pixel(36, 0) = 0x00AB;
  gpu().CLUT_Cache[0xAB] = 0x5555;
  EXPECT_EQ(GetTexel<1>(gpu(), 200, 0), 0x5555);
}

TEST_F(GpuTexelFetch, ModeOneAndTwoShareLinesButModeZeroEmptiesThem) {
  SetTPage(gpu(), 0x080);
  InvalidateTexCache(gpu());
  GetTexel<1>(gpu(), 0, 0);
  // Switching from mode 1 to mode 2 keeps the line the mode 1 fetch loaded, so the mode 2 fetch
  // costs nothing.
  SetTPage(gpu(), 0x100);
  gpu().DrawTimeAvail = 100;
  GetTexel<2>(gpu(), 0, 0);
  EXPECT_EQ(gpu().DrawTimeAvail, 100);
  SetTPage(gpu(), 0x000);
  EXPECT_EQ(gpu().TexCache[0].Tag, kGpuInvalidTag);
  gp0(0xE2000001);
  SetTPage(gpu(), 0x000);
  GetTexel<0>(gpu(), 0, 0);
  // A window change made after the mode 0 fetch leaves the loaded line tagged.
  gp0(0xE2000003);
  EXPECT_NE(gpu().TexCache[0].Tag, kGpuInvalidTag);
}

TEST_F(GpuTexelFetch, DrawingDoesNotRefreshCachedTexels) {
  SetTPage(gpu(), 0x100);
  pixel(0, 0) = 0x1111;
  EXPECT_EQ(GetTexel<2>(gpu(), 0, 0), 0x1111);
  PlotPixel<GPU_Blend::opaque, false, true>(gpu(), 0, 0, 0x2222);
  EXPECT_EQ(GetTexel<2>(gpu(), 0, 0), 0x1111);
  // Drawing leaves cached texels stale. Only GP0(01h), which empties the cache, makes the fetch
  // see the new VRAM word.
  gp0(0x01000000);
  EXPECT_EQ(GetTexel<2>(gpu(), 0, 0), 0x2222);
}

TEST(GpuModulation, ScalesEachChannelThroughOneDitherCell) {
  GPU_State* state = GPU_NewState();
  GPU_BindState(state);
  ASSERT_TRUE(GPU_Init(false, 0, 239, 0));
  // This cell is used as having no offset: colour 0x80 leaves a texel as it is. The cases below
  // fit channel × colour / 128, truncated and capped at 31: 15 × 255 / 128 = 29.88 gives 29, 1 ×
  // 127 / 128 gives 0, and 31 × 64 / 128 gives 15 (0x3DEF).
  const auto& plain = state->DitherLUT[2][3];
  EXPECT_EQ(ModulateTexel(plain, 0x7FFF, 0x80, 0x80, 0x80), 0x7FFF);
  EXPECT_EQ(ModulateTexel(plain, 0x7FFF, 0xFF, 0xFF, 0xFF), 0x7FFF);
  EXPECT_EQ(ModulateTexel(plain, 0x7FFF, 0x40, 0x40, 0x40), 0x3DEF);
  // Bit 15 of the texel survives even when every colour is zero.
  EXPECT_EQ(ModulateTexel(plain, 0x8001, 0, 0, 0), 0x8000);
  EXPECT_EQ(ModulateTexel(plain, 0x0001, 0xFF, 0, 0), 0x0001);
  EXPECT_EQ(ModulateTexel(plain, 0x0001, 0x7F, 0, 0), 0x0000);
  EXPECT_EQ(ModulateTexel(plain, 0x000F, 0xFF, 0, 0), 29);
  // With colour 128 a dithered channel drops by one where the offset is
  // negative, and never falls below 0.
  EXPECT_EQ(ModulateTexel(state->DitherLUT[0][0], 0x0421, 0x80, 0x80, 0x80), 0x0000);
  EXPECT_EQ(ModulateTexel(state->DitherLUT[0][1], 0x0421, 0x80, 0x80, 0x80), 0x0421);
  EXPECT_EQ(state->DitherLUT[3][0][494], 31);
  GPU_FreeState(state);
}

using GpuRowSkip = GpuTest;

TEST_F(GpuRowSkip, WithholdsTheDisplayedFieldOfAnInterlacedPicture) {
  struct Case {
    std::uint32_t mode;
    bool dfe;
    std::uint32_t yStart;
    bool readout;
    bool evenSkipped, oddSkipped;
  };
  // Skipping needs both bits of mode 0x24 and dfe clear. The skipped parity follows (yStart +
  // readout) & 1: 0+0 skips even lines, 0+1 and 1+0 skip odd lines, and 511+1 skips even lines
  // again.
  const Case cases[] = {{0x20, false, 0, false, false, false}, {0x04, false, 0, false, false, false},
                        {0x24, true, 0, false, false, false},  {0x24, false, 0, false, true, false},
                        {0x24, false, 0, true, false, true},   {0x24, false, 1, false, false, true},
                        {0x24, false, 511, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode {:02X} dfe {} ystart {} readout {}", c.mode, c.dfe, c.yStart, c.readout));
    gpu().DisplayMode = c.mode;
    gpu().dfe = c.dfe;
    gpu().DisplayFB_YStart = c.yStart;
    gpu().field_ram_readout = c.readout;
    EXPECT_EQ(LineSkipTest(gpu(), 10), c.evenSkipped);
    EXPECT_EQ(LineSkipTest(gpu(), 11), c.oddSkipped);
    EXPECT_EQ(LineSkipTest(gpu(), 512), c.evenSkipped);
    EXPECT_EQ(DfeWouldSkip(gpu(), 11), c.oddSkipped);
  }
}

using GpuClutRefill = GpuTest;

// The cache serves a palette position until another position or a cache
// clear: a 4-bit command after an 8-bit load of the same position reuses
// the entries, an 8-bit command after a 4-bit load reads all 256. Bit 15 of
// the halfword is ignored. Every command leaves its own key in the tag.
TEST_F(GpuClutRefill, HitsAndMissesByDepthOrder) {
  constexpr int kClear = -1;
  struct Step {
    int depth;  // 0 4-bit, 1 8-bit, kClear GP0(01h)
    std::uint32_t clut;
    std::uint32_t charge;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Keys hold the row in bits 6 and up and the column divided by 16 in bits 0-5. a is row 310 at
  // column 32, b is the same row at column 48, and c is row 311 at column 32.
  constexpr std::uint32_t a = (310u << 6) | 2, b = (310u << 6) | 3, c = (311u << 6) | 2;
  const Case cases[] = {
      {"4 4", {{0, a, 16}, {0, a, 0}}},
      {"4 4, bit 15", {{0, a, 16}, {0, a | 0x8000, 0}}},
      {"8 8", {{1, a, 256}, {1, a, 0}}},
      {"8 8, bit 15", {{1, a, 256}, {1, a | 0x8000, 0}}},
      {"8 4", {{1, a, 256}, {0, a, 0}}},
      {"8 4, bit 15", {{1, a, 256}, {0, a | 0x8000, 0}}},
      {"4 8", {{0, a, 16}, {1, a, 256}}},
      {"8 4 8", {{1, a, 256}, {0, a, 0}, {1, a, 0}}},
      {"4 8 4", {{0, a, 16}, {1, a, 256}, {0, a, 0}}},
      {"4 4 at another column", {{0, a, 16}, {0, b, 16}}},
      {"8 8 at another row", {{1, a, 256}, {1, c, 256}}},
      {"8 4 at another column", {{1, a, 256}, {0, b, 16}}},
      {"8, 4 elsewhere, 8 back", {{1, a, 256}, {0, b, 16}, {1, a, 256}}},
      {"8, 4 elsewhere, 4 back", {{1, a, 256}, {0, c, 16}, {0, a, 16}}},
      {"4 clear 4", {{0, a, 16}, {kClear, 0, 0}, {0, a, 16}}},
      {"8 clear 4", {{1, a, 256}, {kClear, 0, 0}, {0, a, 16}}},
      {"8 clear 8", {{1, a, 256}, {kClear, 0, 0}, {1, a, 256}}},
  };
  for (std::uint32_t y : {310u, 311u}) {
    // Each word holds its own address, truncated to 16 bits, so every cached entry shows which
    // VRAM word it came from.
    for (std::uint32_t x = 0; x < 1024; ++x) pixel(x, y) = static_cast<std::uint16_t>(y * 1024 + x);
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Every case starts from a cleared cache, so no earlier case's tag turns the first load into a
    // hit.
    gp0(0x01000000);
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
      const Step& step = test.steps[i];
      SCOPED_TRACE(fmt::format("step {}", i));
      gpu().DrawTimeAvail = 1000;
      if (step.depth == kClear) {
        gp0(0x01000000);
        EXPECT_EQ(gpu().CLUT_Cache_Tag, kGpuInvalidTag);
        continue;
      }
      step.depth == 0 ? Update_CLUT_Cache_TM0(gpu(), step.clut) : Update_CLUT_Cache_TM1(gpu(), step.clut);
      EXPECT_EQ(1000 - gpu().DrawTimeAvail, static_cast<std::int32_t>(step.charge));
      // For example, an 8-bit load of a leaves 0x10000 | (310 << 6 | 2), while a | 0x8000 leaves
      // the same tag because bit 15 is masked off.
      EXPECT_EQ(gpu().CLUT_Cache_Tag, (step.clut & 0x7FFF) | (step.depth == 1 ? 0x10000u : 0u));
      // What the depth reads is the palette at the command's position.
      const std::uint32_t row = (step.clut >> 6) & 0x1FF, column = (step.clut & 0x3F) * 16;
      for (std::uint32_t k = 0; k < (step.depth == 0 ? 16u : 256u); ++k) {
        ASSERT_EQ(gpu().CLUT_Cache[k], pixel((column + k) & 0x3FF, row)) << "entry " << k;
      }
    }
  }
}

TEST_F(GpuClutRefill, ReadsItsRowAndWrapsEightBitTablesWithinIt) {
  for (std::uint32_t x = 0; x < 1024; ++x) pixel(x, 310) = static_cast<std::uint16_t>(x);
  // Key 0x3F starts at column 63 × 16 = 1008, so entries 0-15 hold 1008-1023.
  Update_CLUT_Cache_TM0(gpu(), (310u << 6) | 0x3F);
  EXPECT_EQ(gpu().CLUT_Cache[0], 1008);
  EXPECT_EQ(gpu().CLUT_Cache[15], 1023);
  gpu().CLUT_Cache[16] = 0xBEEF;
  // A 4-bit load writes only entries 0-15, so entry 16 keeps the value set by hand.
  Update_CLUT_Cache_TM0(gpu(), (310u << 6) | 0x30);
  EXPECT_EQ(gpu().CLUT_Cache[16], 0xBEEF);
  // Key 0x39 starts at column 912. Entry 111 reaches 1023, entry 112 wraps to column 0 of the same
  // row, and entry 255 reads 143.
  Update_CLUT_Cache_TM1(gpu(), (310u << 6) | 0x39);
  EXPECT_EQ(gpu().CLUT_Cache[0], 912);
  EXPECT_EQ(gpu().CLUT_Cache[111], 1023);
  EXPECT_EQ(gpu().CLUT_Cache[112], 0);
  EXPECT_EQ(gpu().CLUT_Cache[255], 143);
}

TEST_F(GpuClutRefill, KeepsTheOldPaletteUntilTheKeyChanges) {
  pixel(0, 1) = 0x1111;
  Update_CLUT_Cache_TM0(gpu(), 1u << 6);
  pixel(0, 1) = 0x2222;
  // The key is unchanged, so nothing is reloaded and the old 0x1111 stays. Only the cache clear
  // forces a fresh read.
  Update_CLUT_Cache_TM0(gpu(), 1u << 6);
  EXPECT_EQ(gpu().CLUT_Cache[0], 0x1111);
  gp0(0x01000000);
  Update_CLUT_Cache_TM0(gpu(), 1u << 6);
  EXPECT_EQ(gpu().CLUT_Cache[0], 0x2222);
}

TEST(GpuPixelTrace, ParsesColumnAndLine) {
  struct Case {
    const char* text;
    std::int32_t x, y;
  };
  // Unset text gives x −1, unparsable text gives x −2, and a missing line number defaults to 0.
  const Case cases[] = {{nullptr, -1, 0}, {"100,50", 100, 50}, {"100", 100, 0}, {"-5,7", -5, 7}, {"abc", -2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    const GPU_PixelTraceTarget target = GPU_ParsePixelTrace(c.text);
    EXPECT_EQ(target.x, c.x);
    EXPECT_EQ(target.y, c.y);
  }
}

TEST(GpuPixelTrace, ReadsTheVariableOncePerProcess) {
  const GPU_PixelTraceTarget first = GPU_PixelTrace();
  // The value is chosen to differ from what was read first. The later read still returns the first
  // value, and both calls return the same object.
  setenv("CORVANE_PIXTRACE", first.x == 12 ? "13,1" : "12,1", 1);
  EXPECT_EQ(GPU_PixelTrace().x, first.x);
  EXPECT_EQ(&GPU_PixelTrace(), &GPU_PixelTrace());
}

TEST(GpuPixelTrace, ReportsOneLine) {
  testing::internal::CaptureStderr();
  // out5 holds the modulated colour's three 5-bit channels, so 0x7FFF gives 31 for each.
  GPU_ReportPixelTrace(100, 50, 0x7FFF, 128, 128, 128, 0x7FFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pixtrace veruro] (100,50) texel=7FFF vcol=(128,128,128) mod=7FFF out5=(31,31,31)\n");
}

}  // namespace
