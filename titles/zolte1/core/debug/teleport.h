#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "game/core/mobile_teleport.h"

class Core;

// Moving the first title's player for developers: onto a position, in front
// of a loaded portal, or facing a talking character. Everything is read from
// guest memory as the game left it; a structure that is not there is
// refused, never read through an unmapped address.
namespace zolte1::teleport {

using Position = zolte::MobileTeleport::Position;

inline constexpr std::uint16_t kGuardianClass = 250;
inline constexpr std::uint32_t kMostGates = 16;
inline constexpr std::uint32_t kMostPathNodes = 16;

// The level's object table as the shared teleport reads it, and both copies
// of the player's position.
class LevelMobiles final : public zolte::MobileTeleport {
 public:
  bool inActiveField(Core& core) const override;
  std::uint32_t levelMobilesWord() const override { return 0x80075828; }
  void placeZolte(Core& core, Position position) const override;
};

// A loaded portal: the level it leads to, its first point and the path of
// the object that carries it.
struct Gate {
  std::int32_t pathMobile = 0;
  std::uint32_t targetLevel = 0;
  Position first;
  std::uint32_t nodes = 0;
  std::array<Position, kMostPathNodes> nodePositions{};
};

bool inActiveField(Core& core);
std::string where(Core& core);
// The heading is kept to 12 bits.
std::string toPosition(Core& core, Position position, std::uint32_t heading);
std::optional<Gate> inspectGate(Core& core, std::uint32_t gate);
std::string listGates(Core& core);
std::string toPortal(Core& core, std::uint32_t level);
// Facing the first talking character of a class from 1,024 units, or from
// just outside its talk radius.
std::string toTalker(Core& core, const LevelMobiles& mobiles, std::uint16_t mobileClass);
std::string toTalkerApproach(Core& core, const LevelMobiles& mobiles, std::uint16_t mobileClass);
bool talkerReady(Core& core, const LevelMobiles& mobiles, std::uint16_t mobileClass);

}  // namespace zolte1::teleport
