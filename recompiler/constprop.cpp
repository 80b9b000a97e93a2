/*
 * Tracks, for each register, partial knowledge of its value as it flows through a block of MIPS
 * instructions: known bit values plus a high "sign" region whose bits all equal one another.
 * mrec_consts_propagate advances the state by one instruction. It first resets at sync points,
 * then applies what an untaken branch implies, then runs Effect to apply the previous
 * instruction's result. The arithmetic helpers combine bitwise knowledge with signed ranges
 * derived from minBits and maxBits. mrec_get_constprop_map turns a register's range plus an offset
 * into a memory-map slot index.
 */
#include "recompiler/constprop.h"

#include <bit>
#include <limits>

#include "recompiler/block_cache.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/state.h"

namespace mrec {
namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFFu;
constexpr std::uint32_t kBit31 = 0x80000000u;
// A record is {value, known, sign}, and all zeros claims nothing; constant() instead marks every
// bit known and leaves no sign region.
constexpr constprop_data kUnknown{0, 0, 0};

constexpr constprop_data constant(std::uint32_t value) { return {value, kAll, 0}; }

// Values only where known; a sign region with a known bit is known all
// through; a region of one bit says nothing.
constprop_data normalize(constprop_data d) {
  d.value &= d.known;
  if (!d.sign) return d;
  // Bit 31 alone always repeats itself, so a region of just that bit is dropped.
  if (d.sign == kBit31) d.sign = 0;
  if (const std::uint32_t knownInSign = d.sign & d.known) {
    // Picks the highest known bit in the region; its value decides every bit of the region, e.g.
    // sign 0xFFFF8000 with only bit 20 known as 1 gives value |= 0xFFFF8000.
    const std::uint32_t top = kBit31 >> std::countl_zero(knownInSign);
    d.value = (d.value & top) ? (d.value | d.sign) : (d.value & ~d.sign);
    d.known |= d.sign;
  }
  // Once every bit is known the region adds nothing, so fully known records have sign 0 and
  // compare equal to constant().
  if (d.known == kAll) d.sign = 0;
  return d;
}

// Signed bounds as bit patterns, of a normalized record: the unknown bits
// at their extremes, and a sign region that is not known all ones or all
// zeros together.
std::uint32_t minBits(const constprop_data& d) {
  std::uint32_t v = d.value;
  // Unknown bits are already 0 in value; an unknown top bit is set together with its whole region,
  // e.g. sign 0xFFFF8000 and nothing known gives 0xFFFF8000, which is -32768.
  if (!(d.known & kBit31)) v |= d.sign ? d.sign : kBit31;
  return v;
}

std::uint32_t maxBits(const constprop_data& d) {
  std::uint32_t v = d.value | ~d.known;
  // With the same record maxBits gives 0xFFFFFFFF with the region cleared, that is 0x00007FFF =
  // 32767.
  if (!(d.known & kBit31)) v &= ~(d.sign ? d.sign : kBit31);
  return v;
}

std::int64_t signedOf(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

// What a signed range inside the 32-bit range says of the high bits: they
// repeat one another, and are known once the range keeps to one sign.
constprop_data fromRange(std::int64_t lo, std::int64_t hi) {
  constprop_data d = kUnknown;
  int equalFrom = 0;
  // Finds the least e with -2^e <= lo and hi < 2^e; every value then fits in e+1 signed bits, so
  // bits e..31 repeat. For lo=3, hi=10, e is 4.
  while (equalFrom < 31 && (lo < -(std::int64_t{1} << equalFrom) || hi >= (std::int64_t{1} << equalFrom))) {
    ++equalFrom;
  }
  // e reaching 31 would give a one-bit region, which says nothing.
  if (equalFrom < 31) d.sign = kAll << equalFrom;
  if (lo >= 0) {
    // A non-negative range has zeros above the width of hi: hi=10 has width 4, so known is
    // 0xFFFFFFF0. hi never exceeds INT32_MAX here, so the width stays at most 31.
    const int width = 64 - std::countl_zero(static_cast<std::uint64_t>(hi));
    d.known = kAll << width;
  } else if (hi < 0) {
    // An all-negative range in [-2^k, -1] has ones from bit k upward.
    int onesFrom = 0;
    while (lo < -(std::int64_t{1} << onesFrom)) ++onesFrom;
    d.known = kAll << onesFrom;
    d.value = d.known;
  }
  return normalize(d);
}

// Both claims hold, so their union does.
constprop_data combine(constprop_data bits, const constprop_data& more) {
  // Only bits that the first claim leaves unknown are taken from the second, so the first claim's
  // values win on overlap.
  const std::uint32_t extra = more.known & ~bits.known;
  bits.value |= more.value & extra;
  bits.known |= extra;
  bits.sign |= more.sign;
  return normalize(bits);
}

// a + b + carry: bit by bit where the operands and the carry into each bit
// are known, and from the range of the sum where it cannot wrap.
constprop_data addWithCarry(constprop_data a, constprop_data b, std::uint32_t carry) {
  a = normalize(a);
  b = normalize(b);
  const std::uint32_t aZero = a.known & ~a.value, bZero = b.known & ~b.value;
  // largest is the sum with every unknown bit set to 1, and smallest is the sum with every unknown
  // bit at 0.
  const std::uint32_t largest = ~aZero + ~bZero + carry;
  const std::uint32_t smallest = a.value + b.value + carry;
  // XORing a sum with its operands recovers the carry into each bit. A bit with no carry even in
  // the largest sum has a known-zero carry, and a bit with a carry even in the smallest sum has a
  // known-one carry.
  const std::uint32_t carryKnownZero = ~(largest ^ aZero ^ bZero);
  const std::uint32_t carryKnownOne = smallest ^ a.value ^ b.value;
  const std::uint32_t known = a.known & b.known & (carryKnownZero | carryKnownOne);
  const constprop_data sum{smallest & known, known, 0};
  // The signed bounds are summed in 64 bits so that an overflow of the 32-bit range can be
  // detected.
  const std::int64_t lo = signedOf(minBits(a)) + signedOf(minBits(b)) + carry;
  const std::int64_t hi = signedOf(maxBits(a)) + signedOf(maxBits(b)) + carry;
  // If the sum can wrap, the range says nothing about the high bits, and only the bitwise result
  // is kept.
  if (lo < std::numeric_limits<std::int32_t>::min() || hi > std::numeric_limits<std::int32_t>::max()) {
    return normalize(sum);
  }
  return combine(sum, fromRange(lo, hi));
}

constprop_data shiftLeft(const constprop_data& d, unsigned s) {
  if (s == 0) return d;
  // The s vacated low bits are known zeros. The region moves up with the bits and keeps repeating,
  // e.g. 0xFFFF8000 << 4 gives 0xFFF80000.
  return normalize({d.value << s, (d.known << s) | ((1u << s) - 1), d.sign << s});
}

constprop_data shiftRightLogical(const constprop_data& d, unsigned s) {
  if (s == 0) return d;
  // The s vacated high bits are known zeros. The region is dropped because its bits are now mixed
  // with those zeros.
  return normalize({d.value >> s, (d.known >> s) | ~(kAll >> s), 0});
}

std::uint32_t arithmeticShift(std::uint32_t bits, unsigned s) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(bits) >> s);
}

