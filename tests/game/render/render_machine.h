#pragma once
#include <cstdint>
#include <string>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"

namespace render_test {

class NoTitle final : public test_support::BareTitle {};

// A machine wired into its Game, as the renderers find it.
struct Machine {
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// Places a test program built beside the tests as a code image; answers
// the address of its routine table (word N names routine N), or 0 and a
// failed test when the program is missing.
std::uint32_t placeProgram(Core& core, const std::string& file);
std::uint32_t routine(Core& core, std::uint32_t table, unsigned index);

}  // namespace render_test
