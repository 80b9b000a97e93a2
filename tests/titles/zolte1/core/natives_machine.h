#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/guest_recorders.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/core/runtime.h"

namespace natives_test {

// A machine of the first title with every core native installed over a code
// image that spans the game's code, as the runtime leaves it after boot.
// Guest routines the natives call are stood in for by recorders: each notes
// a0-a3, ra, sp and s0 of every call in a log of its own and returns a fixed
// v0.
class Machine {
 public:
  Machine();

  using Call = test_support::GuestRecorders::Call;
  // Must be placed before the first call that reaches `address`.
  void placeRecorder(std::uint32_t address, std::uint32_t v0 = 0);
  std::vector<Call> calls(std::uint32_t address);
  // A recorder whose n-th call returns answers[n - 1], and the last answer
  // once they run out; for routines whose answer steers the caller.
  void placeScriptedRecorder(std::uint32_t address, const std::vector<std::uint32_t>& answers);

  using Registers = std::array<std::uint32_t, 34>;  // gpr, then hi and lo
  // Sets every general register, hi and lo to a distinct value, so that a
  // test sees each one the native wrote, then calls what runs at `address`
  // (at most four arguments); answers the registers as the call started.
  Registers callSeeded(std::uint32_t address, const std::vector<std::uint32_t>& arguments);
  Registers registers() const;
  // "" when only the named registers changed from `before`, each to its value.
  std::string changedRegisters(const Registers& before,
                               const std::vector<std::pair<unsigned, std::uint32_t>>& expected) const;

  // The sine table the natives read, one turn in 256 steps and a quarter
  // more, as 4.12 values; and the square-root table of the mantissas.
  void placeTables();

  zolte1::Runtime runtime;
  Game game{runtime};
  Core& core = *game.core;

 private:
  test_support::GuestRecorders recorders_;
};

inline constexpr unsigned kHi = 32;
inline constexpr unsigned kLo = 33;

}  // namespace natives_test
