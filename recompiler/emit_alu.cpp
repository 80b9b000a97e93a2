// Arithmetic, logic, shifts, multiply and divide on 64-bit host registers.
// Each member states the form (sign- or zero-extended) it needs its inputs
// in and the form its result has, so that extensions are emitted only where
// a later instruction needs them. Nothing traps: ADD, ADDI and SUB behave as
// their unsigned twins.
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

// kBoth marks a value that is sign- and zero-extended at once, meaning its upper 32 bits and bit
// 31 are all zero; kNone promises nothing about the upper half.
constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kBoth = EXT_SIGN | EXT_ZERO;

// in holds the source and out the destination; they are one register when rec_alloc_rs_rd hands a
// dying source over to rd.
struct Operands {
  Reg in;
  Reg out;
};

// The form of a 32-bit constant held sign-extended.
std::uint8_t constantForm(std::int32_t value) { return value >= 0 ? kBoth : EXT_SIGN; }

const opcode& recordOf(const mrec_block* block, std::uint16_t index) { return block->opcodes[index]; }

// rs as input and rd as output; when rs dies here its register becomes rd
// and the instruction computes in place.
Operands rec_alloc_rs_rd(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, int rs, int rd,
                         std::uint8_t in, std::uint8_t out) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const std::uint32_t action = mrec_reg_action(cstate, recordOf(block, index).flags, RS_ACTION_SHIFT, rs);
  // $zero is never handed over, and rs == rd needs no remap; REG_UNLOAD and REG_DISCARD are the
  // actions under which rs dies at this record.
  if (rs != 0 && rs != rd && (action == REG_UNLOAD || action == REG_DISCARD)) {
    const Reg r = mrec_alloc_reg_in(cache, jit, rs, in);
    const Reg result = mrec_remap_reg(cache, jit, r, rd, action == REG_DISCARD);
    // The remapped register is marked with the result's form, not the form rs was loaded in.
    mrec_set_reg_out_flags(cache, result, out);
    return {r, result};
  }
  const Reg r = mrec_alloc_reg_in(cache, jit, rs, in);
  return {r, mrec_alloc_reg_out(cache, jit, rd, out)};
}

// The input in the form asked, for an instruction that reads it once: an
// input in another form is extended into the result's register, where that
// is another one, so the input keeps its own register, value and form (one
// extension instead of an extension and a copy).
Reg formed(mrec_cstate* cstate, JitState& jit, const Operands& r, std::uint8_t form) {
  // A requested kBoth accepts either extension and sign-extends only when the input has neither;
  // EXT_ZERO zero-extends unless the input already is. For SRL (EXT_ZERO) on an input marked
  // EXT_SIGN only, zero is true and extr_ui writes r.out; for SLTI (EXT_SIGN) on one marked kBoth,
  // nothing is emitted.
  const std::uint8_t has = mrec_get_reg_in_flags(cstate->reg_cache, r.in);
  const bool sign = (form & EXT_SIGN) && !(has & EXT_SIGN) && !((form & EXT_ZERO) && (has & EXT_ZERO));
  const bool zero = form == EXT_ZERO && !(has & EXT_ZERO);
  if (!sign && !zero) return r.in;
  sign ? jit.extr_i(r.out, r.in) : jit.extr_ui(r.out, r.in);
  return r.out;
}

void release(mrec_cstate* cstate, std::initializer_list<Reg> regs) {
  for (Reg r : regs) mrec_free_reg(cstate->reg_cache, r);
}

// rt = constant.
void loadConstant(mrec_cstate* cstate, const mrec_block* block, int rt, std::int32_t value) {
  JitState& jit = mrec_jit(block);
  const Reg r = mrec_alloc_reg_out(cstate->reg_cache, jit, rt, constantForm(value));
  // movi takes the value sign-extended, and constantForm marks 5 as kBoth but -1 as EXT_SIGN only.
  jit.movi(r, value);
  mrec_free_reg(cstate->reg_cache, r);
}

