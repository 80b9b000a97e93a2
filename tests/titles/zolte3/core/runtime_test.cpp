/*
 * Tests the third title's Runtime through a booted guest run. It checks the engine overrides
 * derived from kRenderFacts and the names they are installed under, and the boot through the logo
 * hold and the portal sky screen. It also checks frame-cut detection on a level change, the
 * outline fonts and mobile facts, and which flatten names the depth bins. Each test builds its own
 * Runtime and BootPrefixTitleRun, and ChannelLog captures one channel's log lines, read back with
 * `take`.
 */
#include "titles/zolte3/core/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "game/catalog/executable_catalog.h"
#include "game/render/engine/engine_render_overrides.h"
#include "game/render/hud/zolte3_title_state.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/outline_font.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/boot_prefix_title_run.h"
#include "titles/zolte3/core/render_facts.h"

namespace {

using core_test::ChannelLog;
using testing::Contains;
using titles_test::BootPrefixTitleRun;

const std::string kExe = std::string(GUEST_DIR) + "/zolte3_title_guest.exe";

constexpr std::uint32_t kClock = 0x8006B480;
constexpr std::uint32_t kState = 0x8006E344;
constexpr std::uint32_t kSubstate = 0x8006FBC8;
constexpr std::uint32_t kCounter = 0x8006FBC4;
constexpr std::uint32_t kLevel = 0x8006C5BC;

struct Site {
  std::string_view name;
  std::uint32_t site;
};

TEST(Zolte3Runtime, InstallsTheEngineOverridesInOrderUnderTheTitlesNames) {
  // Listed in the order `engineOverridesOf` returns them; both the count and each position are
  // checked.
  const Site expected[] = {
      {"zolte3-terrain-drawer", 0x80022378}, {"zolte3-mobile-visibility", 0x80030478},
      {"zolte3-mobile-drawer", 0x80031124},  {"zolte3-mobile-shadows", 0x8002DDA8},
      {"zolte3-mobile-deferred", 0x80033C5C}, {"zolte3-sky-drawer", 0x8001C368},
      {"zolte3-depth-bins", 0x8004E664},     {"zolte3-field-letterbox", 0x8001FF44},
      {"zolte3-overlay-link", 0x8004E758},   {"zolte3-text", 0x8002E748},
      {"zolte3-text-quads", 0x8002E970},     {"zolte3-zolte-depth", 0x8003CDA0},
  };
  const zolte::engine_render::EngineOverrides overrides =
      zolte::engine_render::engineOverridesOf<zolte3::kRenderFacts>();
  ASSERT_EQ(overrides.size(), std::size(expected));
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(overrides[i].name, expected[i].name);
    EXPECT_EQ(overrides[i].site, expected[i].site);
  }

  zolte3::Runtime runtime;
  ChannelLog log("boot");
  BootPrefixTitleRun run(runtime, kExe, true);
  for (const Site& site : expected) EXPECT_EQ(run.overrideAt(site.site), site.name);
  // One more override is installed outside the title's render facts, under a name without the
  // zolte3 prefix.
  EXPECT_EQ(run.overrideAt(0x80056434), "zolte-particle-spawn");
  const std::vector<std::string> lines = log.take();
  EXPECT_THAT(lines, Contains("[boot] installed Zolte 3's stock libraries and natives for the projection offset leaf, "
                              "the mobile visibility walk, the terrain drawer, the flatten and the HUD anchor"));
  EXPECT_THAT(lines, Contains("[boot] Zolte 3's text sprites keep the game's bitmaps: the glyph table of the text "
                              "sprites is not pinned"));

  // Marking again, as a second registration would, adds no mark.
  zolte::engine_render::markEngineDrawers(run.core, zolte3::kRenderFacts);
  // Each of these three drawer sites must carry exactly one depth-test mark after the repeat.
  for (const std::uint32_t pc : {0x80022378u, 0x80031124u, 0x8003CDA0u}) {
    SCOPED_TRACE(pc);
    const auto& marks = run.core.depthTest().marks;
    EXPECT_EQ(std::count_if(marks.begin(), marks.end(), [&](const auto& mark) { return mark.pc == pc; }), 1);
  }
}

