#include "recompiler/emitter.h"

#include <cstddef>
#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/coprocessor_exception.h"
#include "recompiler/emit_families.h"
#include "recompiler/loop_registers.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/regcache.h"
#include "recompiler/state.h"

using codegen::JitState;
using codegen::Node;
using codegen::Reg;
using namespace mrec;

namespace {

constexpr std::int64_t kExitFlags = offsetof(mrec_state, exit_flags);
constexpr std::int64_t kCurrentPc = offsetof(mrec_state, current_pc);
constexpr std::int64_t kCurrentCycle = offsetof(mrec_state, current_cycle);
constexpr std::int64_t kTargetCycle = offsetof(mrec_state, target_cycle);
constexpr std::int64_t kBlockEntries = offsetof(mrec_state, stats.jit_block_entries);
constexpr std::int64_t kInstructions = offsetof(mrec_state, stats.jit_instructions);
constexpr std::int64_t kPlainLoadCount = offsetof(mrec_state, stats.plain_loads);
constexpr std::int64_t kLutDispatches = offsetof(mrec_state, stats.lut_dispatches);
// The byte of Status that holds the four coprocessor enable bits (28-31).
constexpr std::int64_t kStatusEnables = offsetof(mrec_state, regs.cp0) + 4 * 12 + 3;

// Primary opcodes without a member compile as reserved instructions.
constexpr mrec_rec_func kStandard[64] = {
    rec_SPECIAL, rec_REGIMM, rec_J,    rec_JAL,   rec_BEQ,  rec_BNE,  rec_BLEZ, rec_BGTZ,     // 0x00
    rec_ADDI,    rec_ADDIU,  rec_SLTI, rec_SLTIU, rec_ANDI, rec_ORI,  rec_XORI, rec_LUI,      // 0x08
    rec_CP0,     rec_absent_coprocessor, rec_CP2, rec_absent_coprocessor, nullptr, nullptr, nullptr, nullptr,  // 0x10
    nullptr,     rec_meta_MULT2, rec_meta_MULT2, rec_meta_LWU, rec_meta_SWU, nullptr, nullptr, nullptr,  // 0x18
    rec_LB,      rec_LH,     rec_LWL,  rec_LW,    rec_LBU,  rec_LHU,  rec_LWR,  nullptr,      // 0x20
    rec_SB,      rec_SH,     rec_SWL,  rec_SW,    nullptr,  nullptr,  rec_SWR,  nullptr,      // 0x28
    rec_absent_coprocessor, rec_absent_coprocessor, rec_LW, rec_absent_coprocessor,
    nullptr,     nullptr,    nullptr,  nullptr,      // 0x30
    rec_absent_coprocessor, rec_absent_coprocessor, rec_SW, rec_absent_coprocessor,
    rec_META,    nullptr,    nullptr,  nullptr,      // 0x38
};

constexpr mrec_rec_func kSpecial[64] = {
    rec_special_SLL,  nullptr,           rec_special_SRL,  rec_special_SRA,
    rec_special_SLLV, nullptr,           rec_special_SRLV, rec_special_SRAV,  // 0x00
    rec_special_JR,   rec_special_JALR,  nullptr,          nullptr,
    rec_special_exception, rec_special_exception, nullptr, nullptr,          // 0x08
    rec_special_MFHI, rec_special_MTHI,  rec_special_MFLO, rec_special_MTLO,
    nullptr,          nullptr,           nullptr,          nullptr,           // 0x10
    rec_special_MULT, rec_special_MULTU, rec_special_DIV,  rec_special_DIVU,
    nullptr,          nullptr,           nullptr,          nullptr,           // 0x18
    rec_special_ADD,  rec_special_ADDU,  rec_special_SUB,  rec_special_SUBU,
    rec_special_AND,  rec_special_OR,    rec_special_XOR,  rec_special_NOR,   // 0x20
    nullptr,          nullptr,           rec_special_SLT,  rec_special_SLTU,
    nullptr,          nullptr,           nullptr,          nullptr,           // 0x28
};

mrec_rec_func regimmMember(std::uint32_t rt) {
  switch (rt) {
    case REGIMM_BLTZ: return rec_regimm_BLTZ;
    case REGIMM_BGEZ: return rec_regimm_BGEZ;
    case REGIMM_BLTZAL: return rec_regimm_BLTZAL;
    case REGIMM_BGEZAL: return rec_regimm_BGEZAL;
    default: return nullptr;
  }
}

mrec_rec_func cp0Member(std::uint32_t rs) {
  switch (rs) {
    case CP_MFC: return rec_cp0_MFC0;
    case CP_CFC: return rec_cp0_CFC0;
    case CP_MTC: return rec_cp0_MTC0;
    case CP_CTC: return rec_cp0_CTC0;
    case CP0_RFE: return rec_cp0_RFE;
    default: return rec_CP;
  }
}

mrec_rec_func cp2Member(std::uint32_t word) {
  if (funct_of(word) != 0) return rec_CP;
  switch (rs_of(word)) {
    case CP_MFC: return rec_cp2_basic_MFC2;
    case CP_CFC: return rec_cp2_basic_CFC2;
    case CP_MTC: return rec_cp2_basic_MTC2;
    case CP_CTC: return rec_cp2_basic_CTC2;
    default: return rec_CP;
  }
}

mrec_rec_func metaMember(std::uint32_t word) {
  switch (word & 31) {
    case META_MOV: return rec_meta_MOV;
    case META_EXTC: case META_EXTS: return rec_meta_EXTC_EXTS;
    case META_COM: return rec_meta_COM;
    default: return nullptr;
  }
}

void emitException(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, std::uint32_t cause);

// A word the R3000A does not define: the guest's handler sees it.
void recReserved(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_reserved");
  emitException(cstate, block, index, mrec_exception_cause(kMrecReservedInstruction, 0));
}

void dispatch(mrec_rec_func member, mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  (member ? member : recReserved)(cstate, block, index);
}

// Adds the counts that compiled code kept back; `sign` -1 takes them back.
void addPending(const mrec_cstate* cstate, JitState& jit, std::int32_t sign) {
  if (cstate->pending_instructions) {
    jit.addxi_l(kInstructions, kMrecStateReg, sign * static_cast<std::int32_t>(cstate->pending_instructions));
  }
  if (cstate->pending_plain_loads) {
    jit.addxi_l(kPlainLoadCount, kMrecStateReg, sign * static_cast<std::int32_t>(cstate->pending_plain_loads));
  }
}

void countPendingInstructions(mrec_cstate* cstate, JitState& jit) {
  addPending(cstate, jit, 1);
  cstate->pending_instructions = 0;
  cstate->pending_plain_loads = 0;
}

}  // namespace