std::int32_t moviConstant(const mrec_cstate* cstate, int reg, std::uint32_t low) {
  // LUI with the movi flag left the upper half in movi_hi, indexed by rt, so the completing record
  // must target the same register and be compiled after it. ADDIU passes its sign-extended
  // immediate and the sum wraps: 0x1234 and -1 give 0x12340000 + 0xFFFFFFFF = 0x1233FFFF.
  return static_cast<std::int32_t>((std::uint32_t{cstate->movi_hi[reg]} << 16) + low);
}

using ImmediateOp = Node* (JitState::*)(Reg, Reg, std::int64_t);

// rt = rs op imm, with the input and result forms given.
void immediate(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, ImmediateOp op, std::int64_t imm,
               std::uint8_t in, std::uint8_t out) {
  const std::uint32_t word = recordOf(block, index).word;
  JitState& jit = mrec_jit(block);
  // rs is loaded in whatever form it has (kNone) and formed extends it only if `in` demands, so
  // the cached register keeps its form.
  const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rs_of(word)),
                                     static_cast<int>(rt_of(word)), kNone, out);
  (jit.*op)(r.out, formed(cstate, jit, r, in), imm);
  release(cstate, {r.in, r.out});
}

void addImmediate(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const opcode& op = recordOf(block, index);
  const int rt = static_cast<int>(rt_of(op.word));
  // With the movi flag the LUI before this emitted nothing, and the whole constant is loaded here.
  if (op_flag_movi(op.flags)) {
    loadConstant(cstate, block, rt, moviConstant(cstate, rt, static_cast<std::uint32_t>(simm_of(op.word))));
  } else if (rs_of(op.word) == 0) {
    loadConstant(cstate, block, rt, simm_of(op.word));
  } else {
    // The low half of a sum depends on the low halves alone: the input may
    // be in any form, and the result has none.
    immediate(cstate, block, index, &JitState::addi, simm_of(op.word), kNone, kNone);
  }
}

using RegisterOp = Node* (JitState::*)(Reg, Reg, Reg);

// rd = rs op rt, then optionally complemented. The result form is
// computed from the input forms.
template <typename OutForm>
void threeRegisters(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, RegisterOp op,
                    std::uint8_t in, OutForm outForm, bool complement = false) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const std::uint32_t word = recordOf(block, index).word;
  const Reg rt = mrec_alloc_reg_in(cache, jit, static_cast<int>(rt_of(word)), in);
  const std::uint8_t rtForm = mrec_get_reg_in_flags(cache, rt);
  const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rs_of(word)),
                                     static_cast<int>(rd_of(word)), in, kNone);
  // Both input forms are read before the operation, as r.out may be r.in and the result's form is
  // derived from them.
  const std::uint8_t rsForm = mrec_get_reg_in_flags(cache, r.in);
  (jit.*op)(r.out, r.in, rt);
  // NOR is emitted as OR followed by this complement.
  if (complement) jit.comr(r.out, r.out);
  mrec_set_reg_out_flags(cache, r.out, outForm(rsForm, rtForm));
  release(cstate, {rt, r.in, r.out});
}

// ADD and SUB results may carry garbage above bit 31, hence kNoForm; SLT and SLTU results are 0 or
// 1, hence kBothForms.
constexpr auto kNoForm = [](std::uint8_t, std::uint8_t) { return kNone; };
constexpr auto kBothForms = [](std::uint8_t, std::uint8_t) { return kBoth; };
// The forms both inputs share.
constexpr auto kSharedForms = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a & b); };

void shiftImmediate(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, ImmediateOp op,
                    std::uint8_t in, std::uint8_t out) {
  const std::uint32_t word = recordOf(block, index).word;
  JitState& jit = mrec_jit(block);
  const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rt_of(word)),
                                     static_cast<int>(rd_of(word)), kNone, out);
  (jit.*op)(r.out, formed(cstate, jit, r, in), shamt_of(word));
  release(cstate, {r.in, r.out});
}

