// Branches and jumps. A jump, and a branch leaving the block, ends the block
// through the dispatcher; a local branch jumps inside the block. Delay slots
// still behind their branch are compiled inside the branch, once per path.
#include <cstddef>
#include <cstring>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/emit_families.h"
#include "recompiler/emitter.h"
#include "recompiler/loop_registers.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/regcache.h"
#include "recompiler/state.h"

using codegen::JitState;
using codegen::Node;
using codegen::Reg;
using namespace mrec;

namespace {

enum class Cond { Eq, Ne, Le, Gt, Lt, Ge };

// Tests of a linked turn that can each send the branch out of the block.
constexpr int kTurnChecks = 4;

// A conditional jump on a against b, or against 0 when withZero.
Node* branchOn(JitState& jit, Cond cond, Reg a, Reg b, bool withZero) {
  switch (cond) {
    case Cond::Eq: return withZero ? jit.beqi_i(a, 0) : jit.beqr_i(a, b);
    case Cond::Ne: return withZero ? jit.bnei_i(a, 0) : jit.bner_i(a, b);
    case Cond::Le: return jit.blei(a, 0);
    case Cond::Gt: return jit.bgti(a, 0);
    case Cond::Lt: return jit.blti(a, 0);
    case Cond::Ge: return jit.bgei(a, 0);
  }
  return nullptr;
}

// The guest address of the instruction after the delay slot, as it stood.
std::uint32_t linkAddress(const mrec_block* block, std::uint16_t index) {
  const opcode& op = block->opcodes[index];
  return mrec_record_pc(block, index) - (op_flag_no_ds(op.flags) ? 4 : 0) + 8;
}

// Compiles the delay slot of the branch at index on one of its paths.
void compileDelaySlot(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  cstate->no_load_delay = true;
  cstate->in_delay_slot = true;
  mrec_rec_opcode(cstate, block, static_cast<std::uint16_t>(index + 1));
  cstate->in_delay_slot = false;
}

void writeLink(mrec_cstate* cstate, const mrec_block* block, std::uint32_t link) {
  JitState& jit = mrec_jit(block);
  const Reg r = mrec_alloc_reg_out(cstate->reg_cache, jit, 31, link < 0x80000000u ? EXT_SIGN | EXT_ZERO : EXT_ZERO);
  mrec_load_imm(cstate->reg_cache, jit, r, block->pc, link);
  mrec_free_reg(cstate->reg_cache, r);
}

// The guest registers a turn of the loop that branches back at `index` to
// the block's first record may write, as compiled and as the guest wrote
// them: a record past the branch and its delay slot runs on to the block's
// end, or back through a later branch of the block, which tests its own
// turn.
std::uint32_t writtenRegisters(const mrec_block* block, std::uint16_t index) {
  std::uint64_t written = 0;
  for (std::uint32_t i = 0; i < block->op_count && i < index + 2u; ++i) {
    std::uint32_t guest;
    std::memcpy(&guest, block->guest_words + i, sizeof(guest));
    written |= effective_write_mask(block->opcodes[i].word) | effective_write_mask(guest);
  }
  return static_cast<std::uint32_t>(written);
}

// Whether a record the block may have run since it was entered, or since
// the loop at `index` last turned, stores, as compiled or as the guest wrote
// it: a store into RAM clears its word's lookup slot inline. A record past
// the branch and its delay slot runs on to the block's end, or back through
// a later branch of the block, which tests the slot itself for the stores
// before it.
bool storesBeforeTurning(const mrec_block* block, std::uint16_t index) {
  const std::uint32_t end = index + 2u;
  for (std::uint32_t i = 0; i < block->op_count && i < end; ++i) {
    std::uint32_t guest;
    std::memcpy(&guest, block->guest_words + i, sizeof(guest));
    if (opcode_is_store(block->opcodes[i].word) || opcode_is_store(guest)) return true;
  }
  return false;
}

// A branch taken where pc's lookup-table slot holds no code.
Node* testSlotEmpty(const mrec_state* state, JitState& jit, std::uint32_t pc) {
  const std::int64_t slot = mrec_lut_slot_offset(state, mrec_lut_offset(pc));
  return state->narrow_lut ? jit.beqxi_i(slot, kMrecStateReg, 0) : jit.beqxi_l(slot, kMrecStateReg, 0);
}

// The branch back to the block's first record while a boundary callback is
// set, its cycles paid: the turn stays in the block where entering the
// block's pc again would change nothing and spare the callback, which is
// known without testing the entry while the entry word still names the
// block as the dispatcher left it (no call since, so the idle word, the
// epoch and the admissions stand) and the block writes neither ra nor the
// track's call register: an entry made through the dispatcher's checks is
// then made again alike. Where the block stores, its lookup slot must still
// hold its code (a store into the block, or an access that learnt its
// class, clears it; the code itself is replaced only in a call). Every
// branch in `leave` goes to the block's end instead, where the dispatcher
// decides. The counter is the caller's to test, last: where the loop's
// words are in place already, its test is the branch back itself. Returns
// the checks made.
int testLinkedTurn(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, Node* (&leave)[kTurnChecks]) {
  const mrec_state* state = cstate->state;
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const Reg s = kMrecStateReg;
  const std::uint32_t written = writtenRegisters(block, index);
  int n = 0;
  if (written & (1u << 31)) {
    leave[n++] = jit.jmpi();
    return n;
  }
  // The mask is tested in a register (a test of a word in memory against a
  // wide mask runs slower here than the load and the test), taken before
  // the first test, so that what giving it away writes back is written on
  // every way out.
  const bool masked = (written & ~cstate->entry_unmasked) != 0;
  const Reg mask = masked ? mrec_alloc_reg_temp(cache, jit) : Reg{};
  // The entry pc names a pc only while the idle word and epoch stand
  // tested, so it alone says both.
  leave[n++] = jit.bnexi_i(kMrecEntryPc, s, static_cast<std::int32_t>(block->pc));
  if (masked) {
    jit.ldxi_ui(mask, s, kMrecCallMask);
    leave[n++] = jit.bmsi(mask, static_cast<std::int32_t>(written));
    mrec_free_reg(cache, mask);
  }
  if (storesBeforeTurning(block, index)) leave[n++] = testSlotEmpty(state, jit, block->pc);
  return n;
}

// Every conditional branch: skip jumps over the taken path, take jumps to
// the target; link is the link address or 0.
void rec_b(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, Cond skip, Cond take,
           std::uint32_t link, bool always, bool withZero) {
  mrec_state* state = cstate->state;
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = block->opcodes[index];
  const std::uint32_t cost = state->cycles_per_opcode;
  const bool noDs = op_flag_no_ds(op.flags);
  const bool slotExists = !noDs && index + 1u < block->op_count;
  const bool hasSlot = slotExists && block->opcodes[index + 1].word != 0;
  const std::int32_t offset = simm_of(op.word);
  const int target = index + 1 + offset - (noDs ? 1 : 0);
  const bool local = op_flag_local_branch(op.flags) && target >= 0 && target < block->op_count;

  const std::uint32_t total = cstate->cycles + cost + (noDs ? 0 : cost);
  cstate->cycles = 0u - cost;

  // BLTZAL and BGEZAL on $ra test the link they write, as the interpreter
  // does; on both paths the delay slot sees the link.
  const bool linksFirst = link && rs_of(op.word) == 31;
  if (linksFirst) writeLink(cstate, block, link);
  const std::uint32_t pathLink = linksFirst ? 0 : link;
  Reg rs{}, rt{};
  bool direct = false;
  if (!always) {
    // Equality looks at the low 32 bits alone; the signed tests against 0
    // at the whole sign-extended word.
    const std::uint8_t form = take == Cond::Eq || take == Cond::Ne ? 0 : EXT_SIGN;
    rs = mrec_alloc_reg_in(cache, jit, static_cast<int>(rs_of(op.word)), form);
    if (!withZero) rt = mrec_alloc_reg_in(cache, jit, static_cast<int>(rt_of(op.word)), form);
    mrec_do_early_unload(cstate, block, index);
    // A link written before the jump could take an operand's register.
    direct = local && offset >= 0 && !hasSlot && !link && !mrec_has_dirty_regs(cache);
    // Its empty delay slot is counted once, for both paths, with what is
    // kept back, while the operands are still held.
    if (direct && slotExists) mrec_emit_count_instruction(cstate, jit);
    if (direct) mrec_emit_count_pending(cstate, jit);
  }
  // A local branch whose delay slot neither calls nor leaves pays its
  // cycles on each path, the taken one right before it tests the counter
  // (no code between sees it).
  const bool payOnPaths =
      local && !direct && total && (!slotExists || mrec_record_stays_in_block(block->opcodes[index + 1].word));
  const auto pay = [&] { jit.subi(kMrecCycleReg, kMrecCycleReg, static_cast<std::int32_t>(total)); };
  if (total && !payOnPaths) pay();

  // The counts kept back as the branch splits: the taken path adds them
  // before it jumps, the other goes on with them.
  const std::uint32_t pending = cstate->pending_instructions;
  const std::uint32_t pendingLoads = cstate->pending_plain_loads;
  Node* skipNode = nullptr;
  nreg* snapshot = nullptr;
  if (!always) {
    if (!direct) skipNode = branchOn(jit, skip, rs, rt, withZero);
    mrec_free_regs(cache);
    snapshot = mrec_regcache_enter_branch(cache);
    if (!snapshot) {
      cache->failed = true;
      return;
    }
  }

  const bool backward = offset < 0;
  if (local) {
    if (pathLink) writeLink(cstate, block, pathLink);
    if (!direct && slotExists) compileDelaySlot(cstate, block, index);
    mrec_emit_count_pending(cstate, jit);
    if (payOnPaths) pay();
    // Back to a loop head, or forward to a label, the words it keeps go in
    // place and need no write-back.
    const mrec_branch_target* head = backward ? mrec_find_target(cstate, static_cast<std::uint32_t>(target)) : nullptr;
    const bool forward = !backward && mrec_forward_keeps(block, static_cast<std::uint32_t>(target));
    const mrec_kept_regs landing =
        head ? head->kept : forward ? mrec_label_kept_regs(block, static_cast<std::uint16_t>(target)) : kMrecNoKeptRegs;
    // A branch with no way of its own lands with the words as they are.
    const bool kept =
        (head || forward) && !op_flag_idle_loop(op.flags) && (!direct || mrec_regcache_in_place(cache, landing));
    // Tested before the words go in place, so that a branch that leaves
    // costs little more than one that always did.
    Node* leave[kTurnChecks] = {};
    nreg* leaving = nullptr;
    const bool idle = op_flag_idle_loop(op.flags);
    // A turn that finds the words in place (the join below emits nothing)
    // goes back on the counter's own test.
    bool turnsOnCounter = false;
    if (state->ops.block_boundary) {
      const int checks = testLinkedTurn(cstate, block, index, leave);
      turnsOnCounter = !idle && mrec_regcache_in_place(cache, kept ? landing : kMrecNoKeptRegs);
      if (!turnsOnCounter) leave[checks] = jit.blei(kMrecCycleReg, 0);
      leaving = mrec_regcache_enter_branch(cache);
      if (!leaving) cache->failed = true;
    }
    if (kept) {
      mrec_regcache_join(cache, jit, landing);
    } else {
      mrec_clean_regs(cache, jit);
    }
    if (idle) {
      // Waiting is over at once: the run ends and the host catches up.
      const Reg t = mrec_alloc_reg_temp(cache, jit);
      jit.lti(t, kMrecCycleReg, 0);
      jit.movzr(kMrecCycleReg, t, t);
      mrec_free_reg(cache, t);
    } else if (state->ops.block_boundary) {
      Node* back = turnsOnCounter ? jit.bgti(kMrecCycleReg, 0) : jit.jmpi();
      cstate->local_branches[cstate->nb_local_branches++] = {back, static_cast<std::uint32_t>(target), kept, landing};
      if (leaving) mrec_regcache_leave_branch(cache, leaving);
      for (Node* check : leave) {
        if (check) jit.patch(check);
      }
    } else {
      Node* jump = direct ? branchOn(jit, take, rs, rt, withZero) : backward ? jit.bgti(kMrecCycleReg, 0) : jit.jmpi();
      cstate->local_branches[cstate->nb_local_branches++] = {jump, static_cast<std::uint32_t>(target), kept, landing};
    }
  }
  if (!local || backward) {
    cstate->no_load_delay = local;
    const std::uint32_t next = mrec_record_pc(block, index) + 4u * static_cast<std::uint32_t>(1 + offset) -
                               (noDs ? 4u : 0u);
    // A local branch linked before its delay slot ran, which may have
    // written $ra since.
    mrec_emit_end_of_block(cstate, block, index, -1, next, 31, local ? 0 : pathLink, false);
  }

  if (!always) {
    if (skipNode) jit.patch(skipNode);
    mrec_regcache_leave_branch(cache, snapshot);
    cstate->pending_instructions = pending;
    cstate->pending_plain_loads = pendingLoads;
    if (payOnPaths) pay();
    if (pathLink) writeLink(cstate, block, pathLink);
    if (!direct && slotExists) compileDelaySlot(cstate, block, index);
  }
}

void endWithJump(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, int link_reg,
                 std::uint32_t link) {
  const std::uint32_t word = block->opcodes[index].word;
  const std::uint32_t next = (block->pc & 0xF0000000u) | (target_of(word) << 2);
  mrec_emit_end_of_block(cstate, block, index, -1, next, link_reg, link, true);
}

bool isZero(std::uint32_t reg) { return reg == 0; }

}  // namespace