bool mrec_record_stays_in_block(std::uint32_t word) {
  if (word == 0) return true;
  const std::uint32_t op = op_of(word);
  switch (op) {
    case OP_SPECIAL: {
      const std::uint32_t funct = funct_of(word);
      return kSpecial[funct] && funct != SPECIAL_JR && funct != SPECIAL_JALR && funct != SPECIAL_SYSCALL &&
             funct != SPECIAL_BREAK;
    }
    case OP_META:
      return metaMember(word) != nullptr;
    default:
      return (op >= OP_ADDI && op <= OP_LUI) || op == OP_META_MULT2 || op == OP_META_MULTU2;
  }
}

namespace {

bool isObserved(const mrec_state* state, std::uint32_t pc) {
  if (!state->store_observer) return false;
  for (std::uint32_t i = 0; i < state->observed_pc_count; ++i) {
    if (state->observed_pcs[i] == pc) return true;
  }
  return false;
}

void subtractCycles(JitState& jit, std::uint32_t cycles) {
  if (cycles) jit.subi(kMrecCycleReg, kMrecCycleReg, static_cast<std::int32_t>(cycles));
}

void jumpTo(JitState& jit, void* entry) {
  jit.live(kMrecCycleReg);
  jit.patch_abs(jit.jmpi(), entry);
}

// The address of pc's lookup-table slot into the entry argument register.
void loadSlotAddress(const mrec_state* state, JitState& jit, std::uint32_t pc) {
  const std::size_t slotBytes = state->narrow_lut ? 4 : 8;
  const auto slot = reinterpret_cast<std::intptr_t>(static_cast<std::uint8_t*>(state->lut) +
                                                    slotBytes * mrec_lut_offset(pc));
  jit.movi(kMrecEntryArgReg, slot);
}

// The code in a lookup-table slot, as the slot holds it.
void loadSlotCode(const mrec_state* state, JitState& jit, Reg code, std::uint32_t slot) {
  const std::int64_t at = mrec_lut_slot_offset(state, slot);
  if (state->narrow_lut) {
    jit.ldxi_ui(code, kMrecStateReg, at);
  } else {
    jit.ldxi_l(code, kMrecStateReg, at);
  }
}

// Entries of a pc known now made from compiled code, as the dispatcher
// makes them without the callback: where the pc is admitted and the idle
// word and epoch stand untested since the last such entry (no call since),
// and the track's step is one of the two taken here, else at `slow` with
// the registers untouched but the scratch ones (every guest word is in
// memory). The track's call register and its mask are those of the last
// entry.
struct LinkedEntry {
  const mrec_state* state;
  JitState& jit;
  std::uint32_t pc;
  std::vector<Node*>& slow;
  Reg a = codegen::R(1), b = codegen::R(2), track = codegen::V(3);

