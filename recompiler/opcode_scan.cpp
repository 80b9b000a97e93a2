/*
 * Answers the questions the optimizer passes ask about one block's opcode records: which registers
 * a word really reads and writes, whether it is undefined or ends execution, where a branch lands,
 * and how far a register's value reaches. All register queries go through the effective masks, so
 * a copying SLL counts as a move. The searches return -1 or false when unsure, and stop at SYNC
 * records, at exits and at the end of straight-line code. nullify_branch edits the list and, when
 * the branch had placed resume points, rebuilds the SYNC flags through mrec_reset_syncs.
 */
#include "recompiler/opcode_scan.h"

#include <initializer_list>

#include "recompiler/block_cache.h"
#include "recompiler/coprocessor_exception.h"

namespace mrec {
namespace {

// With a zero shift the SLL moves rt into rd unchanged; for example SLL $4, $5, 0 copies $5 into
// $4. When rd equals rt the word is left to the plain masks.
bool isCopyingSll(std::uint32_t word) {
  return op_of(word) == OP_SPECIAL && funct_of(word) == SPECIAL_SLL && shamt_of(word) == 0 &&
         rd_of(word) != rt_of(word);
}

// Builds a 64-bit set at compile time for the tables in is_undefined; every listed value must be
// below 64, since a larger shift is undefined.
constexpr std::uint64_t bits(std::initializer_list<std::uint32_t> list) {
  std::uint64_t mask = 0;
  for (std::uint32_t bit : list) mask |= std::uint64_t{1} << bit;
  return mask;
}

bool isLoadOp(std::uint32_t op) { return op == OP_META_LWU || (op >= OP_LB && op <= OP_LWR) || op == OP_LWC2; }

// A word whose exception the guest's handler sees: no instruction at all,
// or one for a coprocessor other than COP0, which may be unusable.
bool raisesException(std::uint32_t word) {
  return is_undefined(word) || (mrec_coprocessor_of(word) >= 0 && op_of(word) != OP_CP0);
}

}  // namespace

std::uint64_t effective_read_mask(std::uint32_t word) {
  if (isCopyingSll(word)) return std::uint64_t{1} << rt_of(word);
  return opcode_read_mask(word);
}

std::uint64_t effective_write_mask(std::uint32_t word) {
  if (isCopyingSll(word)) return std::uint64_t{1} << rd_of(word);
  return opcode_write_mask(word);
}

bool is_undefined(std::uint32_t word) {
  // Each set holds the SPECIAL function codes or primary opcodes that are instructions. A word is
  // undefined when its code is missing from the set that applies: an unlisted funct shifts a 0
  // into bit 0, so the test returns true.
  static constexpr std::uint64_t kSpecial = bits({
      SPECIAL_SLL, SPECIAL_SRL, SPECIAL_SRA, SPECIAL_SLLV, SPECIAL_SRLV, SPECIAL_SRAV, SPECIAL_JR, SPECIAL_JALR,
      SPECIAL_SYSCALL, SPECIAL_BREAK, SPECIAL_MFHI, SPECIAL_MTHI, SPECIAL_MFLO, SPECIAL_MTLO, SPECIAL_MULT,
      SPECIAL_MULTU, SPECIAL_DIV, SPECIAL_DIVU, SPECIAL_ADD, SPECIAL_ADDU, SPECIAL_SUB, SPECIAL_SUBU, SPECIAL_AND,
      SPECIAL_OR, SPECIAL_XOR, SPECIAL_NOR, SPECIAL_SLT, SPECIAL_SLTU});
  static constexpr std::uint64_t kPrimary = bits({
      OP_SPECIAL, OP_REGIMM, OP_J, OP_JAL, OP_BEQ, OP_BNE, OP_BLEZ, OP_BGTZ, OP_ADDI, OP_ADDIU, OP_SLTI, OP_SLTIU,
      OP_ANDI, OP_ORI, OP_XORI, OP_LUI, OP_CP0, OP_CP2, OP_META_MULT2, OP_META_MULTU2, OP_META_LWU, OP_META_SWU,
      OP_LB, OP_LH, OP_LWL, OP_LW, OP_LBU, OP_LHU, OP_LWR, OP_SB, OP_SH, OP_SWL, OP_SW, OP_SWR, OP_LWC2, OP_SWC2,
      OP_META});
  switch (op_of(word)) {
    case OP_SPECIAL:
      return !((kSpecial >> funct_of(word)) & 1);
    case OP_REGIMM: {
      const std::uint32_t kind = rt_of(word);
      return kind != REGIMM_BLTZ && kind != REGIMM_BGEZ && kind != REGIMM_BLTZAL && kind != REGIMM_BGEZAL;
    }
    case OP_META:
      return (word & 31) > META_COM;
    default:
      return !((kPrimary >> op_of(word)) & 1);
  }
}

bool is_conditional_branch(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  return op == OP_REGIMM || (op >= OP_BEQ && op <= OP_BGTZ);
}

bool ends_execution(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  return is_syscall(word) || (op == OP_SPECIAL && funct_of(word) == SPECIAL_BREAK) || raisesException(word);
}

int branch_target_index(const opcode& branch, unsigned index) {
  // Example: a branch at index 5 with offset 3 lands on 9. If its delay slot was moved in front of
  // it (NO_DS), the branch sits one record later than the guest wrote it, so the target is 8.
  return static_cast<int>(index) + 1 + simm_of(branch.word) - (op_flag_no_ds(branch.flags) ? 1 : 0);
}

int find_next_reader(const opcode* list, unsigned count, unsigned index, int reg) {
  // The record at index is itself examined, so it can be its own answer. A SYNC on it fails at
  // once, and a SYNC on any later record ends the search before that record is tested.
  if (index >= count || op_flag_sync(list[index].flags)) return -1;
  for (unsigned i = index; i < count; ++i) {
    const opcode& op = list[i];
    if (i > index && op_flag_sync(op.flags)) return -1;
    if (reads_reg(op.word, reg)) return static_cast<int>(i);
    if (writes_reg(op.word, reg) || ends_execution(op.word)) return -1;
    if (has_delay_slot(op.word) && op_flag_no_ds(op.flags)) return -1;
    // After a delay slot the branch may have left, so the search ends once the slot itself has
    // been checked.
    if (is_delay_slot(list, i)) return -1;
  }
  return -1;
}

int find_prev_writer(const opcode* list, unsigned count, unsigned index, int reg) {
  if (index >= count || op_flag_sync(list[index].flags)) return -1;
  // Visits index - 1 down to 0; the unsigned i-- > 0 form never wraps.
  for (unsigned i = index; i-- > 0;) {
    const opcode& op = list[i];
    if (op_flag_sync(op.flags) || has_delay_slot(op.word) || ends_execution(op.word)) return -1;
    if (writes_reg(op.word, reg)) return is_delay_slot(list, i) ? -1 : static_cast<int>(i);
    if (reads_reg(op.word, reg)) return -1;
  }
  return -1;
}

namespace {

// After a branch at `index` only its delay slot is sure to run.
bool deadAfterBranch(const opcode* list, unsigned count, unsigned index, int reg) {
  // False when the slot was moved in front of the branch (NO_DS) or no record follows the branch,
  // since then no later instruction is sure to run.
  if (op_flag_no_ds(list[index].flags) || index + 1 >= count) return false;
  // A delayed load in the slot still leaves the old value to the first
  // instruction at the target.
  const opcode& slot = list[index + 1];
  if (op_flag_load_delay(slot.flags) && opcode_has_load_delay(slot.word)) return false;
  return !reads_reg(slot.word, reg) && writes_reg(slot.word, reg);
}

}  // namespace

bool reg_is_dead(const opcode* list, unsigned count, unsigned index, int reg) {
  // False at a resume point or a delay slot, where control may arrive from elsewhere or leave
  // right after. When index is a branch, only its slot decides. Running off the block's end also
  // gives false, since reg may be read after the block.
  if (index >= count || op_flag_sync(list[index].flags) || is_delay_slot(list, index)) return false;
  if (has_delay_slot(list[index].word)) return deadAfterBranch(list, count, index, reg);
  for (unsigned i = index + 1; i < count; ++i) {
    const opcode& op = list[i];
    if (reads_reg(op.word, reg)) return false;
    // An instruction that may take an exception writes nothing when it does.
    if (ends_execution(op.word)) return false;
    if (writes_reg(op.word, reg)) return true;
    if (has_delay_slot(op.word)) return deadAfterBranch(list, count, i, reg);
  }
  return false;
}

bool reg_is_read_or_written(const opcode* list, unsigned first, unsigned end, int reg) {
  for (unsigned i = first; i < end; ++i) {
    const std::uint32_t word = list[i].word;
    if (!is_nop(word) && (reads_reg(word, reg) || writes_reg(word, reg))) return true;
  }
  return false;
}

void nullify_branch(mrec_block* block, unsigned index) {
  opcode* list = block->opcodes;
  opcode& branch = list[index];
  // Both kinds of branch put resume points elsewhere in the block: one
  // where it lands, one after the branch in its delay slot.
  const bool marksTargets = op_flag_local_branch(branch.flags) || op_flag_emulate_branch(branch.flags);
  // The slot is the record after the branch, or the one before it when NO_DS says the slot was
  // moved in front.
  const int slot = op_flag_no_ds(branch.flags) ? static_cast<int>(index) - 1 : static_cast<int>(index) + 1;
  if (slot >= 0 && slot < block->op_count) {
    const std::uint32_t slotWord = list[slot].word;
    if (raisesException(slotWord)) return;
    opcode& delay = list[slot];
    if (isLoadOp(op_of(delay.word))) delay.flags &= ~LOAD_DELAY;
  }
  branch.word = 0;
  // Word 0 is the NOP. Only SYNC survives among the flags, so LOCAL_BRANCH and EMULATE_BRANCH are
  // gone and mrec_reset_syncs no longer marks this branch's targets.
  branch.flags &= SYNC;
  if (marksTargets) {
    // mrec_reset_syncs clears every SYNC, including this record's, so the bits kept above are
    // saved and ORed back afterwards.
    const std::uint32_t own = branch.flags;
    mrec_reset_syncs(block);
    branch.flags |= own;
  }
}

void mrec_reset_syncs(mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  // Clearing first drops marks left by branches that have since changed or been nullified; the
  // loop below sets them again from the current flags.
  for (unsigned i = 0; i < count; ++i) list[i].flags &= ~SYNC;
  for (unsigned i = 0; i < count; ++i) {
    const opcode& op = list[i];
    if (!has_delay_slot(op.word)) continue;
    if (op_flag_local_branch(op.flags)) {
      const int target = branch_target_index(op, i);
      if (target >= 0 && target < static_cast<int>(count)) list[target].flags |= SYNC;
    }
    if (op_flag_emulate_branch(op.flags) && i + 2 < count) list[i + 2].flags |= SYNC;
  }
}

}  // namespace mrec
