#pragma once
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"

namespace bench {

class NoTitle final : public test_support::BareTitle {};

// A machine wired into its Game, as a title session builds it.
struct Machine {
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

}  // namespace bench
