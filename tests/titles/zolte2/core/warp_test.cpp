/*
 * Tests the second title's warp on a machine whose level tables are written by hand. Title2Game
 * fills the level-to-entry bytes, the entry-to-homeworld bytes and the entry names. It also places
 * recorders at the level exit and boss entry routines, so each test can read which routes
 * `changeLevel` took. The tests cover starting from the idle title screen, the catalogue
 * `worlds()` builds from those tables, the portal place's two replies, the route chosen for each
 * kind of target level, the log lines when no change is entered, and the debug menu's warp and
 * mobile-teleport verbs.
 */
#include "titles/zolte2/core/warp.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/core/frame_cut.h"
#include "runtime/psx/debug/command_args.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/native_harness.h"
#include "tests/support/warp_machine.h"
#include "titles/zolte2/core/debug_menu.h"

namespace {

using test_support::peek32;
using test_support::poke32;
using test_support::poke8;

constexpr std::uint32_t kGameState = 0x800681C8;
constexpr std::uint32_t kTitleStep = 0x80067E0C;
// `startLevel` zeroes both of these words.
constexpr std::uint32_t kCleared[] = {0x80067E14, 0x80067E00};
constexpr std::uint32_t kLevel = 0x80066F90;
constexpr std::uint32_t kNextExit = 0x8006715C;
constexpr std::uint32_t kLevelEntries = 0x80064940;
constexpr std::uint32_t kEntryHomeworlds = 0x80064B84;
constexpr std::uint32_t kEntryNames = 0x800649B4;
constexpr std::uint32_t kLevelExit = 0x80019928;
constexpr std::uint32_t kBossEntry = 0x8001A290;
// The a0 the level exit is expected to receive when the warp leaves the level rather than entering
// a portal.
constexpr std::uint32_t kLeave = 0xFFFFFFFF;
// The object list and level records the portal lookup reads.
constexpr std::uint32_t kObjectListWord = 0x800673E8;
constexpr std::uint32_t kLevelRecordsWord = 0x80066F00;

// Homeworld 10 with portal levels 11 and 12 and its boss arena 26; homeworld
// 20 with portal level 21; level 13 shares the homeworld's entry 0 and is no
// level; level 36 is a boss-style index of homeworld 10 that is not its
// arena.
struct Level {
  std::uint32_t index;
  std::uint8_t entry;
  const char* name;
};
constexpr Level kLevels[] = {{10, 1, "Hub"},       {11, 2, "Fields"}, {12, 3, "Cliffs"}, {20, 4, "Harbour"},
                             {21, 5, "Reef"},      {26, 6, "Arena"},  {36, 7, "Pit"}};
// Indexed by entry. Entries 1 to 3, 6 and 7 belong to homeworld 10, entries 4 and 5 to homeworld
// 20, and entry 0 maps to homeworld 0.
constexpr std::uint8_t kHomeworldOfEntry[] = {0, 10, 10, 10, 20, 20, 10, 10};

// A machine of the title with its level tables filled and stand-ins at the
// routines the warp calls, in gameplay.
struct Title2Game {
  Title2Game() {
    // The recorders log each call to these two routines, so `exits()` and the boss-entry count can
    // be read after a warp.
    m.recorders.place(m.core, kLevelExit);
    m.recorders.place(m.core, kBossEntry);
    for (std::uint32_t e = 0; e < std::size(kHomeworldOfEntry); ++e) poke8(m.core, kEntryHomeworlds + e, kHomeworldOfEntry[e]);
    for (const Level& level : kLevels) {
      poke8(m.core, kLevelEntries + level.index, level.entry);
      // Names are stored four bytes apart per entry, so entry 2's name lands at kEntryNames + 8.
      m.name(kEntryNames + 4 * level.entry, level.name);
    }
    // A game state of 0 is the one `levelChangeReady` and `playing` accept, as the first test
    // checks.
    poke32(m.core, kGameState, 0);
  }

  void at(std::uint32_t level) { poke32(m.core, kLevel, level); }
  // Makes the portal lookup find a portal to level. When the portal route is taken, the level exit
  // receives this 3 as a0, as the change-level cases expect.
  void portalTo(std::uint32_t level) { m.portalTo(kObjectListWord, kLevelRecordsWord, 3, level); }
  std::vector<std::uint32_t> exits() {
    std::vector<std::uint32_t> out;
    // Only a0 of each recorded exit call is kept.
    for (const auto& call : m.recorders.calls(m.core, kLevelExit)) out.push_back(call.a0);
    return out;
  }

