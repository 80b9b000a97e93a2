/*
 * Takes the second game to a chosen level by writing its state words and calling its own
 * level-exit and boss-entry routines. worlds builds the level list from the game's byte tables of
 * entries and homeworlds. startLevel applies from the idle title screen. changeLevel applies in
 * gameplay and moves one hop per call: into the homeworld, out through a portal level, or into the
 * boss arena. The next-exit word carries the target portal level across a level exit.
 */
#include "titles/zolte2/core/warp.h"

#include <optional>
#include <string>
#include <utility>

#include "game/core/portal.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/cpu/executable_write.h"

namespace zolte2 {

namespace {

constexpr std::uint32_t kGameStateWord = 0x800681C8;
constexpr std::uint32_t kTitleStepWord = 0x80067E0C;
// startLevel zeroes these words before it sets the title step to start.
constexpr std::uint32_t kStartClearedWords[] = {0x80067E14, 0x80067E00};
static_assert(allRamWords(kStartClearedWords));
constexpr std::uint32_t kLevelWord = 0x80066F90;
// After a level exit succeeds, this word receives the portal level that the game is to enter next.
constexpr std::uint32_t kNextExitWord = 0x8006715C;
constexpr std::uint32_t kLevelEntries = 0x80064940;
constexpr std::uint32_t kEntryHomeworlds = 0x80064B84;
constexpr std::uint32_t kEntryNames = 0x800649B4;
constexpr std::uint32_t kLevelExit = 0x80019928;
constexpr std::uint32_t kBossEntry = 0x8001A290;
// This is the size of the per-level tables. entryOf has no check of its own, so its callers must
// keep level below this value.
constexpr std::uint32_t kLevels = 70;
constexpr std::uint32_t kGameplay = 0;
constexpr std::uint32_t kTitleScreen = 11;
constexpr std::uint32_t kTitleIdle = 2;
constexpr std::uint32_t kTitleStart = 5;
// A homeworld's boss arena is this many levels past it.
constexpr std::uint32_t kBossOffset = 16;
// The argument of the level exit that leaves the current level.
constexpr std::uint32_t kLeave = 0xFFFFFFFF;
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

constexpr zolte::PortalFacts kPortals{0x800673E8, 0x80066F00};

// Level i's entry and that entry's homeworld, both bytes of the game's
// tables; `level` must be below kLevels.
std::uint32_t entryOf(Core& core, std::uint32_t level) { return core.mem_r8(kLevelEntries + level); }

// Returns 0 for out-of-range levels, and for levels whose entry is 0 unless the level is its own
// homeworld. For example, a level with entry 0 whose table homeworld equals its index is a
// homeworld and returns that index.
std::uint32_t homeworldOf(Core& core, std::uint32_t level) {
  if (level >= kLevels) return 0;
  const std::uint32_t entry = entryOf(core, level);
  const std::uint32_t home = core.mem_r8(kEntryHomeworlds + entry);
  return entry != 0 || level == home ? home : 0;
}

// Boss arenas (indices ending in 6) and homeworlds have no portal.
bool hasPortal(Core& core, std::uint32_t level) {
  const std::uint32_t home = homeworldOf(core, level);
  // For example, with homeworld 10, level 13 has a portal, while level 10 (the homeworld itself)
  // and level 16 (ends in 6) do not.
  return home != 0 && level != home && level % 10 != 6;
}

std::uint32_t currentLevel(Core& core) { return core.mem_r32(kLevelWord); }

// Returns whether the game call succeeded. Callers write the next-exit word only when it did.
bool leaveLevel(Core& core) { return zolte::Warp::callGame(core, kLevelExit, {kLeave}, "warp-level-exit"); }

// Leaving level `level` arrives at its portal in the homeworld.
zolte::Warp::Placement portalExit(std::uint32_t level) {
  zolte::Warp::Placement placement;
  // ready waits for gameplay in exactly this level before action leaves it, so the exit is made
  // from the level itself.
  placement.ready = [level](Core& core) {
    return core.mem_r32(kGameStateWord) == kGameplay && currentLevel(core) == level;
  };
  placement.action = [](Core& core) {
    leaveLevel(core);
    return std::string("left for the homeworld portal");
  };
  return placement;
}

}  // namespace

// Adds levels in ascending index order. One empty guest name abandons the whole list, which is how
// an unset name table yields an empty result.
std::vector<zolte::WarpWorld> Warp::worlds(Core& core) {
  std::vector<zolte::HomeworldLevel> levels;
  for (std::uint32_t i = 0; i < kLevels; ++i) {
    const std::uint32_t entry = entryOf(core, i);
    const std::uint32_t home = core.mem_r8(kEntryHomeworlds + entry);
    // This repeats homeworldOf's test inline, because the entry is needed again for the name.
    if (home == 0 || (entry == 0 && i != home)) continue;
    // Name slots are 4 bytes apart and indexed by entry, so levels that share an entry share a
    // name.
    std::string name = zolte::guestName(core, kEntryNames + 4 * entry);
    if (name.empty()) return {};
    zolte::HomeworldLevel level{home, {i, std::move(name), {}}};
    if (hasPortal(core, i)) {
      // Choosing the portal place arms a warp that waits until the player is in level i and then
      // leaves it.
      level.level.places.push_back(
          {"portal", {}, [i](Core& at) { return zolte::armWarp(at, i, portalExit(i)); }});
    }
    levels.push_back(std::move(level));
  }
  return zolte::groupByHomeworld(std::move(levels));
}

bool Warp::titleScreenIdle(Core& core) const {
  // Both words must match. State 11 by itself also covers title steps that are not idle.
  return core.mem_r32(kGameStateWord) == kTitleScreen && core.mem_r32(kTitleStepWord) == kTitleIdle;
}

// The start step is written last, once the level and cleared words are already in place.
void Warp::startLevel(Core& core, std::uint32_t level) const {
  core.mem_w32(kLevelWord, level, kStore);
  for (const std::uint32_t word : kStartClearedWords) core.mem_w32(word, 0, kStore);
  core.mem_w32(kTitleStepWord, kTitleStart, kStore);
}

// Only gameplay is required here; the current level is not checked.
bool Warp::levelChangeReady(Core& core) const { return core.mem_r32(kGameStateWord) == kGameplay; }

bool Warp::playing(Core& core, std::uint32_t level) const {
  return core.mem_r32(kGameStateWord) == kGameplay && currentLevel(core) == level;
}

// Picks one of three routes. A homeworld goes through enterHomeworld. A portal level goes through
// its portal from the homeworld, or else by leaving the current level with the target stored as
// the next exit. Any other level is taken as a boss arena reached from its homeworld.
void Warp::changeLevel(Core& core, std::uint32_t level) const {
  const std::uint32_t home = homeworldOf(core, level);
  if (level < kLevels && level == home) {
    enterHomeworld(core, level);
    return;
  }
  if (level < kLevels && hasPortal(core, level)) {
    // When the player already stands in the homeworld, the portal's exit argument is looked up and
    // passed straight to the level exit.
    if (currentLevel(core) == home) {
      if (const std::optional<std::uint32_t> portal = zolte::portalInto(core, kPortals, level)) {
        callGame(core, kLevelExit, {*portal}, "warp-portal-entry");
        return;
      }
    }
    // Otherwise the current level is left. The target is stored as the next exit only if that call
    // succeeded.
    if (leaveLevel(core)) core.mem_w32(kNextExitWord, level, kStore);
    return;
  }
  // One step a call: the warp calls again once the game has arrived in the
  // homeworld, and only from there is the boss arena entered.
  if (currentLevel(core) != home) {
    enterHomeworld(core, home);
  } else if (level == home + kBossOffset) {
    // For example, homeworld 10's boss arena is level 26. A level 16 of homeworld 10, which also
    // has no portal, ends at the error below.
    callGame(core, kBossEntry, {}, "warp-boss-entry");
  } else {
    quorin::error("warp", "level {} is not homeworld {}'s boss arena; no change entered", level, home);
  }
}

void Warp::enterHomeworld(Core& core, std::uint32_t homeworld) const {
  const std::uint32_t current = currentLevel(core);
  // When the current level is a portal level of the same homeworld, leaving it is enough and no
  // next exit is stored.
  if (current < kLevels && homeworldOf(core, current) == homeworld && hasPortal(core, current)) {
    leaveLevel(core);
    return;
  }
  // Otherwise the lowest portal level above the homeworld is chosen, and after the current level
  // is left it is written as the next exit.
  for (std::uint32_t i = homeworld + 1; i < kLevels; ++i) {
    if (homeworldOf(core, i) == homeworld && hasPortal(core, i)) {
      if (leaveLevel(core)) core.mem_w32(kNextExitWord, i, kStore);
      return;
    }
  }
  quorin::error("warp", "homeworld {} lists no level with a portal; no change entered", homeworld);
}

}  // namespace zolte2
