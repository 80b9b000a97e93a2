#include "recompiler/block_compiler.h"

#include <cstdint>
#include <new>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/interpreter.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/state.h"

namespace {

// Until the emitter exists, a block's code enters the interpreter for the
// block and counts its instructions as compiled ones.
std::uint32_t runBlock(mrec_state* state, mrec_block* block) {
  ++state->stats.jit_block_entries;
  return mrec_emulate_block_as_compiled(state, block, block->pc);
}

}  // namespace

mrec_cstate* mrec_cstate_init(mrec_state* state) {
  auto* cstate = static_cast<mrec_cstate*>(mrec_calloc(state, kMrecMemStructures, sizeof(mrec_cstate)));
  if (cstate) cstate->state = state;
  return cstate;
}

void mrec_free_cstate(mrec_cstate* cstate) { mrec_free(cstate->state, kMrecMemStructures, sizeof(mrec_cstate), cstate); }

int mrec_compile_block(mrec_cstate* cstate, mrec_block* block) {
  mrec_state* state = cstate->state;
  auto* jit = new (std::nothrow) codegen::JitState();
  if (!jit) return -12;
  jit->name("interpreted block");
  jit->tramp(256);
  mrec_emit_sync_out(*jit);
  jit->prepare();
  jit->pushargr(kMrecStateReg);
  jit->pushargi(reinterpret_cast<std::intptr_t>(block));
  jit->finishi(reinterpret_cast<const void*>(&runBlock));
  jit->retval_ui(kMrecPcReg);
  mrec_emit_sync_in(*jit);
  jit->live(kMrecCycleReg);
  jit->patch_abs(jit->jmpi(), state->end_of_block_entry);

  codegen::JitState* oldJit = block->jit_state;
  void* oldCode = block->entry;
  const std::uint32_t oldSize = block->host_code_size;
  std::uint32_t size = 0;
  void* code = mrec_emit_code(state, block, jit, &size);
  if (!code) {
    mrec_error("ERROR: Unable to compile block!\n");
    delete jit;
    return -12;
  }
  jit->clear_state();
  block->jit_state = jit;
  block->entry = code;
  block->host_code_size = size;
  block->flags &= static_cast<std::uint8_t>(~BLOCK_RECOMPILE);
  mrec_lut_set(state, mrec_lut_offset(block->pc), code);
  if (oldJit || oldCode) mrec_release_code(state, oldJit, oldCode, oldSize);
  ++state->stats.blocks_compiled;
  state->stats.instructions_compiled += block->op_count;
  return 0;
}