// The third title's hold is counted in a register of the suspended boot
// call, not in a guest word.
TEST(Zolte3Runtime, BootsThroughItsLogoHoldIntoCountedScreensAndFrameCuts) {
  zolte3::Runtime runtime;
  BootPrefixTitleRun run(runtime, kExe, true);
  // Catalog row 2 is this title's entry.
  EXPECT_EQ(run.entry, zolte::kExecutableCatalog[2].entry) << "the stand-in starts where the catalog's row does";
  ChannelLog log("boot-native");
  run.boot();
  // Six steps fall short of the 164-field hold, so the boot prefix is not yet passed.
  run.steps(6);
  EXPECT_FALSE(run.driver().pastBootPrefix()) << "the hold lasts 164 fields";
  // The clock before the press. Fewer than 10 more ticks may pass before the boot prefix ends.
  const std::uint32_t held = run.peek(kClock);
  run.pressStart();
  run.steps(4);
  EXPECT_TRUE(run.driver().pastBootPrefix());
  EXPECT_LT(run.peek(kClock) - held, 10u);
  EXPECT_THAT(log.take(), Contains("[boot-native] Start/Cross ends the logo hold at 0x80074FD8"));

  // The state and substate of the portal sky screen. From counter 20, four steps leave it at 22.
  run.poke(kState, 7);
  run.poke(kSubstate, 3);
  run.poke(kCounter, 20);
  run.steps(4);
  EXPECT_EQ(run.peek(kCounter), 22u) << "the update counts the portal sky, one a field";
  ChannelLog transitions("transition");
  run.pressStart();
  run.steps(4);
  // The press jumps the counter forward. The log shows 23 -> 131, and the bounds allow a few more
  // ticks after it.
  EXPECT_GT(run.peek(kCounter), 120u);
  EXPECT_LT(run.peek(kCounter), 139u);
  EXPECT_THAT(transitions.take(), Contains("[transition] Start/Cross ends the portal sky: 23 -> 131"))
      << "the press is the screen's, not the fade-out loop's that waits at the same pc";

  run.steps(4);
  // With no level change, the sealed frame is not a cut. Writing level 12 makes the next frame a
  // cut, and two steps later frames are no longer cuts.
  EXPECT_FALSE(runtime.sealedFrameIsCut(run.core));
  run.poke(kLevel, 12);
  run.steps(1);
  EXPECT_TRUE(runtime.sealedFrameIsCut(run.core)) << "a new level is a new scene";
  run.steps(2);
  EXPECT_FALSE(runtime.sealedFrameIsCut(run.core));
}

TEST(Zolte3Runtime, FollowsNoDigitFontBeforeTheGameLoadedOne) {
  zolte3::Runtime runtime;
  BootPrefixTitleRun run(runtime, kExe, false);
  // Three fonts. The first has 87 glyphs at texture x 512 and one shadow index, while the other
  // two start with no glyphs in this run.
  const std::span<const psx::present::OutlineFont> fonts = runtime.outlineFonts(run.core);
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(fonts[0].glyphs.size(), 87u);
  EXPECT_EQ(fonts[0].textureX, 512u);
  EXPECT_EQ(fonts[0].shadowIndices.size(), 1u);
  EXPECT_TRUE(fonts[1].glyphs.empty()) << "the text sprites' places are not part of the program";
  EXPECT_EQ(fonts[1].textureX, 576u);
  EXPECT_TRUE(fonts[2].glyphs.empty());
  // The title state's flag is still unset in this early run.
  EXPECT_FALSE(zolte3::titleState(run.core).flag);

  const zolte::MobileFacts& mobiles = runtime.drawMotion().mobiles;
  EXPECT_EQ(mobiles.tableWord, 0x8006C550u);
  EXPECT_EQ(mobiles.models, 0x8006EE2Cu);
}

// The bins of the frame are named in the ordering-table registry by the
// first flatten only; a second scene pass's flatten leaves them, and both
// run the game's routine.
TEST(Zolte3DepthBins, OnlyTheFirstFlattenOfAFrameNamesTheBins) {
  // A two-slot bin range at kBins, with both slots pointing at the same primitive.
  constexpr std::uint32_t kBins = 0x80110000;
  constexpr std::uint32_t kPrimitive = 0x80110800;
  struct Case {
    const char* name;
    std::uint32_t caller;
    bool named;
  };
  // The two callers of the flatten, one per pass; only the first-pass caller is expected to name
  // the bins.
  for (const Case& c : {Case{"first pass", 0x8001EA60, true}, Case{"second pass", 0x8001EA30, false}}) {
    SCOPED_TRACE(c.name);
    zolte3::Runtime runtime;
    BootPrefixTitleRun run(runtime, kExe, true);
    run.poke(zolte3::kRenderFacts.globals.firstBin, kBins);
    run.poke(zolte3::kRenderFacts.globals.lastBin, kBins + 8);
    run.poke(kBins, kPrimitive);
    run.poke(kBins + 4, kPrimitive);
    run.poke(kPrimitive, 0x00FFFFFF);
    const auto call = test_support::callGuest(run.core, c.caller);
    EXPECT_TRUE(call.result.returned());
    const std::vector<titles_test::Call> calls = run.takeCalls();
    // Exactly one recorded call: the game's flatten, reached from either caller.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].routine, 0x8004E664u) << "the game's routine ran";
    const std::uint32_t nodes[] = {kPrimitive};
    // Reports whether the registry gave the primitive a slot, which only the first pass does.
    const auto slots = test_support::assignedSlots(run.core, nodes);
    EXPECT_EQ(slots[0].has_value(), c.named);
  }
}

}  // namespace
