#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/core/warp.h"
#include "runtime/psx/game/title_debug_menu.h"

class Core;

namespace zolte {

class MobileTeleport;
struct FrameCutFacts;

struct WarpLevel {
  // The game's level number.
  std::uint32_t id = 0;
  std::string name;
  // The title's extra arrivals in the level.
  std::vector<psx::game::WarpPlace> places;
};

struct WarpWorld {
  std::string name;
  std::vector<WarpLevel> levels;
};

struct HomeworldLevel {
  // The level id of the homeworld the level belongs to.
  std::uint32_t homeworld = 0;
  WarpLevel level;
};

// Values of the game-state word.
struct ScreenStates {
  std::uint32_t gameplay = 0;
  std::uint32_t titleScreen = 0;
  std::optional<std::uint32_t> tapStart;
};

// The guest routine that rolls the credits, and its argument.
struct CreditsCheat {
  std::uint32_t routine = 0;
  std::uint32_t argument = 0;
};

// The title's reading of its level table from guest memory.
using WorldsFunction = std::function<std::vector<WarpWorld>(Core&)>;

// The debug menu the three titles share: the warp tree homeworld / level /
// arrival read from guest memory when first asked for, the key and route of
// the screen being shown, and, when the title has a mobile teleport, a
// "Mobile Teleport" section. It holds no level names of its own.
class DebugMenu : public psx::game::TitleDebugMenu {
 public:
  // The teleport may be null and must outlive the menu; of the facts only
  // the game-state and current-level words are read.
  DebugMenu(WorldsFunction worlds, const MobileTeleport* teleport, const FrameCutFacts& facts, ScreenStates states,
            CreditsCheat credits);

 private:
  std::vector<psx::game::WarpPlace> loadPlaces(Core& core);
  std::string route(Core& core, std::uint64_t key);
  void addTeleportVerbs(const MobileTeleport& teleport, CreditsCheat credits);

  WorldsFunction worlds_;
  std::uint32_t stateWord_;
  std::uint32_t levelWord_;
  ScreenStates states_;
  // Level id to the warp path that starts it; rebuilt with the tree.
  std::map<std::uint32_t, std::string> routes_;
};

// Arms the warp of the machine's session for `level`; the reply says so, or
// why not.
std::string armWarp(Core& core, std::uint32_t level, Warp::Placement placement);

// The NUL-terminated name a guest word points at, at most 39 characters;
// empty when the word or its pointer is not mapped guest memory.
std::string guestName(Core& core, std::uint32_t wordAddress);

// Worlds in the order one of their levels first appears, each named after
// its homeworld level; empty (with an error line) when a homeworld is not
// among the levels.
std::vector<WarpWorld> groupByHomeworld(std::vector<HomeworldLevel> levels);

}  // namespace zolte