constprop_data shiftRightArithmetic(constprop_data d, unsigned s) {
  if (s == 0) return d;
  d = normalize(d);
  // An unknown bit 31 repeats into every bit the shift fills, so it joins the region before the
  // shift; the known mask is shifted the same way so that a known top bit also makes the filled
  // bits known.
  const std::uint32_t repeated = d.sign | ((d.known & kBit31) ? 0 : kBit31);
  return normalize({arithmeticShift(d.value, s), arithmeticShift(d.known, s), arithmeticShift(repeated, s)});
}

// In the order of their SPECIAL function codes.
enum class Logic { And, Or, Xor, Nor };

constprop_data logic(Logic kind, constprop_data a, constprop_data b) {
  a = normalize(a);
  b = normalize(b);
  const std::uint32_t aZero = a.known & ~a.value, bZero = b.known & ~b.value;
  // A bitwise operation acts bit by bit, so bits lying in both regions still repeat in the result.
  const std::uint32_t sign = a.sign & b.sign;
  switch (kind) {
    case Logic::And: {
      const std::uint32_t one = a.value & b.value, zero = aZero | bZero;
      return normalize({one, one | zero, sign});
    }
    case Logic::Or: {
      const std::uint32_t one = a.value | b.value, zero = aZero & bZero;
      return normalize({one, one | zero, sign});
    }
    case Logic::Xor:
      return normalize({a.value ^ b.value, a.known & b.known, sign});
    case Logic::Nor: {
      // NOR gives 1 exactly where both inputs are known 0, and 0 where either input is known 1.
      const std::uint32_t one = a.value | b.value, zero = aZero & bZero;
      return normalize({zero, one | zero, sign});
    }
  }
  return kUnknown;
}

