/*
 * Keeps a Core's single pending exit request and its optional pinned turn budget.
 * requestExecutionExit stores a request and stops the executor, the stopped execution consumes it
 * with its own pc and cycles, and completeOrPropagate hands a nested non-return up as the caller's
 * exit.
 */
#include "runtime/psx/cpu/execution_control.h"

#include <utility>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/mrec_executor.h"

namespace psx::cpu {

bool ExecutionControl::request(ExecutionResult result) {
  if (pending_) return false;
  pending_ = std::move(result);
  return true;
}

std::optional<ExecutionResult> ExecutionControl::consume(std::uint32_t pc, std::uint64_t cycles) {
  if (!pending_) return std::nullopt;
  ExecutionResult result = std::move(*pending_);
  pending_.reset();
  result.cycles += cycles;
  if (result.pc == 0) result.pc = pc;
  return result;
}

ExecutionControl::Unsuspendable::Unsuspendable(ExecutionControl& control, ExecutionBudget budget)
    : control_(control), saved_(control.pinned_) {
  control.pinned_ = budget;
}

ExecutionControl::Unsuspendable::~Unsuspendable() { control_.pinned_ = saved_; }

void requestExecutionExit(Core& core, ExecutionExitReason reason) {
  requestExecutionExit(core, ExecutionResult{reason, 0, 0, {}});
}

void requestExecutionExit(Core& core, ExecutionResult result) {
  // A refused request means one is already pending and its stop already asked for, so the executor
  // is not asked again.
  if (!core.executionControl().request(std::move(result))) return;
  core.mrecExecutor().requestStop();
}

bool completeOrPropagate(Core& core, const ExecutionResult& result) {
  if (result.returned()) return true;
  requestExecutionExit(core, result);
  return false;
}

}  // namespace psx::cpu