void rec_J(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_J");
  endWithJump(cstate, block, index, 31, 0);
}

void rec_JAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_JAL");
  endWithJump(cstate, block, index, 31, linkAddress(block, index));
}

void rec_special_JR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_JR");
  const int rs = static_cast<int>(rs_of(block->opcodes[index].word));
  mrec_emit_end_of_block(cstate, block, index, rs, 0, 31, 0, true);
}

void rec_special_JALR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_JALR");
  const std::uint32_t word = block->opcodes[index].word;
  mrec_emit_end_of_block(cstate, block, index, static_cast<int>(rs_of(word)), 0, static_cast<int>(rd_of(word)),
                         linkAddress(block, index), true);
}

void rec_BEQ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_BEQ");
  const std::uint32_t word = block->opcodes[index].word;
  rec_b(cstate, block, index, Cond::Ne, Cond::Eq, 0, rs_of(word) == rt_of(word), isZero(rt_of(word)));
}

void rec_BNE(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_BNE");
  const std::uint32_t word = block->opcodes[index].word;
  rec_b(cstate, block, index, Cond::Eq, Cond::Ne, 0, false, isZero(rt_of(word)));
}

void rec_BLEZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_BLEZ");
  rec_b(cstate, block, index, Cond::Gt, Cond::Le, 0, isZero(rs_of(block->opcodes[index].word)), true);
}

