// Coprocessor records, for now through the C transfer routines: each record
// calls a routine that performs exactly that one instruction as the
// interpreter does, with every cached register written back around it.
#include "recompiler/block_cache.h"
#include "recompiler/emit_families.h"
#include "recompiler/emitter.h"
#include "recompiler/memory_access.h"
#include "recompiler/state.h"

using namespace mrec;

// In emit_memory.cpp.
void mrec_emit_record_call(mrec_cstate* cstate, const mrec_block* block, std::uint32_t word, bool delayed,
                           void (*run)(mrec_state*, std::uint32_t, std::uint32_t));

namespace {

void runCoprocessor(mrec_state* state, std::uint32_t word, std::uint32_t delayed) {
  const std::uint32_t rs = rs_of(word);
  if (op_of(word) == OP_CP0 && rs == CP0_RFE) {
    mrec_rfe(state);
  } else if (funct_of(word) != 0 && op_of(word) == OP_CP2) {
    mrec_cp(state, word);
  } else if (rs == CP_MFC || rs == CP_CFC) {
    const std::uint32_t value = mrec_mfc(state, word);
    if (delayed) {
      state->load_temp = value;
    } else if (rt_of(word)) {
      state->regs.gpr[rt_of(word)] = value;
    }
  } else if (rs == CP_MTC || rs == CP_CTC) {
    mrec_mtc(state, word, rd_of(word), state->regs.gpr[rt_of(word)]);
  } else {
    mrec_cp(state, word);
  }
}

void recCoprocessor(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const opcode& op = block->opcodes[index];
  const std::uint32_t word = op.word;
  mrec_jit(block).name("rec_CP");
  const bool delayed = op_flag_load_delay(op.flags) && !cstate->no_load_delay && opcode_has_load_delay(word);
  mrec_emit_record_call(cstate, block, word, delayed, runCoprocessor);
  // A write to Status or Cause ends the block so that interrupts are seen.
  const std::uint32_t rs = rs_of(word), rd = rd_of(word);
  if (op_of(word) == OP_CP0 && (rs == CP_MTC || rs == CP_CTC) && (rd == 12 || rd == 13) &&
      !op_flag_no_ds(op.flags)) {
    mrec_emit_end_of_block(cstate, block, index, -1, mrec_record_pc(block, index) + 4, 0, 0, true);
  }
}

}  // namespace

void rec_cp0_MFC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp0_CFC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp0_MTC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp0_CTC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp0_RFE(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp2_basic_MFC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp2_basic_CFC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp2_basic_MTC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_cp2_basic_CTC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  recCoprocessor(cstate, block, index);
}
void rec_CP(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) { recCoprocessor(cstate, block, index); }
