// Coprocessor instructions. COP0 moves and the geometry coprocessor's
// register moves are compiled inline by the register rules; geometry
// commands, Status writes, unusual COP0 words and, when the host asks to
// see them, every geometry register move call into C.
#include "recompiler/emit_coprocessor.h"

#include <cstddef>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/emit_families.h"
#include "recompiler/emitter.h"
#include "recompiler/regcache.h"
#include "recompiler/state.h"

using codegen::JitState;
using codegen::Node;
using codegen::Reg;
using namespace mrec;

namespace {

// Offsets of state fields, used as displacements from kMrecStateReg in the loads and stores below.
constexpr std::int64_t kCp0 = offsetof(mrec_state, regs.cp0);
constexpr std::int64_t kCp2Data = offsetof(mrec_state, regs.cp2d);
constexpr std::int64_t kCp2Control = offsetof(mrec_state, regs.cp2c);
constexpr std::int64_t kLoadRedirect = offsetof(mrec_state, load_redirect);
constexpr std::int64_t kExitFlags = offsetof(mrec_state, exit_flags);
constexpr std::int64_t kCurrentCycle = offsetof(mrec_state, current_cycle);
constexpr std::int64_t kTargetCycle = offsetof(mrec_state, target_cycle);

// Each register slot is 4 bytes wide, so for example cp0(12) is kCp0 + 48; the register number is
// not range-checked here.
std::int64_t cp0(std::uint32_t reg) { return kCp0 + 4 * static_cast<std::int64_t>(reg); }
std::int64_t data(std::uint32_t reg) { return kCp2Data + 4 * static_cast<std::int64_t>(reg); }
std::int64_t control(std::uint32_t reg) { return kCp2Control + 4 * static_cast<std::int64_t>(reg); }

// Register numbers whose values rec_cp2_do_mfc2 reads as sign-extended halfwords; the next set is
// read as zero-extended halfwords.
bool isSignedData(std::uint32_t reg) { return reg == 1 || reg == 3 || reg == 5 || (reg >= 8 && reg <= 11); }
bool isUnsignedData(std::uint32_t reg) { return reg == 7 || (reg >= 16 && reg <= 19); }
// Control registers that rec_cp2_basic_CFC2 reads sign-extended from 16 bits and
// rec_cp2_basic_CTC2 writes as 16 bits; all others move as 32-bit words.
bool isShortControl(std::uint32_t reg) {
  return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}
// rec_mtc0 emits nothing for a write to any of these numbers.
bool isReadOnlyCp0(std::uint32_t reg) { return reg == 1 || reg == 4 || reg == 8 || reg == 14 || reg == 15; }

// The index is not checked against the block's op_count.
const opcode& recordOf(const mrec_block* block, std::uint16_t index) { return block->opcodes[index]; }

// Where a move from a coprocessor puts its value.
int destinationOf(const mrec_cstate* cstate, const opcode& op) {
  // A record flagged for a load delay puts its result in kMrecWordLoadTemp instead of rt, unless
  // the caller set no_load_delay, as compileDelaySlot does.
  if (op_flag_load_delay(op.flags) && !cstate->no_load_delay) return kMrecWordLoadTemp;
  return static_cast<int>(rt_of(op.word));
}

// When `due` is not 0 the run ends after this block: exit flag 0x01 is
// raised and the cycles left are given up, as a callback's stop request does.
void stopRunWhen(mrec_cstate* cstate, JitState& jit, Reg due) {
  // t is only scratch for the stop sequence; the beqi skips that sequence when due is 0.
  const Reg t = mrec_alloc_reg_temp(cstate->reg_cache, jit);
  Node* skip = jit.beqi(due, 0);
  mrec_emit_stop_run(jit, t, kMrecExitCheckInterrupt);
  jit.patch(skip);
  mrec_free_reg(cstate->reg_cache, t);
}

// due = a software interrupt is pending and enabled, with IEc set:
// (cause & status & 0x300) != 0 and status bit 0. Clobbers cause.
void softwareInterruptDue(JitState& jit, Reg due, Reg cause, Reg status) {
  // Cause is reduced before due is written because callers pass the same register as due and
  // status. Example: cause 0x100, status 0x101 gives 0x100, so 1, and 1 & 1 = 1; with status 0x100
  // (bit 0 clear) due is 0.
  jit.andr(cause, cause, status);
  jit.andi(cause, cause, 0x300);
  jit.nei(cause, cause, 0);
  jit.andi(due, status, 1);
  jit.andr(due, due, cause);
}

bool endsBlock(const opcode& op) {
  // Only a COP0 write to Status or Cause on a record without the no-delay-slot flag ends the
  // block.
  const std::uint32_t rd = rd_of(op.word);
  return op_of(op.word) == OP_CP0 && (rd == CP0_STATUS || rd == CP0_CAUSE) && !op_flag_no_ds(op.flags);
}

// A move from a coprocessor through C (mrec_mfc_cb): the result lands in
// the state, so the destination is written back and forgotten first.
void rec_mfc(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  const int destination = destinationOf(cstate, op);
  // For a delayed result the cached temp is dropped rather than written back, and a byte from
  // guest register 0 is stored to load_redirect before the call.
  if (destination == kMrecWordLoadTemp) {
    mrec_discard_reg_if_loaded(cache, kMrecWordLoadTemp);
    const Reg zero = mrec_alloc_reg_in(cache, jit, 0, 0);
    jit.stxi_c(kLoadRedirect, kMrecStateReg, zero);
    mrec_free_reg(cache, zero);
  } else {
    mrec_clean_reg_if_loaded(cache, jit, destination, true);
  }
  call_to_c_wrapper(cstate, block, op.word, C_WRAPPER_MFC);
}

// A move to a coprocessor through C (mrec_mtc_cb), which reads its source
// from the state. A Status or Cause write ends the block.
void rec_mtc(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  // The source registers and the load temp are written back so the C callback reads current values
  // from the state.
  mrec_clean_reg_if_loaded(cache, jit, static_cast<int>(rs_of(op.word)), false);
  mrec_clean_reg_if_loaded(cache, jit, static_cast<int>(rt_of(op.word)), false);
  mrec_clean_reg_if_loaded(cache, jit, kMrecWordLoadTemp, false);
  call_to_c_wrapper(cstate, block, op.word, C_WRAPPER_MTC);
  // The block ends at the next record's pc, record pc + 4, after the callback has run.
  if (endsBlock(op)) {
    mrec_emit_end_of_block(cstate, block, index, -1, mrec_record_pc(block, index) + 4, 0, 0, true);
  }
}

void rec_mfc0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  // The word is loaded with ldxi_i, which sign-extends, hence EXT_SIGN on the output.
  const Reg out = mrec_alloc_reg_out(cache, jit, destinationOf(cstate, op), EXT_SIGN);
  jit.ldxi_i(out, kMrecStateReg, cp0(rd_of(op.word)));
  mrec_free_reg(cache, out);
}

