#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/native_key.h"

class Core;

// Native code calls guest functions the way guest code does (MIPS O32: at
// most four arguments in a0 to a3, the result in v0, return to ra). The
// variants differ in what a call that did not return becomes: handed back,
// a stopped process (ToReturn), or the exit request of the execution running
// the native caller (OrPropagate). Each call keeps the Core's host call path,
// writer latch and, inside a native routine, pc as it found them.
namespace psx::cpu {

struct GuestCallSite {
  std::uint32_t entry = 0;
  std::uint32_t returnAddress = 0;
};

struct Division {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
};

// The fourteen registers a routine either returns in or must preserve.
inline constexpr unsigned kO32PreservedOrResultRegisters[] = {2, 3, 16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31};

// The host service at entry when it is one, else the guest code there until ra.
ExecutionResult dispatchGuest(Core& core, std::uint32_t entry, ExecutionBudget budget, std::string_view caller);
void dispatchGuestToReturn(Core& core, std::uint32_t entry, ExecutionBudget budget, std::string_view caller);
// Registers past the arguments given keep their values.
ExecutionResult dispatchGuestWithArguments(Core& core, std::uint32_t entry, std::span<const std::uint32_t> arguments,
                                           ExecutionBudget budget);
bool dispatchGuestOrPropagate(Core& core, std::uint32_t entry, std::string_view caller);
ExecutionResult dispatchGuestUntilExit(Core& core, std::uint32_t entry, ExecutionBudget budget);

// The guest original of an override, with the override switched off while
// it runs; overrides it calls still run.
ExecutionResult callOriginal(Core& core, const NativeKey& key, ExecutionBudget budget);
ExecutionResult callOriginal(Core& core, std::uint32_t address, ExecutionBudget budget);
void callOriginalToReturn(Core& core, const NativeKey& key, ExecutionBudget budget, std::string_view caller);
void callOriginalToReturn(Core& core, std::uint32_t address, ExecutionBudget budget, std::string_view caller);
bool callOriginalOrPropagate(Core& core, std::uint32_t address);

// Continue a call that an earlier host turn suspended at pc.
ExecutionResult resumeOriginal(Core& core, const NativeKey& key, std::uint32_t pc, std::uint32_t returnAddress,
                               ExecutionBudget budget);
ExecutionResult resumeGuestToReturn(Core& core, GuestCallSite site, std::uint32_t pc, ExecutionBudget budget);

// For a guest call a native routine makes: true when it returned. Otherwise
// the call is that native's failure, not the host's: the first failure of
// each caller is logged, and the guest's stop ends the execution running the
// native as a fault at the guest's pc, as it would have ended the routine the
// native replaces. The native leaves the rest of its work undone.
bool completeOrFail(Core& core, const ExecutionResult& result, std::string_view caller);

// Interrupts are held back while a native routine runs; one that waits for
// an interrupt-driven change delivers them here.
void takePendingInterrupts(Core& core);
std::uint32_t guestReturnValue(Core& core);

// R3000 DIV and DIVU into LO and HI: division by zero and overflow give the
// console's answers, never a host trap.
void divide(Core& core, Division division);
void divideUnsigned(Core& core, Division division);

}  // namespace psx::cpu
