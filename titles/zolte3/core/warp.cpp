#include "titles/zolte3/core/warp.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "game/core/portal.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"

namespace zolte3 {

namespace {

constexpr std::uint32_t kGameStateWord = 0x8006E344;
constexpr std::uint32_t kTitleStepByte = 0x8007F12C;
constexpr std::uint32_t kStartClearedByte = 0x8007F12E;
constexpr std::uint32_t kLevelWord = 0x8006C5BC;
constexpr std::uint32_t kLevelEntries = 0x80066FCC;
constexpr std::uint32_t kEntryHomeworlds = 0x800671A0;
constexpr std::uint32_t kEntryNames = 0x80069CF8;
constexpr std::uint32_t kLevelTransfer = 0x80053F50;
constexpr std::uint32_t kWarpToLevel = 0x800584BC;
constexpr std::uint32_t kLevels = 60;
// The entry of indices the game does not use.
constexpr std::uint32_t kUnusedEntry = 39;
constexpr std::uint32_t kGameplay = 0;
constexpr std::uint32_t kTitleScreen = 11;
constexpr std::uint8_t kTitleIdle = 1;
constexpr std::uint8_t kTitleStart = 19;
// A homeworld's portal levels lie in the ten indices after it.
constexpr std::uint32_t kPortalWindow = 10;
// The argument of the level transfer that leaves the current level.
constexpr std::uint32_t kLeave = 0xFFFFFFFF;
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

constexpr zolte::PortalFacts kPortals{0x8006D05C, 0x8006C530};

std::uint32_t homeworldOf(Core& core, std::uint32_t level) {
  return core.mem_r8(kEntryHomeworlds + core.mem_r8(kLevelEntries + level));
}

std::uint32_t currentLevel(Core& core) { return core.mem_r32(kLevelWord); }

bool inPortalWindow(std::uint32_t level, std::uint32_t homeworld) {
  return homeworld < level && level < homeworld + kPortalWindow && level % 10 != 7 && level % 10 != 8;
}

// Leaving `level` arrives at its portal in the homeworld.
zolte::Warp::Placement portalExit(std::uint32_t level, std::uint32_t homeworld) {
  zolte::Warp::Placement placement;
  placement.ready = [level](Core& core) {
    return core.mem_r32(kGameStateWord) == kGameplay && currentLevel(core) == level;
  };
  placement.action = [homeworld](Core& core) {
    zolte::Warp::callGame(core, kLevelTransfer, {kLeave}, "warp-level-exit");
    return fmt::format("left for homeworld {} at the portal", homeworld);
  };
  return placement;
}

}  // namespace

std::vector<zolte::WarpWorld> Warp::worlds(Core& core) {
  std::vector<zolte::HomeworldLevel> levels;
  for (std::uint32_t i = 0; i < kLevels; ++i) {
    const std::uint32_t entry = core.mem_r8(kLevelEntries + i);
    if (entry == kUnusedEntry) continue;
    std::string name = zolte::guestName(core, kEntryNames + 4 * entry);
    if (name.empty()) return {};
    const std::uint32_t home = core.mem_r8(kEntryHomeworlds + entry);
    zolte::HomeworldLevel level{home, {i, std::move(name), {}}};
    if (inPortalWindow(i, home)) {
      level.level.places.push_back(
          {"portal", {}, [i, home](Core& at) { return zolte::armWarp(at, i, portalExit(i, home)); }});
    }
    levels.push_back(std::move(level));
  }
  return zolte::groupByHomeworld(std::move(levels));
}

bool Warp::titleScreenIdle(Core& core) const {
  return core.mem_r32(kGameStateWord) == kTitleScreen && core.mem_r8(kTitleStepByte) == kTitleIdle;
}

void Warp::startLevel(Core& core, std::uint32_t level) const {
  core.mem_w32(kLevelWord, level, kStore);
  core.mem_w8(kStartClearedByte, 0, kStore);
  core.mem_w8(kTitleStepByte, kTitleStart, kStore);
}

bool Warp::levelChangeReady(Core& core) const { return core.mem_r32(kGameStateWord) == kGameplay; }

bool Warp::playing(Core& core, std::uint32_t level) const {
  return core.mem_r32(kGameStateWord) == kGameplay && currentLevel(core) == level;
}

// The game's routines reach a homeworld or a boss arena themselves, so no
// level is refused here. An index past the level table has no homeworld to
// read: the game's warp-to-level routine is left to judge it.
void Warp::changeLevel(Core& core, std::uint32_t level) const {
  if (level < kLevels && currentLevel(core) == homeworldOf(core, level)) {
    if (const std::optional<std::uint32_t> portal = zolte::portalInto(core, kPortals, level)) {
      callGame(core, kLevelTransfer, {*portal}, "warp-portal-entry");
      return;
    }
  }
  callGame(core, kWarpToLevel, {0, level}, "warp-to-level");
}

}  // namespace zolte3