// rd = rt shifted by rs & 31.
void shiftVariable(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, RegisterOp op,
                   std::uint8_t form) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const std::uint32_t word = recordOf(block, index).word;
  const Reg rt = mrec_alloc_reg_in(cache, jit, static_cast<int>(rt_of(word)), form);
  const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rs_of(word)),
                                     static_cast<int>(rd_of(word)), kNone, form);
  // When rt's register is also rd's, writing rs & 31 into r.out would overwrite rt before the
  // shift reads it, so a temporary holds the amount; otherwise r.out does, and andi reading r.in
  // first keeps r.out == r.in correct.
  const bool shared = rt == r.out;
  const Reg amount = shared ? mrec_alloc_reg_temp(cache, jit) : r.out;
  jit.andi(amount, r.in, 31);
  (jit.*op)(r.out, rt, amount);
  if (shared) mrec_free_reg(cache, amount);
  release(cstate, {rt, r.in, r.out});
}

// Moves between a general register and HI or LO, sign-extending.
void moveWord(mrec_cstate* cstate, const mrec_block* block, int from, int to) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const Reg in = mrec_alloc_reg_in(cache, jit, from, kNone);
  const Reg out = mrec_alloc_reg_out(cache, jit, to, EXT_SIGN);
  // HI, LO and general registers may hold values without a form (MULT's LO holds the whole
  // product), so every move sign-extends and marks EXT_SIGN.
  jit.extr_i(out, in);
  release(cstate, {in, out});
}

// A nonzero rd field sends LO to that general register and a nonzero shamt field sends HI to that
// one; with 0 they go to LO and HI.
int loDestination(std::uint32_t word) { return rd_of(word) ? static_cast<int>(rd_of(word)) : kMrecWordLo; }
int hiDestination(std::uint32_t word) { return shamt_of(word) ? static_cast<int>(shamt_of(word)) : kMrecWordHi; }

// A multiply or divide whose LO and HI are both unused computes nothing.
bool neitherResultUsed(const opcode& op) { return op_flag_no_lo(op.flags) && op_flag_no_hi(op.flags); }

void rec_alu_mult(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, bool isSigned) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  if (neitherResultUsed(op)) return;
  const std::uint8_t in = isSigned ? EXT_SIGN : EXT_ZERO;
  const Reg rs = mrec_alloc_reg_in(cache, jit, static_cast<int>(rs_of(op.word)), in);
  const Reg rt = mrec_alloc_reg_in(cache, jit, static_cast<int>(rt_of(op.word)), in);
  const bool noLo = op_flag_no_lo(op.flags), noHi = op_flag_no_hi(op.flags);
  // LO keeps the full product, so its upper half holds HI and it has no form; HI is the product
  // shifted arithmetically by 32, which is always sign-extended, even for MULTU.
  const Reg lo = noLo ? Reg{} : mrec_alloc_reg_out(cache, jit, loDestination(op.word), kNone);
  const Reg hi = noHi ? Reg{} : mrec_alloc_reg_out(cache, jit, hiDestination(op.word), EXT_SIGN);
  // The extended inputs give the whole 64-bit product.
  if (noLo) {
    // Without LO the product goes straight into HI's register.
    jit.mulr(hi, rs, rt);
    jit.rshi(hi, hi, 32);
  } else {
    jit.mulr(lo, rs, rt);
    if (!noHi) jit.rshi(hi, lo, 32);
  }
  release(cstate, {rs, rt});
  if (!noLo) mrec_free_reg(cache, lo);
  if (!noHi) mrec_free_reg(cache, hi);
}