// Status goes through C, which also follows cache isolation and a newly
// enabled first hardware line; Cause is written here.
void rec_mtc0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  const std::uint32_t rd = rd_of(op.word);
  if (isReadOnlyCp0(rd)) return;
  if (rd == CP0_STATUS) {
    // A Status write clears geometry_checked and then goes through C like any other transfer.
    cstate->geometry_checked = false;
    rec_mtc(cstate, block, index);
    return;
  }
  const Reg value = mrec_alloc_reg_in(cache, jit, static_cast<int>(rt_of(op.word)), 0);
  // Registers other than Status and Cause are stored as the written word.
  if (rd != CP0_CAUSE) {
    jit.stxi_i(cp0(rd), kMrecStateReg, value);
    mrec_free_reg(cache, value);
    return;
  }
  // Only bits 8 and 9 of Cause come from the written value; the rest keep what is stored. Example:
  // stored 0x400, written 0x301 gives 0x700.
  const Reg cause = mrec_alloc_reg_temp(cache, jit);
  const Reg status = mrec_alloc_reg_temp(cache, jit);
  jit.ldxi_ui(cause, kMrecStateReg, cp0(CP0_CAUSE));
  jit.andi(cause, cause, ~std::int64_t{0x300});
  jit.andi(status, value, 0x300);
  jit.orr(cause, cause, status);
  jit.stxi_i(cp0(CP0_CAUSE), kMrecStateReg, cause);
  mrec_free_reg(cache, value);
  // status is reloaded with Status and passed as both due and status, so after this call it holds
  // the stop condition.
  jit.ldxi_ui(status, kMrecStateReg, cp0(CP0_STATUS));
  softwareInterruptDue(jit, status, cause, status);
  stopRunWhen(cstate, jit, status);
  mrec_free_reg(cache, cause);
  mrec_free_reg(cache, status);
  if (endsBlock(op)) {
    mrec_emit_end_of_block(cstate, block, index, -1, mrec_record_pc(block, index) + 4, 0, 0, true);
  }
}

