/*
 * Builds the first title's debug menu on the shared zolte::DebugMenu. It supplies a warp tree of
 * worlds, levels and places, plus verbs that list gates and guardians and read or set Zolte's
 * position. Each place is armed through zolte::armWarp for one level. Its Placement runs its
 * action only once the ready check holds, and a followUp yields the next Placement to run after
 * it. Names and guardian counts are read from guest tables, so the tree is built afresh on each
 * call to worlds. Places and verbs capture the address of the menu's mobiles_ member, not a copy
 * of it.
 */
#include "titles/zolte1/core/debug/debug_menu.h"

#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "game/core/session.h"
#include "game/core/warp.h"
#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/debug/warp.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/frame_driver.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {

namespace {

using psx::game::DebugCall;
using psx::game::DebugParam;
using psx::game::DebugVerb;
using psx::game::WarpPlace;
using Placement = zolte::Warp::Placement;

constexpr std::uint32_t kWorldNames = 0x8006F7D0;
constexpr std::uint32_t kLevelNames = 0x8006F7D8;
constexpr std::uint32_t kGuardianCounts = 0x8006F40E;
constexpr std::uint32_t kWorlds = 6;
// The balloonist talker class for world w is this value plus w.
constexpr std::uint16_t kFirstBalloonistClass = 186;
constexpr std::uint32_t kPadWord = 0x80077378;
constexpr std::uint32_t kCursorWord = 0x80075720;
constexpr std::uint32_t kPauseReadyWord = 0x800758B8;
constexpr std::uint32_t kPause = 0x8002C420;
constexpr std::uint32_t kPauseMenuInput = 0x8002E12C;
constexpr std::uint32_t kPauseState = 2;
// Cursor value written so that the pause menu's input routine acts on its quit item.
constexpr std::uint32_t kPauseCursorQuit = 3;
constexpr std::uint32_t kCrossPressed = 64;
constexpr std::string_view kNotInField = "gameplay is not in an active field";

using Action = std::function<std::string(Core&)>;
using Ready = std::function<bool(Core&)>;

// The level's table index: six levels a world.
std::uint32_t levelIndex(std::uint32_t level) { return 6 * (level / 10) + level % 10; }

// Ready needs an active field and the level word equal to level. An extra check, when given, must
// also hold; an empty extra counts as true.
Placement placementIn(std::uint32_t level, Action position, Ready extra = {}) {
  Placement placement;
  placement.ready = [level, extra = std::move(extra)](Core& core) {
    return teleport::inActiveField(core) && core.mem_r32(kLevelWord) == level && (!extra || extra(core));
  };
  placement.action = std::move(position);
  return placement;
}

// make runs inside the action, so each time the place is chosen a fresh Placement is built and
// armed.
WarpPlace armed(std::string name, std::uint32_t level, std::function<Placement()> make) {
  return {std::move(name), {}, [level, make = std::move(make)](Core& core) { return zolte::armWarp(core, level, make()); }};
}

// The balloonist lives in the homeworld, level 10 * world. For example, world 2 gives level 20 and
// class 188.
WarpPlace balloonist(const teleport::LevelMobiles& mobiles, std::uint32_t world) {
  const std::uint32_t home = 10 * world;
  const auto talker = static_cast<std::uint16_t>(kFirstBalloonistClass + world);
  const teleport::LevelMobiles* at = &mobiles;
  return armed("balloonist", home, [home, talker, at] {
    // The first step puts Zolte at the talker's talk radius. The followUp moves him right next to
    // the talker once talkerReady reports the talker ready.
    Placement approach =
        placementIn(home, [talker, at](Core& core) { return teleport::toTalkerApproach(core, *at, talker); });
    approach.followUp = [home, talker, at] {
      return placementIn(
          home, [talker, at](Core& core) { return teleport::toTalker(core, *at, talker); },
          [talker, at](Core& core) { return teleport::talkerReady(core, *at, talker); });
    };
    return approach;
  });
}

// A portal is reached from the homeworld of its level. For example, level 34 arms home 30 and
// looks there for the gate whose target is 34.
WarpPlace portal(std::uint32_t level) {
  const std::uint32_t home = 10 * (level / 10);
  return armed("portal", home, [home, level] {
    return placementIn(home, [level](Core& core) { return teleport::toPortal(core, level); });
  });
}

// Pauses, then leaves the level through the pause menu's own quit item.
WarpPlace exit(std::uint32_t level) {
  // Pausing calls the guest pause routine with argument 1. Quitting then waits for the pause state
  // and drives the menu.
  return armed("exit", level, [level] {
    Placement pause = placementIn(level, [](Core& core) -> std::string {
      return callGuest(core, kPause, {1}, "debug-pause") ? "paused" : "the pause routine did not return";
    });
    pause.followUp = [level] {
      Placement quit;
      // Quitting waits until the game is in the pause state, the level is unchanged, and the
      // pause-ready word exceeds 4.
      quit.ready = [level](Core& core) {
        return core.mem_r32(kGameStateWord) == kPauseState && core.mem_r32(kLevelWord) == level &&
               core.mem_r32(kPauseReadyWord) > 4;
      };
      quit.action = [](Core& core) {
        // The pad word is saved, a cross press is faked with the cursor on quit, and then the pad
        // word is restored. The restore runs whether or not the call returned, so the fake press
        // never persists.
        const std::uint32_t buttons = core.mem_r32(kPadWord);
        guest::store32(core, kCursorWord, kPauseCursorQuit);
        guest::store32(core, kPadWord, kCrossPressed);
        const bool returned = callGuest(core, kPauseMenuInput, {}, "debug-exit-level");
        guest::store32(core, kPadWord, buttons);
        if (!returned) return std::string("exit level: the pause menu did not return");
        return fmt::format("exit level: gamestate {}", core.mem_r32(kGameStateWord));
      };
      return quit;
    };
    return pause;
  });
}

// Guardians are numbered from 1 in the menu but indexed from 0 for teleport, hence n - 1.
WarpPlace guardian(const teleport::LevelMobiles& mobiles, std::uint32_t level, std::uint32_t n) {
  const teleport::LevelMobiles* at = &mobiles;
  return armed(fmt::format("guardian {}", n), level, [level, n, at] {
    return placementIn(
        level, [n, at](Core& core) { return at->teleport(core, teleport::kGuardianClass, n - 1); });
  });
}

}  // namespace