void rec_alu_div(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, bool isSigned) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  if (neitherResultUsed(op)) return;
  const std::uint8_t in = isSigned ? EXT_SIGN : EXT_ZERO;
  const Reg rs = mrec_alloc_reg_in(cache, jit, static_cast<int>(rs_of(op.word)), in);
  const Reg rt = mrec_alloc_reg_in(cache, jit, static_cast<int>(rt_of(op.word)), in);
  const bool noLo = op_flag_no_lo(op.flags), noHi = op_flag_no_hi(op.flags);
  // When the record's flag says no check is needed, the zero test and the fallback below are left
  // out.
  const bool check = !op_flag_no_div_check(op.flags);
  const Reg lo = noLo ? Reg{} : mrec_alloc_reg_out(cache, jit, loDestination(op.word), kNone);
  const Reg hi = noHi ? Reg{} : mrec_alloc_reg_out(cache, jit, hiDestination(op.word), kNone);
  // A zero divisor branches past the division to the fallback patched in below.
  Node* byZero = check ? jit.beqi(rt, 0) : nullptr;
  // On the extended values 0x80000000 / -1 is an ordinary division.
  if (noLo) {
    // Only the parts in use are computed; qdivr gives quotient and remainder together.
    isSigned ? jit.remr(hi, rs, rt) : jit.remr_u(hi, rs, rt);
  } else if (noHi) {
    isSigned ? jit.divr(lo, rs, rt) : jit.divr_u(lo, rs, rt);
  } else {
    isSigned ? jit.qdivr(lo, hi, rs, rt) : jit.qdivr_u(lo, hi, rs, rt);
  }
  if (check) {
    // A completed division jumps over the fallback.
    Node* done = jit.jmpi();
    jit.patch(byZero);
    // HI first: LO may live in the dividend's register.
    if (!noHi) jit.movr(hi, rs);
    if (!noLo && isSigned) {
      jit.lti(lo, rs, 0);  // 1 for a negative dividend, -1 otherwise
      // For rs = -7 the three steps give 1, 2, 1; for rs = 5 they give 0, 0, -1.
      jit.lshi(lo, lo, 1);
      jit.subi(lo, lo, 1);
    } else if (!noLo) {
      // DIVU by zero sets LO to all ones whatever the dividend.
      jit.movi(lo, -1);
    }
    jit.patch(done);
  }
  release(cstate, {rs, rt});
  if (!noLo) mrec_free_reg(cache, lo);
  if (!noHi) mrec_free_reg(cache, hi);
}

}  // namespace

void rec_ADDI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_ADDI");
  addImmediate(cstate, block, index);
}

void rec_ADDIU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_ADDIU");
  addImmediate(cstate, block, index);
}

void rec_SLTI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_SLTI");
  immediate(cstate, block, index, &JitState::lti, simm_of(recordOf(block, index).word), EXT_SIGN, kBoth);
}

void rec_SLTIU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_SLTIU");
  immediate(cstate, block, index, &JitState::lti_u, simm_of(recordOf(block, index).word), EXT_SIGN, kBoth);
}

void rec_ANDI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_ANDI");
  const std::uint32_t word = recordOf(block, index).word;
  const std::uint32_t imm = imm_of(word);
  // ANDI with 0xFFFF or 0xFF equals zero-extending the low halfword or byte: 0x12345678 & 0xFF =
  // 0x78.
  if (imm == 0xFFFF || imm == 0xFF) {
    const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rs_of(word)),
                                       static_cast<int>(rt_of(word)), kNone, kBoth);
    JitState& jit = mrec_jit(block);
    imm == 0xFFFF ? jit.extr_us(r.out, r.in) : jit.extr_uc(r.out, r.in);
    release(cstate, {r.in, r.out});
  } else {
    // Any other 16-bit mask leaves bits 16 to 63 zero whatever the input's form, so the result is
    // kBoth.
    immediate(cstate, block, index, &JitState::andi, imm, kNone, kBoth);
  }
}

namespace {

// ORI and XORI keep whatever form their input has.
void logicImmediate(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, ImmediateOp op) {
  regcache* cache = cstate->reg_cache;
  const std::uint32_t word = recordOf(block, index).word;
  const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rs_of(word)),
                                     static_cast<int>(rt_of(word)), kNone, kNone);
  // ORI and XORI change only bits 0 to 15, so the upper half and bit 31 keep their extension; the
  // form is read before the op since r.out may be r.in.
  const std::uint8_t form = mrec_get_reg_in_flags(cache, r.in);
  (mrec_jit(block).*op)(r.out, r.in, imm_of(word));
  mrec_set_reg_out_flags(cache, r.out, form);
  release(cstate, {r.in, r.out});
}

}  // namespace