constprop_data signExtended(const constprop_data& d, int bits) {
  const std::uint32_t signBit = 1u << (bits - 1);
  const std::uint32_t high = kAll << bits;
  const std::uint32_t low = ~high;
  if (d.known & signBit) {
    const std::uint32_t value = (d.value & signBit) ? (d.value | high) : (d.value & low);
    return normalize({value, d.known | high, 0});
  }
  // An unknown sign bit joins the region of the high bits that copy it, and is cleared from value
  // and known.
  return normalize({d.value & low & ~signBit, d.known & low & ~signBit, high | signBit});
}

// The register part of LWL and LWR: the bytes of rt the load keeps. Only
// their known zeros stay known: a load that faults writes 0 instead.
constprop_data unalignedLoad(std::uint32_t word, const constprop_data& base, const constprop_data& target) {
  if ((base.known & 3) != 3) return kUnknown;
  // The alignment comes from base+offset, so only the two low bits of the base must be known.
  const std::uint32_t shift = 8 * ((base.value + static_cast<std::uint32_t>(simm_of(word))) & 3);
  // For LWL at shift 0, kept is 0x00FFFFFF, and at shift 24 it is 0. For LWR at shift 0, kept is
  // 0, and at shift 8 it is 0xFF000000.
  const std::uint32_t kept = op_of(word) == OP_LWL ? (1u << (24 - shift)) - 1 : (shift ? ~(kAll >> shift) : 0);
  return normalize({0, target.known & ~target.value & kept, 0});
}

bool signedHalfData(std::uint32_t reg) {
  return reg == 1 || reg == 3 || reg == 5 || (reg >= 8 && reg <= 11);
}
bool unsignedHalfData(std::uint32_t reg) { return reg == 7 || (reg >= 16 && reg <= 19); }
bool signedHalfControl(std::uint32_t reg) {
  return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}

constprop_data moveFromCop2(std::uint32_t word) {
  const std::uint32_t reg = rd_of(word);
  if (rs_of(word) == CP_MFC) {
    // These coprocessor reads give 16-bit values sign-extended, or for the next set zero-extended;
    // other registers stay unknown.
    if (signedHalfData(reg)) return {0, 0, 0xFFFF8000u};
    if (unsignedHalfData(reg)) return {0, 0xFFFF0000u, 0};
  } else if (rs_of(word) == CP_CFC && signedHalfControl(reg)) {
    return {0, 0, 0xFFFF8000u};
  }
  return kUnknown;
}

class Effect {
 public:
  // rs_ and rt_ are copies taken before apply() clears the written registers, so an instruction
  // that reads and writes the same register still sees the old value.
  Effect(std::uint32_t word, std::uint32_t pc, constprop_data* regs)
      : word_(word), pc_(pc), regs_(regs), rs_(regs[rs_of(word)]), rt_(regs[rt_of(word)]) {}