  std::int64_t admission() const { return mrec_admission_offset(state, mrec_lut_offset(pc)); }
  std::int32_t word() const { return static_cast<std::int32_t>(pc); }

  void admitted() {
    const Reg s = kMrecStateReg;
    slow.push_back(jit.blei(kMrecCycleReg, 0));
    slow.push_back(jit.bnexi_i(kMrecUnchecked, s, 0));
    slow.push_back(jit.bnexi_i(admission() + kMrecAdmittedPc, s, word()));
    jit.ldxi_ui(a, s, admission() + kMrecAdmittedGeneration);
    jit.ldxi_ui(b, s, kMrecAdmissionGeneration);
    slow.push_back(jit.bner(a, b));
    jit.ldxi_l(track, s, kMrecTrack);
    slow.push_back(jit.beqi(track, 0));
  }

  // The quiet step: ra is the one the track last looked at, and the pc is
  // neither ra, the innermost return address, what the cached call calls
  // nor the value of the call register, if the track names one.
  void quiet() {
    const Reg s = kMrecStateReg;
    jit.ldxi_i(a, s, kMrecGpr + 4 * 31);
    jit.ldxi_i(b, track, kMrecTrackCachedReturn);
    slow.push_back(jit.bner(a, b));
    slow.push_back(jit.beqi(a, word()));
    slow.push_back(jit.beqxi_i(kMrecTrackInnermost, track, word()));
    slow.push_back(jit.beqxi_i(kMrecTrackCallTarget, track, static_cast<std::int32_t>(pc & 0x1FFFFFFF)));
    // The mask names the call register while the entry word stands
    // checked: a call made by a JAL names none.
    Node* none = jit.beqxi_i(kMrecCallMask, s, 0);
    jit.ldxi_ui(a, track, kMrecTrackCallRegister);
    jit.lshi(a, a, 2);
    jit.addr(a, a, s);
    jit.ldxi_i(a, a, kMrecGpr);
    slow.push_back(jit.beqi(a, word()));
    jit.patch(none);
  }

  // The call a JAL made, its link in ra and its word at link - 8 in RAM's
  // first window: looked at where ra moved, and where the call is this
  // JAL's, a frame {pc, link} opens unless the innermost frame is that one.
  void call(std::uint32_t link, std::uint32_t jal) {
    const Reg s = kMrecStateReg;
    const Reg depth = codegen::V(1), frame = codegen::V(2);
    const std::uint32_t target = mrec_jal_target(link, jal);
    slow.push_back(jit.beqxi_i(kMrecTrackInnermost, track, word()));
    Node* moved = jit.bnexi_i(kMrecTrackCachedReturn, track, static_cast<std::int32_t>(link));
    slow.push_back(jit.bnexi_i(kMrecTrackCallTarget, track, static_cast<std::int32_t>(target)));
    Node* looked = jit.label();
    jit.ldxi_l(depth, track, kMrecTrackDepth);
    jit.movi(frame, std::int64_t{link} << 32 | pc);
    Node* empty = jit.beqi(depth, 0);
    jit.subi(a, depth, 1);
    jit.andi(a, a, kMrecCallFrames - 1);
    jit.lshi(a, a, 3);
    jit.addr(a, a, track);
    jit.ldxi_l(a, a, kMrecTrackFrames);
    Node* same = jit.beqr(a, frame);
    jit.patch(empty);
    jit.addi(a, depth, 1);
    jit.stxi_l(kMrecTrackDepth, track, a);
    jit.andi(depth, depth, kMrecCallFrames - 1);
    jit.lshi(depth, depth, 3);
    jit.addr(depth, depth, track);
    jit.stxi_l(kMrecTrackFrames, depth, frame);
    jit.movi(a, link);
    jit.stxi_l(kMrecTrackInnermost, track, a);
    jit.movi(a, pc);
    jit.stxi_i(kMrecTrackFunction, track, a);
    jit.patch(same);

    // ra moved since the track last looked: rarely, as a loop calls from
    // one site.
    jit.cold(true);
    jit.patch(moved);
    jit.movi(b, reinterpret_cast<std::intptr_t>(state->maps[kMrecMapRam].address) + ((link - 8) & 0x1FFFFF));
    jit.ldr_i(a, b);
    slow.push_back(jit.bnei(a, static_cast<std::int32_t>(jal)));
    jit.movi(a, link);
    jit.stxi_i(kMrecTrackCachedReturn, track, a);
    jit.movi(a, target);
    jit.stxi_i(kMrecTrackCallTarget, track, a);
    jit.movi(a, kMrecNoCallRegister);
    jit.stxi_i(kMrecTrackCallRegister, track, a);
    jit.movi(a, 0);
    jit.stxi_i(kMrecCallMask, s, a);
    jit.patch_at(jit.jmpi(), looked);
    jit.cold(false);
  }

