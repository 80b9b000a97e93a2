// Loads and stores, for now through the C memory path: each record calls a
// routine that performs exactly that one access as the interpreter does,
// with every cached register written back around it.
#include <cstddef>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/emit_families.h"
#include "recompiler/emitter.h"
#include "recompiler/memory_access.h"
#include "recompiler/regcache.h"
#include "recompiler/state.h"

using namespace mrec;

namespace {

// Where a load or a move from a coprocessor puts its value: load_temp while
// a delayed load is being resolved, else rt.
void deliver(mrec_state* state, std::uint32_t word, std::uint32_t value, std::uint32_t delayed) {
  if (delayed) {
    state->load_temp = value;
  } else if (rt_of(word)) {
    state->regs.gpr[rt_of(word)] = value;
  }
}

void runAccess(mrec_state* state, std::uint32_t word, std::uint32_t delayed) {
  const std::uint32_t* gpr = state->regs.gpr;
  const std::uint32_t value = mrec_rw(state, word, gpr[rs_of(word)], gpr[rt_of(word)], nullptr, nullptr, 0);
  const std::uint32_t op = op_of(word);
  if (op == OP_META_LWU || (op >= OP_LB && op <= OP_LWR)) deliver(state, word, value, delayed);
}

}  // namespace

// Shared with the coprocessor records: writes every cached register back,
// then calls run(state, word, delayed) with the cycle counts in step.
void mrec_emit_record_call(mrec_cstate* cstate, const mrec_block* block, std::uint32_t word, bool delayed,
                           void (*run)(mrec_state*, std::uint32_t, std::uint32_t)) {
  codegen::JitState& jit = mrec_jit(block);
  mrec_storeback_regs(cstate->reg_cache, jit);
  mrec_regcache_reset(cstate->reg_cache);
  mrec_emit_sync_out(jit);
  jit.prepare();
  jit.pushargr(kMrecStateReg);
  jit.pushargi(word);
  jit.pushargi(delayed);
  jit.finishi(reinterpret_cast<const void*>(run));
  mrec_emit_sync_in(jit);
}

namespace {

void recAccess(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const opcode& op = block->opcodes[index];
  std::uint32_t word = op.word;
  codegen::JitState& jit = mrec_jit(block);
  jit.name("rec_io");
  if (op_flag_movi(op.flags)) {
    // The LUI before it left the upper half to this record.
    const int base = static_cast<int>(rs_of(word));
    const codegen::Reg r = mrec_alloc_reg_out(cstate->reg_cache, jit, base, EXT_SIGN);
    jit.movi(r, static_cast<std::int32_t>((std::uint32_t{cstate->movi_hi[base]} << 16) +
                                          static_cast<std::uint32_t>(simm_of(word))));
    mrec_free_reg(cstate->reg_cache, r);
    word &= ~0xFFFFu;
  }
  const bool delayed = op_flag_load_delay(op.flags) && !cstate->no_load_delay && opcode_has_load_delay(word);
  mrec_emit_record_call(cstate, block, word, delayed, runAccess);
}

}  // namespace

void rec_LB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_LH(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_LWL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_LW(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_LBU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_LHU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_LWR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_SB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_SH(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_SWL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_SW(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_SWR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recAccess(cstate, block, index); }
void rec_meta_LWU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recAccess(cstate, block, index);
}
void rec_meta_SWU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recAccess(cstate, block, index);
}

// No store is observed yet.
void mrec_rec_observed_store(mrec_cstate*, const mrec_block*, std::uint16_t, mrec_store_observer_phase) {}
