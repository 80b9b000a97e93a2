#include "titles/zolte2/core/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "game/catalog/executable_catalog.h"
#include "game/render/engine/engine_render_overrides.h"
#include "runtime/psx/gpu/packet_pool.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/outline_font.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/titles/pool_windows_check.h"
#include "tests/titles/boot_prefix_title_run.h"
#include "titles/zolte2/core/render_facts.h"

namespace {

using core_test::ChannelLog;
using testing::Contains;
using titles_test::BootPrefixTitleRun;

const std::string kExe = std::string(GUEST_DIR) + "/zolte2_title_guest.exe";

// Guest words the tests poke or read: the clock sampled across the logo hold, the state, substate
// and counter of the counted screen, and the level whose change cuts a frame.
constexpr std::uint32_t kClock = 0x80066618;
constexpr std::uint32_t kState = 0x800681C8;
constexpr std::uint32_t kSubstate = 0x800698F0;
constexpr std::uint32_t kCounter = 0x800698EC;
constexpr std::uint32_t kLevel = 0x80066F90;

struct Site {
  std::string_view name;
  std::uint32_t site;
};

TEST(Zolte2Runtime, InstallsTheEngineOverridesInOrderUnderTheTitlesNames) {
  const Site expected[] = {
      {"zolte2-terrain-drawer", 0x80023BB4}, {"zolte2-mobile-visibility", 0x80043858},
      {"zolte2-mobile-drawer", 0x80044504},  {"zolte2-mobile-shadows", 0x800499D4},
      {"zolte2-mobile-deferred", 0x80046FD8}, {"zolte2-sky-drawer", 0x80029170},
      {"zolte2-depth-bins", 0x8001B2A8},     {"zolte2-field-letterbox", 0x8004D604},
      {"zolte2-overlay-link", 0x8001B390},   {"zolte2-text", 0x8004A374},
      {"zolte2-text-quads", 0x8004A59C},     {"zolte2-zolte-depth", 0x80041DBC},
  };
  // Entries are compared by index, so the order must match as well as the set.
  const zolte::engine_render::EngineOverrides overrides =
      zolte::engine_render::engineOverridesOf<zolte2::kRenderFacts>();
  ASSERT_EQ(overrides.size(), std::size(expected));
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(overrides[i].name, expected[i].name);
    EXPECT_EQ(overrides[i].site, expected[i].site);
  }

  zolte2::Runtime runtime;
  ChannelLog log("boot");
  BootPrefixTitleRun run(runtime, kExe, true);
  // Each declared site must carry its name after boot, beside two engine-wide overrides at their
  // own sites.
  for (const Site& site : expected) EXPECT_EQ(run.overrideAt(site.site), site.name);
  EXPECT_EQ(run.overrideAt(0x80052498), "zolte-hud-slide");
  EXPECT_EQ(run.overrideAt(0x80041C50), "zolte-particle-spawn");
  const std::vector<std::string> lines = log.take();
  EXPECT_THAT(lines, Contains("[boot] installed Zolte 2's stock libraries and natives for the projection leaves, the "
                              "mobile visibility walk, the terrain drawer, the flatten, the HUD anchor, the HUD slide "
                              "and the sky wave"));
  EXPECT_THAT(lines, Contains("[boot] Zolte 2's menu strings keep the game's bitmap font: the digest of the strings "
                              "module is not pinned"));

  struct Mark {
    std::uint32_t pc;
    std::uint8_t kind;
    float value;
  };
  // Depth test marks are looked up by pc at the terrain drawer, mobile drawer and depth sites, and
  // both kind and value must match.
  for (const Mark& mark : {Mark{0x80023BB4, 0, 32.0f}, Mark{0x80044504, 2, 0.0f}, Mark{0x80041DBC, 0, 4.0f}}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", mark.pc));
    const psx::present::DepthTest::Mark* found = run.core.depthTest().find(mark.pc);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->kind, mark.kind);
    EXPECT_EQ(found->value, mark.value);
  }
}

// The boot prefix waits in its first logo hold until Start ends it; then
// each frame runs the update, a press shortens the counted screen shown,
// and a new level cuts the in-between frames.
TEST(Zolte2Runtime, BootsThroughItsLogoHoldIntoCountedScreensAndFrameCuts) {
  zolte2::Runtime runtime;
  BootPrefixTitleRun run(runtime, kExe, true);
  // The run's entry must equal the entry in row 1 of the executable catalog.
  EXPECT_EQ(run.entry, zolte::kExecutableCatalog[1].entry) << "the stand-in starts where the catalog's row does";
  ChannelLog log("boot-native");
  run.boot();
  // Six steps stay inside the hold; the clock is sampled so the test can show that the press ends
  // the hold within fewer than 10 counts.
  run.steps(6);
  EXPECT_FALSE(run.driver().pastBootPrefix()) << "the hold lasts 164 fields";
  const std::uint32_t held = run.peek(kClock);
  run.pressStart();
  run.steps(4);
  EXPECT_TRUE(run.driver().pastBootPrefix());
  EXPECT_LT(run.peek(kClock) - held, 10u);
  EXPECT_THAT(log.take(), Contains("[boot-native] Start/Cross ends the logo hold at 0x8007750C"));

  // Forces the counted screen to state 7, substate 2 and counter 20; four steps later the counter
  // has risen by 2.
  run.poke(kState, 7);
  run.poke(kSubstate, 2);
  run.poke(kCounter, 20);
  run.steps(4);
  EXPECT_EQ(run.peek(kCounter), 22u) << "the update counts the portal sky, one a field";
  ChannelLog transitions("transition");
  // The press jumps the counter from 23 to 131, and the range check allows for the steps that
  // follow.
  run.pressStart();
  run.steps(4);
  EXPECT_GT(run.peek(kCounter), 120u);
  EXPECT_LT(run.peek(kCounter), 139u);
  EXPECT_THAT(transitions.take(), Contains("[transition] Start/Cross ends the portal sky: 23 -> 131"))
      << "the press is the screen's, not the fade-out loop's that waits at the same pc";

  // A level change cuts only the frame sealed right after it: the frame is cut after one step and
  // no longer cut after two more.
  run.steps(4);
  EXPECT_FALSE(runtime.sealedFrameIsCut(run.core));
  run.poke(kLevel, 12);
  run.steps(1);
  EXPECT_TRUE(runtime.sealedFrameIsCut(run.core)) << "a new level is a new scene";
  run.steps(2);
  EXPECT_FALSE(runtime.sealedFrameIsCut(run.core));
}

