#include "recompiler/block_compiler.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <new>

#include "recompiler/block_cache.h"
#include "recompiler/code_buffer.h"
#include "recompiler/emitter.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/optimizer.h"
#include "recompiler/regcache.h"
#include "recompiler/state.h"

using namespace mrec;

namespace {

// Every SYNC record may be emitted twice (as a delay slot on both paths of a
// branch), each time adding a label. When the labels or the local branches
// could outgrow their tables, no branch of the block jumps inside it.
bool localBranchesFit(const mrec_block* block) {
  std::uint32_t syncs = 0, locals = 0;
  for (std::uint32_t i = 0; i < block->op_count; ++i) {
    const opcode& op = block->opcodes[i];
    if (op_flag_sync(op.flags)) ++syncs;
    if (has_delay_slot(op.word) && op_flag_local_branch(op.flags)) ++locals;
  }
  return 2 * syncs <= kMrecMaxTargets && locals <= kMrecMaxLocalBranches;
}

bool sameKept(const mrec_kept_regs& a, const mrec_kept_regs& b) {
  return std::equal(std::begin(a.guest), std::end(a.guest), std::begin(b.guest)) && a.dirty == b.dirty &&
         a.loose == b.loose;
}

// A branch that put the label's kept words in place lands past the loads of
// the label's entry; one that placed others has no landing.
codegen::Node* landingOf(const mrec_cstate* cstate, const mrec_local_branch& local, codegen::Node* start) {
  const mrec_branch_target* target = mrec_find_target(cstate, local.target);
  if (local.kept) return target && sameKept(target->kept, local.landing) ? target->body : nullptr;
  if (local.target == 0) return start;
  return target ? target->label : nullptr;
}

bool patchLocalBranches(mrec_cstate* cstate, codegen::JitState& jit, codegen::Node* start) {
  for (std::uint32_t i = 0; i < cstate->nb_local_branches; ++i) {
    const mrec_local_branch& local = cstate->local_branches[i];
    codegen::Node* label = landingOf(cstate, local, start);
    if (!label) {
      mrec_error("ERROR: branch target not found\n");
      return false;
    }
    jit.patch_at(local.branch, label);
  }
  return true;
}

// Returns whether some record is left to the interpreter, which then needs
// the opcode list.
bool emitRecords(mrec_cstate* cstate, mrec_block* block) {
  const std::uint32_t cost = cstate->state->cycles_per_opcode;
  bool interprets = false;
  for (std::uint32_t i = 0; i < block->op_count; ++i) {
    const opcode& op = block->opcodes[i];
    const auto index = static_cast<std::uint16_t>(i);
    // A delay slot past the block's end is fetched by the interpreter.
    const bool slotOutside = has_delay_slot(op.word) && !op_flag_no_ds(op.flags) && i + 1 == block->op_count;
    if (should_emulate(op) || slotOutside) {
      interprets = true;
      mrec_emit_jump_to_interpreter(cstate, block, index);
      if (!op_flag_no_ds(op.flags)) ++i;
    } else {
      // Only a delay slot compiled inside its branch leaves a load for the
      // dispatcher to finish; a load reached on its own (after a branch
      // left to the interpreter) writes its register.
      if (!has_delay_slot(op.word)) cstate->no_load_delay = true;
      mrec_rec_opcode(cstate, block, index);
      if (has_delay_slot(op.word) && !op_flag_no_ds(op.flags)) ++i;
    }
    cstate->cycles += cost;
  }
  mrec_emit_block_tail(cstate, block);
  return interprets;
}

// Whether the dispatcher may enter the block at a label. Where the
// interpreter resumes after a branch it ran for the block (one with a jump
// in its delay slot), the records were optimized with that jump and its
// delay slot in place: a load there counts on a branch for its delay, a
// jump's slot ends the block right after itself, even once the jump is
// found never taken and removed. A block of its own starting there runs the
// code as the interpreter does; so does one at any other delay slot.
bool entersAt(const mrec_block* block, std::uint32_t offset) {
  if (offset == 0) return false;
  const opcode* list = block->opcodes;
  const bool resumesAfterInterpretedBranch = offset >= 2 && should_emulate(list[offset - 2]);
  return !resumesAfterInterpretedBranch && !is_delay_slot(list, offset);
}

// Points the lookup slots of the labels inside the block at their code. A
// block registered at such a word is covered by this one and goes first.
void publishTargets(mrec_state* state, const mrec_cstate* cstate, mrec_block* block, const codegen::JitState& jit) {
  for (std::uint32_t i = 0; i < cstate->nb_targets; ++i) {
    if (!entersAt(block, cstate->targets[i].offset)) continue;
    mrec_block* covered = mrec_find_block(state->block_cache, block->pc + 4 * cstate->targets[i].offset);
    if (covered && covered != block && !(covered->flags & BLOCK_RELEASED)) mrec_release_block(state, covered);
  }
  for (std::uint32_t i = 0; i < cstate->nb_targets; ++i) {
    const mrec_branch_target& target = cstate->targets[i];
    if (!entersAt(block, target.offset)) continue;
    mrec_lut_set(state, mrec_lut_offset(block->pc + 4 * target.offset), jit.address(target.label));
  }
}

struct Emission {
  void* code;
  std::uint32_t size;
  bool tagged;  // the opcode list is not needed once the code exists
  int error;    // when there is no code
};

Emission emitBlock(mrec_cstate* cstate, mrec_block* block, codegen::JitState& jit) {
  if (!localBranchesFit(block)) {
    for (std::uint32_t i = 0; i < block->op_count; ++i) {
      opcode& op = block->opcodes[i];
      if (has_delay_slot(op.word)) op.flags &= ~LOCAL_BRANCH;
    }
  }
  // Ending the wait of an idle loop early moves the cycle counts the
  // boundary callback sees: with one, the loop turns as the guest's does.
  if (!cstate->state->ops.block_boundary) mrec_detect_idle(block);
  regcache* cache = cstate->reg_cache;
  mrec_regcache_reset(cache);
  cache->failed = false;
  if (block->flags & BLOCK_PRELOAD_PC) mrec_preload_pc(cache, jit);
  cstate->cycles = 0;
  cstate->pending_instructions = 0;
  cstate->pending_plain_loads = 0;
  cstate->nb_local_branches = 0;
  cstate->nb_targets = 0;
  cstate->no_load_delay = false;
  cstate->in_delay_slot = false;
  cstate->geometry_checked = false;
  cstate->kept_mask = 0;
  cstate->entry_unmasked = 0;

  jit.name("block");
  jit.tramp(256);
  mrec_emit_turn_entry_check(cstate, block);
  codegen::Node* start = jit.label();
  const bool tagged = !emitRecords(cstate, block) && mrec_block_fully_tagged(block);
  if (!patchLocalBranches(cstate, jit, start) || cache->failed) return {nullptr, 0, false, -22};
  std::uint32_t size = 0;
  void* code = mrec_emit_code(cstate->state, block, &jit, &size);
  if (!code) {
    mrec_error("ERROR: Unable to compile block!\n");
    return {nullptr, 0, false, -12};
  }
  return {code, size, tagged, 0};
}

}  // namespace

