/*
 * Tests a debug menu built from a world-listing function, an optional mobile teleport, frame-cut
 * facts, screen states and a credits cheat. The fixture feeds command lines to DebugMenu::run,
 * expects each to be handled, and checks the reply text, the session's Warp state and the screen
 * routes. A route is looked up by one 64-bit key that holds the state word in its high half and
 * the level in its low half. The homeworld grouping and guestName are also tested on their own,
 * against a bare machine.
 */
#include "game/core/debug_menu.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/core/frame_cut.h"
#include "game/core/mobile_teleport.h"
#include "game/core/session.h"
#include "game/core/warp.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/title_identity.h"
#include "tests/game/core/guest_ram.h"
#include "tests/game/core/title_fixture.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using zolte::WarpWorld;

// Guest words the frame-cut facts and the teleport read; the tests poke them to steer the menu.
constexpr std::uint32_t kStateWord = 0x80001F10;
constexpr std::uint32_t kLevelWord = 0x80001F14;
constexpr std::uint32_t kActiveFieldWord = 0x80001F20;
constexpr std::uint32_t kMobilesWord = 0x80001F24;
constexpr std::uint32_t kPositionWord = 0x80001F30;
// The route cases below answer states 5, 1 and 9 and give nothing for state 7.
constexpr zolte::ScreenStates kStates{5, 1, 9};
// The credits test checks that the warp placement carries exactly this routine address and
// argument.
constexpr zolte::CreditsCheat kCredits{0x80045670, 3};

zolte::FrameCutFacts frameCutFacts() {
  zolte::FrameCutFacts facts;
  facts.sceneStateWord = kStateWord;
  facts.levelWord = kLevelWord;
  return facts;
}

// Two homeworlds: 10 with levels 11 and 12, 20 with level 21 and an extra
// arrival.
std::vector<WarpWorld> twoWorlds(Core&) {
  // An extra arrival with its own reply; the tree lists it at index 1 under Peak, after the
  // implicit "start" arrival at index 0.
  psx::game::WarpPlace ledge{"ledge", {}, [](Core&) { return std::string("ok: on the ledge"); }};
  // The tree names each world after its homeworld level (10 Meadow, 20 Summit) and lists Peak
  // before Summit, as given here.
  return zolte::groupByHomeworld({{10, {10, "Meadow", {}}},
                                  {10, {11, "Brook", {}}},
                                  {20, {21, "Peak", {ledge}}},
                                  {20, {20, "Summit", {}}}});
}

class DebugMenuTest : public testing::Test {
 protected:
  // The identity's slug supplies the title screen's "pick zolte2" route; clearing game.title drops
  // that route.
  DebugMenuTest() { game.title = &identity; }

  void poke32(std::uint32_t address, std::uint32_t value) { game_core_test::poke32(core, address, value); }
  std::string run(zolte::DebugMenu& menu, std::string_view line) {
    // Starts as "untouched", so a handler that returns true without writing a reply shows up in
    // the comparison.
    std::string reply = "untouched";
    const psx::debug::CommandArgs args(line);
    EXPECT_TRUE(menu.run(core, args, reply)) << line;
    return reply;
  }
  std::string route(zolte::DebugMenu& menu, std::uint32_t state, std::uint32_t level) {
    // For example, state 5 and level 11 make the key 0x50000000B, which screenKey reads back from
    // RAM at the end of the first test.
    return menu.screenRoute()(core, (std::uint64_t{state} << 32) | level);
  }
  zolte::Warp& warp() { return *zolte::session(core).warp; }

  game_test::Title title;
  Game game{title};
  Core& core = *game.core;
  psx::host::TitleIdentity identity{.slug = "zolte2"};
  zolte::RecordMobileTeleport teleport{kActiveFieldWord, kMobilesWord, kPositionWord};
};