  // Whatever the instruction writes is unknown unless a rule knows better.
  void apply() {
    // Bit 0 is masked out so that r0 is never overwritten.
    for (std::uint32_t written = static_cast<std::uint32_t>(effective_write_mask(word_)) & ~1u; written;
         written &= written - 1) {
      regs_[std::countr_zero(written)] = kUnknown;
    }
    const std::uint32_t imm = imm_of(word_);
    const constprop_data simm = constant(static_cast<std::uint32_t>(simm_of(word_)));
    const std::uint32_t rt = rt_of(word_);
    switch (op_of(word_)) {
      case OP_SPECIAL:
        special();
        break;
      case OP_REGIMM:
        // The link register gets the address after the delay slot, pc + 8.
        if (rt == REGIMM_BLTZAL || rt == REGIMM_BGEZAL) set(31, constant(pc_ + 8));
        break;
      case OP_JAL:
        set(31, constant(pc_ + 8));
        break;
      case OP_ADDI: case OP_ADDIU:
        set(rt, imm ? mrec_propagate_addi(rs_, simm) : rs_);
        break;
      case OP_SLTI:
        set(rt, mrec_propagate_slt(rs_, simm, true));
        break;
      case OP_SLTIU:
        set(rt, mrec_propagate_slt(rs_, simm, false));
        break;
      case OP_ANDI:
        set(rt, {rs_.value & imm, rs_.known | ~imm, 0});
        break;
      case OP_ORI:
        set(rt, {rs_.value | imm, rs_.known | imm, rs_.sign & 0xFFFF0000u});
        break;
      case OP_XORI:
        set(rt, {rs_.value ^ imm, rs_.known, rs_.sign & 0xFFFF0000u});
        break;
      case OP_LUI:
        set(rt, constant(imm << 16));
        break;
      case OP_CP2:
        // Only a move from the coprocessor writes rt; MTC2 and CTC2 read it.
        if (opcode_is_mfc(word_)) set(rt, moveFromCop2(word_));
        break;
      case OP_META_MULT2: case OP_META_MULTU2:
        multiplyByPowerOfTwo();
        break;
      case OP_LB:
        set(rt, {0, 0, 0xFFFFFF80u});
        break;
      case OP_LH:
        set(rt, {0, 0, 0xFFFF8000u});
        break;
      case OP_LBU:
        set(rt, {0, 0xFFFFFF00u, 0});
        break;
      case OP_LHU:
        set(rt, {0, 0xFFFF0000u, 0});
        break;
      case OP_LWL: case OP_LWR:
        set(rt, unalignedLoad(word_, rs_, rt_));
        break;
      case OP_META:
        meta();
        break;
      default:
        break;
    }
  }

 private:
  void set(std::uint32_t reg, const constprop_data& d) {
    if (reg) regs_[reg] = normalize(d);
  }

  constprop_data shifted(std::uint32_t funct, unsigned amount) const {
    switch (funct) {
      case SPECIAL_SLL: case SPECIAL_SLLV: return shiftLeft(rt_, amount);
      case SPECIAL_SRL: case SPECIAL_SRLV: return shiftRightLogical(rt_, amount);
      default: return shiftRightArithmetic(rt_, amount);
    }
  }