bool transfersThroughC(const mrec_cstate* cstate) { return cstate->state->ops.cop2_transfer_notice != nullptr; }

}  // namespace

void rec_cp2_do_mfc2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t, std::uint32_t reg, int out_reg) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  // Halfword reads and the packed 28/29 value are never negative, so the output may be treated as
  // both sign- and zero-extended.
  const bool unsigned16 = isUnsignedData(reg) || reg == 28 || reg == 29;
  const Reg out = mrec_alloc_reg_out(cache, jit, out_reg, unsigned16 ? EXT_SIGN | EXT_ZERO : EXT_SIGN);
  if (isSignedData(reg)) {
    jit.ldxi_s(out, kMrecStateReg, data(reg));
  } else if (isUnsignedData(reg)) {
    jit.ldxi_us(out, kMrecStateReg, data(reg));
  } else if (reg == 15) {
    jit.ldxi_i(out, kMrecStateReg, data(14));
  } else if (reg == 28 || reg == 29) {
    // IR1 to IR3 as 5-bit colour components: each >> 7, clamped to 0..31.
    const Reg part = mrec_alloc_reg_temp(cache, jit);
    const Reg test = mrec_alloc_reg_temp(cache, jit);
    const Reg top = mrec_alloc_reg_temp_with_value(cache, jit, 31);
    const Reg zero = mrec_alloc_reg_in(cache, jit, 0, 0);
    // Each of IR1 to IR3 fills five bits at 5*k. Examples: 0x0F80 >> 7 is 31; 0x1000 >> 7 is 32,
    // clamped to 31; -128 >> 7 is -1, clamped to 0.
    for (std::uint32_t k = 0; k < 3; ++k) {
      jit.ldxi_s(part, kMrecStateReg, data(9 + k));
      jit.rshi(part, part, 7);
      jit.lti(test, part, 0);
      jit.movnr(part, zero, test);
      jit.gti(test, part, 31);
      jit.movnr(part, top, test);
      if (k == 0) {
        jit.movr(out, part);
      } else {
        jit.lshi(part, part, 5 * k);
        jit.orr(out, out, part);
      }
    }
    for (Reg r : {part, test, top, zero}) mrec_free_reg(cache, r);
  } else {
    jit.ldxi_i(out, kMrecStateReg, data(reg));
  }
  mrec_free_reg(cache, out);
}