// The boot-prefix frame driver, which the third title shares, refreshes the
// packet pool's windows each frame as title 1's does.
TEST(Zolte2Runtime, AttributesPacketsInThePoolWindowsOfEachFrame) {
  // These are the pool's begin and end words and the two places the shared check uses as the saved
  // pool and the later pool; attribution must follow the pool across a state load.
  constexpr std::uint32_t kPoolBegin = 0x80069998;
  constexpr std::uint32_t kPoolEnd = 0x8006B2A4;
  constexpr std::uint32_t kSaved = 0x80100000;
  constexpr std::uint32_t kLater = 0x80140000;
  zolte2::Runtime runtime;
  BootPrefixTitleRun run(runtime, kExe, true);
  run.boot();
  title_test::checkAttributionFollowsThePoolAcrossAStateLoad(run, kPoolBegin, kPoolEnd, kSaved, kLater);
}

TEST(Zolte2Runtime, AnswersItsFontsPacketPoolAndMobiles) {
  zolte2::Runtime runtime;
  BootPrefixTitleRun run(runtime, kExe, false);
  // Font 0 is a grid of 12 by 9 cells, 21 to a row: glyph 21 starts row 1 at y 9, and glyph 61 is
  // row 2, column 19, at (228, 18).
  const std::span<const psx::present::OutlineFont> fonts = runtime.outlineFonts(run.core);
  ASSERT_EQ(fonts.size(), 3u);
  struct Cell {
    std::size_t index;
    std::uint16_t x, y;
    std::uint32_t codePoint;
    std::uint8_t face;
    std::uint16_t button;
  };
  // Button glyphs have code point 0, face 2 and a button mask; glyph 76 is face 2 but has a code
  // point.
  const Cell cells[] = {
      {0, 0, 0, U'A', 0, 0},         {20, 240, 0, U'U', 0, 0},       {21, 0, 9, U'V', 0, 0},
      {61, 12 * 19, 18, U'9', 0, 0}, {70, 12 * 7, 27, U'\u2022', 0, 0}, {72, 12 * 9, 27, 0, 2, 0x4000},
      {75, 12 * 12, 27, 0, 2, 0x1000}, {76, 12 * 13, 27, U'\u2605', 2, 0}, {86, 24, 36, U'+', 0, 0},
  };
  ASSERT_EQ(fonts[0].glyphs.size(), 87u);
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.index);
    const psx::present::OutlineFontGlyph& glyph = fonts[0].glyphs[c.index];
    EXPECT_EQ(glyph.x, c.x);
    EXPECT_EQ(glyph.y, c.y);
    EXPECT_EQ(glyph.width, 12);
    EXPECT_EQ(glyph.height, 9);
    EXPECT_EQ(glyph.codePoint, c.codePoint);
    EXPECT_EQ(glyph.face, c.face);
    EXPECT_EQ(glyph.button, c.button);
  }
  ASSERT_EQ(fonts[1].glyphs.size(), 10u);
  EXPECT_EQ(fonts[1].glyphs[7].x, 168);
  EXPECT_EQ(fonts[1].glyphs[7].y, 45);
  EXPECT_EQ(fonts[1].glyphs[7].codePoint, U'7');
  EXPECT_TRUE(fonts[2].glyphs.empty()) << "the strings image's glyphs are not part of the program";

  // The pool words hold addresses without the 0x80000000 segment bits, and the answer adds them,
  // so 0x00100000 becomes 0x80100000 in a single window.
  run.poke(0x80069998, 0x00100000);
  run.poke(0x8006B2A4, 0x00180000);
  const auto pool = runtime.packetPool(run.core);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(pool->windows, 1u);
  EXPECT_EQ(pool->begin[0], 0x80100000u);
  EXPECT_EQ(pool->end[0], 0x80180000u);

  // The mobile facts must name the guest's mobile table word and model list at these addresses.
  const zolte::MobileFacts& mobiles = runtime.drawMotion().mobiles;
  EXPECT_EQ(mobiles.tableWord, 0x80066F14u);
  EXPECT_EQ(mobiles.models, 0x80068C94u);
}

}  // namespace
