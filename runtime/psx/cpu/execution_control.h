#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "runtime/psx/core/core.h"

namespace psx::cpu {

enum class ExecutionExitReason : std::uint8_t {
  kGuestReturn = 0,
  kBudgetExhausted = 1,
  kHostService = 2,
  kInterruptOrException = 3,
  kFrameBoundary = 4,
  kCooperativeYield = 5,
  kProcessExit = 6,
  kFault = 7,
};

struct ExecutionResult {
  ExecutionExitReason reason = ExecutionExitReason::kGuestReturn;
  std::uint32_t pc = 0;
  std::uint64_t cycles = 0;
  std::string message;
};

// The exit request the running guest execution returns at its next check.
// Stand-in: there is no executor to stop, so a request only waits here.
class ExecutionControl {
 public:
  // The first request wins; later ones are dropped.
  bool request(ExecutionResult result) {
    if (pending_) return false;
    pending_ = std::move(result);
    return true;
  }
  const std::optional<ExecutionResult>& pending() const { return pending_; }

 private:
  std::optional<ExecutionResult> pending_;
};

inline void requestExecutionExit(Core& core, ExecutionResult result) {
  core.executionControl().request(std::move(result));
}

}  // namespace psx::cpu
