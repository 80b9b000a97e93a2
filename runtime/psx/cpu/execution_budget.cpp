/*
 * Works out the tick budget for one guest execution turn. A budget pinned by an Unsuspendable
 * scope always wins; otherwise the budget comes from the game's field timing, with cycles and
 * dispatches both set to the same tick count.
 */
#include "runtime/psx/cpu/execution_budget.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/frame/emulated_time.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"

namespace psx::cpu {

ExecutionBudget ExecutionBudget::currentTurn(Core& core) {
  if (const auto& pinned = core.executionControl().pinned()) return *pinned;
  const psx::frame::DisplayFieldRate rate =
      core.game != nullptr ? core.game->timing().displayFieldRate() : psx::frame::kNtscFieldRate;
  const std::uint64_t ticks = psx::frame::displayFieldCpuTicks(1, 1, rate.milliHertz());
  return {ticks, ticks};
}

ExecutionBudget ExecutionBudget::untilFieldEdge(Core& core) {
  // A pinned budget or a missing Game falls back to the whole-turn budget.
  if (core.executionControl().pinned() || core.game == nullptr) return currentTurn(core);
  const std::uint64_t ticks = core.game->timing().ticksToNextField();
  return {ticks, ticks};
}

}  // namespace psx::cpu
