#include "recompiler/execution.h"

#include <cstddef>
#include <cstring>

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
constexpr std::int64_t kPromisedRegOffset = offsetof(mrec_state, promised_reg_offset);
constexpr std::int64_t kPromisedRegValue = offsetof(mrec_state, promised_reg_value);

// No zero-extended pc has it.
constexpr std::uint64_t kNoPromise = ~std::uint64_t{0};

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

void mrec_emit_promise_unchecked(JitState& j) { j.stxi_l(kMrecPromiseUnchecked, kState, kState); }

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
  state->promised_pc = kNoPromise;
  state->watch_idle = idle;
  state->watch_epoch = epoch;
}

void mrec_promise_boundary(mrec_state* state, std::uint32_t pc, int reg_a, int reg_b) {
  // Registers outside the file would make the dispatcher read past it.
  if (!state->watch_idle || !state->watch_epoch || reg_a < 0 || reg_a > 31 || reg_b < 0 || reg_b > 31) return;
  const int regs[2] = {reg_a, reg_b};
  state->promised_reg_mask = (1u << reg_a) | (1u << reg_b);
  for (int i = 0; i < 2; ++i) {
    state->promised_reg_offset[i] = static_cast<std::uint32_t>(offsetof(mrec_state, regs.gpr) + 4 * regs[i]);
    state->promised_reg_value[i] = state->regs.gpr[regs[i]];
  }
  state->promised_epoch = *state->watch_epoch;
  state->promised_pc = pc;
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

bool mrec_generate_dispatcher(mrec_state* state) {
  auto* record = static_cast<mrec_block*>(mrec_calloc(state, kMrecMemIr, sizeof(mrec_block)));
  if (!record) return false;
  record->flags = BLOCK_OPCODES_FREED;
  auto* jit = new JitState();
  JitState& j = *jit;
  const std::int64_t lutOffset = static_cast<std::uint8_t*>(state->lut) - reinterpret_cast<std::uint8_t*>(state);
  const bool boundary = state->ops.block_boundary != nullptr;
  // Whatever the dispatcher calls may make or end a promise, move what one
  // watches or replace code.
  const auto returned = [&] {
    mrec_emit_sync_in(j);
    if (boundary) mrec_emit_promise_unchecked(j);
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
  Node* lookup = j.forward();
  Node* slow = j.forward();
  Node* lutEntry = j.forward();
  Node* answered = j.forward();
  Node* loaded = j.forward();
  Node* slotKept = j.forward();
  const auto loadSlot = [&] {
    if (state->narrow_lut) {
      j.ldr_ui(R(1), kExtra);
    } else {
      j.ldr_l(R(1), kExtra);
    }
  };
  // The boundary step: where the callback's promise for this pc stands, the
  // block is entered at `kept` with no call; otherwise the promise ends and
  // the callback is called: on 0 the block is entered by falling through,
  // any other answer goes to `answered`.
  const auto boundaryStep = [&](Node* kept) {
    j.patch_at(j.blei(kCounter, 0), exit);
    j.stxi_i(kCurrentPc, kState, kPc);
    Node* call = j.forward();
    j.ldxi_l(R(1), kState, kMrecPromisedPc);
    j.patch_at(j.bner(R(1), kPc), call);
    for (std::int64_t i = 0; i < 2; ++i) {
      j.ldxi_ui(R(1), kState, kPromisedRegOffset + 4 * i);
      j.ldxr_ui(R(1), kState, R(1));
      j.ldxi_ui(R(2), kState, kPromisedRegValue + 4 * i);
      j.patch_at(j.bner(R(1), R(2)), call);
    }
    j.ldxi_l(R(1), kState, kMrecWatchIdle);
    j.ldr_ui(R(1), R(1));
    j.patch_at(j.bnei(R(1), 0), call);
    j.ldxi_l(R(1), kState, kMrecWatchEpoch);
    j.ldr_l(R(1), R(1));
    j.ldxi_l(R(2), kState, kMrecPromisedEpoch);
    j.patch_at(j.beqr(R(1), R(2)), kept);
    j.link(call);
    j.movi(R(1), static_cast<std::int64_t>(kNoPromise));
    j.stxi_l(kMrecPromisedPc, kState, R(1));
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
  };

  // Laid out so that the common ways fall through: a block entry through
  // the slot entry straight into the table dispatch, the next-block marker
  // into the slow path.
  Node* head = j.indirect();  // end_of_block_entry
  if (boundary) {
    boundaryStep(lookup);
  } else {
    j.patch_at(j.blei(kCounter, 0), exit);
    j.stxi_i(kCurrentPc, kState, kPc);
  }
  j.link(lookup);
  // A pc that is no word's would find the slot of the word it lies in; the
  // slow path finds no code for it.
  j.andi(R(1), kPc, 3);
  j.patch_at(j.bnei(R(1), 0), slow);
  // Slot of the pc: RAM words, or the window for addresses with bit 28 set.
  j.rshi_u(R(1), kPc, 2);
  j.andi(R(1), R(1), 0x7FFFF);
  j.rshi_u(R(2), kPc, 2);
  j.andi(R(2), R(2), 0x1FFFF);
  j.addi(R(2), R(2), 0x80000);
  j.andi(kExtra, kPc, 0x10000000);
  j.movnr(R(1), R(2), kExtra);
  j.lshi(R(1), R(1), state->narrow_lut ? 2 : 3);
  j.addr(kExtra, R(1), kState);
  j.addi(kExtra, kExtra, lutOffset);

  Node* slotEntry = nullptr;
  if (boundary) {
    j.patch_at(j.jmpi(), lutEntry);
    slotEntry = j.indirect();  // end_of_block_slot_entry
    boundaryStep(slotKept);
  }

  j.link(lutEntry);  // compiled code arrives with the slot address
  loadSlot();
  j.patch_at(j.blei(kCounter, 0), exit);
  j.stxi_i(kCurrentPc, kState, kPc);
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
  state->next_block_entry = j.address(nextBlockEntry);
  state->memset_entry = j.address(memsetEntry);
  state->interpreter_entry = j.address(interpreterEntry);
  state->load_delay_entry = j.address(loadDelayEntry);
  j.clear_state();
  return true;
}

std::uint32_t mrec_execute(mrec_state* state, std::uint32_t pc, std::uint32_t target) {
  state->exit_flags = 0;
  state->promised_pc = kNoPromise;
  if (target < state->current_cycle) target = 0xFFFFFFFFu;
  state->target_cycle = target;
  state->current_pc = pc;
  state->running = 1;
  if (target > state->current_cycle) {
    auto dispatcher = reinterpret_cast<Dispatcher>(state->dispatcher->entry);
    const std::int32_t counter = dispatcher(state, pc, static_cast<std::int32_t>(target - state->current_cycle));
    state->current_cycle = state->target_cycle - static_cast<std::uint32_t>(counter);
  }
  // A nested run's callbacks promise for its own view of the boundaries.
  state->promised_pc = kNoPromise;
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
