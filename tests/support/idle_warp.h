#pragma once
#include <cstdint>

#include "game/core/warp.h"

namespace test_support {

// A warp that never finds the game ready, for test titles that offer none.
class IdleWarp final : public zolte::Warp {
 public:
  bool titleScreenIdle(Core&) const override { return false; }
  void startLevel(Core&, std::uint32_t) const override {}
  bool levelChangeReady(Core&) const override { return false; }
  void changeLevel(Core&, std::uint32_t) const override {}
};

}  // namespace test_support