mrec_cstate* mrec_cstate_init(mrec_state* state) {
  auto* cstate = static_cast<mrec_cstate*>(mrec_calloc(state, kMrecMemStructures, sizeof(mrec_cstate)));
  if (!cstate) return nullptr;
  cstate->state = state;
  cstate->reg_cache = mrec_regcache_init(state);
  if (!cstate->reg_cache) {
    mrec_free(state, kMrecMemStructures, sizeof(mrec_cstate), cstate);
    return nullptr;
  }
  return cstate;
}

void mrec_free_cstate(mrec_cstate* cstate) {
  mrec_free_regcache(cstate->reg_cache);
  mrec_free(cstate->state, kMrecMemStructures, sizeof(mrec_cstate), cstate);
}

int mrec_compile_block(mrec_cstate* cstate, mrec_block* block) {
  mrec_state* state = cstate->state;
  if (block->flags & BLOCK_OPCODES_FREED) {
    // Fully tagged code has nothing left to learn: it stays as it is.
    if (!block->entry) return -22;
    block->flags &= static_cast<std::uint8_t>(~BLOCK_RECOMPILE);
    mrec_lut_set(state, mrec_lut_offset(block->pc), block->entry);
    return 0;
  }
  auto* jit = new (std::nothrow) codegen::JitState();
  if (!jit) return -12;
  codegen::JitState* oldJit = block->jit_state;
  void* oldCode = block->entry;
  const std::uint32_t oldSize = block->host_code_size;
  block->jit_state = jit;

  // Compilation runs inside the dispatcher's slow path: nothing may unwind
  // through the generated code on the way out.
  Emission emission;
  try {
    emission = emitBlock(cstate, block, *jit);
  } catch (const std::exception&) {
    if (mrec_code_tlsf) mrec_code_buffer_seal();
    emission = {nullptr, 0, false, -12};
  }
  if (!emission.code) {
    block->jit_state = oldJit;
    delete jit;
    return emission.error;
  }
  block->entry = emission.code;
  block->host_code_size = emission.size;
  block->flags &= static_cast<std::uint8_t>(~BLOCK_RECOMPILE);
  // Labels of the old code that the new one lacks must not stay reachable.
  if (oldCode) mrec_clear_block_slots(state, block);
  mrec_lut_set(state, mrec_lut_offset(block->pc), emission.code);
  publishTargets(state, cstate, block, *jit);
  jit->clear_state();
  if (emission.tagged) {
    block->flags |= BLOCK_FULLY_TAGGED;
    mrec_free_opcode_list(state, block->opcodes);
    block->opcodes = nullptr;
    block->flags |= BLOCK_OPCODES_FREED;
  }
  if (oldJit || oldCode) mrec_release_code(state, oldJit, oldCode, oldSize);
  ++state->stats.blocks_compiled;
  state->stats.instructions_compiled += block->op_count;
  return 0;
}
