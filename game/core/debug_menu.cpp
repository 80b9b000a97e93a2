/*
 * Builds the shared debug menu on top of TitleDebugMenu. The constructor registers three things: a
 * screen key packed from the game-state and current-level words, a warp catalogue whose places
 * come from loadPlaces, and, when a teleport is given, three verbs. loadPlaces builds the warp
 * tree and refills routes_. route turns a screen key into a command string by looking up routes_,
 * after calling warpPlaces. The free functions arm the session's warp, read guest strings and
 * group homeworld levels into worlds for titles that supply their worlds through a WorldsFunction.
 */
#include "game/core/debug_menu.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "game/core/frame_cut.h"
#include "game/core/mobile_teleport.h"
#include "game/core/session.h"
#include "game/core/warp.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/title_identity.h"

namespace zolte {

namespace {

using psx::game::DebugCall;
using psx::game::DebugParam;
using psx::game::DebugVerb;
using psx::game::WarpPlace;

constexpr std::string_view kNotInField = "gameplay is not in an active field";

}  // namespace

DebugMenu::DebugMenu(WorldsFunction worlds, const MobileTeleport* teleport, const FrameCutFacts& facts,
                     ScreenStates states, CreditsCheat credits)
    : worlds_(std::move(worlds)), stateWord_(facts.sceneStateWord), levelWord_(facts.levelWord), states_(states) {
  screen(
      [this](Core& core) {
        // The key packs the state word into the high 32 bits and the level word into the low 32.
        // For example, state 3 with level 0x21 gives 0x0000000300000021, which route splits back
        // apart.
        return (std::uint64_t{core.mem_r32(stateWord_)} << 32) | core.mem_r32(levelWord_);
      },
      [this](Core& core, std::uint64_t key) { return route(core, key); });
  psx::game::WarpCatalogue catalogue;
  catalogue.labels = {"homeworld", "level", "arrival"};
  // A title without a level table has nothing to warp to, which the warp
  // verb says, instead of failing on the first listing.
  if (worlds_) catalogue.places = [this](Core& core) { return loadPlaces(core); };
  warp(std::move(catalogue));
  // The whole Mobile Teleport section is left out when the title has no teleport.
  if (teleport != nullptr) addTeleportVerbs(*teleport, credits);
}

void DebugMenu::addTeleportVerbs(const MobileTeleport& teleport, CreditsCheat credits) {
  section("Mobile Teleport");
  // The verb lambdas capture this raw pointer, relying on the constructor's rule that the teleport
  // outlives the menu.
  const MobileTeleport* mobiles = &teleport;
  const auto inField = [mobiles](Core& core) {
    // Returns an empty string inside an active field and the kNotInField text otherwise.
    return mobiles->inActiveField(core) ? std::string{} : std::string(kNotInField);
  };

  DebugVerb listing;
  listing.name = "mobiles";
  listing.about = "List the level's mobiles of one class";
  // The declared range 0..65535 fits the uint16_t the handler casts the slot value to.
  listing.params = {DebugParam::integer("class", 0, 65535)};
  listing.handler = [mobiles](DebugCall& call) {
    call.reply = mobiles->list(call.core, static_cast<std::uint16_t>(call.slots[0].value));
  };
  verb(std::move(listing));

  DebugVerb place;
  place.name = "mobile-teleport";
  place.about = "Place Zolte on a mobile of one class";
  // The index range 0..255 is passed on widened to uint32_t for the teleport call.
  place.params = {DebugParam::integer("class", 0, 65535), DebugParam::integer("index", 0, 255)};
  place.refusal = inField;
  place.handler = [mobiles](DebugCall& call) {
    call.reply = mobiles->teleport(call.core, static_cast<std::uint16_t>(call.slots[0].value),
                                   static_cast<std::uint32_t>(call.slots[1].value));
  };
  verb(std::move(place));

  DebugVerb roll;
  roll.name = "credits";
  roll.about = "Roll the credits as the credits cheat does";
  roll.refusal = inField;
  // Arms a warp to the level the game is in now, entering at the credits routine with its argument
  // once the mobiles report an active field. It captures this to read levelWord_.
  roll.handler = [this, mobiles, credits](DebugCall& call) {
    Warp::Placement placement;
    placement.ready = [mobiles](Core& core) { return mobiles->inActiveField(core); };
    placement.entryAddress = credits.routine;
    placement.entryArgument = credits.argument;
    placement.entry = true;
    call.reply = armWarp(call.core, call.core.mem_r32(levelWord_), std::move(placement));
  };
  verb(std::move(roll));
}

std::vector<WarpPlace> DebugMenu::loadPlaces(Core& core) {
  // routes_ is cleared first so levels missing from a new reading leave no stale routes.
  routes_.clear();
  std::vector<WarpWorld> worlds = worlds_(core);
  std::vector<WarpPlace> places;
  places.reserve(worlds.size());
  for (std::size_t i = 0; i < worlds.size(); ++i) {
    WarpPlace world{std::move(worlds[i].name), {}, {}};
    for (std::size_t j = 0; j < worlds[i].levels.size(); ++j) {
      WarpLevel& level = worlds[i].levels[j];
      // Each path is world index / level index / 0, the trailing 0 being the start child added
      // below. For example, the third level of the second world maps to "1/2/0". A level id listed
      // twice keeps the later path.
      routes_[level.id] = fmt::format("{}/{}/0", i, j);
      // The start action captures only the level id by value, so it stays valid after the worlds
      // vector is gone.
      WarpPlace start{"start", {}, [id = level.id](Core& at) { return armWarp(at, id, {}); }};
      WarpPlace entry{std::move(level.name), {std::move(start)}, {}};
      // Title-supplied arrivals follow start, which keeps start at child index 0 as the route
      // paths require.
      for (WarpPlace& extra : level.places) entry.children.push_back(std::move(extra));
      world.children.push_back(std::move(entry));
    }
    places.push_back(std::move(world));
  }
  return places;
}

std::string DebugMenu::route(Core& core, std::uint64_t key) {
  const auto state = static_cast<std::uint32_t>(key >> 32);
  const auto level = static_cast<std::uint32_t>(key);
  // The title screen gets a pick command even when the level word holds no known level.
  if (state == states_.titleScreen && core.game != nullptr && core.game->title != nullptr) {
    return fmt::format("pick {}", core.game->title->slug);
  }
  // routes_ is filled only by loadPlaces, so the lookup below finds nothing until the tree has
  // been built.
  warpPlaces(core);
  const auto found = routes_.find(level);
  if (found == routes_.end()) return {};
  if (state == states_.gameplay) return fmt::format("warp {}", found->second);
  // tapStart is optional; titles without that state fall through to no route.
  if (states_.tapStart && state == *states_.tapStart) return fmt::format("warp {}; tap start", found->second);
  return {};
}

std::string armWarp(Core& core, std::uint32_t level, Warp::Placement placement) {
  Warp* warp = session(core).warp.get();
  // A session without a warp gets a refusal reply instead of a failure.
  if (warp == nullptr) return "refused: the title has no warp";
  return warp->arm(core, level, std::move(placement));
}

std::string guestName(Core& core, std::uint32_t wordAddress) {
  // Both the word and the first byte it points at are checked as mapped before anything is read.
  if (core.host_ptr({wordAddress, 4}) == nullptr) return {};
  const std::uint32_t pointer = core.mem_r32(wordAddress);
  if (core.host_ptr({pointer, 1}) == nullptr) return {};
  std::array<char, 40> buffer{};
  const std::size_t length = core.readCString(pointer, buffer.data(), buffer.size());
  return std::string(buffer.data(), length);
}

std::vector<WarpWorld> groupByHomeworld(std::vector<HomeworldLevel> levels) {
  std::vector<WarpWorld> worlds;
  std::vector<std::uint32_t> homeworlds;
  for (const HomeworldLevel& entry : levels) {
    // First pass: one world per distinct homeworld, in the order each homeworld is first
    // referenced.
    if (std::find(homeworlds.begin(), homeworlds.end(), entry.homeworld) != homeworlds.end()) continue;
    // A world takes its name from the level whose id equals the homeworld id.
    const auto home = std::find_if(levels.begin(), levels.end(),
                                   [&](const HomeworldLevel& other) { return other.level.id == entry.homeworld; });
    if (home == levels.end()) {
      quorin::error("warp", "homeworld {} is not among its own levels; no catalogue", entry.homeworld);
      return {};
    }
    homeworlds.push_back(entry.homeworld);
    worlds.push_back(WarpWorld{home->level.name, {}});
  }
  for (HomeworldLevel& entry : levels) {
    // Second pass: each level, homeworld included, joins its world; the find always succeeds
    // because the first pass added every homeworld. For example, entries (id 5, home 1), (id 1,
    // home 1), (id 2, home 2) give a world named after level 1 holding [5, 1] and one named after
    // level 2 holding [2].
    const auto at = std::find(homeworlds.begin(), homeworlds.end(), entry.homeworld) - homeworlds.begin();
    worlds[static_cast<std::size_t>(at)].levels.push_back(std::move(entry.level));
  }
  return worlds;
}

}  // namespace zolte
