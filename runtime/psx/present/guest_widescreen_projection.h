#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/present/guest_projection_plan.h"

class Core;

namespace psx::present {

// How far a title's own picture may reach beyond its drawing buffer, which
// a title states as a second base of its runtime. No title overrides the
// answers yet.
class GuestWidescreenProjection {
 public:
  // How far past its buffer the title can draw on each side, then how much
  // of each side is drawn; left first.
  struct Limits {
    std::array<std::int32_t, 2> beyond{kUnlimited, kUnlimited};
    std::array<std::int32_t, 2> drawn{kUnlimited, kUnlimited};
  };
  static constexpr std::int32_t kUnlimited = 1048576;

  virtual ~GuestWidescreenProjection() = default;
  // The player's aspect setting.
  virtual PresentationAspect presentationAspect(Core& core) const;
  virtual Limits pictureBeyondBuffer(Core&) const { return {}; }
};

}  // namespace psx::present