void rec_ORI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_ORI");
  const opcode& op = recordOf(block, index);
  if (op_flag_movi(op.flags)) {
    const int rt = static_cast<int>(rt_of(op.word));
    // ORI joins the halves with OR and a zero-extended immediate: movi_hi 0x1234 and 0x8000 give
    // 0x12348000.
    const std::int32_t value = static_cast<std::int32_t>((std::uint32_t{cstate->movi_hi[rt]} << 16) | imm_of(op.word));
    loadConstant(cstate, block, rt, value);
  } else {
    logicImmediate(cstate, block, index, &JitState::ori);
  }
}

void rec_XORI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_XORI");
  logicImmediate(cstate, block, index, &JitState::xori);
}

void rec_LUI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_LUI");
  const opcode& op = recordOf(block, index);
  const int rt = static_cast<int>(rt_of(op.word));
  if (op_flag_movi(op.flags)) {
    // The instruction that completes the constant loads it whole.
    cstate->movi_hi[rt] = static_cast<std::uint16_t>(imm_of(op.word));
  } else {
    // 0x8000 << 16 is 0x80000000, negative as int32, so constantForm marks it EXT_SIGN.
    loadConstant(cstate, block, rt, static_cast<std::int32_t>(imm_of(op.word) << 16));
  }
}

void rec_special_SLL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SLL");
  // SLL uses only the input's low 32 bits and leaves garbage above bit 31, so it needs no form and
  // promises none.
  shiftImmediate(cstate, block, index, &JitState::lshi, kNone, kNone);
}

void rec_special_SRL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SRL");
  // A zero-extended input shifted right by at least one leaves bit 31 clear, so 0xFFFFFFFF >> 4 =
  // 0x0FFFFFFF is kBoth; by zero the input stands as it was, EXT_ZERO only.
  const std::uint8_t out = shamt_of(recordOf(block, index).word) ? kBoth : EXT_ZERO;
  shiftImmediate(cstate, block, index, &JitState::rshi_u, EXT_ZERO, out);
}

void rec_special_SRA(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SRA");
  // An arithmetic shift of a sign-extended value stays sign-extended.
  shiftImmediate(cstate, block, index, &JitState::rshi, EXT_SIGN, EXT_SIGN);
}

void rec_special_SLLV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SLLV");
  shiftVariable(cstate, block, index, &JitState::lshr, kNone);
}

void rec_special_SRLV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SRLV");
  // Zeros shift in from above only with a zero-extended input; with rs & 31 equal to 0 the result
  // is the input, so only EXT_ZERO can be promised, not kBoth.
  shiftVariable(cstate, block, index, &JitState::rshr_u, EXT_ZERO);
}

void rec_special_SRAV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SRAV");
  shiftVariable(cstate, block, index, &JitState::rshr, EXT_SIGN);
}

void rec_special_MFHI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_MFHI");
  moveWord(cstate, block, kMrecWordHi, static_cast<int>(rd_of(recordOf(block, index).word)));
}

void rec_special_MTHI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_MTHI");
  moveWord(cstate, block, static_cast<int>(rs_of(recordOf(block, index).word)), kMrecWordHi);
}

void rec_special_MFLO(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_MFLO");
  moveWord(cstate, block, kMrecWordLo, static_cast<int>(rd_of(recordOf(block, index).word)));
}

void rec_special_MTLO(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_MTLO");
  moveWord(cstate, block, static_cast<int>(rs_of(recordOf(block, index).word)), kMrecWordLo);
}

void rec_special_MULT(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_MULT");
  rec_alu_mult(cstate, block, index, true);
}

void rec_special_MULTU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_MULTU");
  rec_alu_mult(cstate, block, index, false);
}

void rec_special_DIV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_DIV");
  rec_alu_div(cstate, block, index, true);
}

void rec_special_DIVU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_DIVU");
  rec_alu_div(cstate, block, index, false);
}

