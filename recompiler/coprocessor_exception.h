#pragma once
#include <cstdint>

struct mrec_state;

// The exceptions an instruction raises by itself: the coprocessor-unusable
// one (which coprocessor an instruction needs, whether Status lets it run)
// and the reserved-instruction one, each entered as the console does so
// that the guest's own handler runs.

// The exception codes CAUSE reports for them.
inline constexpr std::uint32_t kMrecReservedInstruction = 10;
inline constexpr std::uint32_t kMrecCoprocessorUnusable = 11;
// CAUSE's code and coprocessor fields of an exception.
constexpr std::uint32_t mrec_exception_cause(std::uint32_t code, std::uint32_t coprocessor) {
  return code << 2 | (coprocessor & 3) << 28;
}

// The coprocessor a COPz, LWCz or SWCz word needs, or -1 for any other word.
int mrec_coprocessor_of(std::uint32_t word);
// COP0's moves and RFE always run (the guest runs in kernel mode); LWC0,
// SWC0 and coprocessors 1 to 3 run while their enable bit of Status is set.
bool mrec_coprocessor_usable(const mrec_state* state, std::uint32_t word);
// Takes the exception whose CAUSE fields are `cause` for the instruction at
// epc, or for the delay slot of the branch at epc: EPC, CAUSE (with the
// branch-delay bit, its pending bits kept) and Status's mode stack as the
// console leaves them. Raises exit flag kMrecExitException and answers the
// vector at which the guest's handler runs next.
std::uint32_t mrec_take_exception(mrec_state* state, std::uint32_t epc, std::uint32_t cause,
                                  std::uint32_t branchDelay) noexcept;