void rec_cp2_do_mtc2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t, std::uint32_t reg, int in_reg) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  if (reg == 31) return;  // LZCR is read-only
  // Register 30 is taken sign-extended so that the shift by 63 below yields all ones for a
  // negative word and zero otherwise.
  const Reg value = mrec_alloc_reg_in(cache, jit, in_reg, reg == 30 ? EXT_SIGN : 0);
  if (reg == 30) {
    // LZCR counts the leading bits equal to the sign bit.
    const Reg count = mrec_alloc_reg_temp(cache, jit);
    jit.stxi_i(data(30), kMrecStateReg, value);
    // XOR with the sign mask turns leading sign bits into zeros; the 64-bit count minus 32 counts
    // within the word. Example: 0xFFFF0000 gives 0x000000000000FFFF, 48 leading zeros, so 16.
    jit.rshi(count, value, 63);
    jit.xorr(count, count, value);
    jit.clzr(count, count);
    jit.subi(count, count, 32);
    jit.stxi_i(data(31), kMrecStateReg, count);
    mrec_free_reg(cache, count);
  } else if (reg == 15) {
    // SXYP pushes the screen XY queue.
    const Reg t = mrec_alloc_reg_temp(cache, jit);
    // The order shifts the queue without a second temp: 13 goes into 12 before 13 is overwritten,
    // then 14 into 13, then the new value into 14.
    jit.ldxi_i(t, kMrecStateReg, data(13));
    jit.stxi_i(data(12), kMrecStateReg, t);
    jit.ldxi_i(t, kMrecStateReg, data(14));
    jit.stxi_i(data(13), kMrecStateReg, t);
    jit.stxi_i(data(14), kMrecStateReg, value);
    mrec_free_reg(cache, t);
  } else if (reg == 28) {
    // IRGB sets IR1 to IR3 from its 5-bit components; it keeps its own word.
    const Reg t = mrec_alloc_reg_temp(cache, jit);
    // Each 5-bit field is scaled by << 7; for example, a value of 0x7FFF stores 31 << 7 = 0xF80
    // into each of registers 9, 10 and 11.
    for (std::uint32_t k = 0; k < 3; ++k) {
      jit.rshi_u(t, value, 5 * k);
      jit.andi(t, t, 0x1F);
      jit.lshi(t, t, 7);
      jit.stxi_i(data(9 + k), kMrecStateReg, t);
    }
    mrec_free_reg(cache, t);
  } else {
    jit.stxi_i(data(reg), kMrecStateReg, value);
  }
  mrec_free_reg(cache, value);
}

// MFC0 and CFC0 compile alike, as do MTC0 and CTC0 below.
void rec_cp0_MFC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp0_MFC0");
  rec_mfc0(cstate, block, index);
}

void rec_cp0_CFC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp0_CFC0");
  rec_mfc0(cstate, block, index);
}

void rec_cp0_MTC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp0_MTC0");
  rec_mtc0(cstate, block, index);
}

void rec_cp0_CTC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp0_CTC0");
  rec_mtc0(cstate, block, index);
}

void rec_cp0_RFE(mrec_cstate* cstate, const mrec_block* block, std::uint16_t) {
  mrec_name_record(block, "rec_cp0_RFE");
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const Reg status = mrec_alloc_reg_temp(cache, jit);
  const Reg t = mrec_alloc_reg_temp(cache, jit);
  const Reg lineZero = mrec_alloc_reg_temp(cache, jit);
  jit.ldxi_ui(status, kMrecStateReg, cp0(CP0_STATUS));
  // As a Status write, the return also asks for the check when it sets IEc
  // while the first hardware line is enabled: IEp moves into IEc, and the
  // line's mask bit stays as it was.
  jit.andi(lineZero, status, 0x405);
  // lineZero is 1 when bits 0x400 and 0x4 are set and bit 0 is clear, for example status 0x404.
  jit.eqi(lineZero, lineZero, 0x404);
  // Bits 2 to 5 move down into bits 0 to 3, and bits 4 and 5 stay. Example: 0x3C becomes 0x30 |
  // 0xF = 0x3F.
  jit.rshi_u(t, status, 2);
  jit.andi(t, t, 0xF);
  jit.andi(status, status, ~std::int64_t{0xF});
  jit.orr(status, status, t);
  jit.stxi_i(cp0(CP0_STATUS), kMrecStateReg, status);
  jit.ldxi_ui(t, kMrecStateReg, cp0(CP0_CAUSE));
  // t is reloaded with Cause and status serves as both due and source, as in rec_mtc0.
  softwareInterruptDue(jit, status, t, status);
  // Either condition alone raises the stop.
  jit.orr(status, status, lineZero);
  stopRunWhen(cstate, jit, status);
  mrec_free_reg(cache, status);
  mrec_free_reg(cache, t);
  mrec_free_reg(cache, lineZero);
}