  // The entry made: the block and the entry word set, the owner given for
  // the pc where the track's function is the one it was given for, then
  // the pc's code.
  void enter() {
    const Reg s = kMrecStateReg;
    jit.movi(a, pc);
    jit.stxi_i(kMrecTrackBlock, track, a);
    jit.stxi_i(kCurrentPc, s, a);
    jit.stxi_l(kMrecEntryPc, s, a);  // and unchecked 0
    jit.ldxi_ui(b, track, kMrecTrackFunction);
    mrec_emit_admitted_owner(jit, s, admission(), b, a);
    loadSlotCode(state, jit, a, mrec_lut_offset(pc));
    slow.push_back(jit.beqi(a, 0));
    jit.jmpr(a);
  }
};

// Enters the code loaded from the pc's lookup-table slot as the
// dispatcher's table entry does: the pc (in the pc register) stored and the
// dispatch counted; an empty slot at `slow`. A slot holding the next-block
// marker is entered too: the marker takes its dispatch back.
void enterLoadedCode(JitState& jit, Reg code, std::vector<Node*>& slow) {
  slow.push_back(jit.beqi(code, 0));
  jit.stxi_i(kCurrentPc, kMrecStateReg, kMrecPcReg);
  jit.addxi_l(kLutDispatches, kMrecStateReg, 1);
  jit.live(kMrecCycleReg);
  jit.jmpr(code);
}

// Whether a JAL's frame can open in compiled code: its word lies in RAM's
// first window, where the track reads it.
bool callLinkable(std::uint32_t link) { return ((link - 8) & 0x1F800000u) == 0; }

// Leaves the block for a next pc known now, already in the pc register:
// into the code in its lookup-table slot (the dispatcher where the slot is
// empty or the counter spent), or, when a callback is configured,
// into the next block where its entry can be made here, else through the
// block-boundary step, the slot's address found beforehand. The block
// after a Status or Cause write goes through the step too: the callback
// must see every block entry, where its caller delivers pending work,
// stops at return addresses and serves host calls. A JAL's jump names its
// link and word.
void jumpToKnownPc(const mrec_state* state, JitState& jit, std::uint32_t pc, std::uint32_t link = 0,
                   std::uint32_t jal = 0) {
  std::vector<Node*> slow;
  if (mrec_links_admitted_entries(state) && (link == 0 || callLinkable(link))) {
    LinkedEntry entry{state, jit, pc, slow};
    entry.admitted();
    if (link) {
      entry.call(link, jal);
    } else {
      entry.quiet();
    }
    entry.enter();
  } else if (!state->ops.block_boundary) {
    const Reg code = codegen::R(1);
    slow.push_back(jit.blei(kMrecCycleReg, 0));
    loadSlotCode(state, jit, code, mrec_lut_offset(pc));
    enterLoadedCode(jit, code, slow);
  }
  for (Node* n : slow) jit.patch(n);
  loadSlotAddress(state, jit, pc);
  jumpTo(jit, state->ops.block_boundary ? state->end_of_block_slot_entry : state->lut_entry);
}

// Leaves the block for the pc in the pc register. Without a callback the
// slot of a RAM word is found and entered here (a pc with bit 28 set, the
// window of its own, and a pc that is no word's go through the
// dispatcher); with one, where entries are linked, through the
// dispatcher's entry for jumps through a register, unless the jump links:
// a call takes the admitted step.
void jumpToRegisterPc(const mrec_state* state, JitState& jit, bool links) {
  std::vector<Node*> slow;
  if (!state->ops.block_boundary) {
    const Reg code = codegen::R(1);
    slow.push_back(jit.blei(kMrecCycleReg, 0));
    slow.push_back(jit.bmsi(kMrecPcReg, 0x10000003));
    jit.andi(code, kMrecPcReg, 0x1FFFFC);
    mrec_emit_ram_slot_code(state, jit, code, code);
    enterLoadedCode(jit, code, slow);
  }
  for (Node* n : slow) jit.patch(n);
  const bool linked = !links && mrec_links_admitted_entries(state);
  jumpTo(jit, linked ? state->register_jump_entry : state->end_of_block_entry);
}

// The cycles of the jump whose delay slot the record is, where the record
// ends the block itself: the jump pays for itself at its own end, which is
// then never reached. A conditional branch has paid for itself and its
// slot before either path.
std::uint32_t unpaidJumpCycles(const mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  if (!cstate->in_delay_slot || is_conditional_branch(block->opcodes[index - 1].word)) return 0;
  return cstate->state->cycles_per_opcode;
}

// The exception the record raises: every guest register is written back,
// the exception is taken in C and the block ends at the vector it answers.
// The record is paid for and counted; so is the jump whose delay slot it is.
void emitException(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, std::uint32_t cause) {
  mrec_state* state = cstate->state;
  JitState& jit = mrec_jit(block);
  const opcode& op = block->opcodes[index];
  const bool moved = op_flag_no_ds(op.flags) && !has_delay_slot(op.word);
  const bool inSlot = cstate->in_delay_slot || moved;
  const std::uint32_t pc = moved ? op.pc : mrec_record_pc(block, index);
  const std::uint32_t cycles = cstate->cycles + state->cycles_per_opcode + unpaidJumpCycles(cstate, block, index);
  jit.name("exception");
  countPendingInstructions(cstate, jit);
  mrec_clean_regs(cstate->reg_cache, jit);
  mrec_emit_sync_out(jit);
  jit.prepare();
  jit.pushargr(kMrecStateReg);
  jit.pushargi(inSlot ? pc - 4 : pc);
  jit.pushargi(cause);
  jit.pushargi(inSlot ? 1 : 0);
  jit.finishi(reinterpret_cast<const void*>(mrec_take_exception));
  jit.retval_ui(kMrecPcReg);
  mrec_emit_sync_in(jit);
  subtractCycles(jit, cycles);
  jumpTo(jit, state->end_of_block_entry);
  mrec_regcache_reset(cstate->reg_cache);
}

// Form of a 32-bit constant put into a register by its zero-extended value.
std::uint8_t constantForm(std::uint32_t value) {
  return static_cast<std::uint8_t>(EXT_ZERO | (value < 0x80000000u ? EXT_SIGN : 0));
}

}  // namespace