  test_support::WarpMachine<zolte2::Warp> m{"ZOLTE2"};
};

TEST(Title2Warp, StartsFromTheIdleTitleScreenOnly) {
  Title2Game g;
  const zolte2::Warp& warp = g.m.warp();
  struct Case {
    std::uint32_t state, step;
    bool idle;
  };
  // Only state 11 with title step 2 counts as idle; step 3 or state 0 does not.
  for (const Case c : {Case{11, 2, true}, Case{11, 3, false}, Case{0, 2, false}}) {
    poke32(g.m.core, kGameState, c.state);
    poke32(g.m.core, kTitleStep, c.step);
    EXPECT_EQ(warp.titleScreenIdle(g.m.core), c.idle) << c.state << " " << c.step;
  }
  for (const std::uint32_t word : kCleared) poke32(g.m.core, word, 0x77);
  // Starting level 21 from the title. The checks below read the level word, both cleared words and
  // the title step, which ends at 5.
  warp.startLevel(g.m.core, 21);
  EXPECT_EQ(peek32(g.m.core, kLevel), 21u);
  EXPECT_EQ(peek32(g.m.core, kCleared[0]), 0u);
  EXPECT_EQ(peek32(g.m.core, kCleared[1]), 0u);
  EXPECT_EQ(peek32(g.m.core, kTitleStep), 5u);

  // Back in gameplay state 0, a change is ready and `playing` holds only for the level
  // `startLevel` wrote. State 4 turns both off.
  poke32(g.m.core, kGameState, 0);
  EXPECT_TRUE(warp.levelChangeReady(g.m.core));
  EXPECT_TRUE(warp.playing(g.m.core, 21));
  EXPECT_FALSE(warp.playing(g.m.core, 20));
  poke32(g.m.core, kGameState, 4);
  EXPECT_FALSE(warp.levelChangeReady(g.m.core));
  EXPECT_FALSE(warp.playing(g.m.core, 21));
}

TEST(Title2Warp, ListsLevelsByHomeworldWithPortalPlaces) {
  Title2Game g;
  // Levels are grouped by the homeworld of their entry, so homeworlds 10 and 20 give two worlds.
  // Level 13, whose entry byte is left 0, is not listed.
  const std::vector<zolte::WarpWorld> worlds = zolte2::Warp::worlds(g.m.core);
  ASSERT_EQ(worlds.size(), 2u);
  std::vector<std::string> listed;
  for (const zolte::WarpWorld& world : worlds) {
    for (const zolte::WarpLevel& level : world.levels) {
      // Each level prints as world/level, with its first place's name appended when it has places.
      // Only portal levels 11, 12 and 21 carry one.
      listed.push_back(world.name + "/" + level.name + (level.places.empty() ? "" : " +" + level.places[0].name));
    }
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Hub/Hub", "Hub/Fields +portal", "Hub/Cliffs +portal", "Hub/Arena",
                                              "Hub/Pit", "Harbour/Harbour", "Harbour/Reef +portal"}));

  // Blanking entry 5's name (Reef) makes `worlds()` return nothing at all, rather than dropping
  // just that level.
  g.m.name(kEntryNames + 4 * 5, "");
  EXPECT_TRUE(zolte2::Warp::worlds(g.m.core).empty()) << "a missing name empties the catalogue";
}

TEST(Title2Warp, ThePortalPlaceWarpsInThenLeavesForTheHomeworldPortal) {
  Title2Game g;
  const std::vector<zolte::WarpWorld> worlds = zolte2::Warp::worlds(g.m.core);
  // World 0 is Hub, its level 1 is Fields (index 11), and its first place is the portal.
  const psx::game::WarpPlace& portal = worlds.at(0).levels.at(1).places.at(0);
  g.at(11);
  // Arriving while already in level 11 arms the placement for the next frame. `runWarp(1)` then
  // runs it, and the exit records kLeave.
  EXPECT_EQ(portal.arrive(g.m.core), "ok: armed in level 11; it applies at the next frame");
  g.m.runWarp(1);
  EXPECT_EQ(g.exits(), (std::vector<std::uint32_t>{kLeave}));

  g.at(20);
  // From another level, the same place arms a warp to level 11 instead.
  EXPECT_EQ(portal.arrive(g.m.core), "ok: warp armed for level 11");
}