  void special() {
    const std::uint32_t rd = rd_of(word_), funct = funct_of(word_);
    switch (funct) {
      case SPECIAL_SLL: case SPECIAL_SRL: case SPECIAL_SRA:
        set(rd, shifted(funct, shamt_of(word_)));
        break;
      case SPECIAL_SLLV: case SPECIAL_SRLV: case SPECIAL_SRAV:
        // A variable shift uses the low five bits of rs, so those must be known.
        if ((rs_.known & 31) == 31) set(rd, shifted(funct, rs_.value & 31));
        break;
      case SPECIAL_JALR:
        set(rd, constant(pc_ + 8));
        break;
      case SPECIAL_ADD: case SPECIAL_ADDU:
        set(rd, is_known_zero(rs_) ? rt_ : is_known_zero(rt_) ? rs_ : mrec_propagate_addi(rs_, rt_));
        break;
      case SPECIAL_SUB: case SPECIAL_SUBU:
        set(rd, rs_of(word_) == rt_of(word_) ? constant(0) : mrec_propagate_sub(rs_, rt_));
        break;
      case SPECIAL_AND: case SPECIAL_OR: case SPECIAL_XOR: case SPECIAL_NOR:
        set(rd, logic(static_cast<Logic>(funct - SPECIAL_AND), rs_, rt_));
        break;
      case SPECIAL_SLT:
        set(rd, mrec_propagate_slt(rs_, rt_, true));
        break;
      case SPECIAL_SLTU:
        set(rd, mrec_propagate_slt(rs_, rt_, false));
        break;
      default:
        break;
    }
  }

  // The product of rs and 2^s as a 64-bit value, low word then high word.
  void multiplyByPowerOfTwo() {
    // In this form the function field holds the shift amount, rd holds the low word and the shamt
    // field holds the high register.
    const unsigned s = funct_of(word_);
    const bool isSigned = op_of(word_) == OP_META_MULT2;
    const constprop_data lo = s >= 32 ? constant(0) : shiftLeft(rs_, s);
    constprop_data hi = kUnknown;
    if (s >= 32) {
      hi = shiftLeft(rs_, s - 32);
    } else if (s == 0) {
      // At s = 0 the high word is only the extension of rs: all copies of bit 31 when signed, or
      // zero when unsigned.
      hi = isSigned ? shiftRightArithmetic(rs_, 31) : constant(0);
    } else {
      // The high word receives the top s bits of rs, e.g. s = 4 gives rs >> 28.
      hi = isSigned ? shiftRightArithmetic(rs_, 32 - s) : shiftRightLogical(rs_, 32 - s);
    }
    set(rd_of(word_), lo);
    set(shamt_of(word_), hi);
  }

  void meta() {
    const std::uint32_t rd = rd_of(word_);
    switch (word_ & 31) {
      case META_MOV: set(rd, rs_); break;
      case META_EXTC: set(rd, signExtended(rs_, 8)); break;
      case META_EXTS: set(rd, signExtended(rs_, 16)); break;
      // Complementing keeps known bits known and keeps the region repeating.
      case META_COM: set(rd, {~rs_.value, rs_.known, rs_.sign}); break;
      default: break;
    }
  }

  std::uint32_t word_;
  std::uint32_t pc_;
  constprop_data* regs_;
  constprop_data rs_;
  constprop_data rt_;
};

void knowSign(constprop_data& d, bool negative) {
  d.known |= kBit31;
  d.value = negative ? (d.value | kBit31) : (d.value & ~kBit31);
  d = normalize(d);
}

// What falling through a conditional branch, i.e. not taking it, teaches.
void learnFromFallThrough(std::uint32_t word, constprop_data* regs) {
  const std::uint32_t rs = rs_of(word), rt = rt_of(word);
  switch (op_of(word)) {
    case OP_REGIMM:
      // Not taking BLTZ means rs >= 0, and not taking BGEZ means rs < 0. BLEZ not taken means rs >
      // 0, which also clears the sign bit.
      if (rt == REGIMM_BLTZ || rt == REGIMM_BLTZAL) knowSign(regs[rs], false);
      if (rt == REGIMM_BGEZ || rt == REGIMM_BGEZAL) knowSign(regs[rs], true);
      break;
    case OP_BLEZ:
      knowSign(regs[rs], false);
      break;
    case OP_BNE:
      // BNE against r0 that falls through means the other register equals zero.
      if (rs == 0) regs[rt] = constant(0);
      if (rt == 0) regs[rs] = constant(0);
      break;
    default:
      break;
  }
}

}  // namespace

void mrec_consts_init(constprop_data* state) {
  for (int r = 0; r < kConstpropRegs; ++r) state[r] = kUnknown;
  state[0] = constant(0);
}