void rec_BGTZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_BGTZ");
  rec_b(cstate, block, index, Cond::Le, Cond::Gt, 0, false, true);
}

void rec_regimm_BLTZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_regimm_BLTZ");
  rec_b(cstate, block, index, Cond::Ge, Cond::Lt, 0, false, true);
}

void rec_regimm_BGEZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_regimm_BGEZ");
  rec_b(cstate, block, index, Cond::Lt, Cond::Ge, 0, isZero(rs_of(block->opcodes[index].word)), true);
}

void rec_regimm_BLTZAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_regimm_BLTZAL");
  rec_b(cstate, block, index, Cond::Ge, Cond::Lt, linkAddress(block, index), false, true);
}

void rec_regimm_BGEZAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_regimm_BGEZAL");
  rec_b(cstate, block, index, Cond::Lt, Cond::Ge, linkAddress(block, index),
        isZero(rs_of(block->opcodes[index].word)), true);
}

// The mask changes only where an entry is made, and every entry writes the
// entry word: so while the entry word names the block, the mask is the one
// its entry found. An entry that finds a register the block writes in the
// mask names no pc in the entry word, and every turn of it leaves the
// block; so turns need test the mask no more. Entries land before any
// branch back does, as the block's first record is entered only at the
// block's start.
void mrec_emit_turn_entry_check(mrec_cstate* cstate, const mrec_block* block) {
  const mrec_state* state = cstate->state;
  if (!state->ops.block_boundary || block->op_count == 0) return;
  // Only a loop turns more than once an entry: a block without one would
  // pay the test at every entry to spare at most as many. The registers
  // are those the loops' turns may write; a later branch tests its own.
  int last = -1;
  for (std::uint32_t i = 0; i < block->op_count; ++i) {
    const opcode& op = block->opcodes[i];
    if (has_delay_slot(op.word) && op_flag_local_branch(op.flags) &&
        branch_target_index(op, i) <= static_cast<int>(i)) {
      last = static_cast<int>(i);
    }
  }
  if (last < 0) return;
  const std::uint32_t written = writtenRegisters(block, static_cast<std::uint16_t>(last));
  // Where ra is written every turn leaves anyway.
  if (!written || (written & (1u << 31))) return;
  JitState& jit = mrec_jit(block);
  regcache* cache = cstate->reg_cache;
  const Reg mask = mrec_alloc_reg_temp(cache, jit);
  jit.ldxi_ui(mask, kMrecStateReg, kMrecCallMask);
  Node* masked = jit.bmsi(mask, static_cast<std::int32_t>(written));
  Node* checked = jit.label();
  jit.cold(true);
  jit.patch(masked);
  jit.movi(mask, kMrecNoEntryPc);
  jit.stxi_i(kMrecEntryPc, kMrecStateReg, mask);
  jit.patch_at(jit.jmpi(), checked);
  jit.cold(false);
  mrec_free_reg(cache, mask);
  cstate->entry_unmasked = written;
}
