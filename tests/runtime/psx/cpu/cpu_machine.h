#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/cpu/guest/runtime_guest.h"

namespace psx::cpu {
class Gte;
}

namespace cpu_test {

inline constexpr std::uint32_t kStack = core_test::kGuestStack;
inline constexpr psx::cpu::ExecutionBudget kBudget{1'000'000, 1'000};

using core_test::GuestImage;

// Loads a program of this test folder, its file name naming the code image.
GuestImage loadGuest(Core& core, const std::string& name);

// A machine wired into its Game with the runtime test program loaded.
struct Machine : core_test::Machine {
  Machine();

  std::uint32_t routine(unsigned index) { return core.mem_r32(image.base + 4 * index); }
  // Runs a routine until it exits, from the state the test left.
  psx::cpu::ExecutionResult run(unsigned index, psx::cpu::ExecutionBudget budget = kBudget);
  // Calls a routine the way guest code would, returning to the halt routine.
  psx::cpu::ExecutionResult call(unsigned index, std::initializer_list<std::uint32_t> arguments,
                                 psx::cpu::ExecutionBudget budget = kBudget);

  GuestImage image;
};

// An identity rotation, a translation pushing the scene back, a projection
// plane distance and a screen centre.
void setUpProjection(psx::cpu::Gte& gte);

using core_test::ChannelLog;
using Lines = std::vector<std::string>;

}  // namespace cpu_test
