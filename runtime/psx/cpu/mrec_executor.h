#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_ledger.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/fallback_policy.h"
#include "runtime/psx/cpu/store_observer.h"

class Core;

namespace psx::cpu {

class FunctionReach;

using FallbackPolicyProvider = FallbackPolicy (*)();

// Runs one Core's guest code through the block recompiler in segments
// bounded by the budget, the next host turn and the next device event, stops
// at return addresses, host services and pending work, and classifies every
// stop. The recompiler machine is made at first use; at most eight live in a
// process, since they share the code generator.
class MrecExecutor {
 public:
  // The policy is asked anew at every execution, so a changed knob takes
  // effect at the next one.
  MrecExecutor(Core& core, FallbackPolicyProvider provider);
  ~MrecExecutor();
  MrecExecutor(const MrecExecutor&) = delete;
  MrecExecutor& operator=(const MrecExecutor&) = delete;

  ExecutionResult executeWithBoundary(std::uint32_t pc, std::optional<std::uint32_t> stopPc, bool hostDispatch,
                                      ExecutionBudget budget);
  ExecutionResult executeUntilExit(std::uint32_t pc, ExecutionBudget budget);
  // Returns when a block at the return address is entered.
  ExecutionResult executeFunction(std::uint32_t pc, std::uint32_t returnAddress, ExecutionBudget budget);
  // Ends the current recompiler run at its current cycle.
  void requestStop();
  // Ranges are physical.
  void invalidate(GuestAddressRange range, ExecutableWriteSource source);
  void invalidateAll(ExecutableWriteSource source);
  void attachFunctionReach(std::unique_ptr<FunctionReach> reach);

  const ExecutorCounters& counters() const;
  // Empty pcs with no callback and no data disarm.
  StoreObserverStatus configureStoreObserver(std::span<const std::uint32_t> pcs, StoreObserverCallback callback,
                                             void* data);
  StoreObserverReport storeObserverReport() const;
  // False only once making the recompiler machine failed; it is not retried.
  bool available() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace psx::cpu
