/*
 * Drives level warps for the first title. From the title screen it starts a new game at a chosen
 * level. During play it changes level by entering the homeworld portal that leads there or,
 * failing that, by running the game's level transition with a forced button press. Guest routines
 * run through callGuest, and the pad word is put back once the forced press has been used.
 */
#include "titles/zolte1/core/debug/warp.h"

#include <atomic>
#include <optional>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/debug/teleport.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/runtime.h"

namespace zolte1 {

namespace {

using guest::store32;

constexpr std::uint32_t kInitNewGame = 0x8001277C;
constexpr std::uint32_t kPortalEntry = 0x80056F64;
constexpr std::uint32_t kLevelTransition = 0x8002D580;
constexpr std::uint32_t kPadWord = 0x80077378;
constexpr std::uint32_t kTargetWorldWord = 0x800758EC;
constexpr std::uint32_t kHomePortalsBase = 0x800785B8;
constexpr std::uint32_t kHomePortalsCount = 0x800785BC;
constexpr std::uint8_t kPortalRecordKind = 6;
// A homeworld lists one portal per level and a few more; a count past this
// is bad data.
constexpr std::uint32_t kMostHomePortals = 64;
// The button that picks the level at each position of its world.
constexpr std::uint32_t kLevelButtons[] = {0x20, 0x40, 0x80, 0x10, 0x2000, 0x4000};

// The homeworld portal record that leads to `level`, if one is loaded.
std::optional<std::uint32_t> homePortalEntry(Core& core, std::uint32_t level) {
  static std::atomic<bool> logged{false};
  const std::uint32_t base = core.mem_r32(kHomePortalsBase);
  std::uint32_t count = core.mem_r32(kHomePortalsCount);
  // With no portal table, or an empty one, there is no portal to enter, and changeLevel falls back
  // to the level transition.
  if (base == 0 || count == 0) return std::nullopt;
  if (count > kMostHomePortals) {
    guest::guestDataFault(logged, "warp: homeworld portal count {} at 0x{:08X}; searching {}", count,
                          kHomePortalsCount, kMostHomePortals);
    count = kMostHomePortals;
  }
  // Entries are 4-byte record pointers. A null pointer, or one whose first 8 bytes are not mapped,
  // is skipped rather than read. The result is the index i, not the record address.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t record = core.mem_r32(base + 4 * i);
    if (record == 0 || core.host_ptr({record, 8}) == nullptr) continue;
    if (core.mem_r8(record) == kPortalRecordKind && core.mem_r32(record + 4) == level) return i;
  }
  return std::nullopt;
}

}  // namespace

// The tens digit is the world and the units digit the level within it. For example, 23 passes, 16
// fails the units check and 65 fails the upper bound.
bool Warp::levelExists(std::uint32_t level) { return level >= 10 && level <= 64 && level % 10 <= 5; }

bool Warp::titleScreenIdle(Core& core) const { return zolte::titleLogoGateOpen(core, kLogoFacts); }

void Warp::startLevel(Core& core, std::uint32_t level) const {
  // If the new-game init does not return, no level or title word is written.
  if (!callGuest(core, kInitNewGame, {}, "warp-init-new-game")) return;
  store32(core, kLevelWord, level);
  store32(core, kTitleModeWord, 3);
  store32(core, kTitleStateWord, 0);
  store32(core, 0x80078D94, 1);
}

bool Warp::levelChangeReady(Core& core) const {
  return core.mem_r32(kGameStateWord) == 0 && static_cast<std::int32_t>(core.mem_r32(kLoadStageWord)) < 0;
}

void Warp::changeLevel(Core& core, std::uint32_t level) const {
  // This is the world's home level: 34 gives 30. Later, 34 − 30 = 4 picks the fifth entry of
  // kLevelButtons.
  const std::uint32_t home = 10 * (level / 10);
  if (!levelExists(level)) return;
  // The portal path is tried only while standing in the homeworld itself. Elsewhere, or with no
  // matching portal record, the transition path runs.
  if (core.mem_r32(kLevelWord) == home) {
    if (const std::optional<std::uint32_t> entry = homePortalEntry(core, level)) {
      teleport::toPortal(core, level);
      static_cast<void>(callGuest(core, kPortalEntry, {*entry, 2}, "warp-portal-entry"));
      return;
    }
  }
  // The pad word is saved so that the forced level button lasts only through the transition call.
  const std::uint32_t buttons = core.mem_r32(kPadWord);
  store32(core, kTargetWorldWord, level / 10);
  store32(core, kPadWord, kLevelButtons[level - home]);
  static_cast<void>(callGuest(core, kLevelTransition, {}, "warp-level-transition"));
  store32(core, kPadWord, buttons);
}

}  // namespace zolte1