// Sums and differences read their inputs' low halves alone, in any form;
// their results have none.
void rec_special_ADD(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_ADD");
  threeRegisters(cstate, block, index, &JitState::addr, kNone, kNoForm);
}

void rec_special_ADDU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_ADDU");
  threeRegisters(cstate, block, index, &JitState::addr, kNone, kNoForm);
}

void rec_special_SUB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SUB");
  threeRegisters(cstate, block, index, &JitState::subr, kNone, kNoForm);
}

void rec_special_SUBU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SUBU");
  threeRegisters(cstate, block, index, &JitState::subr, kNone, kNoForm);
}

void rec_special_AND(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_AND");
  // Zero-extended when either input is; sign-extended when both are (an
  // input that is both counts as sign-extended).
  threeRegisters(cstate, block, index, &JitState::andr, kNone, [](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(((a | b) & EXT_ZERO) | (a & b & EXT_SIGN));
  });
}

void rec_special_OR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_OR");
  // OR or XOR of two sign-extended values is sign-extended, and of two zero-extended values
  // zero-extended: EXT_SIGN with kBoth gives EXT_SIGN.
  threeRegisters(cstate, block, index, &JitState::orr, kNone, kSharedForms);
}

void rec_special_XOR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_XOR");
  threeRegisters(cstate, block, index, &JitState::xorr, kNone, kSharedForms);
}

void rec_special_NOR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_NOR");
  // The complement of a zero-extended value has its upper half all ones, so only a shared EXT_SIGN
  // survives NOR.
  threeRegisters(
      cstate, block, index, &JitState::orr, kNone,
      [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a & b & EXT_SIGN); }, true);
}

void rec_special_SLT(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SLT");
  // SLT compares the sign-extended 64-bit values, which order as the 32-bit signed ones.
  threeRegisters(cstate, block, index, &JitState::ltr, EXT_SIGN, kBothForms);
}

void rec_special_SLTU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_special_SLTU");
  // Sign-extension keeps unsigned order too: 0x80000000 becomes 0xFFFFFFFF80000000, still above
  // 0x7FFFFFFF, so SLTU asks EXT_SIGN as SLTIU does with its sign-extended immediate.
  threeRegisters(cstate, block, index, &JitState::ltr_u, EXT_SIGN, kBothForms);
}

void rec_meta_MOV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_meta_MOV");
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  const int rs = static_cast<int>(rs_of(op.word)), rd = static_cast<int>(rd_of(op.word));
  const std::uint32_t action = mrec_reg_action(cstate, op.flags, RS_ACTION_SHIFT, rs);
  // Cases in order: a dying source is handed over; an rd left out of registers is stored straight
  // to its slot; otherwise rd is copied sign-extended, or set to 0 when rs is $zero.
  if (rs != 0 && (action == REG_UNLOAD || action == REG_DISCARD)) {
    // The source dies here: its register simply becomes rd's.
    const Reg r = mrec_alloc_reg_in(cache, jit, rs, kNone);
    const Reg result = mrec_remap_reg(cache, jit, r, rd, action == REG_DISCARD);
    // A move is emitted only when the remap gave rd a different register.
    if (result != r) jit.movr(result, r);
    release(cstate, {r, result});
  } else if (mrec_reg_action(cstate, op.flags, RD_ACTION_SHIFT, rd) != REG_NONE) {
    // rd is not kept in a register after this anyway.
    const Reg r = mrec_alloc_reg_in(cache, jit, rs, kNone);
    // The cached copy of rd is dropped, since the store below makes it out of date.
    mrec_discard_reg_if_loaded(cache, rd);
    // Each general register has a 4-byte slot at 4 * rd from kMrecStateReg; $zero's is never
    // written.
    if (rd != 0) jit.stxi_i(4 * rd, kMrecStateReg, r);
    mrec_free_reg(cache, r);
  } else if (rs != 0) {
    moveWord(cstate, block, rs, rd);
  } else {
    const Reg out = mrec_alloc_reg_out(cache, jit, rd, EXT_SIGN);
    jit.movi(out, 0);
    mrec_free_reg(cache, out);
  }
}

