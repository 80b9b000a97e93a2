#include "recompiler/execution.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/block_compiler.h"
#include "recompiler/code_registers.h"
#include "recompiler/codegen/jit.h"
#include "recompiler/interpreter.h"
#include "recompiler/memory_access.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/state.h"
#include "recompiler/store_observer.h"

using codegen::JitState;
using codegen::Node;
using codegen::R;
using codegen::V;

namespace {

constexpr const char* kReasonNames[kMrecFallbackReasons] = {
    "none", "self_modifying_code", "unsupported_control_flow", "jit_compile_failure", "load_delay_hazard",
    "unsafe_fetch",
};

using Dispatcher = std::int32_t (*)(mrec_state* state, std::uint32_t pc, std::int32_t counter);

constexpr codegen::Reg kState = kMrecStateReg;
constexpr codegen::Reg kPc = kMrecPcReg;
constexpr codegen::Reg kCounter = kMrecCycleReg;
constexpr codegen::Reg kExtra = kMrecEntryArgReg;

constexpr std::int64_t kCurrentPc = offsetof(mrec_state, current_pc);
constexpr std::int64_t kCurrentCycle = offsetof(mrec_state, current_cycle);
constexpr std::int64_t kTargetCycle = offsetof(mrec_state, target_cycle);
constexpr std::int64_t kExitFlags = offsetof(mrec_state, exit_flags);
constexpr std::int64_t kLutDispatches = offsetof(mrec_state, stats.lut_dispatches);
constexpr std::int64_t kReturnAddress = offsetof(mrec_state, regs.gpr[31]);

static_assert(sizeof(mrec_call_frame) == 8);

// An entry word no check made: no pc, and the idle word and epoch untested.
constexpr std::int32_t kEntryUnchecked = -1;

void callC(JitState& j, const void* function, std::initializer_list<codegen::Reg> args) {
  mrec_emit_sync_out(j);
  j.prepare();
  for (codegen::Reg r : args) j.pushargr(r);
  j.finishi(function);
}

}  // namespace

void mrec_emit_sync_out(JitState& j) {
  j.ldxi_ui(R(1), kState, kTargetCycle);
  j.subr(R(1), R(1), kCounter);
  j.stxi_i(kCurrentCycle, kState, R(1));
}

// The difference is taken on 32 bits: the counts wrap, the counter does not.
void mrec_emit_sync_in(JitState& j) {
  j.ldxi_ui(kCounter, kState, kTargetCycle);
  j.ldxi_ui(R(2), kState, kCurrentCycle);
  j.subr(kCounter, kCounter, R(2));
  j.extr_i(kCounter, kCounter);
}

void mrec_emit_entry_unchecked(JitState& j) { j.movxi_l(kMrecEntryPc, kState, kEntryUnchecked); }

void mrec_emit_ram_slot_code(const mrec_state* state, JitState& j, codegen::Reg code, codegen::Reg slot) {
  if (state->narrow_lut) {
    j.addr(code, slot, kState);
    j.ldxi_ui(code, code, mrec_lut_slot_offset(state, 0));
  } else {
    j.lshi(code, slot, 1);
    j.addr(code, code, kState);
    j.ldxi_l(code, code, mrec_lut_slot_offset(state, 0));
  }
}

void mrec_emit_admitted_owner(JitState& j, codegen::Reg base, std::int64_t admission, codegen::Reg function,
                              codegen::Reg scratch) {
  j.ldxi_ui(scratch, base, admission + kMrecAdmittedFunction);
  Node* other = j.bner(scratch, function);
  j.ldxi_ui(scratch, base, admission + kMrecAdmittedOwner);
  Node* owned = j.label();
  j.stxi_i(kMrecStoreOwner, kState, scratch);
  j.cold(true);
  j.patch(other);
  j.movi(scratch, 0);
  j.patch_at(j.jmpi(), owned);
  j.cold(false);
}

bool mrec_admit_fallback(mrec_state* state, std::uint32_t reason, std::uint32_t pc, std::int32_t detail) {
  mrec_execution_stats& stats = state->stats;
  stats.last_fallback = {reason, pc, detail};
  if (state->ops.fallback_admission &&
      state->ops.fallback_admission(state, &stats.last_fallback, state->ops.fallback_admission_opaque) != 0) {
    state->current_pc = pc;
    ++stats.refusals;
    ++stats.refusals_by_reason[reason];
    mrec_raise_exit(state, kMrecExitFallbackRefused);
    return false;
  }
  ++stats.fallbacks;
  ++stats.fallbacks_by_reason[reason];
  return true;
}