JitState& mrec_jit(const mrec_block* block) { return *block->jit_state; }

std::uint32_t mrec_record_pc(const mrec_block* block, std::uint16_t index) { return block->pc + 4u * index; }

void mrec_name_record(const mrec_block* block, const char* name, std::source_location at) {
  JitState& jit = mrec_jit(block);
  jit.name(name);
  jit.note(at.file_name(), static_cast<int>(at.line()));
}

void rec_SPECIAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  dispatch(kSpecial[funct_of(block->opcodes[index].word)], cstate, block, index);
}

void rec_REGIMM(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  dispatch(regimmMember(rt_of(block->opcodes[index].word)), cstate, block, index);
}

void rec_CP0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  dispatch(cp0Member(rs_of(block->opcodes[index].word)), cstate, block, index);
}

void rec_CP2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_emit_coprocessor_check(cstate, block, index);
  dispatch(cp2Member(block->opcodes[index].word), cstate, block, index);
}

void rec_META(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  dispatch(metaMember(block->opcodes[index].word), cstate, block, index);
}

void rec_special_exception(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const opcode& op = block->opcodes[index];
  mrec_name_record(block, "rec_special_exception");
  std::uint32_t flags = funct_of(op.word) == SPECIAL_SYSCALL ? kMrecExitSyscall : kMrecExitBreak;
  if (cstate->in_delay_slot) flags |= kMrecExitDelaySlotException;
  const std::uint16_t at = op_flag_no_ds(op.flags) ? static_cast<std::uint16_t>(index + 1) : index;
  rec_exit_early(cstate, block, index, flags, mrec_record_pc(block, at));
}

