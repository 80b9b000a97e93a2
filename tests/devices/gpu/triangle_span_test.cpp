#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The wide checks hand 256-bit lanes only to helpers inlined into AVX2
// functions, as the library does, so the warning about how a call would
// pass such lanes does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/pixel_groups.h"
#include "devices/gpu/triangle_members.h"
#include "devices/gpu/triangle_spans.h"
#include "devices/gpu/wide_groups.h"
#include "tests/devices/gpu/gpu_fixture.h"
#include "tests/devices/gpu/triangle_member_table.h"
#include "tests/devices/gpu/triangle_random.h"
#include "tests/support/child_process.h"

namespace {

std::uint32_t level(std::uint32_t component) { return (component << 24) | 0x800000; }

InterpValues colour(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  InterpValues values{};
  values.r = level(r);
  values.g = level(g);
  values.b = level(b);
  return values;
}

class TriangleSpan : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gpu().ClipX1 = 1023;
    gpu().ClipY1 = 511;
  }
  std::int32_t charge(const std::function<void()>& draw) {
    gpu().DrawTimeAvail = 0;
    draw();
    return -gpu().DrawTimeAvail;
  }
};

// The row texture: row 256 holds 0x100 | column, so a 15-bit texel read at
// u names the interpolated column it was read for.
class TriangleSpanAdmission : public TriangleSpan {
 protected:
  void SetUp() override {
    TriangleSpan::SetUp();
    for (std::uint32_t c = 0; c < 256; ++c) pixel(c, 256) = static_cast<std::uint16_t>(0x100 | c);
    SetTPage(gpu(), 0x10 | (2 << 7));
    deltas.du_dx = 1 << 24;
    values.u = 0x800000;
  }
  InterpValues values{};
  InterpDeltas deltas{};
};

TEST_F(TriangleSpanAdmission, ClipsColumnsAndEvaluatesAtTheFirstDrawnColumn) {
  struct Case {
    std::int32_t clipX0, clipX1, xStart, xEnd;
    std::int32_t first, count, interp;
  };
  const Case cases[] = {
      {0, 1023, -3, 5, 0, 5, 0},           {0, 1023, 10, 10, 0, 0, 0},
      {0, 1023, 8, 3, 0, 0, 0},            {0, 1019, 1000, 1030, 1000, 20, 1000},
      {0, 1023, 2050, 2060, 2, 10, 2050},  {0, 1023, -1030, -1020, 1018, 6, -1030},
      {5, 1023, 0, 8, 5, 3, 5},            {0, 300, 300, 301, 300, 1, 300},
      {0, 300, 301, 302, 0, 0, 0},         {600, 500, 0, 1000, 0, 0, 0},
      {0, 1023, -8, 12, 0, 12, 0},         {0, 1023, 1020, 1030, 1020, 4, 1020},
      {0, 1023, 1030, 1040, 0, 0, 0},      {0, 1023, 2040, 2060, 0, 12, 2048},
      {0, 1023, -100, 2000, 0, 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("clip {}..{} span [{}, {})", c.clipX0, c.clipX1, c.xStart, c.xEnd));
    std::memset(gpu().GPURAM, 0, 1024 * sizeof(std::uint16_t));
    gpu().ClipX0 = c.clipX0;
    gpu().ClipX1 = c.clipX1;
    DrawSpan_g1_t1_BMopaque_TM0_MO2_ME0(gpu(), 0, c.xStart, c.xEnd, values, deltas, false);
    EXPECT_EQ(charge([&] { DrawSpan_g1_t0_BMopaque_TM0_MO0_ME0(gpu(), 1, c.xStart, c.xEnd, values, deltas); }),
              2 * c.count);
    for (std::int32_t x = 0; x < 1024; ++x) {
      const bool drawn = x >= c.first && x < c.first + c.count;
      const std::uint16_t expected = drawn ? 0x100 | ((c.interp + x - c.first) & 0xFF) : 0;
      ASSERT_EQ(pixel(x, 0), expected) << "column " << x;
    }
  }
}

// Flat untextured rows charge one unit a pixel when they write blindly and
// half as much again when they read VRAM; every other row charges two.
TEST_F(TriangleSpan, FlatUntexturedRowsChargeByWhatTheyRead) {
  const InterpValues grey = colour(128, 128, 128);
  for (const TriangleMemberEntry& member : triangleMembers()) {
    if (!member.flatSpan) continue;
    SCOPED_TRACE(member.suffix);
    const bool blind = member.mode.blend == 0 && !member.mode.me;
    EXPECT_EQ(charge([&] { member.flatSpan(gpu(), 3, 10, 15, grey); }), blind ? 5 : 8);
    EXPECT_EQ(charge([&] { member.flatSpan(gpu(), 3, 10, 11, grey); }), blind ? 1 : 2);
    EXPECT_EQ(charge([&] { member.flatSpan(gpu(), 3, 10, 10, grey); }), 0);
  }
}