std::uint32_t mrec_fallback_block(mrec_state* state, mrec_block* block, std::uint32_t reason, std::uint32_t pc,
                                  std::int32_t detail) {
  if (!mrec_admit_fallback(state, reason, pc, detail)) return pc;
  state->active_fallback = reason;
  pc = mrec_emulate_block(state, block, pc);
  state->active_fallback = 0;
  return pc;
}

std::uint32_t mrec_fallback_unsupported_control_flow(mrec_state* state, mrec_block* block, std::uint32_t pc) noexcept {
  return mrec_fallback_block(state, block, kMrecFallbackUnsupportedControlFlow, pc, 0);
}

std::uint32_t mrec_check_load_delay(mrec_state* state, std::uint32_t pc, std::uint32_t reg) noexcept {
  const std::uint32_t kaddr = mrec_kunseg(pc);
  if (const mrec_mem_map* map = mrec_find_code(state, kaddr)) {
    std::uint32_t word;
    std::memcpy(&word, mrec_host_address(map, kaddr), sizeof(word));
    if (!mrec::opcode_reads_register(mrec::decode_guest_word(word), static_cast<int>(reg))) {
      if (reg) state->regs.gpr[reg] = state->load_temp;
      return pc;
    }
  }
  mrec_block* block = mrec_get_block(state, pc);
  if (!block) {
    mrec_error("ERROR: Unable to get block at PC 0x%08x\n", pc);
    mrec_raise_exit(state, kMrecExitMemoryFault);
    return 0;
  }
  if (!mrec_admit_fallback(state, kMrecFallbackLoadDelayHazard, pc, 0)) return pc;
  state->active_fallback = kMrecFallbackLoadDelayHazard;
  pc = mrec_handle_load_delay(state, block, pc, reg);
  state->active_fallback = 0;
  return pc;
}

void mrec_watch_boundary(mrec_state* state, const std::uint32_t* idle, const std::uint64_t* epoch) {
  state->watch_idle = idle;
  state->watch_epoch = epoch;
  mrec_end_admissions(state);
}

void mrec_follow_calls(mrec_state* state, mrec_call_track* track) {
  state->track = track;
  mrec_end_admissions(state);
}

void mrec_end_admissions(mrec_state* state) {
  if (++state->admission_generation == 0) state->admission_generation = 1;
  state->admission_epoch = state->watch_epoch ? *state->watch_epoch : 0;
  state->entry_pc = kMrecNoEntryPc;
  state->unchecked = static_cast<std::uint32_t>(kEntryUnchecked);
}

void mrec_admit_entry(mrec_state* state, std::uint32_t pc) {
  if (!state->watch_idle || !state->watch_epoch) return;
  *mrec_admission_of(state, mrec_lut_offset(pc)) = {pc, state->admission_generation, 0, 0};
}

void mrec_set_entry_owner(mrec_state* state, std::uint32_t pc, std::uint32_t owner, std::uint32_t function) {
  mrec_admission& admission = *mrec_admission_of(state, mrec_lut_offset(pc));
  if (admission.pc != pc || admission.generation != state->admission_generation) return;
  admission.owner = owner;
  admission.function = function;
}

void mrec_block_boundary_answered(mrec_state* state, std::uint32_t pc, int answer,
                                  std::uint32_t redirected) noexcept {
  if (answer == 2) {
    state->current_pc = redirected;
    return;
  }
  state->current_pc = pc;
  mrec_raise_exit(state, kMrecExitBoundaryStop);
}

void* get_next_block_func(mrec_state* state, std::uint32_t pc) noexcept {
  ++state->stats.block_lookups;
  state->current_pc = pc;
  if (void* code = mrec_lut_get(state, mrec_lut_offset(pc)); code && code != state->next_block_entry && !(pc & 3)) {
    return code;
  }
  mrec_block* block = mrec_get_block(state, pc);
  if (!block) return nullptr;
  if (mrec_observed_block_unsupported(state, block)) {
    mrec_raise_exit(state, kMrecExitObservedStoreUnsupported);
    return nullptr;
  }
  if (block->flags & BLOCK_MEMSET) return state->memset_entry;
  int error = 0;
  if ((block->flags & BLOCK_RECOMPILE) && !(block->flags & (BLOCK_NO_COMPILE | BLOCK_RELEASED))) {
    error = mrec_compile_block(state->cstate, block);
  }
  if (!error && block->entry) return block->entry;
  if (!error) {
    if (block->flags & BLOCK_NO_COMPILE) {
      state->current_pc = mrec_fallback_block(state, block, kMrecFallbackSelfModifyingCode, pc, 0);
      return nullptr;
    }
    error = mrec_compile_block(state->cstate, block);
    if (!error) return block->entry;
  }
  state->current_pc = mrec_fallback_block(state, block, kMrecFallbackJitCompileFailure, pc, error);
  return nullptr;
}

