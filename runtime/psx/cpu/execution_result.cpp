/*
 * Names exit reasons and guest registers for logs, and checks that a nested guest call returned
 * before its caller goes on.
 */
#include "runtime/psx/cpu/execution_result.h"

#include <array>
#include <iterator>

#include "quorin/log.h"

namespace psx::cpu {
namespace {

constexpr std::array<std::string_view, 8> kExitNames = {
    "guest-return", "budget-exhausted", "host-service",  "interrupt-or-exception",
    "frame-boundary", "cooperative-yield", "process-exit", "fault"};

}  // namespace

std::string_view executionExitName(ExecutionExitReason reason) {
  // The enum value indexes kExitNames directly, so the names must stay in enum order; any value
  // past 7 prints "invalid".
  const auto index = static_cast<std::size_t>(reason);
  return index < kExitNames.size() ? kExitNames[index] : "invalid";
}

bool requireGuestReturn(const ExecutionResult& result, std::string_view caller) {
  if (result.returned()) return true;
  // Logs rather than aborts; what to do on false is left to the caller.
  quorin::error("executor",
                "{} required a completed guest call, but execution exited as {} at 0x{:08X} after {} cycles: {}",
                caller, executionExitName(result.reason), result.pc, result.cycles, result.message);
  return false;
}

std::string_view gprName(unsigned index) { return index < std::size(kGprNames) ? kGprNames[index] : "?"; }

}  // namespace psx::cpu