// The worlds callback captures this, so the warp tree is rebuilt from guest memory each time the
// shared menu asks for it.
DebugMenu::DebugMenu()
    : zolte::DebugMenu([this](Core& core) { return worlds(core); }, &mobiles_, kFrameCutFacts,
                       zolte::ScreenStates{.gameplay = 0, .titleScreen = 13, .tapStart = 2},
                       zolte::CreditsCheat{.routine = 0x8002D810, .argument = 2}) {
  addPortalVerbs();
}

// Worlds 1 to 6 are read from the guest name table. An empty world or level name discards the
// whole tree, so a half-filled table never yields a partial menu.
std::vector<zolte::WarpWorld> DebugMenu::worlds(Core& core) const {
  std::vector<zolte::WarpWorld> tree;
  for (std::uint32_t w = 1; w <= kWorlds; ++w) {
    zolte::WarpWorld world{zolte::guestName(core, kWorldNames + 4 * w), {}};
    if (world.name.empty()) return {};
    // Each world spans at most levels 10w to 10w+5. Only ids that Warp::levelExists accepts are
    // listed.
    for (std::uint32_t id = 10 * w; id <= 10 * w + 5; ++id) {
      if (!Warp::levelExists(id)) continue;
      const bool homeworld = id % 10 == 0;
      // Level 23 reads name slot 6 * 2 + 3 = 15. A homeworld reuses the world's name.
      zolte::WarpLevel level{id, homeworld ? world.name : zolte::guestName(core, kLevelNames + 4 * levelIndex(id)), {}};
      if (level.name.empty()) return {};
      if (homeworld) {
        // Homeworlds get only the balloonist, while other levels get a portal and an exit.
        // Guardians follow in both cases.
        level.places.push_back(balloonist(mobiles_, w));
      } else {
        level.places.push_back(portal(id));
        level.places.push_back(exit(id));
      }
      // A byte count for each level, indexed like the name table. Zero adds no guardian places.
      const std::uint32_t guardians = core.mem_r8(kGuardianCounts + levelIndex(id));
      for (std::uint32_t n = 1; n <= guardians; ++n) level.places.push_back(guardian(mobiles_, id, n));
      world.levels.push_back(std::move(level));
    }
    tree.push_back(std::move(world));
  }
  return tree;
}

void DebugMenu::addPortalVerbs() {
  section("Portals and Guardians");
  const teleport::LevelMobiles* mobiles = &mobiles_;

  DebugVerb gates;
  gates.name = "gates";
  gates.about = "List the level's portals and their paths";
  gates.handler = [](DebugCall& call) { call.reply = teleport::listGates(call.core); };
  verb(std::move(gates));

  DebugVerb where;
  where.name = "where";
  where.about = "Zolte's position and heading";
  where.handler = [](DebugCall& call) { call.reply = teleport::where(call.core); };
  verb(std::move(where));

  DebugVerb at;
  at.name = "zolte-at";
  at.about = "Place Zolte at a world position and heading";
  // The x, y and z bounds span the full signed 32-bit range, so any value the cast below receives
  // fits.
  constexpr std::int64_t kLow = -2147483648LL;
  constexpr std::int64_t kHigh = 2147483647LL;
  at.params = {DebugParam::integer("x", kLow, kHigh), DebugParam::integer("y", kLow, kHigh),
               DebugParam::integer("z", kLow, kHigh), DebugParam::integer("heading", 0, 4095)};
  // An empty string allows the verb; otherwise the string is the reason it is refused.
  at.refusal = [](Core& core) { return teleport::inActiveField(core) ? std::string{} : std::string(kNotInField); };
  at.handler = [](DebugCall& call) {
    const teleport::Position position{static_cast<std::int32_t>(call.slots[0].value),
                                      static_cast<std::int32_t>(call.slots[1].value),
                                      static_cast<std::int32_t>(call.slots[2].value)};
    call.reply = teleport::toPosition(call.core, position, static_cast<std::uint32_t>(call.slots[3].value));
  };
  verb(std::move(at));

  DebugVerb guardians;
  guardians.name = "guardians";
  guardians.about = "List the level's crystal guardians";
  guardians.handler = [mobiles](DebugCall& call) { call.reply = mobiles->list(call.core, teleport::kGuardianClass); };
  verb(std::move(guardians));
}

}  // namespace zolte1