namespace {

// The track's frame below the one at depth `depth` (a register) into
// `frame`: depth - 1 in the ring.
void innermostFrame(JitState& j, codegen::Reg frame, codegen::Reg depth, codegen::Reg track) {
  j.subi(frame, depth, 1);
  j.andi(frame, frame, kMrecCallFrames - 1);
  j.lshi(frame, frame, 3);
  j.addr(frame, frame, track);
}

// The entry of kPc, its lookup slot's address in kExtra, made without the
// callback where its admission stands: the idle word and epoch tested once
// after every call, the pc's admission, then the track's entry step as
// mrec_track_enter takes it (a return address that is no word's is left to
// the callback, as is every entry whose admission does not stand). A
// spared entry goes on at `spared` with
// the store owner and the entry word set; `call` gets the rest, the track
// untouched.
void emitAdmittedStep(JitState& j, const mrec_state* state, Node* spared, Node* call) {
  const codegen::Reg s = kState;
  const codegen::Reg admission = V(2);
  const codegen::Reg track = V(3);
  const auto offsetOf = [state](const void* p) {
    return static_cast<const std::uint8_t*>(p) - reinterpret_cast<const std::uint8_t*>(state);
  };
  // Admissions are 16 bytes a slot, lookup-table slots 8 (4 when narrow).
  const int scale = state->narrow_lut ? 2 : 1;
  const std::int64_t admissions = offsetOf(state->admissions) - (offsetOf(state->lut) << scale);
  const auto ram = reinterpret_cast<std::intptr_t>(state->maps[kMrecMapRam].address);

  Node* checked = j.forward();
  j.ldxi_ui(R(1), s, kMrecUnchecked);
  j.patch_at(j.beqi(R(1), 0), checked);
  j.ldxi_l(R(1), s, kMrecWatchIdle);
  j.patch_at(j.beqi(R(1), 0), call);  // no watch: nothing is admitted
  j.ldr_ui(R(1), R(1));
  j.patch_at(j.bnei(R(1), 0), call);
  j.ldxi_l(R(1), s, kMrecWatchEpoch);
  j.ldr_l(R(1), R(1));
  j.ldxi_l(R(2), s, kMrecAdmissionEpoch);
  Node* sameEpoch = j.beqr(R(1), R(2));
  // The epoch moved: every admission ends (mrec_end_admissions).
  j.stxi_l(kMrecAdmissionEpoch, s, R(1));
  j.ldxi_ui(R(1), s, kMrecAdmissionGeneration);
  j.addi(R(1), R(1), 1);
  j.extr_ui(R(1), R(1));
  Node* nonzero = j.bnei(R(1), 0);
  j.movi(R(1), 1);
  j.patch(nonzero);
  j.stxi_i(kMrecAdmissionGeneration, s, R(1));
  j.patch_at(j.jmpi(), call);
  j.patch(sameEpoch);
  j.movi(R(1), 0);
  j.stxi_i(kMrecUnchecked, s, R(1));
  j.link(checked);

  j.subr(admission, kExtra, s);
  j.lshi(admission, admission, scale);
  j.addr(admission, admission, s);
  j.ldxi_ui(R(1), admission, admissions + kMrecAdmittedPc);
  j.patch_at(j.bner(R(1), kPc), call);
  j.ldxi_ui(R(1), admission, admissions + kMrecAdmittedGeneration);
  j.ldxi_ui(R(2), s, kMrecAdmissionGeneration);
  j.patch_at(j.bner(R(1), R(2)), call);

  Node* owned = j.forward();  // the function the owner is for in R2
  Node* stepped = j.forward();
  j.ldxi_l(track, s, kMrecTrack);
  Node* tracked = j.bnei(track, 0);
  j.stxi_i(kMrecEntryPc, s, kPc);
  j.movi(R(2), 0);
  j.stxi_i(kMrecCallMask, s, R(2));
  j.patch_at(j.jmpi(), owned);
  j.patch(tracked);

  Node* pop = j.forward();
  Node* recache = j.forward();
  Node* looked = j.forward();
  Node* calls = j.forward();
  Node* push = j.forward();
  Node* quiet = j.forward();
  j.ldxi_l(R(1), track, kMrecTrackInnermost);
  j.patch_at(j.beqr(R(1), kPc), pop);
  Node* unwind = j.forward();
  j.ldxi_ui(R(2), s, kReturnAddress);
  j.patch_at(j.beqr(R(2), kPc), unwind);
  j.ldxi_ui(R(1), track, kMrecTrackCachedReturn);
  j.patch_at(j.bner(R(1), R(2)), recache);
  j.link(looked);
  j.ldxi_ui(R(1), track, kMrecTrackCallTarget);
  j.andi(R(2), kPc, 0x1FFFFFFF);
  j.patch_at(j.beqr(R(1), R(2)), calls);
  j.ldxi_ui(R(1), track, kMrecTrackCallRegister);
  j.patch_at(j.bgei_u(R(1), kMrecNoCallRegister), quiet);
  j.lshi(R(1), R(1), 2);
  j.addr(R(1), R(1), s);
  j.ldxi_ui(R(1), R(1), kMrecGpr);
  j.patch_at(j.beqr(R(1), kPc), calls);
  // Entering the same pc again would change nothing while ra and the call
  // register keep their values.
  j.link(quiet);
  j.stxi_i(kMrecTrackBlock, track, kPc);
  j.stxi_i(kMrecEntryPc, s, kPc);
  j.link(stepped);
  j.ldxi_ui(R(1), track, kMrecTrackCallRegister);
  j.movi(R(2), 1);
  j.lshr(R(2), R(2), R(1));  // none: bit 32, outside the mask
  j.stxi_i(kMrecCallMask, s, R(2));
  j.ldxi_ui(R(2), track, kMrecTrackFunction);
  j.link(owned);
  mrec_emit_admitted_owner(j, admission, admissions, R(2), R(1));
  j.patch_at(j.jmpi(), spared);

  // A call: a frame opens unless the innermost one is this very call.
  j.link(calls);
  j.ldxi_l(R(1), track, kMrecTrackDepth);
  j.patch_at(j.beqi(R(1), 0), push);
  innermostFrame(j, R(1), R(1), track);
  j.ldxi_ui(R(2), R(1), kMrecTrackFrames);
  j.patch_at(j.bner(R(2), kPc), push);
  j.ldxi_ui(R(2), R(1), kMrecTrackFrames + 4);
  j.ldxi_ui(R(1), s, kReturnAddress);
  j.patch_at(j.beqr(R(2), R(1)), quiet);
  j.link(push);
  j.ldxi_l(R(1), track, kMrecTrackDepth);
  j.andi(R(2), R(1), kMrecCallFrames - 1);
  j.lshi(R(2), R(2), 3);
  j.addr(R(2), R(2), track);
  j.stxi_i(kMrecTrackFrames, R(2), kPc);
  j.addi(R(1), R(1), 1);
  j.stxi_l(kMrecTrackDepth, track, R(1));
  j.ldxi_ui(R(1), s, kReturnAddress);
  j.stxi_i(kMrecTrackFrames + 4, R(2), R(1));
  j.stxi_l(kMrecTrackInnermost, track, R(1));
  j.stxi_i(kMrecTrackFunction, track, kPc);
  j.patch_at(j.jmpi(), quiet);

  // A jump straight back to ra, which is no innermost return address: the
  // frames inside the one it returns from end, where one among the 63
  // below the innermost has it for its return address. Left alone
  // otherwise.
  Node* depthSet = j.forward();
  Node* left = j.forward();
  j.link(unwind);
  j.ldxi_l(R(1), track, kMrecTrackDepth);
  j.patch_at(j.beqi(R(1), 0), left);
  j.subi(R(1), R(1), 1);
  Node* search = j.label();
  j.patch_at(j.beqi(R(1), 0), left);
  j.ldxi_l(R(2), track, kMrecTrackDepth);
  j.subi(R(2), R(2), kMrecCallFrames);
  j.patch_at(j.bger(R(2), R(1)), left);
  j.subi(R(1), R(1), 1);
  j.andi(R(2), R(1), kMrecCallFrames - 1);
  j.lshi(R(2), R(2), 3);
  j.addr(R(2), R(2), track);
  j.ldxi_ui(R(2), R(2), kMrecTrackFrames + 4);
  j.patch_at(j.beqr(R(2), kPc), depthSet);
  j.patch_at(j.jmpi(), search);

  // The innermost frame's return address: the frame ends. Entering the
  // same pc again may end another.
  j.link(pop);
  j.ldxi_l(R(1), track, kMrecTrackDepth);
  j.subi(R(1), R(1), 1);
  j.link(depthSet);  // the new depth in R1
  j.stxi_l(kMrecTrackDepth, track, R(1));
  j.movi(R(2), static_cast<std::int64_t>(kMrecNoFrame));
  j.stxi_l(kMrecTrackInnermost, track, R(2));
  j.movi(R(2), 0);
  j.stxi_i(kMrecTrackFunction, track, R(2));
  Node* emptied = j.beqi(R(1), 0);
  innermostFrame(j, R(1), R(1), track);
  j.ldxi_ui(R(2), R(1), kMrecTrackFrames + 4);
  j.stxi_l(kMrecTrackInnermost, track, R(2));
  j.ldxi_ui(R(2), R(1), kMrecTrackFrames);
  j.stxi_i(kMrecTrackFunction, track, R(2));
  j.patch(emptied);
  j.link(left);
  j.stxi_i(kMrecTrackBlock, track, kPc);
  j.movi(R(1), kMrecNoEntryPc);
  j.stxi_i(kMrecEntryPc, s, R(1));
  j.patch_at(j.jmpi(), stepped);

  // ra moved since the last look (it is in R2): the call at ra - 8 is
  // looked at, read as RAM holds it where RAM's first window holds it.
  j.link(recache);
  j.andi(R(1), R(2), 3);
  j.patch_at(j.bnei(R(1), 0), call);
  j.stxi_i(kMrecTrackCachedReturn, track, R(2));
  j.subi(R(1), R(2), 8);
  j.andi(R(2), R(1), 0x1F800000);
  Node* inRam = j.beqi(R(2), 0);
  j.movi(R(1), 0);
  Node* decode = j.jmpi();
  j.patch(inRam);
  j.andi(R(1), R(1), 0x1FFFFF);
  j.movi(R(2), ram);
  j.ldxr_ui(R(1), R(2), R(1));
  j.patch(decode);
  j.rshi_u(R(2), R(1), 26);
  Node* notJal = j.bnei(R(2), 3);
  j.andi(R(1), R(1), 0x3FFFFFF);
  j.lshi(R(1), R(1), 2);
  j.ldxi_ui(R(2), s, kReturnAddress);
  j.addi(R(2), R(2), 0x20000000 - 8);
  j.andi(R(2), R(2), 0x10000000);
  j.addr(R(1), R(1), R(2));
  j.stxi_i(kMrecTrackCallTarget, track, R(1));
  j.movi(R(1), kMrecNoCallRegister);
  j.stxi_i(kMrecTrackCallRegister, track, R(1));
  j.patch_at(j.jmpi(), looked);
  j.patch(notJal);
  j.andi(R(2), R(1), 0xFC00003F);
  Node* notJalr = j.bnei(R(2), 9);
  j.rshi_u(R(1), R(1), 21);
  j.andi(R(1), R(1), 31);
  j.stxi_i(kMrecTrackCallRegister, track, R(1));
  j.movi(R(1), kMrecNoCallTarget);
  j.stxi_i(kMrecTrackCallTarget, track, R(1));
  j.patch_at(j.jmpi(), looked);
  j.patch(notJalr);
  j.movi(R(1), kMrecNoCallTarget);
  j.stxi_i(kMrecTrackCallTarget, track, R(1));
  j.movi(R(1), kMrecNoCallRegister);
  j.stxi_i(kMrecTrackCallRegister, track, R(1));
  j.patch_at(j.jmpi(), looked);
}

// A jump through a register that does not link, entered as the admitted
// step enters it but without the slot search first. Taken here only when
// the counter is not spent, the idle word and epoch stand tested (no call
// since), the pc is a RAM word whose admission stands and whose slot holds
// code, and the track's step is one of two: back to the innermost frame's
// return address, which ends the frame, or the quiet step. The call
// register and its mask stay as they were. Anything else goes to
// `fallback`, the dispatcher's head, with nothing written.
void emitRegisterJumpEntry(JitState& jit, const mrec_state* state, Node* fallback) {
  std::vector<Node*> slow;
  using codegen::Reg;
  const Reg s = kState;
  const Reg pc = kPc;
  const Reg a = R(1), b = R(2), code = V(1), admission = V(2), track = V(3);
  const std::int64_t admissions = mrec_admission_offset(state, 0);
  static_assert(sizeof(mrec_admission) == 16);
  // The pc a RAM word whose admission stands and whose slot holds code;
  // tested once the step is known, so that a jump the dispatcher must take
  // gets there soon.
  const auto admitted = [&] {
    slow.push_back(jit.bmsi(pc, 0x10000003));
    jit.andi(a, pc, 0x1FFFFC);
    jit.lshi(admission, a, 2);
    jit.addr(admission, admission, s);
    jit.ldxi_ui(b, admission, admissions + kMrecAdmittedPc);
    slow.push_back(jit.bner(b, pc));
    jit.ldxi_ui(b, admission, admissions + kMrecAdmittedGeneration);
    jit.ldxi_ui(code, s, kMrecAdmissionGeneration);
    slow.push_back(jit.bner(b, code));
    mrec_emit_ram_slot_code(state, jit, code, a);
    slow.push_back(jit.beqi(code, 0));
  };
  slow.push_back(jit.blei(kMrecCycleReg, 0));
  slow.push_back(jit.bnexi_i(kMrecUnchecked, s, 0));
  jit.ldxi_l(track, s, kMrecTrack);
  slow.push_back(jit.beqi(track, 0));
  jit.ldxi_l(a, track, kMrecTrackInnermost);
  Node* pop = jit.beqr(a, pc);

  // The quiet step: ra is the one the track last looked at, and the pc is
  // neither ra, what the cached call calls nor the call register's value.
  jit.ldxi_ui(b, s, kMrecGpr + 4 * 31);
  slow.push_back(jit.beqr(b, pc));
  jit.ldxi_ui(a, track, kMrecTrackCachedReturn);
  slow.push_back(jit.bner(a, b));
  jit.andi(a, pc, 0x1FFFFFFF);
  jit.ldxi_ui(b, track, kMrecTrackCallTarget);
  slow.push_back(jit.beqr(a, b));
  Node* none = jit.beqxi_i(kMrecCallMask, s, 0);
  jit.ldxi_ui(a, track, kMrecTrackCallRegister);
  jit.lshi(a, a, 2);
  jit.addr(a, a, s);
  jit.ldxi_ui(a, a, kMrecGpr);
  slow.push_back(jit.beqr(a, pc));
  jit.patch(none);
  admitted();
  jit.stxi_i(kMrecEntryPc, s, pc);
  jit.ldxi_ui(b, track, kMrecTrackFunction);
  Node* stepped = jit.jmpi();

  // The innermost frame ends; the one below, if any, becomes the innermost.
  // Entering the same pc again may end another.
  jit.patch(pop);
  admitted();
  jit.ldxi_l(a, track, kMrecTrackDepth);
  jit.subi(a, a, 1);
  jit.stxi_l(kMrecTrackDepth, track, a);
  Node* emptied = jit.beqi(a, 0);
  innermostFrame(jit, a, a, track);
  jit.ldxi_ui(b, a, kMrecTrackFrames + 4);
  jit.stxi_l(kMrecTrackInnermost, track, b);
  jit.ldxi_ui(b, a, kMrecTrackFrames);
  Node* below = jit.label();
  jit.stxi_i(kMrecTrackFunction, track, b);
  jit.movxi_l(kMrecEntryPc, s, kMrecNoEntryPc);  // and unchecked 0
  jit.cold(true);
  jit.patch(emptied);
  jit.movi(b, static_cast<std::int64_t>(kMrecNoFrame));
  jit.stxi_l(kMrecTrackInnermost, track, b);
  jit.movi(b, 0);
  jit.patch_at(jit.jmpi(), below);
  jit.cold(false);

  jit.patch(stepped);  // the track's function in b
  jit.stxi_i(kMrecTrackBlock, track, pc);
  jit.stxi_i(kCurrentPc, s, pc);
  mrec_emit_admitted_owner(jit, admission, admissions, b, a);
  jit.jmpr(code);
  for (Node* n : slow) jit.patch_at(n, fallback);
}

}  // namespace

