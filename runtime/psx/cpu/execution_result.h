#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "recompiler/mrec.h"

namespace psx::cpu {

// Why a stretch of guest execution ended. The numbering is part of saved and
// reported results, so the two reasons nothing produces keep their places.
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

// The outcome of every run, guest call, host service and BIOS delivery.
struct ExecutionResult {
  ExecutionExitReason reason = ExecutionExitReason::kGuestReturn;
  // Where execution stopped and resumes; for a guest return, the return address.
  std::uint32_t pc = 0;
  // Emulated CPU ticks used: one per executed guest instruction.
  std::uint64_t cycles = 0;
  std::string message;

  bool returned() const { return reason == ExecutionExitReason::kGuestReturn; }
};

// "invalid" past the last reason.
std::string_view executionExitName(ExecutionExitReason reason);

// True on a guest return; otherwise logs why the caller could not go on.
bool requireGuestReturn(const ExecutionResult& result, std::string_view caller);

// The conventional MIPS register names; register 30 is "fp".
inline constexpr const auto& kGprNames = kMrecGprNames;

// "?" past register 31.
std::string_view gprName(unsigned index);

}  // namespace psx::cpu