TEST_F(TriangleSpan, WithholdsTheDisplayedFieldOfAnInterlacedPicture) {
  struct Case {
    std::uint32_t displayMode, top;
    bool readout, dfe;
    std::vector<std::int32_t> lines;
  };
  const Case cases[] = {
      {0x24, 0, false, false, {11, 13}}, {0x24, 0, true, false, {10, 12}}, {0x24, 1, false, false, {10, 12}},
      {0x20, 0, false, false, {10, 11, 12, 13}}, {0x04, 0, false, false, {10, 11, 12, 13}},
      {0x24, 0, false, true, {10, 11, 12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    std::memset(gpu().GPURAM, 0, 1024 * 512 * sizeof(std::uint16_t));
    gpu().DisplayMode = c.displayMode;
    gpu().DisplayFB_YStart = c.top;
    gpu().field_ram_readout = c.readout;
    gpu().dfe = c.dfe;
    // Lines 10 to 13, 40, 30, 20 and 10 pixels wide.
    TriVertex v[3] = {{0, 10, 0, 0, 255, 255, 255, {}}, {40, 10, 0, 0, 255, 255, 255, {}},
                      {0, 14, 0, 0, 255, 255, 255, {}}};
    std::int32_t expectedCharge = 0;
    for (std::int32_t line : c.lines) expectedCharge += 2 * (40 - 10 * (line - 10));
    EXPECT_EQ(charge([&] { DrawTriangle_g1_t0_BMopaque_TM0_MO0_ME0(gpu(), v); }), expectedCharge);
    for (std::int32_t line = 10; line < 14; ++line) {
      const bool drawn = std::find(c.lines.begin(), c.lines.end(), line) != c.lines.end();
      EXPECT_EQ(pixel(0, line), drawn ? 0x7FFF : 0) << "line " << line;
    }
  }
}

TEST_F(TriangleSpan, FlatColourDropsTheLowBits) {
  DrawSpan_g0_t0_BMopaque_TM0_MO0_ME0(gpu(), 0, 0, 1, colour(0x07, 0xFF, 0x80));
  EXPECT_EQ(pixel(0, 0), 0 | (31 << 5) | (16 << 10));
}

TEST_F(TriangleSpan, GouraudColourIsCutToFiveBits) {
  const InterpValues values = colour(255, 128, 0);
  const InterpDeltas still{};
  DrawSpan_g1_t0_BMopaque_TM0_MO0_ME0(gpu(), 7, 100, 110, values, still);
  for (std::int32_t x = 100; x < 110; ++x) EXPECT_EQ(pixel(x, 7), 0x021F) << x;
  EXPECT_EQ(pixel(110, 7), 0);

  for (std::int32_t x = 100; x < 110; ++x) pixel(x, 8) = 0x7FFF;
  gpu().MaskSetOR = 0x8000;
  DrawSpan_g1_t0_BMavg_TM0_MO0_ME0(gpu(), 8, 100, 110, values, still);
  EXPECT_EQ(pixel(105, 8), 0x8000 | 31 | (23 << 5) | (15 << 10));

  // A channel past 255 wraps instead of saturating.
  InterpValues wrapping = colour(0, 0, 0);
  wrapping.r = 0xFF800000;
  InterpDeltas rising{};
  rising.dr_dx = 1 << 24;
  gpu().MaskSetOR = 0;
  DrawSpan_g1_t0_BMopaque_TM0_MO0_ME0(gpu(), 9, 0, 2, wrapping, rising);
  EXPECT_EQ(pixel(0, 9), 31);
  EXPECT_EQ(pixel(1, 9), 0);
}

TEST_F(TriangleSpan, GouraudDitherFollowsTheScreenCell) {
  struct Case {
    std::uint32_t component;
    std::int32_t line, column;
    std::uint16_t red;
  };
  const Case cases[] = {{0, 0, 0, 0}, {255, 3, 0, 31}, {5, 1, 2, 1}, {5, 0, 0, 0}, {5, 515, 0, 1}};
  gpu().dtd = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at line {} column {}", c.component, c.line, c.column));
    DrawSpan_g1_t0_BMopaque_TM0_MO0_ME0(gpu(), c.line, c.column, c.column + 1, colour(c.component, 0, 0), {});
    EXPECT_EQ(pixel(c.column, c.line & 511), c.red);
  }
}

// The group fill draws exactly what single pixels draw, for every
// untextured member, width, alignment, dither and mask setting, with
// colours at the ends of the range where the dither clamps.
TEST_F(TriangleSpan, GroupFillMatchesPixelByPixel) {
  TriangleRandom random(77);
  const auto extreme = [&] {
    const std::uint32_t picks[] = {0, 1, 2, 3, 4, 250, 252, 253, 254, 255};
    return random.chance(2) ? picks[random.below(10)] : static_cast<std::uint32_t>(random.below(256));
  };
  std::vector<std::uint16_t> background(1024);
  for (const TriangleMemberEntry& member : triangleMembers()) {
    if (member.mode.t) continue;
    SCOPED_TRACE(member.suffix);
    for (int trial = 0; trial < 200; ++trial) {
      for (std::uint16_t& word : background) word = static_cast<std::uint16_t>(random.next());
      gpu().dtd = random.chance(2);
      gpu().MaskSetOR = random.chance(2) ? 0x8000 : 0;
      InterpValues values = colour(extreme(), extreme(), extreme());
      InterpDeltas deltas{};
      if (member.mode.g && random.chance(2)) {
        deltas.dr_dx = (random.between(-3, 3) << 22) & ~0xFFF;
        deltas.dg_dx = (random.between(-300, 300) << 12);
        deltas.db_dx = random.chance(2) ? 1 << 24 : 0;
      }
      const std::int32_t x = random.below(900), w = random.between(1, 40), y = random.below(512);
      const auto drawRow = [&](std::int32_t from, std::int32_t to) {
        if (member.flatSpan) {
          member.flatSpan(gpu(), y, from, to, values);
        } else {
          member.gouraudSpan(gpu(), y, from, to, values, deltas);
        }
      };
      std::uint16_t* row = gpu().GPURAM + y * 1024;
      std::memcpy(row, background.data(), 2048);
      drawRow(x, x + w);
      const std::vector<std::uint16_t> grouped(row, row + 1024);
      std::memcpy(row, background.data(), 2048);
      for (std::int32_t column = x; column < x + w; ++column) drawRow(column, column + 1);
      ASSERT_EQ(grouped, std::vector<std::uint16_t>(row, row + 1024)) << fmt::format("x {} w {} y {}", x, w, y);
    }
  }
}

// Textured rows fetch eight texels before they write eight pixels unless a
// fetch could see the row's own writes. Drawn at once or pixel by pixel,
// a row leaves the same VRAM, budget and texture cache, also when its
// texture page lies on the row it draws, read forwards or backwards, at
// every level of vector instructions.
class TexturedGroups : public TriangleSpan, public testing::WithParamInterface<GPU_VectorLevel> {
 protected:
  void TearDown() override {
    GPU_LimitVectorLevel(GPU_VectorLevel::permutes);
    TriangleSpan::TearDown();
  }
};

TEST_P(TexturedGroups, MatchPixelByPixel) {
  if (GPU_LimitVectorLevel(GetParam()) != GetParam()) GTEST_SKIP() << "this CPU lacks the level";
  TriangleRandom random(91);
  random.fillVram(gpu());
  // A span writes only its own row.
  const auto snapshot = [&](std::int32_t y) {
    const std::uint16_t* row = gpu().GPURAM + (y & 511) * 1024;
    std::vector<std::uint16_t> state(row, row + 1024);
    for (const TexCacheEntry& line : gpu().TexCache) {
      state.insert(state.end(), line.Data, line.Data + 4);
      state.push_back(static_cast<std::uint16_t>(line.Tag));
      state.push_back(static_cast<std::uint16_t>(line.Tag >> 16));
    }
    state.push_back(static_cast<std::uint16_t>(gpu().DrawTimeAvail));
    return state;
  };
  for (const TriangleMemberEntry& member : triangleMembers()) {
    if (!member.mode.t) continue;
    SCOPED_TRACE(member.suffix);
    for (int trial = 0; trial < 40; ++trial) {
      random.drawSettings(gpu(), member.mode.mo);
      gpu().DisplayMode = 0;
      gpu().ClipX0 = 0;
      gpu().ClipX1 = 1023;
      const std::int32_t y = random.below(512), x = random.below(1000), w = random.between(8, random.chance(2) ? 40 : 90);
      // Often on the page's own rows and columns.
      if (random.chance(2)) {
        SetTPage(gpu(), (x / 64) | (y >= 256 ? 0x10 : 0) | (gpu().TexMode << 7));
        gpu().tww = gpu().twh = 0;
        RecalcTexWindowStuff(gpu());
      }
      InterpValues values = colour(random.below(256), random.below(256), random.below(256));
      InterpDeltas deltas{};
      deltas.du_dx = random.between(-2, 2) << 24;
      deltas.dr_dx = random.between(-8, 8) << 20;
      values.u = static_cast<std::uint32_t>(random.below(256)) << 24;
      values.v = static_cast<std::uint32_t>(y & 255) << 24;
      std::uint16_t* row = gpu().GPURAM + y * 1024;
      const std::vector<std::uint16_t> start(row, row + 1024);
      const std::vector<TexCacheEntry> cache(gpu().TexCache, gpu().TexCache + 256);
      const std::int32_t budget = gpu().DrawTimeAvail;
      member.texturedSpan(gpu(), y, x, x + w, values, deltas, false);
      const std::vector<std::uint16_t> grouped = snapshot(y);
      std::copy(start.begin(), start.end(), row);
      std::copy(cache.begin(), cache.end(), gpu().TexCache);
      gpu().DrawTimeAvail = budget;
      for (std::int32_t column = x; column < x + w; ++column) {
        member.texturedSpan(gpu(), y, column, column + 1, values, deltas, false);
      }
      ASSERT_TRUE(grouped == snapshot(y)) << fmt::format("x {} w {} y {}", x, w, y);
    }
  }
}
std::string levelName(const testing::TestParamInfo<GPU_VectorLevel>& info) {
  const char* const names[] = {"Baseline", "Shuffles", "Wide", "Permutes"};
  return names[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(EveryLevel, TexturedGroups,
                         testing::Values(GPU_VectorLevel::baseline, GPU_VectorLevel::shuffles, GPU_VectorLevel::wide,
                                         GPU_VectorLevel::permutes),
                         levelName);

// The wide modulates against the group kit's, undithered and on each line
// of the dither pattern, for every texel word and every colour byte in each
// channel; false at the first lane that differs.
[[gnu::target("avx2")]] bool wideModulateMatchesTheGroupKit(std::string& where) {
  WideBatch batch;
  const std::uint32_t noSteps[3] = {};
  wideBatch(noSteps, batch);
  const WidePixels lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // -1: undithered; 0 to 3: the line of the pattern, from column 0.
  for (int line = -1; line < 4; ++line) {
    WideSigned sixteenths{};
    if (line >= 0) std::memcpy(&sixteenths, kWideDitherSixteenths[line][0].lanes, sizeof sixteenths);
    for (std::uint16_t level = 0; level < 256; ++level) {
      const WidePixels r = WidePixels{} + level;
      const WidePixels g = WidePixels{} + static_cast<std::uint16_t>((level + 85) & 255);
      const WidePixels b = WidePixels{} + static_cast<std::uint16_t>((level + 170) & 255);
      for (std::uint32_t first = 0; first < 0x10000; first += kWideGroup) {
        const WidePixels texels = lanes + static_cast<std::uint16_t>(first);
        const WidePixels wide = line < 0 ? wideModulateUndithered(texels, r, g, b, batch)
                                         : wideModulateDithered(texels, r, g, b, sixteenths, batch);
        for (int half = 0; half < 2; ++half) {
          GroupPixels eight;
          std::memcpy(&eight, reinterpret_cast<const std::uint16_t*>(&texels) + half * kGroup, sizeof eight);
          const GroupPixels levels[3] = {GroupPixels{} + level,
                                         GroupPixels{} + static_cast<std::uint16_t>((level + 85) & 255),
                                         GroupPixels{} + static_cast<std::uint16_t>((level + 170) & 255)};
          const GroupPixels kit =
              line < 0 ? groupModulate<false>(eight, levels[0], levels[1], levels[2], GroupSigned{})
                       : groupModulate<true>(eight, levels[0], levels[1], levels[2],
                                             groupDitherOffsets(line, half * kGroup));
          for (int k = 0; k < kGroup; ++k) {
            if (wide[half * kGroup + k] != kit[k]) {
              where = fmt::format("line {} texel {:04X} level {}: {:04X}, not {:04X}", line, eight[k], level,
                                  wide[half * kGroup + k], kit[k]);
              return false;
            }
          }
        }
      }
    }
  }
  return true;
}

TEST(WideModulate, MatchesTheGroupKitOnEveryTexelAndLevel) {
  if (GPU_LimitVectorLevel(GPU_VectorLevel::wide) != GPU_VectorLevel::wide) GTEST_SKIP() << "this CPU lacks AVX2";
  std::string where;
  EXPECT_TRUE(wideModulateMatchesTheGroupKit(where)) << where;
}

// The wide textured result against the group kit's for one blend, with and
// without the mask test and bit 15 set: every pair of words from the edge
// cases and a spread of others, texels with and without bit 15 over pixels
// with and without it; false at the first lane that differs.
template <GPU_Blend bm, bool maskEval>
[[gnu::target("avx2")]] bool wideResultMatchesTheGroupKit(std::string& where) {
  WideBatch batch;
  const std::uint32_t noSteps[3] = {};
  wideBatch(noSteps, batch);
  std::vector<std::uint16_t> words = {0x0000, 0x0001, 0x0020, 0x0400, 0x0421, 0x7BDE, 0x7C1F, 0x03E0, 0x7FFF,
                                      0x8000, 0x8001, 0x8421, 0xFBDE, 0xFFFF, 0x4210, 0x3DEF, 0x1CE7, 0x8C63};
  TriangleRandom random(57);
  for (int n = 0; n < 110; ++n) words.push_back(static_cast<std::uint16_t>(random.below(0x10000)));
  for (const std::uint16_t maskSetOr : {std::uint16_t{0}, std::uint16_t{0x8000}}) {
    for (const std::uint16_t pixel : words) {
      for (std::size_t first = 0; first < words.size(); first += kWideGroup) {
        WidePixels F{};
        for (std::size_t k = 0; k < kWideGroup; ++k) F[k] = words[(first + k) % words.size()];
        const WidePixels B = WidePixels{} + pixel;
        const WidePixels wide = wideTexturedResult<bm, maskEval>(B, F, WidePixels{} + maskSetOr, batch);
        for (int half = 0; half < 2; ++half) {
          GroupPixels eight;
          std::memcpy(&eight, reinterpret_cast<const std::uint16_t*>(&F) + half * kGroup, sizeof eight);
          const GroupPixels kit = groupResult<bm, maskEval, true>(GroupPixels{} + pixel, eight, maskSetOr);
          for (int k = 0; k < kGroup; ++k) {
            if (wide[half * kGroup + k] != kit[k]) {
              where = fmt::format("blend {} mask test {} set {:04X}: {:04X} over {:04X} gives {:04X}, not {:04X}",
                                  static_cast<int>(bm), maskEval, maskSetOr, eight[k], pixel,
                                  wide[half * kGroup + k], kit[k]);
              return false;
            }
          }
        }
      }
    }
  }
  return true;
}

TEST(WideTexturedResult, MatchesTheGroupKitForEveryBlend) {
  if (GPU_LimitVectorLevel(GPU_VectorLevel::wide) != GPU_VectorLevel::wide) GTEST_SKIP() << "this CPU lacks AVX2";
  using Check = bool (*)(std::string&);
  const Check checks[] = {
      wideResultMatchesTheGroupKit<GPU_Blend::opaque, false>, wideResultMatchesTheGroupKit<GPU_Blend::opaque, true>,
      wideResultMatchesTheGroupKit<GPU_Blend::avg, false>,    wideResultMatchesTheGroupKit<GPU_Blend::avg, true>,
      wideResultMatchesTheGroupKit<GPU_Blend::add, false>,    wideResultMatchesTheGroupKit<GPU_Blend::add, true>,
      wideResultMatchesTheGroupKit<GPU_Blend::sub, false>,    wideResultMatchesTheGroupKit<GPU_Blend::sub, true>,
      wideResultMatchesTheGroupKit<GPU_Blend::addq, false>,   wideResultMatchesTheGroupKit<GPU_Blend::addq, true>,
  };
  for (const Check check : checks) {
    std::string where;
    EXPECT_TRUE(check(where)) << where;
  }
}

// Rows at the wide level go sixteen columns at a time, the last group
// written whole but keeping the words past the row, and near column 1024
// they end in groups of eight. Every width up to two groups and a half,
// starting at every column of a group and ending at every column before
// 1024, with and without dithering and bit 15 set, leaves the row exactly
// as the groups of eight of the baseline leave it.
TEST_F(TriangleSpan, WideRowsMatchTheBaselineAtEveryEnd) {
  if (GPU_LimitVectorLevel(GPU_VectorLevel::wide) != GPU_VectorLevel::wide) GTEST_SKIP() << "this CPU lacks AVX2";
  TriangleRandom random(311);
  random.fillVram(gpu());
  // Texels from rows 256 on: no drawn row lies in their reach.
  SetTPage(gpu(), 0x10);
  const auto drawAt = [&](GPU_VectorLevel level, const TriangleMemberEntry& member, std::int32_t y, std::int32_t x,
                          std::int32_t w, const InterpValues& values, const InterpDeltas& deltas) {
    GPU_LimitVectorLevel(level);
    member.texturedSpan(gpu(), y, x, x + w, values, deltas, false);
    GPU_LimitVectorLevel(GPU_VectorLevel::wide);
    const std::uint16_t* row = gpu().GPURAM + y * 1024;
    return std::vector<std::uint16_t>(row, row + 1024);
  };
  for (const TriangleMemberEntry& member : triangleMembers()) {
    if (!member.mode.t) continue;
    SCOPED_TRACE(member.suffix);
    SetTPage(gpu(), 0x10 | (member.mode.mo << 7));
    for (int settings = 0; settings < 4; ++settings) {
      gpu().dtd = (settings & 1) != 0;
      gpu().MaskSetOR = (settings & 2) != 0 ? 0x8000 : 0;
      for (std::int32_t w = 1; w <= 40; ++w) {
        for (std::int32_t start = 0; start < 2 * kGroup + 4; ++start) {
          // Starts on every column of a group, then rows ending on every
          // column of the last groups before 1024.
          const std::int32_t x = start < 2 * kGroup ? 96 + start : 1024 - w - (start - 2 * kGroup) * 5;
          const std::int32_t y = random.below(256);
          InterpValues values = colour(random.below(256), random.below(256), random.below(256));
          values.u = static_cast<std::uint32_t>(random.below(256)) << 24;
          values.v = static_cast<std::uint32_t>(random.below(256)) << 24;
          InterpDeltas deltas{};
          deltas.du_dx = random.chance(2) ? 1 << 24 : random.between(-3, 3) << 23;
          deltas.dr_dx = random.between(-8, 8) << 20;
          deltas.dg_dx = random.between(-300, 300) << 12;
          deltas.db_dx = random.chance(2) ? 1 << 24 : 0;
          std::uint16_t* row = gpu().GPURAM + y * 1024;
          const std::vector<std::uint16_t> before(row, row + 1024);
          const std::vector<TexCacheEntry> cache(gpu().TexCache, gpu().TexCache + 256);
          const std::vector<std::uint16_t> wide = drawAt(GPU_VectorLevel::wide, member, y, x, w, values, deltas);
          std::copy(before.begin(), before.end(), row);
          std::copy(cache.begin(), cache.end(), gpu().TexCache);
          const std::vector<std::uint16_t> eights =
              drawAt(GPU_VectorLevel::baseline, member, y, x, w, values, deltas);
          ASSERT_EQ(wide, eights) << fmt::format("x {} w {} y {} dither {} set {}", x, w, y, gpu().dtd,
                                                 gpu().MaskSetOR);
        }
      }
    }
  }
}

// A batch of textured rows at the wide level, where two rows of at most
// eight columns go together as one group of sixteen, leaves VRAM as the
// baseline's groups of eight leave it: every pair of short widths, rows
// starting on every column of the dither pattern and ending near column
// 1024, with and without dithering and bit 15 set, for the plain, blended
// and mask-tested writes.
template <GPU_Blend bm, bool maskEval>
void matchBatchedRowsAtEveryLevel(GPU_State& gpu, TriangleRandom& random) {
  // Texels from rows 256 on: no drawn row lies in their reach.
  SetTPage(gpu, 0x10 | (2 << 7));
  InterpDeltas deltas{};
  deltas.du_dx = 1 << 24;
  deltas.dr_dx = random.between(-8, 8) << 20;
  deltas.dg_dx = random.between(-300, 300) << 12;
  deltas.db_dx = 1 << 22;
  struct Row {
    std::int32_t y, x, w;
    InterpValues values;
  };
  std::vector<Row> rows;
  std::int32_t y = 0;
  for (std::int32_t a = 1; a <= kGroup + 1; ++a) {
    for (std::int32_t b = 1; b <= kGroup + 1; ++b) {
      for (const std::int32_t x : {96 + a + b, 1024 - a - b % 5}) {
        InterpValues values = colour(random.below(256), random.below(256), random.below(256));
        values.u = static_cast<std::uint32_t>(random.below(256)) << 24;
        values.v = static_cast<std::uint32_t>(random.below(256)) << 24;
        rows.push_back({y, x, a, values});
        values.g += 0x3000000;
        rows.push_back({y + 1, std::min(x + b % 4, 1024 - b), b, values});
        y = (y + 2) % 256;
      }
    }
  }
  const auto draw = [&](GPU_VectorLevel level) {
    GPU_LimitVectorLevel(level);
    const gpu_triangle::TexturedRows<true, 2> made(gpu, deltas, true);
    gpu_triangle::TexturedBatch<1, bm, 1, 2, maskEval> batch;
    for (const Row& row : rows) batch.add(gpu, made, row.y, row.x, row.w, row.values);
    batch.flush(gpu, made);
    GPU_LimitVectorLevel(GPU_VectorLevel::permutes);
    return std::vector<std::uint16_t>(gpu.GPURAM, gpu.GPURAM + 256 * 1024);
  };
  for (int settings = 0; settings < 4; ++settings) {
    gpu.dtd = (settings & 1) != 0;
    gpu.MaskSetOR = (settings & 2) != 0 ? 0x8000 : 0;
    const std::vector<std::uint16_t> before(gpu.GPURAM, gpu.GPURAM + 256 * 1024);
    const std::vector<TexCacheEntry> cache(gpu.TexCache, gpu.TexCache + 256);
    const std::vector<std::uint16_t> wide = draw(GPU_VectorLevel::wide);
    std::copy(before.begin(), before.end(), gpu.GPURAM);
    std::copy(cache.begin(), cache.end(), gpu.TexCache);
    const std::vector<std::uint16_t> eights = draw(GPU_VectorLevel::baseline);
    const auto [differs, expected] = std::mismatch(wide.begin(), wide.end(), eights.begin());
    ASSERT_TRUE(differs == wide.end()) << fmt::format(
        "blend {} mask test {} dither {} set {:04X}: pixel ({}, {}) is {:04X}, not {:04X}", static_cast<int>(bm),
        maskEval, gpu.dtd, gpu.MaskSetOR, (differs - wide.begin()) % 1024, (differs - wide.begin()) / 1024, *differs,
        *expected);
  }
}

TEST_F(TriangleSpan, BatchedShortRowsMatchTheBaselineInPairs) {
  if (GPU_LimitVectorLevel(GPU_VectorLevel::wide) != GPU_VectorLevel::wide) GTEST_SKIP() << "this CPU lacks AVX2";
  TriangleRandom random(733);
  random.fillVram(gpu());
  using Check = void (*)(GPU_State&, TriangleRandom&);
  const Check checks[] = {matchBatchedRowsAtEveryLevel<GPU_Blend::opaque, false>,
                          matchBatchedRowsAtEveryLevel<GPU_Blend::avg, false>,
                          matchBatchedRowsAtEveryLevel<GPU_Blend::add, true>};
  for (const Check check : checks) {
    check(gpu(), random);
    if (HasFatalFailure()) return;
  }
}

// A triangle's rows skip the test of their own row against the texels'
// reach when no row of the drawing area could meet it; the whole-area
// answer must agree with asking every row of the area.
TEST_F(TriangleSpan, DrawingAreaMeetsTheTexelsWhenOneOfItsRowsDoes) {
  TriangleRandom random(123);
  for (int trial = 0; trial < 2000; ++trial) {
    const int depth = random.below(3);
    random.drawSettings(gpu(), depth);
    if (random.chance(2)) {
      // Areas near the texture page, often short and wrapping past row 511.
      gpu().ClipY0 = random.below(1024);
      gpu().ClipY1 = gpu().ClipY0 + random.below(random.chance(2) ? 40 : 600);
      gpu().ClipX0 = random.below(1024);
      gpu().ClipX1 = std::min(1023, gpu().ClipX0 + random.below(100));
    }
    const GPU_State& g = gpu();
    const TexelFootprint footprint(g, depth);
    bool anyRow = false;
    for (std::int32_t y = g.ClipY0; y <= g.ClipY1 && g.ClipX0 <= g.ClipX1; ++y) {
      anyRow = anyRow || footprint.meets(y, g.ClipX0, g.ClipX1 - g.ClipX0 + 1);
    }
    ASSERT_EQ(footprint.meetsDrawingArea(g), anyRow)
        << fmt::format("area {},{} to {},{} depth {} window add {},{}", g.ClipX0, g.ClipY0, g.ClipX1, g.ClipY1, depth,
                       g.TexWindowXAdd, g.TexWindowYAdd);
  }
}

// A sprite fetches its rows together only when none of them meets the
// texels' reach; the answer for its lines at once must agree with asking
// every line, also for runs that wrap past row 511 or cover every row.
TEST_F(TriangleSpan, LinesMeetTheTexelsWhenOneOfThemDoes) {
  TriangleRandom random(321);
  for (int trial = 0; trial < 20000; ++trial) {
    const int depth = random.below(3);
    random.drawSettings(gpu(), depth);
    const TexelFootprint footprint(gpu(), depth);
    const std::int32_t first = random.between(-1024, 1023);
    const std::int32_t last = first + random.below(random.chance(2) ? 20 : 600);
    const std::int32_t x = random.below(1024), w = random.between(1, std::min(64, 1024 - x));
    bool anyLine = false;
    for (std::int32_t y = first; y <= last; ++y) anyLine = anyLine || footprint.meets(y, x, w);
    ASSERT_EQ(footprint.meetsLines(first, last, x, w), anyLine)
        << fmt::format("lines {} to {} columns {} to {} depth {} window add {},{}", first, last, x, x + w - 1, depth,
                       gpu().TexWindowXAdd, gpu().TexWindowYAdd);
  }
}

// Textured rows: (128, 128, 128) without dither leaves texels as they are,
// the transparent texel is skipped and 0x8000 is drawn.
class TriangleTexturedSpan : public TriangleSpan {
 protected:
  void SetUp() override {
    TriangleSpan::SetUp();
    SetTPage(gpu(), 0x10 | (2 << 7));
    deltas.du_dx = 1 << 24;
  }
  void texels(std::initializer_list<std::uint16_t> words) {
    std::uint32_t u = 0;
    for (std::uint16_t word : words) pixel(u++, 256) = word;
  }
  InterpDeltas deltas{};
};

TEST_F(TriangleTexturedSpan, ModulatesThroughTheDitherCell) {
  texels({10 | (10 << 5) | (10 << 10), 10 | (10 << 5) | (10 << 10), 0x7FFF});
  const InterpValues grey = colour(128, 128, 128);
  DrawSpan_g1_t1_BMopaque_TM1_MO2_ME0(gpu(), 0, 0, 3, grey, deltas, false);
  EXPECT_EQ(pixel(0, 0), 10 | (10 << 5) | (10 << 10));
  EXPECT_EQ(pixel(2, 0), 0x7FFF);

  gpu().dtd = true;
  DrawSpan_g1_t1_BMopaque_TM1_MO2_ME0(gpu(), 0, 0, 2, grey, deltas, false);
  EXPECT_EQ(pixel(0, 0), 9 | (9 << 5) | (9 << 10));
  EXPECT_EQ(pixel(1, 0), 10 | (10 << 5) | (10 << 10));

  // Level 494 is 31 in every cell; a flat member modulates by its colour.
  gpu().dtd = false;
  DrawSpan_g0_t1_BMopaque_TM1_MO2_ME0(gpu(), 1, 0, 3, colour(255, 255, 255), deltas, false);
  EXPECT_EQ(pixel(2, 1), 0x7FFF);
  EXPECT_EQ(pixel(0, 1), 19 | (19 << 5) | (19 << 10));
}

TEST_F(TriangleTexturedSpan, SkipsTransparentTexelsAndDrawsBlackWithBitFifteen) {
  texels({0x0000, 0x001F, 0x8000, 0x8000});
  for (std::uint32_t x = 0; x < 4; ++x) pixel(x, 0) = 0x1234 & 0x7BDE;
  DrawSpan_g1_t1_BMopaque_TM0_MO2_ME0(gpu(), 0, 0, 3, InterpValues{}, deltas, false);
  DrawSpan_g0_t1_BMavg_TM0_MO2_ME0(gpu(), 0, 3, 4, InterpValues{}, deltas, false);
  EXPECT_EQ(pixel(0, 0), 0x1234 & 0x7BDE);
  EXPECT_EQ(pixel(1, 0), 0x001F);
  EXPECT_EQ(pixel(2, 0), 0x8000);
  EXPECT_EQ(pixel(3, 0), 0x8000 | ((0x1234 & 0x7BDE) >> 1));
}

// The raw-texture members read no colour: a flat and a Gouraud member with
// the same letters draw the same, whatever the vertex colours; a modulated
// member under (128, 128, 128) without dither draws what the raw one draws.
TEST_F(TriangleSpan, RawTextureIgnoresColourAndGreyModulationKeepsTexels) {
  TriangleRandom random(5);
  const auto& members = triangleMembers();
  const auto twin = [&](const triangle_reference::Mode& m) {
    return std::find_if(members.begin(), members.end(), [&](const TriangleMemberEntry& e) {
      return e.mode.g == m.g && e.mode.t == m.t && e.mode.blend == m.blend && e.mode.tm == m.tm &&
             e.mode.mo == m.mo && e.mode.me == m.me;
    });
  };
  for (const TriangleMemberEntry& member : members) {
    if (!member.mode.t || member.mode.tm || member.mode.g) continue;
    SCOPED_TRACE(member.suffix);
    random.fillVram(gpu());
    const std::vector<std::uint16_t> start(gpu().GPURAM, gpu().GPURAM + 1024 * 512);
    random.drawSettings(gpu(), member.mode.mo);
    gpu().dtd = false;
    TriVertex shape[3];
    random.triangle(shape);
    const auto drawn = [&](const TriangleMemberEntry& with, std::int32_t grey) {
      std::copy(start.begin(), start.end(), gpu().GPURAM);
      InvalidateTexCache(gpu());
      gpu().DrawTimeAvail = 0;
      TriVertex v[3];
      std::copy(shape, shape + 3, v);
      for (TriVertex& p : v) {
        if (grey >= 0) p.r = p.g = p.b = grey;
      }
      with.textured(gpu(), v, false);
      std::vector<std::uint16_t> result(gpu().GPURAM, gpu().GPURAM + 1024 * 512);
      result.push_back(static_cast<std::uint16_t>(gpu().DrawTimeAvail));
      result.push_back(static_cast<std::uint16_t>(gpu().DrawTimeAvail >> 16));
      return result;
    };
    triangle_reference::Mode gouraud = member.mode, modulated = member.mode;
    gouraud.g = 1;
    modulated.g = 1;
    modulated.tm = 1;
    const std::vector<std::uint16_t> flat = drawn(member, -1);
    EXPECT_TRUE(flat == drawn(member, 0));
    EXPECT_TRUE(flat == drawn(*twin(gouraud), 255));
    EXPECT_TRUE(flat == drawn(*twin(modulated), 128));
  }
}

// The variable is read once per process, so each setting runs in a child.
TEST(TrianglePixelTrace, ModulatedMembersReportTheChosenPixel) {
  const std::string line =
      "[pixtrace veruro] (12,34) texel=7FFF vcol=(128,128,128) mod=7FFF out5=(31,31,31)";
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> lines;
  };
  const Case cases[] = {{{{"CORVANE_PIXTRACE", "12,34"}}, {line, line, line}},
                        {{{"CORVANE_PIXTRACE", "100,50"}}, {}},
                        {{}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    test_support::ChildSpec spec;
    spec.program = GPU_TRACE_PROBE;
    spec.env = c.env;
    if (c.env.empty()) spec.unset = {"CORVANE_PIXTRACE"};
    const test_support::ChildResult result = test_support::runChild(spec);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(test_support::lines(result.err), c.lines);
  }
}

}  // namespace