bool mrec_generate_dispatcher(mrec_state* state) {
  auto* record = static_cast<mrec_block*>(mrec_calloc(state, kMrecMemIr, sizeof(mrec_block)));
  if (!record) return false;
  record->flags = BLOCK_OPCODES_FREED;
  auto* jit = new JitState();
  JitState& j = *jit;
  const std::int64_t lutOffset = static_cast<std::uint8_t*>(state->lut) - reinterpret_cast<std::uint8_t*>(state);
  const bool boundary = state->ops.block_boundary != nullptr;
  // Whatever the dispatcher calls may end admissions, move what they watch
  // or replace code.
  const auto returned = [&] {
    mrec_emit_sync_in(j);
    if (boundary) mrec_emit_entry_unchecked(j);
  };

  j.name("dispatcher");
  j.prolog();
  j.frame(256);
  Node* argState = j.arg();
  Node* argPc = j.arg();
  Node* argCounter = j.arg();
  j.getarg_l(kState, argState);
  j.getarg_ui(kPc, argPc);
  j.getarg_i(kCounter, argCounter);
  Node* exit = j.forward();
  Node* slow = j.forward();
  Node* lutEntry = j.forward();
  Node* answered = j.forward();
  Node* loaded = j.forward();
  Node* slotKept = j.forward();
  Node* slotStep = j.forward();
  const auto loadSlot = [&] {
    if (state->narrow_lut) {
      j.ldr_ui(R(1), kExtra);
    } else {
      j.ldr_l(R(1), kExtra);
    }
  };
  const auto testCounter = [&] {
    j.patch_at(j.blei(kCounter, 0), exit);
    j.stxi_i(kCurrentPc, kState, kPc);
  };

  // Laid out so that the common ways fall through: a block entry through
  // the slot entry straight into the table dispatch, the next-block marker
  // into the slow path.
  Node* head = j.indirect();  // end_of_block_entry
  testCounter();
  // A pc that is no word's would find the slot of the word it lies in; the
  // slow path finds no code for it.
  j.patch_at(j.bmsi(kPc, 3), slow);
  // Slot of the pc: RAM words, or (out of the way) the window for
  // addresses with bit 28 set.
  Node* window = j.bmsi(kPc, 0x10000000);
  j.rshi_u(R(1), kPc, 2);
  j.andi(R(1), R(1), 0x7FFFF);
  Node* slotFound = j.forward();
  j.link(slotFound);
  j.cold(true);
  j.patch(window);
  j.rshi_u(R(1), kPc, 2);
  j.andi(R(1), R(1), 0x1FFFF);
  j.addi(R(1), R(1), 0x80000);
  j.patch_at(j.jmpi(), slotFound);
  j.cold(false);
  j.lshi(R(1), R(1), state->narrow_lut ? 2 : 3);
  j.addr(kExtra, R(1), kState);
  j.addi(kExtra, kExtra, lutOffset);

  Node* slotEntry = nullptr;
  if (!boundary) {
    // The counter was tested above.
    loadSlot();
    j.patch_at(j.jmpi(), loaded);
  } else {
    j.patch_at(j.jmpi(), slotStep);
    slotEntry = j.indirect();  // end_of_block_slot_entry
    testCounter();
    j.link(slotStep);
    Node* call = j.forward();
    emitAdmittedStep(j, state, slotKept, call);
    j.link(call);
    mrec_emit_sync_out(j);
    // The copy of the pc that the callback may redirect is `current_pc`:
    // it is stored again whichever way the callback answers.
    j.prepare();
    j.pushargr(kState);
    j.pushargr(kPc);
    j.pushargi(reinterpret_cast<std::intptr_t>(&state->current_pc));
    j.pushargi(reinterpret_cast<std::intptr_t>(state->ops.block_boundary_opaque));
    j.finishi(reinterpret_cast<const void*>(state->ops.block_boundary));
    j.retval_i(R(1));
    j.patch_at(j.bnei(R(1), 0), answered);
    returned();
  }

  j.link(lutEntry);  // compiled code arrives with the slot address
  loadSlot();
  testCounter();
  j.link(loaded);  // the slot in R1, the counter tested and the pc stored
  j.patch_at(j.beqi(R(1), 0), slow);
  j.addxi_l(kLutDispatches, kState, 1);
  j.jmpr(R(1));

  // A slot holding this marker was dispatched as if it held code: the
  // dispatch is taken back before the slow path.
  Node* nextBlockEntry = j.indirect();
  j.addxi_l(kLutDispatches, kState, -1);
  j.link(slow);
  callC(j, reinterpret_cast<const void*>(&get_next_block_func), {kState, kPc});
  j.retval_l(kExtra);
  returned();
  j.ldxi_ui(kPc, kState, kCurrentPc);
  Node* noCode = j.beqi(kExtra, 0);
  j.jmpr(kExtra);
  j.patch(noCode);
  j.ldxi_i(R(1), kState, kExitFlags);
  j.patch_at(j.bnei(R(1), 0), exit);
  j.patch_at(j.jmpi(), head);

  if (boundary) {
    j.link(slotKept);  // nothing ran since the counter test
    loadSlot();
    j.patch_at(j.jmpi(), loaded);
    // The counts are still out from before the callback.
    j.link(answered);
    j.ldxi_ui(R(2), kState, kCurrentPc);
    j.prepare();
    for (codegen::Reg r : {kState, kPc, R(1), R(2)}) j.pushargr(r);
    j.finishi(reinterpret_cast<const void*>(&mrec_block_boundary_answered));
    returned();
    j.ldxi_ui(kPc, kState, kCurrentPc);
    j.ldxi_i(R(1), kState, kExitFlags);
    j.patch_at(j.bnei(R(1), 0), exit);
    j.patch_at(j.jmpi(), head);
  }

  Node* registerJumpEntry = nullptr;
  if (boundary) {
    registerJumpEntry = j.indirect();
    emitRegisterJumpEntry(j, state, head);
  }

  Node* memsetEntry = j.indirect();
  callC(j, reinterpret_cast<const void*>(&mrec_memset), {kState});
  j.retval_ui(kExtra);
  returned();
  j.subr(kCounter, kCounter, kExtra);
  j.ldxi_ui(kPc, kState, kReturnAddress);
  j.patch_at(j.jmpi(), head);

  Node* interpreterEntry = j.indirect();  // the block record in kExtra
  callC(j, reinterpret_cast<const void*>(&mrec_fallback_unsupported_control_flow), {kState, kExtra, kPc});
  j.retval_ui(kPc);
  returned();
  j.patch_at(j.jmpi(), head);

  Node* loadDelayEntry = j.indirect();  // the loaded register in kExtra
  callC(j, reinterpret_cast<const void*>(&mrec_check_load_delay), {kState, kPc, kExtra});
  j.retval_ui(kPc);
  returned();
  j.patch_at(j.jmpi(), head);

  j.link(exit);
  j.stxi_i(kCurrentPc, kState, kPc);
  j.retr(kCounter);
  j.epilog();

  if (!mrec_emit_routine(state, record, jit)) return false;
  state->dispatcher = record;
  state->end_of_block_entry = j.address(head);
  state->lut_entry = j.address(lutEntry);
  state->end_of_block_slot_entry = slotEntry ? j.address(slotEntry) : nullptr;
  state->register_jump_entry = registerJumpEntry ? j.address(registerJumpEntry) : nullptr;
  state->next_block_entry = j.address(nextBlockEntry);
  state->memset_entry = j.address(memsetEntry);
  state->interpreter_entry = j.address(interpreterEntry);
  state->load_delay_entry = j.address(loadDelayEntry);
  j.clear_state();
  return true;
}