void mrec_consts_propagate(const mrec_block* block, unsigned index, constprop_data* state) {
  // The state for index 0 is the block's entry state, which the caller sets up.
  if (index == 0) return;
  const opcode* list = block->opcodes;
  state[0] = constant(0);
  // A sync point can be entered from elsewhere, so nothing learned along the fall-through path
  // holds there.
  if (index < block->op_count && op_flag_sync(list[index].flags)) {
    mrec_consts_init(state);
    return;
  }
  if (index > 1 && !op_flag_sync(list[index - 1].flags)) {
    // When the previous instruction is a delay slot, its branch sits at index-2. The branch's
    // lesson is applied before the delay slot's own effect.
    const unsigned decider = op_flag_no_ds(list[index - 1].flags) ? index - 1 : index - 2;
    learnFromFallThrough(list[decider].word, state);
    // The branch lessons may write regs[0], so r0 is restored after each step.
    state[0] = constant(0);
  }
  Effect(list[index - 1].word, list[index - 1].pc, state).apply();
  state[0] = constant(0);
}

std::int32_t get_min_value(const constprop_data& d) { return static_cast<std::int32_t>(minBits(normalize(d))); }

std::int32_t get_max_value(const constprop_data& d) { return static_cast<std::int32_t>(maxBits(normalize(d))); }

constprop_data mrec_propagate_addi(const constprop_data& a, const constprop_data& b) { return addWithCarry(a, b, 0); }

constprop_data mrec_propagate_sub(const constprop_data& a, const constprop_data& b) {
  const constprop_data n = normalize(b);
  // a - b is computed as a + ~b + 1; complementing b keeps its known mask and its region.
  return addWithCarry(a, {~n.value & n.known, n.known, n.sign}, 1);
}

constprop_data mrec_propagate_slt(const constprop_data& a, const constprop_data& b, bool is_signed) {
  const constprop_data x = normalize(a), y = normalize(b);
  int decided = -1;
  if (is_signed) {
    if (signedOf(maxBits(x)) < signedOf(minBits(y))) decided = 1;
    else if (signedOf(minBits(x)) >= signedOf(maxBits(y))) decided = 0;
  } else {
    const std::uint32_t xMax = x.value | ~x.known, yMax = y.value | ~y.known;
    if (xMax < y.value) decided = 1;
    else if (x.value >= yMax) decided = 0;
  }
  // An undecided comparison is still 0 or 1, so bits 1 to 31 are known zeros.
  if (decided < 0) return {0, 0xFFFFFFFEu, 0};
  return constant(static_cast<std::uint32_t>(decided));
}

std::uint32_t mrec_get_constprop_map(const mrec_state* machine, const constprop_data* state, unsigned reg,
                                     std::int16_t imm) {
  const std::int64_t lo = std::int64_t{get_min_value(state[reg])} + imm;
  const std::int64_t hi = std::int64_t{get_max_value(state[reg])} + imm;
  if (lo < 0 && hi >= 0) return kNoMapSlot;  // the addresses wrap around 0
  const auto first = static_cast<std::uint32_t>(lo), last = static_cast<std::uint32_t>(hi);
  if ((first ^ last) >> 29) return kNoMapSlot;  // more than one segment
  const std::uint32_t kFirst = mrec_kunseg(first), kLast = mrec_kunseg(last);
  // The count is capped at kNoMapSlot so that a returned index can never equal the "no slot"
  // result.
  const std::uint32_t count = machine->map_count < kNoMapSlot ? machine->map_count : kNoMapSlot;
  for (std::uint32_t i = 0; i < count; ++i) {
    const mrec_mem_map& slot = machine->maps[i];
    // The unsigned difference wraps for addresses below slot.pc, so a single compare per end tests
    // that it lies within [pc, pc+length).
    if (slot.length && kFirst - slot.pc < slot.length && kLast - slot.pc < slot.length) return i;
  }
  return kNoMapSlot;
}

}  // namespace mrec