void rec_cp2_basic_MFC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp2_basic_MFC2");
  // With a host transfer notice set, every move goes through C instead of the inline code.
  if (transfersThroughC(cstate)) {
    rec_mfc(cstate, block, index);
    return;
  }
  const opcode& op = recordOf(block, index);
  rec_cp2_do_mfc2(cstate, block, index, rd_of(op.word), destinationOf(cstate, op));
}

void rec_cp2_basic_CFC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp2_basic_CFC2");
  if (transfersThroughC(cstate)) {
    rec_mfc(cstate, block, index);
    return;
  }
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  const std::uint32_t rd = rd_of(op.word);
  const bool shortReg = isShortControl(rd);
  // Short control registers come back sign-extended from 16 bits, the rest zero-extended from 32
  // bits.
  const Reg out = mrec_alloc_reg_out(cache, jit, destinationOf(cstate, op), shortReg ? EXT_SIGN : EXT_ZERO);
  if (shortReg) {
    jit.ldxi_s(out, kMrecStateReg, control(rd));
  } else {
    jit.ldxi_ui(out, kMrecStateReg, control(rd));
  }
  mrec_free_reg(cache, out);
}

void rec_cp2_basic_MTC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp2_basic_MTC2");
  if (transfersThroughC(cstate)) {
    rec_mtc(cstate, block, index);
    return;
  }
  const std::uint32_t word = recordOf(block, index).word;
  rec_cp2_do_mtc2(cstate, block, index, rd_of(word), static_cast<int>(rt_of(word)));
}

void rec_cp2_basic_CTC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_cp2_basic_CTC2");
  if (transfersThroughC(cstate)) {
    rec_mtc(cstate, block, index);
    return;
  }
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const std::uint32_t word = recordOf(block, index).word;
  const std::uint32_t rd = rd_of(word);
  const Reg value = mrec_alloc_reg_in(cache, jit, static_cast<int>(rt_of(word)), 0);
  if (isShortControl(rd)) {
    jit.stxi_s(control(rd), kMrecStateReg, value);
  } else if (rd == 31) {
    // FLAG keeps its writable bits; bit 31 sums the error bits.
    const Reg flag = mrec_alloc_reg_temp(cache, jit);
    const Reg error = mrec_alloc_reg_temp(cache, jit);
    // Writable bits 12 to 30 are kept, and bit 31 is set when any bit of 0x7F87E000 is set.
    // Example: 0x2000 gives 0x80002000, while 0x1000 stays 0x1000.
    jit.andi(flag, value, 0x7FFFF000);
    jit.andi(error, value, 0x7F87E000);
    jit.nei(error, error, 0);
    jit.lshi(error, error, 31);
    jit.orr(flag, flag, error);
    jit.stxi_i(control(31), kMrecStateReg, flag);
    mrec_free_reg(cache, flag);
    mrec_free_reg(cache, error);
  } else {
    jit.stxi_i(control(rd), kMrecStateReg, value);
  }
  mrec_free_reg(cache, value);
}

void rec_CP(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_CP");
  // Every geometry command runs through the C wrapper; nothing is compiled inline.
  call_to_c_wrapper(cstate, block, recordOf(block, index).word, C_WRAPPER_CP);
}