std::uint32_t mrec_execute(mrec_state* state, std::uint32_t pc, std::uint32_t target) {
  state->exit_flags = 0;
  mrec_end_admissions(state);
  if (target < state->current_cycle) target = 0xFFFFFFFFu;
  state->target_cycle = target;
  state->current_pc = pc;
  state->running = 1;
  if (target > state->current_cycle) {
    auto dispatcher = reinterpret_cast<Dispatcher>(state->dispatcher->entry);
    const std::int32_t counter = dispatcher(state, pc, static_cast<std::int32_t>(target - state->current_cycle));
    state->current_cycle = state->target_cycle - static_cast<std::uint32_t>(counter);
  }
  // A nested run's callbacks admit for its own view of the boundaries.
  mrec_end_admissions(state);
  state->running = 0;
  mrec_print_info(state);
  return state->current_pc;
}

const mrec_execution_stats* mrec_get_execution_stats(mrec_state* state) { return &state->stats; }

void mrec_reset_execution_stats(mrec_state* state) { state->stats = mrec_execution_stats{}; }

const mrec_fallback_event* mrec_get_last_fallback(mrec_state* state) { return &state->stats.last_fallback; }

const char* mrec_fallback_reason_name(std::uint32_t reason) {
  return reason < static_cast<std::uint32_t>(kMrecFallbackReasons) ? kReasonNames[reason] : "invalid";
}

bool mrec_execution_is_dynarec_dominated(mrec_state* state) {
  return state->stats.fallback_instructions < state->stats.jit_instructions;
}