// A word that Status lets run reaches no coprocessor and changes nothing:
// the console has no coprocessor 1 or 3, and coprocessor 0 no data
// registers for LWC0 and SWC0.
void rec_absent_coprocessor(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_absent_coprocessor");
  mrec_emit_coprocessor_check(cstate, block, index);
}

void mrec_emit_coprocessor_check(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const int coprocessor = mrec_coprocessor_of(block->opcodes[index].word);
  // Checked once between labels: Status changes inside a block only by a
  // move to it, which forgets the check. A delay slot may be compiled on a
  // path of its own, so its check proves nothing for what follows.
  const bool geometry = coprocessor == 2;
  if (geometry && cstate->geometry_checked && !cstate->in_delay_slot) return;
  const Reg t = mrec_alloc_reg_temp(cache, jit);
  jit.ldxi_uc(t, kMrecStateReg, kStatusEnables);
  jit.andi(t, t, 1 << (coprocessor + 4));
  codegen::Node* usable = jit.bnei(t, 0);
  mrec_free_reg(cache, t);
  nreg* snapshot = mrec_regcache_enter_branch(cache);
  if (!snapshot) {
    cache->failed = true;
    return;
  }
  const std::uint32_t pending = cstate->pending_instructions;
  const std::uint32_t pendingLoads = cstate->pending_plain_loads;
  emitException(cstate, block, index, mrec_exception_cause(kMrecCoprocessorUnusable, coprocessor));
  cstate->pending_instructions = pending;
  cstate->pending_plain_loads = pendingLoads;
  mrec_regcache_leave_branch(cache, snapshot);
  jit.patch(usable);
  if (geometry && !cstate->in_delay_slot) cstate->geometry_checked = true;
}

void mrec_emit_count_instruction(mrec_cstate* cstate, JitState& jit) {
  ++cstate->pending_instructions;
  countPendingInstructions(cstate, jit);
}

void mrec_emit_count_pending(mrec_cstate* cstate, JitState& jit) { countPendingInstructions(cstate, jit); }

void mrec_emit_count_out(mrec_cstate* cstate, JitState& jit) { addPending(cstate, jit, 1); }

void mrec_emit_count_back(mrec_cstate* cstate, JitState& jit) { addPending(cstate, jit, -1); }

void mrec_rec_opcode(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const opcode& op = block->opcodes[index];
  JitState& jit = mrec_jit(block);
  const bool observed = isObserved(cstate->state, mrec_record_pc(block, index));
  if (op_flag_sync(op.flags)) {
    countPendingInstructions(cstate, jit);
    subtractCycles(jit, cstate->cycles);
    cstate->cycles = 0;
    // A label keeps some words in host registers: the code before it joins
    // the assignment and jumps over the entry that loads it for the
    // dispatcher and for forward branches, which leave every word in memory.
    const mrec_kept_regs kept = cstate->in_delay_slot ? kMrecNoKeptRegs : mrec_label_kept_regs(block, index);
    regcache* cache = cstate->reg_cache;
    mrec_regcache_join(cache, jit, kept);
    codegen::Node* over = mrec_kept_regs_empty(kept) ? nullptr : jit.jmpi();
    codegen::Node* label = jit.indirect();
    codegen::Node* body = label;
    if (over) {
      mrec_regcache_reset(cache);
      mrec_regcache_join(cache, jit, kept);
      body = jit.label();
      jit.patch_at(over, body);
    }
    mrec_regcache_assume(cache, kept);
    cstate->kept_mask = mrec_kept_regs_mask(kept);
    // Only the first labels fit; blocks that could need more jump nowhere
    // inside themselves, so a missing label is never a branch target.
    if (cstate->nb_targets < kMrecMaxTargets) cstate->targets[cstate->nb_targets++] = {label, body, index, kept};
  }
  if (observed) {
    countPendingInstructions(cstate, jit);
    mrec_rec_observed_store(cstate, block, index, mrec_store_observer_before);
  }
  if (index == 0 || op_flag_sync(op.flags)) {
    jit.addxi_l(kBlockEntries, kMrecStateReg, 1);
    cstate->geometry_checked = false;
  }
  // A branch or jump, and its delay slot, are counted with the records
  // before them: every way out of the branch adds what is kept back before
  // it jumps. An observed access keeps its count published before the
  // observer's after-call, as any other record that is seen from outside.
  ++cstate->pending_instructions;
  const bool counted = mrec_record_stays_in_block(op.word) || has_delay_slot(op.word) ||
                       (!observed && mrec_access_has_inline_path(cstate->state, block, index));
  if (!counted) countPendingInstructions(cstate, jit);
  if (op.word) dispatch(kStandard[op_of(op.word)], cstate, block, index);
  if (observed) mrec_rec_observed_store(cstate, block, index, mrec_store_observer_after);
  const bool slotActions = has_delay_slot(op.word) && !op_flag_no_ds(op.flags) && index + 1u < block->op_count;
  mrec_do_early_unload(cstate, block, slotActions ? static_cast<std::uint16_t>(index + 1) : index);
  cstate->no_load_delay = false;
}