TEST(Title2Warp, ChangesLevelThroughTheGamesOwnRoutes) {
  Title2Game g;
  struct Case {
    const char* what;
    std::uint32_t from, to;
    bool portal;
    std::vector<std::uint32_t> exits;
    std::uint32_t nextExit;
    std::size_t bossEntries;
  };
  // Route table. A kLeave exit with nextExit set leaves toward the homeworld's first portal level
  // or toward the target. A portal exit passes the portalTo value 3. The boss arena is entered
  // through the boss routine, but only from its homeworld. For example, from 21 to 26 the
  // homeworld 10 is elsewhere, so the warp leaves with nextExit 11, Hub's first portal level.
  const Case cases[] = {
      {"homeworld from one of its portal levels", 11, 10, false, {kLeave}, 0, 0},
      {"homeworld from elsewhere: its first portal level", 21, 10, false, {kLeave}, 11, 0},
      {"portal level from its homeworld", 10, 12, true, {3}, 0, 0},
      {"portal level whose portal is not found", 10, 12, false, {kLeave}, 12, 0},
      {"portal level from another homeworld", 20, 12, false, {kLeave}, 12, 0},
      {"boss arena from elsewhere: the homeworld first", 21, 26, false, {kLeave}, 11, 0},
      {"boss arena from its homeworld", 10, 26, false, {}, 0, 1},
      {"not the boss arena", 10, 36, false, {}, 0, 0},
      {"past the level table: homeworld 0", 10, 70, false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine per case, so recorded calls never carry over between cases.
    Title2Game fresh;
    fresh.at(c.from);
    if (c.portal) fresh.portalTo(c.to);
    // Cleared first, so a nonzero nextExit afterwards can only come from `changeLevel`.
    poke32(fresh.m.core, kNextExit, 0);
    fresh.m.warp().changeLevel(fresh.m.core, c.to);
    EXPECT_EQ(fresh.exits(), c.exits);
    EXPECT_EQ(peek32(fresh.m.core, kNextExit), c.nextExit);
    EXPECT_EQ(fresh.m.recorders.calls(fresh.m.core, kBossEntry).size(), c.bossEntries);
  }
}

TEST(Title2Warp, SaysWhyNoChangeWasEntered) {
  Title2Game g;
  core_test::ChannelLog log("warp");
  g.at(10);
  // Level 36 is boss-style but is not homeworld 10's arena 26, so nothing is entered.
  g.m.warp().changeLevel(g.m.core, 36);
  g.at(21);
  // Level 75 lies past the level table, so its homeworld is 0, which lists no portal level.
  g.m.warp().changeLevel(g.m.core, 75);
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                           "[warp:error] level 36 is not homeworld 10's boss arena; no change entered",
                           "[warp:error] homeworld 0 lists no level with a portal; no change entered"}));
  EXPECT_TRUE(g.exits().empty());
}

TEST(Title2DebugMenu, OffersTheCatalogueAndTheMobileTeleport) {
  // A bare machine with one name, one level entry and one homeworld byte, enough for a one-entry
  // catalogue.
  test_support::WarpMachine<zolte2::Warp> m{"ZOLTE2"};
  m.name(kEntryNames + 4, "Hub");
  poke8(m.core, kLevelEntries + 10, 1);
  poke8(m.core, kEntryHomeworlds + 1, 10);
  // The menu reads the scene state and the level from the words named in these facts.
  zolte::FrameCutFacts facts;
  facts.sceneStateWord = kGameState;
  facts.levelWord = kLevel;
  zolte2::DebugMenu menu(facts);
  std::string reply;
  ASSERT_TRUE(menu.run(m.core, psx::debug::CommandArgs("warp"), reply));
  // The listing indents one step per level of the catalogue: world 0, level 0, place 0 start.
  EXPECT_EQ(reply, "places:\n  0 Hub\n    0 Hub\n      0 start");
  // State 3 is not an active field, so mobile-teleport is refused even though `run` reports the
  // command as handled.
  poke32(m.core, kGameState, 3);
  ASSERT_TRUE(menu.run(m.core, psx::debug::CommandArgs("mobile-teleport 1 0"), reply));
  EXPECT_EQ(reply, "refused: gameplay is not in an active field");
}

}  // namespace
