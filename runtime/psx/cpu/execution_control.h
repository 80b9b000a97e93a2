#pragma once
#include <optional>

#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"

class Core;

namespace psx::cpu {

// The exit request native code hands the running guest execution, one per
// Core. The first request wins; later ones are dropped.
class ExecutionControl {
 public:
  bool request(ExecutionResult result);
  // Removes the pending request, adding the interrupted execution's cycles
  // and, where the request left its pc 0, the pc where execution stopped.
  std::optional<ExecutionResult> consume(std::uint32_t pc, std::uint64_t cycles);
  const std::optional<ExecutionResult>& pending() const { return pending_; }
  const std::optional<ExecutionBudget>& pinned() const { return pinned_; }

  // Every turn budget asked for while it lives is the given one. Nests: each
  // scope puts back what it found.
  class Unsuspendable {
   public:
    Unsuspendable(ExecutionControl& control, ExecutionBudget budget);
    ~Unsuspendable();
    Unsuspendable(const Unsuspendable&) = delete;
    Unsuspendable& operator=(const Unsuspendable&) = delete;

   private:
    ExecutionControl& control_;
    std::optional<ExecutionBudget> saved_;
  };

 private:
  std::optional<ExecutionResult> pending_;
  std::optional<ExecutionBudget> pinned_;
};

// Makes the request pending unless one already is, and asks the executor to
// stop at its next check.
void requestExecutionExit(Core& core, ExecutionExitReason reason);
void requestExecutionExit(Core& core, ExecutionResult result);

// True for a guest return; any other result becomes the exit request of the
// execution running the caller.
bool completeOrPropagate(Core& core, const ExecutionResult& result);

}  // namespace psx::cpu