const mrec_branch_target* mrec_find_target(const mrec_cstate* cstate, std::uint32_t offset) {
  for (std::uint32_t i = 0; i < cstate->nb_targets; ++i) {
    if (cstate->targets[i].offset == offset) return &cstate->targets[i];
  }
  return nullptr;
}

std::uint32_t mrec_reg_action(const mrec_cstate* cstate, std::uint32_t flags, int shift, int reg) {
  if (reg >= 0 && reg < 64 && ((cstate->kept_mask >> reg) & 1)) return REG_NONE;
  return reg_action(flags, shift);
}

void mrec_do_early_unload(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const opcode& op = block->opcodes[index];
  JitState& jit = mrec_jit(block);
  const struct {
    std::uint32_t reg;
    int shift;
  } fields[] = {
      {rd_of(op.word), RD_ACTION_SHIFT}, {rt_of(op.word), RT_ACTION_SHIFT}, {rs_of(op.word), RS_ACTION_SHIFT}};
  for (const auto& field : fields) {
    const int reg = static_cast<int>(field.reg);
    switch (mrec_reg_action(cstate, op.flags, field.shift, reg)) {
      case REG_UNLOAD: mrec_clean_reg_if_loaded(cstate->reg_cache, jit, reg, true); break;
      case REG_DISCARD: mrec_discard_reg_if_loaded(cstate->reg_cache, reg); break;
      case REG_CLEAN: mrec_clean_reg_if_loaded(cstate->reg_cache, jit, reg, false); break;
      default: break;
    }
  }
}

void mrec_emit_end_of_block(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, int new_pc_reg,
                            std::uint32_t imm, int link_reg, std::uint32_t link, bool update_cycles) {
  mrec_state* state = cstate->state;
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = block->opcodes[index];
  std::uint32_t total = cstate->cycles + state->cycles_per_opcode;

  const auto writeLink = [&] {
    const Reg r = mrec_alloc_reg_out(cache, jit, link_reg, constantForm(link));
    mrec_load_imm(cache, jit, r, block->pc, link);
    mrec_free_reg(cache, r);
  };
  if (link && link_reg != new_pc_reg) writeLink();
  if (new_pc_reg < 0) {
    mrec_load_next_pc_imm(cache, jit, block->pc, imm);
  } else {
    mrec_load_next_pc(cache, jit, new_pc_reg);
  }
  if (link && link_reg == new_pc_reg) writeLink();

  if (has_delay_slot(op.word) && !op_flag_no_ds(op.flags) && !op_flag_local_branch(op.flags) &&
      index + 1u < block->op_count) {
    total += state->cycles_per_opcode;
    cstate->in_delay_slot = true;
    mrec_rec_opcode(cstate, block, static_cast<std::uint16_t>(index + 1));
    cstate->in_delay_slot = false;
  }
  mrec_clean_regs(cache, jit);
  // Counted before the cycles are paid, whose test of the counter follows.
  countPendingInstructions(cstate, jit);
  if (update_cycles) subtractCycles(jit, total);

  // The record that ran last before the block ends: the delay slot, or the
  // instruction moved in front of the branch.
  const int last = op_flag_no_ds(op.flags) ? index - 1 : index + 1;
  const bool delayedLoad = has_delay_slot(op.word) && last >= 0 && last < block->op_count &&
                           op_flag_load_delay(block->opcodes[last].flags) &&
                           opcode_has_load_delay(block->opcodes[last].word) && !cstate->no_load_delay;
  if (delayedLoad) {
    jit.movi(kMrecEntryArgReg, rt_of(block->opcodes[last].word));
    jumpTo(jit, state->load_delay_entry);
  } else if (new_pc_reg < 0 && op_of(op.word) == OP_JAL && link_reg == 31) {
    jumpToKnownPc(state, jit, imm, link, op.word);
  } else if (new_pc_reg < 0) {
    jumpToKnownPc(state, jit, imm);
  } else {
    jumpToRegisterPc(state, jit, link != 0);
  }
  mrec_regcache_reset(cache);
}