TEST_F(DebugMenuTest, BuildsTheWarpTreeAndTheRoutesFromTheWorlds) {
  zolte::DebugMenu menu(twoWorlds, nullptr, frameCutFacts(), kStates, kCredits);
  EXPECT_EQ(run(menu, "warp"),
            "places:\n  0 Meadow\n    0 Meadow\n      0 start\n    1 Brook\n      0 start\n"
            "  1 Summit\n    0 Peak\n      0 start\n      1 ledge\n    1 Summit\n      0 start");
  // Path parts match names regardless of case, or indexes; index 1 under Peak is the ledge, whose
  // own function gives the reply.
  EXPECT_EQ(run(menu, "warp summit/peak/1"), "ok: on the ledge");
  // A two-part path stops at a level, so it is refused with that level's arrivals listed.
  EXPECT_EQ(run(menu, "warp 0/meadow"), "refused: Meadow/Meadow is not an arrival; pick its arrival, one of: 0 start");

  // A plain arrival arms the warp as an entry with an empty placement, unlike the credits cheat,
  // which sets a placement without entering.
  EXPECT_EQ(run(menu, "warp 1/0/0"), "ok: warp armed for level 21");
  EXPECT_TRUE(warp().entering());
  EXPECT_TRUE(warp().placement().empty());

  struct Case {
    std::uint32_t state;
    std::uint32_t level;
    std::string route;
  };
  // State 5 maps level 11 to Meadow/Brook (0/1/0) and level 20 to Summit/Summit (1/1/0); state 9
  // adds "; tap start"; state 7 or the unknown level 99 give nothing; state 1 gives the title
  // route whatever the level.
  const Case cases[] = {
      {5, 11, "warp 0/1/0"},           {5, 20, "warp 1/1/0"},
      {9, 21, "warp 1/0/0; tap start"}, {7, 21, ""},
      {5, 99, ""},                      {1, 99, "pick zolte2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(route(menu, c.state, c.level), c.route);
  }

  poke32(kStateWord, 5);
  poke32(kLevelWord, 11);
  EXPECT_EQ(menu.screenKey()(core), 0x50000000Bu);
}

TEST_F(DebugMenuTest, AnswersWithoutWorlds) {
  zolte::DebugMenu menu({}, nullptr, frameCutFacts(), kStates, kCredits);
  EXPECT_EQ(run(menu, "warp"), "refused: there are no warp places");
  EXPECT_EQ(route(menu, 5, 11), "");
  EXPECT_EQ(route(menu, 1, 11), "pick zolte2") << "the title screen needs no tree";

  game.title = nullptr;
  EXPECT_EQ(route(menu, 1, 11), "");
}

// The first load files Brook under homeworld 30, which is not among its levels, so grouping yields
// nothing; loads reaching 2 shows the failed load is not kept and the next command asks again.
TEST_F(DebugMenuTest, AsksAgainWhileAHomeworldIsMissing) {
  int loads = 0;
  bool broken = true;
  zolte::DebugMenu menu(
      [&](Core&) {
        ++loads;
        return zolte::groupByHomeworld({{broken ? 30u : 11u, {11, "Brook", {}}}});
      },
      nullptr, frameCutFacts(), kStates, kCredits);
  EXPECT_EQ(run(menu, "warp"), "refused: the warp places are not loaded yet");
  broken = false;
  EXPECT_EQ(run(menu, "warp 0/0/0"), "ok: warp armed for level 11");
  EXPECT_EQ(loads, 2);
}

TEST_F(DebugMenuTest, OffersTheMobileTeleportInAnActiveFieldOnly) {
  zolte::DebugMenu menu(twoWorlds, &teleport, frameCutFacts(), kStates, kCredits);
  // The teleport adds one section of three verbs.
  ASSERT_EQ(menu.sections().size(), 1u);
  EXPECT_EQ(menu.sections()[0].name, "Mobile Teleport");
  EXPECT_EQ(menu.sections()[0].verbs.size(), 3u);

  // As these expectations have it, a non-zero word here refuses teleport and credits, while
  // listing mobiles still answers.
  poke32(kActiveFieldWord, 1);
  EXPECT_EQ(run(menu, "mobiles 4"), "class=4 mobiles=0");
  EXPECT_EQ(run(menu, "mobile-teleport 4 0"), "refused: gameplay is not in an active field");
  EXPECT_EQ(run(menu, "credits"), "refused: gameplay is not in an active field");
  // The usage reply comes even while refused, so the argument count is checked before the field
  // state.
  EXPECT_EQ(run(menu, "mobile-teleport 4"), "usage: mobile-teleport <class> <index>");

  poke32(kActiveFieldWord, 0);
  EXPECT_EQ(run(menu, "mobile-teleport 4 0"), "refused: the level has 0 mobiles of class 4");
  poke32(kLevelWord, 12);
  // Credits arm a placement in the current level without an entry warp, as the checks below show.
  EXPECT_EQ(run(menu, "credits"), "ok: armed in level 12; it applies at the next frame");
  EXPECT_FALSE(warp().entering());
  EXPECT_TRUE(warp().placement().entry);
  EXPECT_EQ(warp().placement().entryAddress, kCredits.routine);
  EXPECT_EQ(warp().placement().entryArgument, kCredits.argument);
}

// Worlds follow the first appearance of their homeworld; each world takes its homeworld level's
// name, and levels keep their input order.
TEST(GroupByHomeworld, OrdersWorldsByFirstAppearance) {
  const std::vector<WarpWorld> worlds = zolte::groupByHomeworld(
      {{20, {21, "Peak", {}}}, {10, {10, "Meadow", {}}}, {20, {20, "Summit", {}}}, {10, {11, "Brook", {}}}});
  ASSERT_EQ(worlds.size(), 2u);
  EXPECT_EQ(worlds[0].name, "Summit");
  ASSERT_EQ(worlds[0].levels.size(), 2u);
  EXPECT_EQ(worlds[0].levels[0].name, "Peak");
  EXPECT_EQ(worlds[0].levels[1].name, "Summit");
  EXPECT_EQ(worlds[1].name, "Meadow");
  EXPECT_EQ(worlds[1].levels[1].id, 11u);
}

TEST(GroupByHomeworld, GivesNothingWhenAHomeworldIsNotAmongItsLevels) {
  core_test::ChannelLog log("warp");
  EXPECT_TRUE(zolte::groupByHomeworld({{10, {10, "Meadow", {}}}, {30, {31, "Cave", {}}}}).empty());
  // The failure is reported once on the warp channel as an error.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"[warp:error] homeworld 30 is not among its own levels; no catalogue"}));
}

// guestName reads a pointer word and then a NUL-terminated string; an unmapped pointer, or an
// unmapped pointer word, gives an empty name.
TEST(GuestName, ReadsMappedNamesOnly) {
  core_test::Machine machine;
  Core& core = machine.core;
  const std::string longName(50, 'x');
  // Seven bytes copy "Meadow" with its terminator.
  std::memcpy(core.ram.data() + 0x3000, "Meadow", 7);
  std::memcpy(core.ram.data() + 0x3100, longName.c_str(), longName.size() + 1);
  struct Case {
    std::uint32_t pointer;
    std::string name;
  };
  const Case cases[] = {
      {0x80003000, "Meadow"}, {0x80003100, std::string(39, 'x')}, {0x1F000000, ""}, {0, ""}, {0xFFFFFFFF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    game_core_test::poke32(core, 0x80002000, c.pointer);
    EXPECT_EQ(zolte::guestName(core, 0x80002000), c.name);
  }
  EXPECT_EQ(zolte::guestName(core, 0x1F000000), "") << "an unmapped word names nothing";
}

}  // namespace