void rec_meta_EXTC_EXTS(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const std::uint32_t word = recordOf(block, index).word;
  // The word's low five bits choose between byte and halfword.
  const bool isByte = (word & 31) == META_EXTC;
  mrec_name_record(block, isByte ? "rec_meta_EXTC" : "rec_meta_EXTS");
  const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rs_of(word)),
                                     static_cast<int>(rd_of(word)), kNone, EXT_SIGN);
  JitState& jit = mrec_jit(block);
  // extr_c and extr_s sign-extend the byte or halfword, so the result is EXT_SIGN whatever rs's
  // form.
  isByte ? jit.extr_c(r.out, r.in) : jit.extr_s(r.out, r.in);
  release(cstate, {r.in, r.out});
}

void rec_meta_COM(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_meta_COM");
  regcache* cache = cstate->reg_cache;
  const std::uint32_t word = recordOf(block, index).word;
  const Operands r = rec_alloc_rs_rd(cstate, block, index, static_cast<int>(rs_of(word)),
                                     static_cast<int>(rd_of(word)), kNone, kNone);
  // The complement of a sign-extended value is sign-extended, but that of a zero-extended one is
  // not, so only EXT_SIGN carries over.
  const std::uint8_t form = mrec_get_reg_in_flags(cache, r.in) & EXT_SIGN;
  mrec_jit(block).comr(r.out, r.in);
  mrec_set_reg_out_flags(cache, r.out, form);
  release(cstate, {r.in, r.out});
}

void rec_meta_MULT2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const opcode& op = recordOf(block, index);
  // OP_META_MULT2 is the signed form and the other opcode the unsigned one; the factor is 2 to the
  // power s, taken from the funct field.
  const bool isSigned = op_of(op.word) == OP_META_MULT2;
  mrec_name_record(block, isSigned ? "rec_meta_MULT2" : "rec_meta_MULTU2");
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const std::uint32_t s = funct_of(op.word);
  const bool noLo = op_flag_no_lo(op.flags), noHi = op_flag_no_hi(op.flags);
  const int rsReg = static_cast<int>(rs_of(op.word));
  // LO reads only rs's low bits, and so does HI for s of 32 or more; only HI with s below 32 reads
  // bits above 31, so only then is rs extended.
  const std::uint8_t in = s < 32 && !noHi ? (isSigned ? EXT_SIGN : EXT_ZERO) : kNone;
  const Reg rs = mrec_alloc_reg_in(cache, jit, rsReg, in);

  const auto lo = [&] {
    const Reg r = mrec_alloc_reg_out(cache, jit, loDestination(op.word), kNone);
    // An s of 32 or more shifts every bit out of LO.
    s < 32 ? jit.lshi(r, rs, s) : jit.movi(r, 0);
    mrec_free_reg(cache, r);
  };
  const auto hi = [&] {
    // An unsigned shift right by 32 - s, at least 1, leaves bit 31 clear, and s = 0 gives 0, so
    // the unsigned HI is kBoth.
    const std::uint8_t form = s >= 32 ? kNone : isSigned ? EXT_SIGN : kBoth;
    const Reg r = mrec_alloc_reg_out(cache, jit, hiDestination(op.word), form);
    if (s >= 32) {
      jit.lshi(r, rs, s - 32);
    } else if (isSigned) {
      // Signed s = 4 with rs = -16: HI = -16 >> 28 = -1 and LO = -256 in 32 bits, the halves of
      // -256; s = 0 shifts by 31, giving the sign fill 0 or -1.
      jit.rshi(r, rs, s ? 32 - s : 31);
    } else {
      s ? jit.rshi_u(r, rs, 32 - s) : jit.movi(r, 0);
    }
    mrec_free_reg(cache, r);
  };
  // LO written into rs's own register would spoil HI.
  if (loDestination(op.word) == rsReg) {
    if (!noHi) hi();
    if (!noLo) lo();
  } else {
    if (!noLo) lo();
    if (!noHi) hi();
  }
  mrec_free_reg(cache, rs);
}
