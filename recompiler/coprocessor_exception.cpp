/*
 * Works out which coprocessor a word needs and whether Status enables it, and enters an exception:
 * mrec_take_exception rewrites EPC, CAUSE and Status in the CP0 registers, raises the exception
 * exit flag and returns the handler vector for its caller to jump to.
 */
#include "recompiler/coprocessor_exception.h"

#include "recompiler/opcode.h"
#include "recompiler/state.h"

namespace {

constexpr std::uint32_t kCausePending = 0xFF00;
constexpr std::uint32_t kCauseBranchDelay = 0x80000000;
constexpr std::uint32_t kStatusBootVectors = 1u << 22;
constexpr std::uint32_t kRamVector = 0x80000080;
constexpr std::uint32_t kRomVector = 0xBFC00180;

}  // namespace

int mrec_coprocessor_of(std::uint32_t word) {
  const std::uint32_t op = mrec::op_of(word);
  // COPz is 0x10 + z, LWCz 0x30 + z, SWCz 0x38 + z.
  if ((op & 0x3C) == 0x10 || (op & 0x3C) == 0x30 || (op & 0x3C) == 0x38) return static_cast<int>(op & 3);
  return -1;
}

bool mrec_coprocessor_usable(const mrec_state* state, std::uint32_t word) {
  const int coprocessor = mrec_coprocessor_of(word);
  if (coprocessor < 0 || mrec::op_of(word) == mrec::OP_CP0) return true;
  return (state->regs.cp0[mrec::CP0_STATUS] >> (28 + coprocessor)) & 1;
}

std::uint32_t mrec_take_exception(mrec_state* state, std::uint32_t epc, std::uint32_t cause,
                                  std::uint32_t branchDelay) noexcept {
  std::uint32_t* cp0 = state->regs.cp0;
  cp0[mrec::CP0_EPC] = epc;
  // Of the old CAUSE only the pending bits survive.
  cp0[mrec::CP0_CAUSE] = (cp0[mrec::CP0_CAUSE] & kCausePending) | cause | (branchDelay ? kCauseBranchDelay : 0);
  const std::uint32_t status = cp0[mrec::CP0_STATUS];
  // Pushes the mode stack: the low four bits move up by two and the current pair becomes zero, so
  // 0b000101 becomes 0b010100.
  cp0[mrec::CP0_STATUS] = (status & ~0x3Fu) | ((status & 0xFu) << 2);
  mrec_raise_exit(state, kMrecExitException);
  return (status & kStatusBootVectors) ? kRomVector : kRamVector;
}