void mrec_emit_stop_run(JitState& jit, Reg scratch, std::uint32_t exit_flags) {
  // Flags raised earlier in the block (a memory fault) are kept.
  jit.ldxi_ui(scratch, kMrecStateReg, kExitFlags);
  jit.ori(scratch, scratch, exit_flags);
  jit.stxi_i(kExitFlags, kMrecStateReg, scratch);
  jit.ldxi_ui(scratch, kMrecStateReg, kTargetCycle);
  jit.subr(scratch, scratch, kMrecCycleReg);
  jit.movi(kMrecCycleReg, 0);
  jit.stxi_i(kTargetCycle, kMrecStateReg, scratch);
  jit.stxi_i(kCurrentCycle, kMrecStateReg, scratch);
}

void rec_exit_early(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, std::uint32_t exit_flags,
                    std::uint32_t pc) {
  JitState& jit = mrec_jit(block);
  const Reg t = mrec_alloc_reg_temp(cstate->reg_cache, jit);
  mrec_emit_stop_run(jit, t, exit_flags);
  mrec_free_reg(cstate->reg_cache, t);
  const std::uint32_t unpaid = unpaidJumpCycles(cstate, block, index);
  cstate->cycles += unpaid;
  mrec_emit_end_of_block(cstate, block, index, -1, pc, 31, 0, true);
  cstate->cycles -= unpaid;
}

void mrec_emit_jump_to_interpreter(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  jit.name("interpreted record");
  countPendingInstructions(cstate, jit);
  mrec_clean_regs(cache, jit);
  mrec_load_next_pc_imm(cache, jit, block->pc, mrec_record_pc(block, index));
  jit.movi(kMrecEntryArgReg, reinterpret_cast<std::intptr_t>(block));
  subtractCycles(jit, cstate->cycles);
  jumpTo(jit, cstate->state->interpreter_entry);
  mrec_regcache_reset(cache);
}

void call_to_c_wrapper(mrec_cstate* cstate, const mrec_block* block, std::uint32_t argument, mrec_c_wrapper which) {
  mrec_state* state = cstate->state;
  JitState& jit = mrec_jit(block);
  mrec_emit_count_out(cstate, jit);
  // The wrapper keeps R1 and R2 itself, scratch values too; the registers
  // after them carry its arguments.
  const unsigned saved = mrec_regcache_save_for_call(cstate->reg_cache, jit, kMrecCallKeptEntries + 2, true);
  jit.prepare();
  jit.pushargi(reinterpret_cast<std::intptr_t>(state->wrapped_callbacks[which]));
  jit.pushargi(argument);
  mrec_regcache_mark_live(cstate->reg_cache, jit);
  jit.calli(state->rw_wrapper);
  mrec_regcache_restore_after_call(jit, saved);
  if (mrec_links_admitted_entries(state)) mrec_emit_entry_unchecked(jit);
  mrec_emit_count_back(cstate, jit);
  mrec_regcache_mark_live(cstate->reg_cache, jit);
}

void mrec_emit_block_tail(mrec_cstate* cstate, const mrec_block* block) {
  mrec_state* state = cstate->state;
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const std::uint32_t next = mrec_record_pc(block, 0) + 4u * block->op_count;
  jit.name("block tail");
  countPendingInstructions(cstate, jit);
  mrec_clean_regs(cache, jit);
  mrec_load_next_pc_imm(cache, jit, block->pc, next);
  subtractCycles(jit, cstate->cycles);
  jumpToKnownPc(state, jit, next);
  mrec_regcache_reset(cache);
}
