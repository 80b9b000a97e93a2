#include "recompiler/store_observer.h"

#include <cstring>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/emit_families.h"
#include "recompiler/emitter.h"
#include "recompiler/opcode.h"
#include "recompiler/regcache.h"
#include "recompiler/state.h"

int mrec_set_store_observer(mrec_state* state, const std::uint32_t* pcs, std::uint32_t count,
                            mrec_store_observer callback, void* opaque) {
  if (!state) return -22;
  if (count != 0) {
    if (count > 8 || !pcs || !callback) return -22;
    if (state->running) return -16;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (pcs[i] & 3) return -22;
      for (std::uint32_t j = 0; j < i; ++j) {
        if (pcs[i] == pcs[j]) return -22;
      }
    }
  } else {
    if (pcs || callback || opaque) return -22;
    if (state->running) return -16;
  }
  mrec_invalidate_all(state);
  mrec_free_all_blocks(state->block_cache);
  state->store_observer = callback;
  state->store_observer_opaque = opaque;
  state->observed_pc_count = count;
  if (count) std::memcpy(state->observed_pcs, pcs, count * sizeof *pcs);
  return 0;
}

void mrec_notify_store_observer(mrec_state* state, std::uint32_t pc, mrec_store_observer_phase phase) noexcept {
  state->store_observer(&state->regs, pc, phase, state->current_cycle, state->store_observer_opaque);
}

namespace {

// Whether the compiled notifications around record i would be exact: it is
// still the guest's word store, in place, and runs as straight-line code.
bool observable(const mrec_block* block, std::uint32_t i, std::uint32_t pc) {
  using namespace mrec;
  if (block->flags & (BLOCK_NO_COMPILE | BLOCK_MEMSET)) return false;
  const std::uint32_t guest = block->guest_words[i];
  if (op_of(guest) != OP_SW) return false;
  const opcode& record = block->opcodes[i];
  if (record.word != guest || record.pc != pc) return false;
  if (i > 0 && has_delay_slot(block->guest_words[i - 1])) return false;
  return !is_delay_slot(block->opcodes, i) && !should_emulate(record);
}

}  // namespace

bool mrec_observed_block_unsupported(mrec_state* state, mrec_block* block) {
  if (!state->store_observer || (block->flags & BLOCK_OPCODES_FREED)) return false;
  for (std::uint32_t k = 0; k < state->observed_pc_count; ++k) {
    const std::uint32_t offset = state->observed_pcs[k] - block->pc;
    const std::uint32_t i = offset / 4;
    if (offset % 4 == 0 && i < block->op_count && !observable(block, i, state->observed_pcs[k])) return true;
  }
  return false;
}

// The cycles so far (for the after-call the record's own too, which the
// compiler's count then no longer holds) are taken from the counter, the
// cached registers written back and forgotten, and the count published, so
// the observer sees the registers as the store uses them and exact cycles.
void mrec_rec_observed_store(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index,
                             mrec_store_observer_phase phase) {
  codegen::JitState& jit = mrec_jit(block);
  const std::uint32_t own = phase == mrec_store_observer_after ? cstate->state->cycles_per_opcode : 0;
  const std::uint32_t cycles = cstate->cycles + own;
  if (cycles) jit.subi(kMrecCycleReg, kMrecCycleReg, static_cast<std::int32_t>(cycles));
  cstate->cycles = 0 - own;
  mrec_storeback_regs(cstate->reg_cache, jit);
  mrec_regcache_reset(cstate->reg_cache);
  mrec_emit_sync_out(jit);
  jit.prepare();
  jit.pushargr(kMrecStateReg);
  jit.pushargi(mrec_record_pc(block, index));
  jit.pushargi(phase);
  jit.finishi(reinterpret_cast<const void*>(&mrec_notify_store_observer));
  mrec_emit_sync_in(jit);
  if (mrec_links_admitted_entries(cstate->state)) mrec_emit_entry_unchecked(jit);
}
