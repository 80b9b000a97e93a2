#pragma once
#include <cstdint>

struct mrec_state;

// The coprocessor-unusable exception: which coprocessor an instruction
// needs, whether Status lets it run, and the console's exception entry that
// sends the guest to its own handler when it may not.

// The exception code CAUSE reports for it.
inline constexpr std::uint32_t kMrecCoprocessorUnusable = 11;

// The coprocessor a COPz, LWCz or SWCz word needs, or -1 for any other word.
int mrec_coprocessor_of(std::uint32_t word);
// COP0's moves and RFE always run (the guest runs in kernel mode); LWC0 and
// SWC0 never do, COP0 having no such transfers; coprocessors 1 to 3 run
// while their enable bit of Status is set.
bool mrec_coprocessor_usable(const mrec_state* state, std::uint32_t word);
// Takes the exception for the instruction at epc, or for the delay slot of
// the branch at epc: EPC, CAUSE (code, coprocessor, branch-delay bit, its
// pending bits kept) and Status's mode stack as the console leaves them.
// Raises exit flag kMrecExitException and answers the vector at which the
// guest's handler runs next.
std::uint32_t mrec_take_coprocessor_unusable(mrec_state* state, std::uint32_t epc, std::uint32_t coprocessor,
                                             std::uint32_t branchDelay) noexcept;
