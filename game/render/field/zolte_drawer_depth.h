#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/psx/core/guest_ram.h"

class Core;

// The game's own player drawer, run with a projected-depth unit so that the
// player's polygons carry a depth for the host's depth test.
namespace zolte::zolte_drawer_depth {

struct Facts {
  std::uint32_t site = 0;  // the game's player drawer
  std::string_view name;   // its override's name
  std::uint32_t player = 0;  // the player's record
  // Return addresses of the calls whose polygons get no depth.
  std::span<const std::uint32_t> unbinnedReturns;
};

// The third title's call that draws the player outside the depth bins.
inline constexpr std::uint32_t kUnbinnedZolteReturns[] = {0x8001EB3C};
static_assert(allRamWords(kUnbinnedZolteReturns));

// The override body: the game's routine under the player's depth unit.
void draw(Core& core, const Facts& facts);
// Registers the drawer with the depth test, once however often it is called.
void markDepth(Core& core, const Facts& facts);

}  // namespace zolte::zolte_drawer_depth
