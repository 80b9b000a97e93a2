/*
 * Checks the first title's debug menu, its warp tree of worlds, levels and places, its teleport
 * helpers and its level-change warp against guest memory that each test pokes. DebugMachine starts
 * in gameplay, with a load stage of -1 and an empty object table of 88-byte records ended by a
 * record whose byte 72 is 255. It adds helpers that write objects, name strings, and portals with
 * their path node lists. Placement tests arm a place with place(...).arrive and then call
 * warp().applyArmed once per frame. What the test pokes between frames decides whether the
 * placement moves on, waits or is refused.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game/core/session.h"
#include "game/core/warp.h"
#include "runtime/psx/debug/command_args.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/debug/debug_menu.h"
#include "titles/zolte1/core/debug/teleport.h"
#include "titles/zolte1/core/debug/warp.h"
#include "titles/zolte1/core/hud/native_pause_menu.h"

namespace {

using natives_test::Machine;
using test_support::peek32;
using test_support::peek8;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

// The constructor sets these to 0 and -1 for gameplay. Tests poke other values to make the verbs
// refuse.
constexpr std::uint32_t kGameState = 0x800757D8;
constexpr std::uint32_t kLoadStage = 0x80075864;
constexpr std::uint32_t kLevel = 0x8007596C;
// Clear of the recorders' logs.
constexpr std::uint32_t kObjects = 0x80180000;
// Name strings are written here, one 64-byte slot each, in the order name() is called.
constexpr std::uint32_t kNames = 0x80098000;
constexpr std::uint32_t kPortals = 0x80099000;
// These are two copies of the player's x, y and z, which player() reads back in this order.
constexpr std::uint32_t kPlayerWords[] = {0x80078A58, 0x80078A5C, 0x80078A60, 0x80078AE4, 0x80078AE8, 0x80078AEC};

// A first-title machine with the title's debug menu, in gameplay of a level.
class DebugMachine : public Machine {
 public:
  // The word at 0x80075828 points to the object table. The test "no object table" clears it to
  // break a gate.
  DebugMachine() {
    poke32(core, kGameState, 0);
    poke32(core, kLoadStage, 0xFFFFFFFF);
    poke32(core, 0x80075828, kObjects);
    poke8(core, kObjects + 72, 255);
  }

  // The reply starts as "untouched", so a verb that never writes one shows it. run must also
  // return true, or the expectation fails with the line.
  std::string run(std::string_view line) {
    std::string reply = "untouched";
    const psx::debug::CommandArgs args(line);
    EXPECT_TRUE(menu.run(core, args, reply)) << line;
    return reply;
  }

  // Object `index` of the level's table; the record after it ends the table.
  std::uint32_t object(std::uint32_t index, std::uint16_t mobileClass, std::int32_t x, std::int32_t y, std::int32_t z) {
    // Objects have to be added in rising index order, because each call marks the next record as
    // the table's end. Writing index 0 after index 1 would end the table before record 1.
    const std::uint32_t at = kObjects + 88 * index;
    poke16(core, at + 54, mobileClass);
    poke32(core, at + 12, static_cast<std::uint32_t>(x));
    poke32(core, at + 16, static_cast<std::uint32_t>(y));
    poke32(core, at + 20, static_cast<std::uint32_t>(z));
    poke8(core, at + 72, 0);
    poke8(core, at + 88 + 72, 255);
    return at;
  }

  std::vector<std::uint32_t> player() {
    std::vector<std::uint32_t> words;
    for (const std::uint32_t at : kPlayerWords) words.push_back(peek32(core, at));
    return words;
  }

  // Each name takes the next 64-byte slot from kNames, and the pointer word is set to its start.
  std::uint32_t nextName_ = kNames;
  void name(std::uint32_t pointerWord, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) poke8(core, nextName_ + static_cast<std::uint32_t>(i), text[i]);
    poke8(core, nextName_ + static_cast<std::uint32_t>(text.size()), 0);
    poke32(core, pointerWord, nextName_);
    nextName_ += 64;
  }
  // World w's name pointer is at 0x8006F7D0 + 4w, and level p's at 0x8006F7D8 + 4(6w + p). For
  // world 1, level 1 that is 0x8006F7D8 + 28.
  void nameAll() {
    for (std::uint32_t w = 1; w <= 6; ++w) {
      name(0x8006F7D0 + 4 * w, fmt::format("World {}", w));
      for (std::uint32_t p = 1; p <= 5; ++p) name(0x8006F7D8 + 4 * (6 * w + p), fmt::format("Level {}{}", w, p));
    }
  }

  // Portal g leading to `target`, carried by object `pathObject` whose path
  // has `nodes` nodes.
  void gate(std::uint32_t g, std::uint32_t target, std::uint32_t pathObject, std::uint8_t nodes) {
    const std::uint32_t portal = kPortals + 0x100 * g;
    const std::uint32_t path = portal + 0x40;
    const std::uint32_t list = portal + 0x50;
    poke32(core, 0x80078640 + 4 * g, portal);
    poke32(core, portal, 1);
    poke32(core, portal + 24, pathObject);
    poke32(core, portal + 28, target);
    poke32(core, portal + 32, 100 * g + 1);
    poke32(core, portal + 36, 100 * g + 2);
    poke32(core, portal + 40, static_cast<std::uint32_t>(-static_cast<std::int32_t>(100 * g + 3)));
    poke32(core, kObjects + 88 * pathObject, path);
    poke32(core, path, list);
    poke8(core, list, nodes);
    for (std::uint32_t k = 0; k < 16; ++k) {
      poke32(core, list + 8 + 16 * k, 10 * k);
      poke32(core, list + 12 + 16 * k, 10 * k + 1);
      poke32(core, list + 16 + 16 * k, 10 * k + 2);
    }
  }

  zolte::Warp& warp() { return *zolte::session(core).warp; }
  // places_ is rebuilt on each call, so the returned reference only holds until the next call.
  // When no place matches, it records a failure and still returns the level's first place.
  const psx::game::WarpPlace& place(std::uint32_t world, std::uint32_t level, std::string_view name) {
    places_ = menu.worlds(core);
    for (const psx::game::WarpPlace& p : places_.at(world).levels.at(level).places) {
      if (p.name == name) return p;
    }
    ADD_FAILURE() << "no place " << name;
    return places_.at(world).levels.at(level).places.front();
  }

  zolte1::DebugMenu menu;

 private:
  std::vector<zolte::WarpWorld> places_;
};

// The tree is all or nothing: with every name present it has six worlds, and one cleared level
// pointer or one empty world name gives no tree at all.
TEST(Zolte1WarpTree, IsEmptyUntilEveryNameIsThere) {
  DebugMachine m;
  EXPECT_TRUE(m.menu.worlds(m.core).empty());
  m.nameAll();
  EXPECT_EQ(m.menu.worlds(m.core).size(), 6u);
  poke32(m.core, 0x8006F7D8 + 4 * (6 * 4 + 3), 0);
  EXPECT_TRUE(m.menu.worlds(m.core).empty()) << "one missing level name empties the tree";
  m.nameAll();
  poke32(m.core, 0x8006F7D0 + 4 * 6, kNames + 0x7000);
  EXPECT_TRUE(m.menu.worlds(m.core).empty()) << "an empty world name too";
}

// As the expected names show, the two bytes poked here give the first two levels one and two
// guardian places. Worlds 1 to 5 list level ids 10w to 10w+5, and world 6 lists only 60 to 64.
TEST(Zolte1WarpTree, ListsSixLevelsAWorldWithTheirPlaces) {
  DebugMachine m;
  m.nameAll();
  poke8(m.core, 0x8006F40E + 6, 1);
  poke8(m.core, 0x8006F40E + 7, 2);
  const std::vector<zolte::WarpWorld> worlds = m.menu.worlds(m.core);
  ASSERT_EQ(worlds.size(), 6u);
  for (std::uint32_t w = 0; w < 6; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(worlds[w].name, fmt::format("World {}", w + 1));
    std::vector<std::uint32_t> ids;
    for (const zolte::WarpLevel& level : worlds[w].levels) ids.push_back(level.id);
    const std::uint32_t home = 10 * (w + 1);
    if (w == 5) {
      EXPECT_EQ(ids, (std::vector<std::uint32_t>{60, 61, 62, 63, 64}));
    } else {
      EXPECT_EQ(ids, (std::vector<std::uint32_t>{home, home + 1, home + 2, home + 3, home + 4, home + 5}));
    }
  }
  const auto names = [](const zolte::WarpLevel& level) {
    std::vector<std::string> out;
    for (const psx::game::WarpPlace& p : level.places) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(worlds[0].levels[0].name, "World 1");
  EXPECT_EQ(names(worlds[0].levels[0]), (std::vector<std::string>{"balloonist", "guardian 1"}));
  EXPECT_EQ(worlds[0].levels[1].name, "Level 11");
  EXPECT_EQ(names(worlds[0].levels[1]), (std::vector<std::string>{"portal", "exit", "guardian 1", "guardian 2"}));
  EXPECT_EQ(names(worlds[0].levels[2]), (std::vector<std::string>{"portal", "exit"}));
}

// A 200-character world name is cut to 39 characters, and an unterminated name ending at the top
// of RAM gives its 8 bytes. A pointer into the I/O range is no name, so the whole tree empties
// until it is put back.
TEST(Zolte1WarpTree, NamesAreReadBoundedWhateverTheTableHolds) {
  DebugMachine m;
  m.nameAll();
  m.name(0x8006F7D0 + 4, std::string(200, 'w'));
  // A level name running into the end of RAM with no terminator.
  for (std::uint32_t i = 0; i < 8; ++i) poke8(m.core, 0x801FFFF8 + i, 'x');
  poke32(m.core, 0x8006F7D8 + 4 * 7, 0x801FFFF8);
  poke32(m.core, 0x8006F7D8 + 4 * 8, 0x1F801000);  // an I/O port, not a name
  const std::vector<zolte::WarpWorld> worlds = m.menu.worlds(m.core);
  EXPECT_TRUE(worlds.empty()) << "the port is no name";
  poke32(m.core, 0x8006F7D8 + 4 * 8, kNames);
  const std::vector<zolte::WarpWorld> named = m.menu.worlds(m.core);
  ASSERT_EQ(named.size(), 6u);
  EXPECT_EQ(named[0].name, std::string(39, 'w'));
  EXPECT_EQ(named[0].levels[1].name, "xxxxxxxx");
}

// The heading prints as the low 12 bits of 0x80078B74: 0x1ABC gives 0xABC, which is 2748. zolte-at
// refuses in game state 13 and in load stage 4, leaving 0x80078B24 at 0. Otherwise it writes both
// position copies and the heading to both words, and toPosition masks 0x1234 to 564 the same way.
TEST(Zolte1DebugVerbs, WhereAndZolteAtReadAndWriteBothPositionCopies) {
  DebugMachine m;
  poke32(m.core, 0x80078A58, 5);
  poke32(m.core, 0x80078A5C, static_cast<std::uint32_t>(-6));
  poke32(m.core, 0x80078A60, 7);
  poke32(m.core, 0x80078B74, 0x1ABC);
  EXPECT_EQ(m.run("where"), "zolte position=(5, -6, 7) heading=2748");

  poke32(m.core, kGameState, 13);
  EXPECT_EQ(m.run("zolte-at 1 2 3 4"), "refused: gameplay is not in an active field");
  poke32(m.core, kGameState, 0);
  poke32(m.core, kLoadStage, 4);
  EXPECT_EQ(m.run("zolte-at 1 2 3 4"), "refused: gameplay is not in an active field");
  EXPECT_EQ(peek32(m.core, 0x80078B24), 0u);
  poke32(m.core, kLoadStage, 0xFFFFFFFF);
  EXPECT_EQ(m.run("zolte-at 100 -2147483648 300 4095"), "ok: Zolte at (100, -2147483648, 300) heading 4095");
  EXPECT_EQ(m.player(), (std::vector<std::uint32_t>{100, 0x80000000, 300, 100, 0x80000000, 300}));
  EXPECT_EQ(peek32(m.core, 0x80078B24), 4095u);
  EXPECT_EQ(peek32(m.core, 0x80078B74), 4095u);
  EXPECT_EQ(zolte1::teleport::toPosition(m.core, {1, 2, 3}, 0x1234), "ok: Zolte at (1, 2, 3) heading 564");
  EXPECT_EQ(peek32(m.core, 0x80078B24), 0x234u);
}

// Only class 250 objects count, so object 1 of class 12 is left out.
TEST(Zolte1DebugVerbs, GuardiansListsClassTwoFiftyOnly) {
  DebugMachine m;
  m.object(0, 250, 1, 2, 3);
  m.object(1, 12, 0, 0, 0);
  m.object(2, 250, 4, 5, 6);
  const std::string reply = m.run("guardians");
  EXPECT_NE(reply.find("class=250 mobiles=2"), std::string::npos) << reply;
  EXPECT_NE(reply.find("position=(4, 5, 6)"), std::string::npos) << reply;
}

// The portal count comes from 0x800758BC. Gates 1 and 2 both use path object 2, whose path the
// second gate call points at a 17-node list, and no portal is placed for gate 3. All three are
// reported invalid.
TEST(Zolte1DebugVerbs, GatesListsValidPortalsAndMarksTheRest) {
  DebugMachine m;
  m.object(0, 1, 0, 0, 0);
  m.object(1, 1, 0, 0, 0);
  m.object(2, 1, 0, 0, 0);
  m.gate(0, 22, 1, 2);
  m.gate(1, 23, 2, 0);
  m.gate(2, 24, 2, 17);
  poke32(m.core, 0x800758BC, 4);
  poke32(m.core, kLevel, 20);
  EXPECT_EQ(m.run("gates"),
            "level=20 nextLevel=0 gamestate=0 loadStage=-1 portals=4\n"
            "gate=0 targetLevel=22 pathMobile=1 firstPoint=(1, 2, -3) nodes=2\n"
            "  node=0 position=(0, 1, 2)\n"
            "  node=1 position=(10, 11, 12)\n"
            "gate=1 INVALID or unloaded\n"
            "gate=2 INVALID or unloaded\n"
            "gate=3 INVALID or unloaded");

  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint32_t value;
  };
  const std::uint32_t portal = kPortals;
  // Object 1 as path object, or one node, for the two cases that end at the top of RAM.
  poke32(m.core, 0x801FFFF0, 1);
  // Each case breaks one link of gate 0's chain and then restores it, so gate 0 must be valid
  // again afterwards. The overflowing index times 88 wraps to 40 in 32 bits. A portal at
  // 0x801FFFD8 puts its first point's last word at 0x80200000.
  const Case broken[] = {
      {"no portal", 0x80078640, 0},
      {"portal points run past RAM", 0x80078640, 0x801FFFD8},
      {"negative path object", portal + 24, 0xFFFFFFFF},
      {"path object index overflowing", portal + 24, 48806447},
      {"no object table", 0x80075828, 0},
      {"no path", kObjects + 88, 0},
      {"path unmapped", kObjects + 88, 0x1F000000},
      {"no node list", portal + 0x40, 0},
      {"nodes run past RAM", portal + 0x40, 0x801FFFF0},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    const std::uint32_t kept = peek32(m.core, c.address);
    poke32(m.core, c.address, c.value);
    EXPECT_FALSE(zolte1::teleport::inspectGate(m.core, 0));
    poke32(m.core, c.address, kept);
    EXPECT_TRUE(zolte1::teleport::inspectGate(m.core, 0));
  }

  // Even with a count of 40, only gates 0 to 15 are listed or can be inspected.
  poke32(m.core, 0x800758BC, 40);
  const std::string many = m.run("gates");
  EXPECT_NE(many.find("\ngate=15 "), std::string::npos);
  EXPECT_EQ(many.find("\ngate=16 "), std::string::npos);
  EXPECT_FALSE(zolte1::teleport::inspectGate(m.core, 16));
}

// toPortal(23) stands the player at gate 1's first point, (101, 102, -103). The portal place of
// world 1, level index 4 is level 24, and it is only refused when applied at frame 7, because the
// loaded portals lead only to levels 22 and 23.
TEST(Zolte1Teleport, PortalPlacementStandsInFrontOfTheLoadedPortalOrSaysWhy) {
  DebugMachine m;
  m.nameAll();
  m.object(0, 1, 0, 0, 0);
  m.object(1, 1, 0, 0, 0);
  m.gate(0, 22, 1, 2);
  m.gate(1, 23, 1, 2);
  poke32(m.core, 0x800758BC, 2);
  poke32(m.core, kLevel, 20);
  EXPECT_EQ(zolte1::teleport::toPortal(m.core, 23), "ok: Zolte in front of the portal into level 23");
  EXPECT_EQ(m.player(), (std::vector<std::uint32_t>{101, 102, static_cast<std::uint32_t>(-103), 101, 102,
                                                    static_cast<std::uint32_t>(-103)}));

  EXPECT_EQ(m.place(1, 4, "portal").arrive(m.core), "ok: armed in level 20; it applies at the next frame");
  test_support::LogCapture log;
  m.warp().applyArmed(m.core, 7);
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_NE(log.bodies()[0].find("placement at f7: refused: no loaded portal leads to level 24"), std::string::npos)
      << log.bodies()[0];
}

// With a yaw of 64 the first frame places the player 3072 along +y, at y 5072, with heading 3072.
// The placement then waits until byte 72 of the talker is set, after which it steps to 1024 in
// front, at y 3024, and clears the placement. Yaw 0 puts the player at x 1000+1024 with heading
// 2048, and yaw 128 puts it at x 1000-1024 with heading 0.
TEST(Zolte1Teleport, BalloonistIsApproachedThenFacedOnceReadyToTalk) {
  DebugMachine m;
  m.nameAll();
  poke32(m.core, kLevel, 10);
  const std::uint32_t talker = m.object(0, 187, 1000, 2000, 300);
  poke8(m.core, talker + 70, 64);  // a quarter turn: facing +y
  poke8(m.core, talker + 82, 2);
  EXPECT_EQ(m.place(0, 0, "balloonist").arrive(m.core), "ok: armed in level 10; it applies at the next frame");
  m.warp().applyArmed(m.core, 1);
  EXPECT_EQ(m.player(), (std::vector<std::uint32_t>{1000, 5072, 300, 1000, 5072, 300}));
  EXPECT_EQ(peek32(m.core, 0x80078B74), 3072u);
  EXPECT_EQ(peek8(m.core, 0x80078A66), 0xC0u);
  m.warp().applyArmed(m.core, 2);
  EXPECT_EQ(peek32(m.core, 0x80078A5C), 5072u) << "not ready to talk yet";
  poke8(m.core, talker + 72, 1);
  m.warp().applyArmed(m.core, 3);
  EXPECT_EQ(peek32(m.core, 0x80078A5C), 3024u);
  EXPECT_TRUE(m.warp().placement().empty());

  struct Case {
    std::uint8_t yaw;
    std::int32_t x, y;
    std::uint32_t heading;
  };
  // Yaw 200 is a negative byte.
  const Case cases[] = {{0, 2024, 2000, 2048}, {128, -24, 2000, 0}, {200, 1000 + 200, 2000 - 1004, 1152}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaw);
    poke8(m.core, talker + 70, c.yaw);
    zolte1::teleport::toTalker(m.core, zolte1::teleport::LevelMobiles{}, 187);
    EXPECT_EQ(static_cast<std::int32_t>(peek32(m.core, 0x80078A58)), c.x);
    EXPECT_EQ(static_cast<std::int32_t>(peek32(m.core, 0x80078A5C)), c.y);
    EXPECT_EQ(peek32(m.core, 0x80078B24), c.heading);
  }
  EXPECT_EQ(zolte1::teleport::toTalker(m.core, zolte1::teleport::LevelMobiles{}, 188),
            "refused: the level has no mobile of class 188");
}

// The first frame calls 0x8002C420 with a0 1. The quit waits for game state 2 and for 0x800758B8
// to reach 5. Then it calls the routine whose address is stored at 0x80075734, sets game state 7
// and puts the pad word back.
TEST(Zolte1Teleport, ExitPlacementPausesThenQuitsThroughThePauseMenu) {
  DebugMachine m;
  m.nameAll();
  zolte1::native::registerPauseMenuOverrides(m.core);
  for (const std::uint32_t routine : {0x8002C420u, 0x80055A78u, 0x80058CC0u, 0x80041000u}) m.placeRecorder(routine);
  poke32(m.core, 0x80075690, 1);
  poke32(m.core, 0x80075734, 0x80041000);
  poke32(m.core, 0x80077378, 0x9999);
  poke32(m.core, kLevel, 23);
  m.place(1, 3, "exit").arrive(m.core);
  m.warp().applyArmed(m.core, 1);
  ASSERT_EQ(m.calls(0x8002C420).size(), 1u);
  EXPECT_EQ(m.calls(0x8002C420)[0].a0, 1u);
  m.warp().applyArmed(m.core, 2);
  EXPECT_TRUE(m.calls(0x80041000).empty()) << "not paused yet";
  poke32(m.core, kGameState, 2);
  poke32(m.core, 0x800758B8, 4);
  m.warp().applyArmed(m.core, 3);
  EXPECT_TRUE(m.calls(0x80041000).empty()) << "the pause menu is still opening";
  poke32(m.core, 0x800758B8, 5);
  test_support::LogCapture log;
  m.warp().applyArmed(m.core, 3);
  EXPECT_EQ(m.calls(0x80041000).size(), 1u);
  EXPECT_EQ(peek32(m.core, kGameState), 7u);
  EXPECT_EQ(peek32(m.core, 0x80077378), 0x9999u) << "the pad word is put back";
  ASSERT_FALSE(log.bodies().empty());
  EXPECT_NE(log.bodies().back().find("exit level: gamestate 7"), std::string::npos) << log.bodies().back();
}

// Guardian 2 of level 11 is the second class 250 object in the table.
TEST(Zolte1Teleport, GuardianPlaceTeleportsOntoThatGuardian) {
  DebugMachine m;
  m.nameAll();
  poke8(m.core, 0x8006F40E + 6 + 1, 2);
  poke32(m.core, kLevel, 11);
  m.object(0, 250, 1, 2, 3);
  m.object(1, 250, 4, 5, 6);
  m.place(0, 1, "guardian 2").arrive(m.core);
  m.warp().applyArmed(m.core, 1);
  EXPECT_EQ(m.player(), (std::vector<std::uint32_t>{4, 5, 6, 4, 5, 6}));
}

TEST(Zolte1Warp, LevelsExistSixAWorldFromTen) {
  for (std::uint32_t level = 0; level < 80; ++level) {
    // For example, levels 15 and 64 exist, while levels 16, 9 and 65 do not.
    EXPECT_EQ(zolte1::Warp::levelExists(level), level >= 10 && level <= 64 && level % 10 <= 5) << level;
  }
}

// The title screen counts as idle only with game state 13, 0x80078D78 at 0 and 0x80078D88 at 3.
// Starting a level calls the new-game routine once, stores the level and copies 3 into 0x80078D78.
TEST(Zolte1Warp, StartsALevelFromTheTitleScreen) {
  DebugMachine m;
  m.placeRecorder(0x80012604);
  zolte1::Warp warp;
  EXPECT_FALSE(warp.titleScreenIdle(m.core));
  poke32(m.core, kGameState, 13);
  poke32(m.core, 0x80078D78, 0);
  poke32(m.core, 0x80078D88, 3);
  EXPECT_TRUE(warp.titleScreenIdle(m.core));
  warp.startLevel(m.core, 34);
  EXPECT_EQ(m.calls(0x80012604).size(), 1u) << "through the new-game routine";
  EXPECT_EQ(peek32(m.core, kLevel), 34u);
  EXPECT_EQ(peek32(m.core, 0x80078D78), 3u);
  EXPECT_EQ(peek32(m.core, 0x80078D7C), 0u);
  EXPECT_EQ(peek32(m.core, 0x80078D94), 1u);
}

// From level 31 the transition path stores 0x2000 at 0x800A0000 and world 3 in 0x800758EC, and the
// pad word keeps 0x5555. From level 30, with gate 0 leading to 34, the portal path calls
// 0x80056F64 with (2, 2) and first places the player at the gate's first point.
TEST(Zolte1Warp, ChangesLevelThroughAHomeworldPortalOrTheLevelTransition) {
  DebugMachine m;
  m.placeRecorder(0x80056F64);
  // The transition routine notes the pad word it was called with.
  const std::uint32_t noteButtons[] = {0x3C198007, 0x8F387378, 0x00000000, 0x3C19800A, 0x03E00008, 0xAF380000};
  test_support::pokeWords(m.core, 0x8002D580, noteButtons);
  zolte1::Warp warp;
  poke32(m.core, kLoadStage, 0xFFFFFFFF);
  EXPECT_TRUE(warp.levelChangeReady(m.core));
  poke32(m.core, 0x80077378, 0x5555);

  poke32(m.core, kLevel, 31);
  warp.changeLevel(m.core, 34);
  EXPECT_EQ(peek32(m.core, 0x800A0000), 0x2000u);
  EXPECT_EQ(peek32(m.core, 0x800758EC), 3u);
  EXPECT_EQ(peek32(m.core, 0x80077378), 0x5555u);

  poke32(m.core, kLevel, 30);
  m.object(0, 1, 0, 0, 0);
  m.gate(0, 34, 0, 1);
  poke32(m.core, 0x800758BC, 1);
  poke32(m.core, 0x800785B8, 0x8009A000);
  poke32(m.core, 0x800785BC, 3);
  poke32(m.core, 0x8009A000, 0);
  poke32(m.core, 0x8009A004, 0x8009A100);
  poke32(m.core, 0x8009A008, 0x8009A200);
  poke8(m.core, 0x8009A100, 5);
  poke32(m.core, 0x8009A104, 34);
  poke8(m.core, 0x8009A200, 6);
  poke32(m.core, 0x8009A204, 34);
  warp.changeLevel(m.core, 34);
  ASSERT_EQ(m.calls(0x80056F64).size(), 1u);
  EXPECT_EQ(m.calls(0x80056F64)[0].a0, 2u);
  EXPECT_EQ(m.calls(0x80056F64)[0].a1, 2u);
  EXPECT_EQ(peek32(m.core, 0x80078A58), 1u) << "in front of the portal first";

  poke32(m.core, 0x800785BC, 0x7FFFFFFF);
  poke32(m.core, 0x8009A004, 0);
  poke32(m.core, 0x8009A008, 0);
  test_support::LogCapture log;
  warp.changeLevel(m.core, 35);
  EXPECT_EQ(log.lines.size(), 1u) << "a runaway portal count is searched only so far";
  EXPECT_EQ(peek32(m.core, 0x800A0000), 0x4000u) << "and the transition takes over";
}

// Away from the level's homeworld the level transition is handed the button
// that picks the level at its place in its world.
TEST(Zolte1Warp, PressesTheButtonOfEachPlaceInAWorld) {
  // Each case changes level from 62 and expects the button stored at 0x800A0000 and the world,
  // level / 10, in 0x800758EC. For example, level 43 gives 0x10 and world 4.
  struct Case {
    std::uint32_t level;
    std::uint32_t buttons;
  };
  const Case cases[] = {{20, 0x20}, {21, 0x40}, {32, 0x80}, {43, 0x10}, {54, 0x2000}, {15, 0x4000}};
  DebugMachine m;
  const std::uint32_t noteButtons[] = {0x3C198007, 0x8F387378, 0x00000000, 0x3C19800A, 0x03E00008, 0xAF380000};
  test_support::pokeWords(m.core, 0x8002D580, noteButtons);
  zolte1::Warp warp;
  poke32(m.core, kLevel, 62);  // no level's homeworld
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Clearing the word before each change keeps a button left from the case before from passing
    // for the current one.
    poke32(m.core, 0x800A0000, 0);
    warp.changeLevel(m.core, c.level);
    EXPECT_EQ(peek32(m.core, 0x800A0000), c.buttons);
    EXPECT_EQ(peek32(m.core, 0x800758EC), c.level / 10);
  }
}

}  // namespace
