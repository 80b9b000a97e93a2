/*
 * Tests the third title's warp on a machine whose level tables are written by hand. Title3Game
 * marks the first 60 level bytes with entry 39, then writes each listed level's entry, homeworld
 * and name. It records calls to the transfer and warp-to-level routines with their first two
 * arguments. The tests cover the title-screen byte, the catalogue of used levels with portal
 * places, the portal place's log, the choice between the portal transfer and a direct warp, and
 * the debug menu with its screen routes and gameplay-only verbs.
 */
#include "titles/zolte3/core/warp.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/host/title_identity.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/native_harness.h"
#include "tests/support/warp_machine.h"
#include "titles/zolte3/core/runtime.h"

namespace {

using test_support::peek8;
using test_support::peek32;
using test_support::poke32;
using test_support::poke8;

constexpr std::uint32_t kGameState = 0x8006E344;
constexpr std::uint32_t kTitleStep = 0x8007F12C;
// A byte two above the title step, which `startLevel` clears while it sets the step byte.
constexpr std::uint32_t kCleared = 0x8007F12E;
constexpr std::uint32_t kLevel = 0x8006C5BC;
constexpr std::uint32_t kLevelEntries = 0x80066FCC;
constexpr std::uint32_t kEntryHomeworlds = 0x800671A0;
constexpr std::uint32_t kEntryNames = 0x80069CF8;
constexpr std::uint32_t kTransfer = 0x80053F50;
constexpr std::uint32_t kWarpToLevel = 0x800584BC;
constexpr std::uint32_t kObjectListWord = 0x8006D05C;
constexpr std::uint32_t kLevelRecordsWord = 0x8006C530;

// Homeworld 10 with levels 11, 17, 18, 19 and 20; homeworld 30 with level
// 31. Every other index has the unused entry 39.
struct Level {
  std::uint32_t index;
  std::uint8_t entry;
  std::uint8_t homeworld;
  const char* name;
};
constexpr Level kLevels[] = {{10, 1, 10, "Hub"},  {11, 2, 10, "Fields"}, {17, 3, 10, "Tower"}, {18, 4, 10, "Keep"},
                             {19, 5, 10, "Moat"}, {20, 6, 10, "Beyond"}, {30, 7, 30, "Port"},  {31, 8, 30, "Bay"}};

// A machine of the title with its level tables filled and stand-ins at the
// routines the warp calls, in gameplay.
struct Title3Game {
  Title3Game() {
    m.recorders.place(m.core, kTransfer);
    m.recorders.place(m.core, kWarpToLevel);
    // Entry 39 marks an unused level, so the catalogue leaves those indices out.
    for (std::uint32_t i = 0; i < 60; ++i) poke8(m.core, kLevelEntries + i, 39);
    for (const Level& level : kLevels) {
      poke8(m.core, kLevelEntries + level.index, level.entry);
      // The homeworld byte is written for each level's own entry.
      poke8(m.core, kEntryHomeworlds + level.entry, level.homeworld);
      m.name(kEntryNames + 4 * level.entry, level.name);
    }
    poke32(m.core, kGameState, 0);
  }

  void at(std::uint32_t level) { poke32(m.core, kLevel, level); }
  // When `changeLevel` takes the portal route, this 5 comes back as the transfer's a0.
  void portalTo(std::uint32_t level) { m.portalTo(kObjectListWord, kLevelRecordsWord, 5, level); }
  std::vector<std::vector<std::uint32_t>> calls(std::uint32_t routine) {
    std::vector<std::vector<std::uint32_t>> out;
    // Keeps a0 and a1 of each recorded call.
    for (const auto& call : m.recorders.calls(m.core, routine)) out.push_back({call.a0, call.a1});
    return out;
  }

  test_support::WarpMachine<zolte3::Warp> m{"ZOLTE3"};
};

TEST(Title3Warp, StartsFromTheIdleTitleScreenByte) {
  Title3Game g;
  const zolte3::Warp& warp = g.m.warp();
  struct Case {
    std::uint32_t state;
    std::uint8_t step;
    bool idle;
  };
  // State 11 with step byte 1 is idle; step 19 or state 0 is not.
  for (const Case c : {Case{11, 1, true}, Case{11, 19, false}, Case{0, 1, false}}) {
    poke32(g.m.core, kGameState, c.state);
    poke8(g.m.core, kTitleStep, c.step);
    EXPECT_EQ(warp.titleScreenIdle(g.m.core), c.idle) << c.state << " " << int{c.step};
  }
  // Filling the whole word shows that `startLevel` writes only two bytes. The step byte becomes
  // 0x13 and the byte two above it becomes 0, so 0xAAAAAAAA reads back as 0xAA00AA13.
  poke32(g.m.core, kTitleStep, 0xAAAAAAAA);
  warp.startLevel(g.m.core, 31);
  EXPECT_EQ(peek32(g.m.core, kLevel), 31u);
  EXPECT_EQ(peek32(g.m.core, kTitleStep), 0xAA00AA13u) << "only the step and the cleared byte change";
  EXPECT_EQ(peek8(g.m.core, kCleared), 0u);
}

TEST(Title3Warp, ListsUsedLevelsWithPortalsInTheirHomeworldsWindow) {
  Title3Game g;
  // Portal places appear on Fields, Moat and Bay. Tower, Keep and Beyond, also in Hub, carry none.
  const std::vector<zolte::WarpWorld> worlds = zolte3::Warp::worlds(g.m.core);
  std::vector<std::string> listed;
  for (const zolte::WarpWorld& world : worlds) {
    for (const zolte::WarpLevel& level : world.levels) {
      listed.push_back(world.name + "/" + level.name + (level.places.empty() ? "" : " +" + level.places[0].name));
    }
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Hub/Hub", "Hub/Fields +portal", "Hub/Tower", "Hub/Keep",
                                              "Hub/Moat +portal", "Hub/Beyond", "Port/Port", "Port/Bay +portal"}));

  // Blanking entry 4's name (Keep) empties the whole catalogue.
  g.m.name(kEntryNames + 4 * 4, "");
  EXPECT_TRUE(zolte3::Warp::worlds(g.m.core).empty()) << "a missing name empties the catalogue";
}

