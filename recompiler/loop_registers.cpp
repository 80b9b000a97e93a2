#include "recompiler/loop_registers.h"

#include "recompiler/block_cache.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/state.h"

using namespace mrec;

namespace {

// A branch the emitter compiles as a jump back to the label.
bool goesBackTo(const mrec_block* block, unsigned index, unsigned label) {
  const opcode& op = block->opcodes[index];
  if (!is_conditional_branch(op.word) || !op_flag_local_branch(op.flags) || simm_of(op.word) >= 0) return false;
  return branch_target_index(op, index) == static_cast<int>(label);
}

}  // namespace

mrec_kept_regs mrec_loop_kept_regs(const mrec_block* block, std::uint16_t label) {
  mrec_kept_regs kept = kMrecNoKeptRegs;
  const unsigned count = block->op_count;
  unsigned last = label;
  bool loops = false;
  for (unsigned i = label; i < count; ++i) {
    if (!goesBackTo(block, i, label)) continue;
    loops = true;
    last = op_flag_no_ds(block->opcodes[i].flags) || i + 1 == count ? i : i + 1;
  }
  if (!loops) return kept;

  constexpr int kWords = kMrecWordHi + 1;
  unsigned uses[kWords] = {};
  for (unsigned i = label; i <= last; ++i) {
    const std::uint32_t word = block->opcodes[i].word;
    const std::uint64_t touched = effective_read_mask(word) | effective_write_mask(word);
    for (int reg = 1; reg < kWords; ++reg) uses[reg] += (touched >> reg) & 1;
  }
  for (int entry = 0; entry < kMrecKeptEntries; ++entry) {
    int best = 0;
    for (int reg = 1; reg < kWords; ++reg) {
      if (uses[reg] > uses[best]) best = reg;
    }
    if (best == 0) break;
    kept.guest[entry] = static_cast<std::int16_t>(best);
    uses[best] = 0;
  }
  return kept;
}
