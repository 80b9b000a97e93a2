/*
 * Swaps a branch with its delay-slot instruction when the slot neither writes a register the
 * branch reads nor touches the link register it sets, so the branch becomes the later record,
 * marked NO_DS. mrec_switch_delay_slots filters each adjacent pair of records, then asks
 * mrec_can_switch_delay_slot about the words.
 */
#include "recompiler/delay_slots.h"

#include <utility>

#include "recompiler/block_cache.h"
#include "recompiler/opcode_scan.h"

namespace mrec {

bool mrec_can_switch_delay_slot(std::uint32_t branch, std::uint32_t slot) {
  if (op_of(slot) == OP_SPECIAL && (funct_of(slot) == SPECIAL_SYSCALL || funct_of(slot) == SPECIAL_BREAK)) {
    return false;
  }
  const std::uint64_t touched = effective_read_mask(slot) | effective_write_mask(slot);
  const auto writes = [slot](std::uint32_t reg) { return reg != 0 && writes_reg(slot, static_cast<int>(reg)); };
  const auto touches = [touched](std::uint32_t reg) { return reg != 0 && ((touched >> reg) & 1); };
  const std::uint32_t rs = rs_of(branch), rt = rt_of(branch);
  switch (op_of(branch)) {
    case OP_SPECIAL:
      // Moving jr $t0 after addiu $t0, $t0, 4 would change the target, so a slot writing rs stays
      // put; the link register rd, which the branch writes, must be untouched too.
      if (funct_of(branch) == SPECIAL_JALR) return !touches(rd_of(branch)) && !writes(rs);
      if (funct_of(branch) == SPECIAL_JR) return !writes(rs);
      return true;
    case OP_JAL:
      return !touches(31);
    case OP_REGIMM:
      if (rt == REGIMM_BLTZAL || rt == REGIMM_BGEZAL) return !touches(31) && !writes(rs);
      if (rt == REGIMM_BLTZ || rt == REGIMM_BGEZ) return !writes(rs);
      return true;
    case OP_BLEZ: case OP_BGTZ:
      return !writes(rs);
    case OP_BEQ: case OP_BNE:
      return !writes(rs) && !writes(rt);
    default:
      return true;
  }
}

int mrec_switch_delay_slots(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  for (unsigned i = 0; i + 1 < count; ++i) {
    opcode& branch = list[i];
    opcode& slot = list[i + 1];
    if (branch.word == 0 || !has_delay_slot(branch.word)) continue;
    if (branch.flags & (NO_DS | EMULATE_BRANCH)) continue;
    if (is_delay_slot(list, i)) continue;
    if (slot.word == 0 || op_flag_sync(slot.flags)) continue;
    if (is_undefined(branch.word) || is_undefined(slot.word) || has_delay_slot(slot.word)) continue;
    if (op_flag_load_delay(slot.flags) && opcode_has_load_delay(slot.word)) continue;
    if (!mrec_can_switch_delay_slot(branch.word, slot.word)) continue;
    // Flags travel with their words, but SYNC stays at position i; the slot's own SYNC was ruled
    // out above, so only the branch's moves back.
    const std::uint32_t branchSync = branch.flags & SYNC;
    std::swap(branch.word, slot.word);
    std::swap(branch.pc, slot.pc);
    std::swap(branch.flags, slot.flags);
    // Both records get NO_DS, so the branch, now at i + 1, is skipped on the next pass of the
    // loop.
    list[i].flags |= branchSync | NO_DS;
    list[i + 1].flags = (list[i + 1].flags & ~SYNC) | NO_DS;
  }
  return 0;
}

}  // namespace mrec