TEST(Title3Warp, ThePortalPlaceNamesTheHomeworldItLeavesFor) {
  Title3Game g;
  const std::vector<zolte::WarpWorld> worlds = zolte3::Warp::worlds(g.m.core);
  // World 1 is Port, and its level 1 is Bay, index 31.
  const psx::game::WarpPlace& portal = worlds.at(1).levels.at(1).places.at(0);
  g.at(31);
  EXPECT_EQ(portal.arrive(g.m.core), "ok: armed in level 31; it applies at the next frame");
  core_test::ChannelLog log("warp");
  g.m.runWarp(1);
  // The placement calls the transfer with a0 0xFFFFFFFF and a1 0, then logs that it left for
  // homeworld 30.
  EXPECT_EQ(g.calls(kTransfer), (std::vector<std::vector<std::uint32_t>>{{0xFFFFFFFF, 0}}));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"[warp] placement at f1: left for homeworld 30 at the portal"}));
}

TEST(Title3Warp, EntersThePortalOnlyFromTheHomeworld) {
  Title3Game g;
  struct Case {
    const char* what;
    std::uint32_t from, to;
    bool portal;
    std::vector<std::vector<std::uint32_t>> transfers, warps;
  };
  // The transfer is called, with the portalTo value 5, only from the homeworld when a portal is
  // found. Every other case calls warp-to-level with a0 0 and the target in a1, including a
  // homeworld target and 75, which lies past the table.
  const Case cases[] = {
      {"from the homeworld through its portal", 10, 11, true, {{5, 0}}, {}},
      {"from the homeworld without the portal", 10, 11, false, {}, {{0, 11}}},
      {"from elsewhere", 31, 11, true, {}, {{0, 11}}},
      {"a homeworld", 11, 30, false, {}, {{0, 30}}},
      {"past the level table", 10, 75, false, {}, {{0, 75}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine per case, so recorded calls never carry over between cases.
    Title3Game fresh;
    fresh.at(c.from);
    if (c.portal) fresh.portalTo(c.to);
    fresh.m.warp().changeLevel(fresh.m.core, c.to);
    EXPECT_EQ(fresh.calls(kTransfer), c.transfers);
    EXPECT_EQ(fresh.calls(kWarpToLevel), c.warps);
  }
}

// The title's own debug menu: the warp over its level table, the routes of
// its screens, and the teleport and credits verbs kept to gameplay.
TEST(Title3DebugMenu, WarpsRoutesAndRollsTheCreditsInGameplayOnly) {
  Title3Game g;
  // With slug zolte3, the title-screen route names this title in its pick line.
  psx::host::TitleIdentity identity{.slug = "zolte3"};
  g.m.game.title = &identity;
  zolte3::Runtime runtime;
  psx::game::TitleDebugMenu& menu = runtime.debugMenu();
  const auto run = [&](std::string_view line) {
    std::string reply = "untouched";
    EXPECT_TRUE(menu.run(g.m.core, psx::debug::CommandArgs(line), reply)) << line;
    return reply;
  };
  const auto route = [&](std::uint32_t state, std::uint32_t level) {
    // The route key packs the game state into the high 32 bits and the level into the low 32.
    return menu.screenRoute()(g.m.core, (std::uint64_t{state} << 32) | level);
  };
  EXPECT_EQ(run("warp 0/1/0"), "ok: warp armed for level 11");
  // In state 0 a level routes to its catalogue path: 18 is world 0, level 3, and 31 is world 1,
  // level 1. State 11 routes to the title pick, and state 3 has no route.
  EXPECT_EQ(route(0, 18), "warp 0/3/0");
  EXPECT_EQ(route(0, 31), "warp 1/1/0");
  EXPECT_EQ(route(11, 31), "pick zolte3") << "the title screen";
  EXPECT_EQ(route(3, 31), "");

  g.at(17);
  poke32(g.m.core, kGameState, 3);
  // State 3 is not an active field, so both verbs are refused.
  EXPECT_EQ(run("credits"), "refused: gameplay is not in an active field");
  EXPECT_EQ(run("mobile-teleport 4 0"), "refused: gameplay is not in an active field");
  poke32(g.m.core, kGameState, 0);
  // In state 0, credits arms a placement in the current level whose entry is the routine at
  // 0x80017B7C with argument 1.
  EXPECT_EQ(run("credits"), "ok: armed in level 17; it applies at the next frame");
  EXPECT_EQ(g.m.warp().placement().entryAddress, 0x80017B7Cu);
  EXPECT_EQ(g.m.warp().placement().entryArgument, 1u);
}

}  // namespace
