#pragma once
#include <cstdint>

class Core;

namespace psx::cpu {

// What one execution may use: guest ticks, and host dispatches made from
// block boundaries.
struct ExecutionBudget {
  std::uint64_t cycles = 0;
  std::uint64_t dispatches = 0;

  // One display field of ticks at the machine's field rate (NTSC without a
  // Game), or the budget an Unsuspendable scope pinned.
  static ExecutionBudget currentTurn(Core& core);
  // The ticks left to the next display field.
  static ExecutionBudget untilFieldEdge(Core& core);
};

}  // namespace psx::cpu
