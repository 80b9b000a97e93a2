/*
 * Rewrites a block's instruction words in place, one record at a time, each right after constant
 * propagation has brought its register knowledge up to that record. Transformer keeps the block,
 * its record array and count, and that shared register array. visit first makes known-zero
 * registers read as $zero, then sends the word to a rewrite chosen by opcode. Copies and
 * complements become meta moves, and shifts and multiplies by known amounts become cheaper forms.
 * Branches with a known outcome become always taken or are nullified, and paired neighbouring
 * records are merged, the spare one turned into a NOP. foldIntoLoad also writes the register
 * array, so later propagation starts from what it wrote.
 */
#include "recompiler/transform.h"

#include <bit>

#include "recompiler/block_cache.h"
#include "recompiler/constprop.h"
#include "recompiler/opcode_scan.h"

namespace mrec {
namespace {

// Masks of the five-bit rs, rt, rd and shift-amount fields. The with* helpers clear one field and
// put another register there, so withRs(word, 0) makes the instruction read $zero; withOp swaps
// only the six-bit opcode.
constexpr std::uint32_t kRsField = 31u << 21;
constexpr std::uint32_t kRtField = 31u << 16;
constexpr std::uint32_t kRdField = 31u << 11;
constexpr std::uint32_t kShamtField = 31u << 6;

constexpr std::uint32_t withRs(std::uint32_t word, std::uint32_t reg) { return (word & ~kRsField) | reg << 21; }
constexpr std::uint32_t withRt(std::uint32_t word, std::uint32_t reg) { return (word & ~kRtField) | reg << 16; }
constexpr std::uint32_t withRd(std::uint32_t word, std::uint32_t reg) { return (word & ~kRdField) | reg << 11; }
constexpr std::uint32_t withOp(std::uint32_t word, std::uint32_t op) { return (word & 0x03FFFFFFu) | op << 26; }
// Meta instructions put their destination in rd, their source in rs and the sub-operation in the
// low bits, with rt left 0.
constexpr std::uint32_t metaWord(std::uint32_t sub, std::uint32_t rd, std::uint32_t rs) {
  return OP_META << 26 | rs << 21 | rd << 11 | sub;
}
// BEQ $zero, $zero with the branch's own offset: it compares $zero with itself, so it is taken
// every time.
constexpr std::uint32_t alwaysTaken(std::uint32_t branch) { return OP_BEQ << 26 | imm_of(branch); }

// An all-zero word; of the flags it keeps only SYNC.
void makeNop(opcode& op) {
  op.word = 0;
  op.flags &= SYNC;
}

bool isSpecial(std::uint32_t word, std::uint32_t funct) { return op_of(word) == OP_SPECIAL && funct_of(word) == funct; }

// MTC or CTC: the CP0 ones, and the CP2 ones only with funct 0. These read the CPU register named
// by rt.
bool isCopMove(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  if (op != OP_CP0 && !(op == OP_CP2 && funct_of(word) == 0)) return false;
  return rs_of(word) == CP_MTC || rs_of(word) == CP_CTC;
}

// Stores whose rt is the data written: the unaligned meta store, SWR, and the opcode range from SB
// to SW.
bool storesRt(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  return op == OP_META_SWU || (op >= OP_SB && op <= OP_SW) || op == OP_SWR;
}

// Whether the instruction reads the register its rt field names.
bool readsRtField(std::uint32_t word) {
  switch (op_of(word)) {
    case OP_SPECIAL:
      switch (funct_of(word)) {
        // These SPECIAL functions leave rt unread; every other SPECIAL, shifts included, reads it.
        case SPECIAL_JR: case SPECIAL_JALR: case SPECIAL_MTHI: case SPECIAL_MTLO: case SPECIAL_SYSCALL:
        case SPECIAL_BREAK: case SPECIAL_MFHI: case SPECIAL_MFLO:
          return false;
        default:
          return true;
      }
    case OP_BEQ: case OP_BNE:
      return true;
    default:
      // Outside SPECIAL, only stores, BEQ, BNE and coprocessor moves read rt; loads and immediate
      // operations write it instead.
      return storesRt(word) || isCopMove(word);
  }
}

// BLTZAL and BGEZAL of $ra write $ra before they test it: the value known
// before them is not the one they test.
bool testsItsLink(std::uint32_t word) {
  const std::uint32_t kind = rt_of(word);
  return op_of(word) == OP_REGIMM && rs_of(word) == 31 && (kind == REGIMM_BLTZAL || kind == REGIMM_BGEZAL);
}

// Whether the instruction reads the register its rs field names. Constant shifts, SYSCALL, BREAK,
// MFHI, MFLO, jumps, LUI, coprocessor operations and the block end do not; every other opcode is
// taken to read it.
bool readsRsField(std::uint32_t word) {
  switch (op_of(word)) {
    case OP_SPECIAL:
      switch (funct_of(word)) {
        case SPECIAL_SLL: case SPECIAL_SRL: case SPECIAL_SRA: case SPECIAL_SYSCALL: case SPECIAL_BREAK:
        case SPECIAL_MFHI: case SPECIAL_MFLO:
          return false;
        default:
          return true;
      }
    case OP_J: case OP_JAL: case OP_LUI: case OP_CP0: case OP_CP2: case OP_BLOCK_END:
      return false;
    default:
      return true;
  }
}

// Step 1: a source register known to hold 0 is read as $zero instead, and
// a base known to be 0 or the start of a segment likewise.
void mrec_patch_known_zero(opcode& op, const constprop_data* regs) {
  const std::uint32_t word = op.word, rs = rs_of(word), rt = rt_of(word);
  // $zero itself is never rewritten; a register counts only when is_known_zero holds for its
  // record.
  const auto zero = [regs](std::uint32_t reg) { return reg != 0 && is_known_zero(regs[reg]); };
  std::uint32_t patched = word;
  if (opcode_is_io(word)) {
    const constprop_data& base = regs[rs];
    // Replacing the base with $zero leaves the offset alone as the address: a base known to hold
    // 0x80000000 with offset 0x100 becomes address 0x100.
    if (rs != 0 && is_known(base) && (base.value == 0 || base.value == 0x80000000u || base.value == 0xA0000000u)) {
      patched = withRs(patched, 0);
    }
    // A load's rt is its destination, so only a stored rt is patched.
    if (storesRt(word) && zero(rt)) patched = withRt(patched, 0);
    op.word = patched;
    return;
  }
  if (op_of(word) == OP_SPECIAL) {
    const std::uint32_t funct = funct_of(word);
    // These keep their whole word: SYSCALL and BREAK hold a code in the bits the register fields
    // cover, and MFHI and MFLO read neither field.
    if (funct == SPECIAL_SYSCALL || funct == SPECIAL_BREAK || funct == SPECIAL_MFHI || funct == SPECIAL_MFLO) return;
  }
  // A link branch that tests $ra keeps $ra, because the value known before it is not the one it
  // tests.
  if (readsRsField(word) && zero(rs) && !testsItsLink(word)) patched = withRs(patched, 0);
  if (readsRtField(word) && zero(rt)) patched = withRt(patched, 0);
  op.word = patched;
}

// Two registers differ when some bit known in both has different values. For example, a.known 0xFF
// with value 0x01 and b.known 0x0F with value 0x00 both know bit 0, and it is 1 against 0.
bool knownBitsDiffer(const constprop_data& a, const constprop_data& b) {
  return (a.known & b.known & (a.value ^ b.value)) != 0;
}

bool knownEqual(const constprop_data& a, const constprop_data& b) {
  return is_known(a) && is_known(b) && a.value == b.value;
}

// The exponent of a register known to hold a power of two, or -1.
int powerOfTwo(const constprop_data& d) {
  if (!is_known(d) || d.value == 0 || (d.value & (d.value - 1))) return -1;
  // A known value of 8 answers 3; 0 and 6 answer -1.
  return std::countr_zero(d.value);
}

// Holds no loop of its own: mrec_transform_ops calls visit on each record in order. Before each
// call it updates regs_, whose entries, indexed by register number, hold what propagation knows at
// that record.
class Transformer {
 public:
  Transformer(mrec_block* block, constprop_data* regs)
      : block_(block), list_(block->opcodes), count_(block->op_count), regs_(regs) {}

  void visit(unsigned i) {
    opcode& op = list_[i];
    // Undefined words are left exactly as they are.
    if (is_undefined(op.word)) return;
    mrec_patch_known_zero(op, regs_);
    // After patching, a word that is_nop accepts becomes the all-zero word. One with a delay slot
    // is handed to nullify_branch instead, unless landsFromAnotherTarget finds that its landing
    // counts from another branch's target.
    if (is_nop(op.word)) {
      if (!has_delay_slot(op.word)) {
        makeNop(op);
      } else if (!landsFromAnotherTarget(i)) {
        nullify_branch(block_, i);
      }
      return;
    }
    // Opcodes from 0x2F up take none of the rewrites below.
    if (op_of(op.word) >= 0x2F) return;
    switch (op_of(op.word)) {
      case OP_SPECIAL: special(i); break;
      case OP_REGIMM: regimm(i); break;
      case OP_BEQ: case OP_BNE: compareBranch(i); break;
      case OP_BLEZ: case OP_BGTZ: signBranch(i); break;
      case OP_ADDI: case OP_ADDIU: case OP_ORI:
        // With immediate 0 these copy rs into rt; ADDI of 0 cannot overflow.
        if (imm_of(op.word) == 0) op.word = metaWord(META_MOV, rt_of(op.word), rs_of(op.word));
        break;
      case OP_ANDI: andi(i); break;
      case OP_LUI: lui(i); break;
      case OP_LWL: case OP_LWR: case OP_SWL: case OP_SWR: unalignedPair(i); break;
      default: break;
    }
  }

 private:
  // A branch of offset 1 in another branch's delay slot, which may be
  // taken: it counts from the first branch's target, so it does not land
  // where it would fall through.
  bool landsFromAnotherTarget(unsigned i) const {
    const std::uint32_t word = list_[i].word;
    // BNE of a register with itself and BGTZ of $zero are never taken, so their offset cannot
    // matter and they may go.
    const bool neverTaken = (op_of(word) == OP_BNE && rs_of(word) == rt_of(word)) ||
                            (op_of(word) == OP_BGTZ && rs_of(word) == 0);
    return is_delay_slot(list_, i) && simm_of(word) == 1 && !neverTaken;
  }

  void special(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t word = op.word, rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
    switch (funct_of(word)) {
      case SPECIAL_SLLV: case SPECIAL_SRLV: case SPECIAL_SRAV:
        // Once the low five bits of the amount register are known, the variable shift becomes the
        // constant one. SLLV, SRLV and SRAV minus SLLV give SLL, SRL and SRA, and an amount
        // register holding 35 shifts by 35 & 31 = 3. The new word has rs 0, so it may now be a
        // NOP.
        if ((regs_[rs].known & 31) == 31) {
          op.word = rt << 16 | rd << 11 | (regs_[rs].value & 31) << 6 | (funct_of(word) - SPECIAL_SLLV);
          if (is_nop(op.word)) {
            makeNop(op);
          } else {
            shift(i);
          }
        }
        break;
      case SPECIAL_SLL: case SPECIAL_SRL: case SPECIAL_SRA:
        shift(i);
        break;
      case SPECIAL_MULT: case SPECIAL_MULTU:
        multiply(i);
        break;
      case SPECIAL_ADD: case SPECIAL_ADDU: case SPECIAL_OR:
        // Registers known to hold 0 already read as $zero here, so a copy is found even when the
        // zero operand was only known, not named.
        if (rs == 0) {
          op.word = metaWord(META_MOV, rd, rt);
        } else if (rt == 0) {
          op.word = metaWord(META_MOV, rd, rs);
        }
        break;
      // Only rt of $zero makes a copy; $zero minus rt is a negation.
      case SPECIAL_SUB: case SPECIAL_SUBU:
        if (rt == 0) op.word = metaWord(META_MOV, rd, rs);
        break;
      case SPECIAL_NOR:
        if (rs == 0) {
          op.word = metaWord(META_COM, rd, rt);
        } else if (rt == 0) {
          op.word = metaWord(META_COM, rd, rs);
        }
        break;
      default:
        break;
    }
  }

  void shift(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t word = op.word, sa = shamt_of(word);
    // A shift by 0 is a copy. An SLL by 16 or 24 may be the first half of a sign extension.
    if (sa == 0) {
      op.word = metaWord(META_MOV, rd_of(word), rt_of(word));
    } else if (funct_of(word) == SPECIAL_SLL && (sa == 16 || sa == 24)) {
      mrec_optimize_sll_sra(i);
    }
  }

  void multiply(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t word = op.word;
    const bool isSigned = funct_of(word) == SPECIAL_MULT;
    // A signed 2^31 is negative: only the unsigned multiply shifts by 31.
    const int largest = isSigned ? 30 : 31;
    // First tries rs as the power of two, multiplying rt by it; failing that, rt is the power and
    // rs the factor.
    std::uint32_t other = rt_of(word);
    int exponent = powerOfTwo(regs_[rs_of(word)]);
    if (exponent < 0 || exponent > largest) {
      other = rs_of(word);
      exponent = powerOfTwo(regs_[rt_of(word)]);
    }
    if (exponent < 0 || exponent > largest) return;
    const std::uint32_t op2 = isSigned ? OP_META_MULT2 : OP_META_MULTU2;
    // The meta multiply keeps the other factor in rs, the original's rd and shift-amount bits, and
    // the exponent in the low bits. For example, MULTU with rs known to be 8 becomes MULTU2 of rt
    // with exponent 3.
    op.word = op2 << 26 | other << 21 | (word & (kRdField | kShamtField)) | static_cast<std::uint32_t>(exponent);
  }

  void regimm(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t kind = rt_of(op.word);
    // Only BLTZ and BGEZ are decided here; the linking forms are left as they are.
    if (kind != REGIMM_BLTZ && kind != REGIMM_BGEZ) return;
    const constprop_data& source = regs_[rs_of(op.word)];
    // Only the sign bit must be known. With it set, BLTZ is always taken and BGEZ never; with it
    // clear, the other way round.
    if (!(source.known & 0x80000000u)) return;
    const bool negative = source.value & 0x80000000u;
    if ((kind == REGIMM_BLTZ) == negative) {
      op.word = alwaysTaken(op.word);
    } else {
      nullify_branch(block_, i);
    }
  }

  void signBranch(unsigned i) {
    opcode& op = list_[i];
    const constprop_data& source = regs_[rs_of(op.word)];
    // Acts only when the sign bit is known set: then BLEZ is always taken and BGTZ never. A value
    // known to be non-negative could still be 0 or positive, so it is left alone.
    if (!(source.known & source.value & 0x80000000u)) return;
    if (op_of(op.word) == OP_BLEZ) {
      op.word = alwaysTaken(op.word);
    } else {
      nullify_branch(block_, i);
    }
  }

  void compareBranch(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t word = op.word, rs = rs_of(word), rt = rt_of(word);
    const constprop_data &a = regs_[rs], &b = regs_[rt];
    // Equal when both fields name one register, or when both registers are fully known and match;
    // different when some bit known in both disagrees.
    const bool equal = rs == rt || knownEqual(a, b);
    const bool different = knownBitsDiffer(a, b);
    if (op_of(word) == OP_BEQ ? equal : different) {
      op.word = alwaysTaken(word);
    } else if (op_of(word) == OP_BEQ ? different : equal) {
      nullify_branch(block_, i);
    } else if (rs == 0) {
      op.word = withRt(withRs(word, rt), 0);
    }
  }

  void andi(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t word = op.word, rs = rs_of(word), rt = rt_of(word);
    const constprop_data& source = regs_[rs];
    const std::uint32_t knownZero = source.known & ~source.value;
    // The AND changes nothing when every bit the mask clears is already known 0. For a source
    // whose upper 16 bits are known 0 and imm 0xFFFF, ~imm is 0xFFFF0000 and ~knownZero is
    // 0x0000FFFF; they share no bit, so the result is the source itself.
    if ((~imm_of(word) & ~knownZero) != 0) return;
    if (rt == rs) {
      makeNop(op);
    } else {
      op.word = metaWord(META_MOV, rt, rs);
    }
  }

  // LWL and LWR (or SWL and SWR) of the two ends of one unaligned word.
  void unalignedPair(unsigned i) {
    opcode& first = list_[i];
    const std::uint32_t word = first.word, op = op_of(word), rs = rs_of(word), rt = rt_of(word);
    const bool load = op == OP_LWL || op == OP_LWR;
    // A half in a delay slot stays, and so does a load into its own base, since the first half
    // would change the base the second one uses.
    if (is_delay_slot(list_, i) || (load && rs == rt)) return;
    const int j = find_next_reader(list_, count_, i + 1, static_cast<int>(rt));
    if (j < 0 || is_delay_slot(list_, static_cast<unsigned>(j))) return;
    const std::uint32_t partner = list_[j].word;
    const std::uint32_t partnerOp = load ? (op == OP_LWL ? OP_LWR : OP_LWL) : (op == OP_SWL ? OP_SWR : OP_SWL);
    if (op_of(partner) != partnerOp || rs_of(partner) != rs || rt_of(partner) != rt) return;
    const bool firstIsLeft = op == OP_LWL || op == OP_SWL;
    const std::int32_t left = firstIsLeft ? simm_of(word) : simm_of(partner);
    const std::int32_t right = firstIsLeft ? simm_of(partner) : simm_of(word);
    // The left offset must be the right one plus 3, as in LWL 3($a0) with LWR 0($a0), which cover
    // the four bytes from $a0.
    if (left != right + 3) return;
    // The two halves become one access at the first: nothing in between
    // may move the base or touch memory.
    for (int k = static_cast<int>(i) + 1; k < j; ++k) {
      const std::uint32_t between = list_[k].word;
      if (writes_reg(between, static_cast<int>(rs)) || opcode_is_io(between)) return;
    }
    const auto distance = static_cast<std::uint32_t>(j) - i;
    // The distance must fit the flags' pair-distance field.
    if (distance > pair_distance_of(PAIR_DISTANCE_MASK)) return;
    const std::uint32_t unaligned = load ? OP_META_LWU : OP_META_SWU;
    // The merged access takes the right half's offset. The flags record which half came first and
    // how far away the partner was, and the partner becomes a NOP.
    first.word = unaligned << 26 | rs << 21 | rt << 16 | (static_cast<std::uint32_t>(right) & 0xFFFF);
    first.flags = (first.flags & ~(PAIR_LEFT_FIRST | PAIR_DISTANCE_MASK)) | (firstIsLeft ? PAIR_LEFT_FIRST : 0) |
                  distance << PAIR_DISTANCE_SHIFT;
    makeNop(list_[j]);
  }

  // SLL by 16 or 24 whose result is next read by an SRA by the same amount:
  // a sign extension, folded into the load before it when that is an LHU
  // or LBU.
  void mrec_optimize_sll_sra(unsigned i) {
    const std::uint32_t sll = list_[i].word, sa = shamt_of(sll), source = rt_of(sll);
    std::uint32_t shifted = rd_of(sll);
    if (is_delay_slot(list_, i)) return;
    const int found = find_next_reader(list_, count_, i + 1, static_cast<int>(shifted));
    if (found < 0) return;
    const auto j = static_cast<unsigned>(found);
    const std::uint32_t sra = list_[j].word, dest = rd_of(sra);
    // The SRA must read the SLL's result, shift by the same amount and write a register other than
    // $zero.
    if (!isSpecial(sra, SPECIAL_SRA) || shamt_of(sra) != sa || rt_of(sra) != shifted || dest == 0) return;
    unsigned rewritten = i, removed = j;
    // When the SLL writes another register, an SRA into yet another one is retargeted so that both
    // write dest. This is allowed only if the SLL's old destination is dead after the SRA and dest
    // is neither read nor written between them; the extension then stands at the SLL.
    if (shifted != source) {
      if (dest != shifted) {
        if (!reg_is_dead(list_, count_, j, static_cast<int>(shifted)) ||
            reg_is_read_or_written(list_, i, j, static_cast<int>(dest))) {
          return;
        }
        list_[i].word = withRd(sll, dest);
        list_[j].word = withRt(sra, dest);
        shifted = dest;
      }
    } else {
      // An SLL in place is removed and the extension put at the SRA, where the source still holds
      // its value once the SLL is gone. The source must then be dead after the SRA, unless the SRA
      // writes it back.
      if (dest != source && !reg_is_dead(list_, count_, j, static_cast<int>(source))) return;
      rewritten = j;
      removed = i;
    }
    if (foldIntoLoad(i, j, sa, source, dest, rewritten, removed)) return;
    // A pair of 16 extends a halfword and one of 24 a byte: SLL and SRA by 24 of 0x000000F0 give
    // 0xFFFFFFF0.
    list_[rewritten].word = metaWord(sa == 16 ? META_EXTS : META_EXTC, dest, source);
    makeNop(list_[removed]);
  }

  bool foldIntoLoad(unsigned i, unsigned j, std::uint32_t sa, std::uint32_t source, std::uint32_t dest,
                    unsigned rewritten, unsigned removed) {
    // The value must come straight from an LHU (for 16) or an LBU (for 24) that writes the source
    // before the SLL.
    const int at = find_prev_writer(list_, count_, i, static_cast<int>(source));
    if (at < 0) return false;
    opcode& load = list_[at];
    const std::uint32_t wanted = sa == 16 ? OP_LHU : OP_LBU;
    if (op_of(load.word) != wanted) return false;
    const std::uint32_t target = rt_of(load.word);
    if (target != dest && !reg_is_dead(list_, count_, j, static_cast<int>(target))) return false;
    // The loaded register changes meaning: nothing between the shifts may
    // read it.
    for (unsigned k = i + 1; k < j; ++k) {
      if (reads_reg(list_[k].word, static_cast<int>(target))) return false;
    }
    // Subtracting OP_LBU - OP_LB turns LHU into LH and LBU into LB, so the load itself does the
    // sign extension.
    load.word = withOp(load.word, wanted - (OP_LBU - OP_LB));
    // The propagation record is rebuilt from 0, 0 and the mask of bits that a sign-extended
    // halfword or byte copies from its sign bit.
    const constprop_data extended{0, 0, sa == 16 ? 0xFFFF8000u : 0xFFFFFF80u};
    // When the load already writes dest, it now yields the extended value and both shifts go.
    if (target == dest) {
      regs_[target] = extended;
      makeNop(list_[i]);
      makeNop(list_[j]);
    } else if (reg_is_read_or_written(list_, static_cast<unsigned>(at), j, static_cast<int>(dest))) {
      regs_[target] = extended;
      list_[rewritten].word = metaWord(META_MOV, dest, target);
      makeNop(list_[removed]);
    } else {
      // Otherwise the load writes dest itself; its former register no longer receives the value,
      // so that register's record is reset.
      load.word = withRt(load.word, dest);
      regs_[dest] = extended;
      regs_[target] = constprop_data{0, 0, 0};
      makeNop(list_[i]);
      makeNop(list_[j]);
    }
    return true;
  }

  void lui(unsigned i) {
    // The order matters: the address rewrite may change the immediate that the two later steps
    // compare and flag.
    mrec_modify_lui(i);
    if (mrec_remove_useless_lui(i)) return;
    mrec_lui_to_movi(i);
  }

  // A register only used as the base of loads before it is overwritten
  // gets the physical address: the segment bits matter to no one.
  void mrec_modify_lui(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t reg = rt_of(op.word);
    if (is_delay_slot(list_, i)) return;
    unsigned end = count_;
    // Scans forward to the register's next writer. In the meantime only loads may read it, so its
    // value serves only as their base.
    for (unsigned k = i + 1; k < count_ && k < end; ++k) {
      const std::uint32_t word = list_[k].word;
      if (ends_execution(word)) return;
      if (storesRt(word) && rt_of(word) == reg) return;
      if (reads_reg(word, static_cast<int>(reg)) && !opcode_is_load(word)) return;
      if (writes_reg(word, static_cast<int>(reg))) {
        // LWL and LWR keep part of the old value; a delayed load leaves it
        // visible at the branch target.
        if (op_of(word) == OP_LWL || op_of(word) == OP_LWR) return;
        if (op_flag_load_delay(list_[k].flags) && opcode_has_load_delay(word)) return;
        std::uint32_t upper = imm_of(op.word);
        // Upper halves from 0xA000 are lowered by 0x2000, then bit 15 is cleared: 0xA001 and
        // 0x8001 both become 0x0001, while 0x1F80 stays.
        if (upper >= 0xA000) upper -= 0x2000;
        upper &= 0x7FFF;
        op.word = (op.word & 0xFFFF0000u) | upper;
        return;
      }
      // At the first branch, the scan bound is set past its delay slot, or right after the branch
      // when the record is flagged no_ds. A register still unwritten at that bound keeps its LUI
      // unchanged.
      if (has_delay_slot(word) && end == count_) end = op_flag_no_ds(list_[k].flags) ? k + 1 : k + 2;
    }
  }

  bool mrec_remove_useless_lui(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t reg = rt_of(op.word), value = imm_of(op.word) << 16;
    // A LUI that is not SYNC and loads the value the register is already known to hold does
    // nothing.
    if (!op_flag_sync(op.flags) && is_known(regs_[reg]) && regs_[reg].value == value) {
      makeNop(op);
      return true;
    }
    // A LUI of 0 outside a delay slot goes when its next reader can read $zero instead and the
    // register is overwritten there or dead after it. For example, lui $t0, 0 then addu $v0, $t0,
    // $a1 becomes addu $v0, $zero, $a1.
    if (value != 0 || is_delay_slot(list_, i)) return false;
    const int j = find_next_reader(list_, count_, i + 1, static_cast<int>(reg));
    if (j < 0) return false;
    opcode& reader = list_[j];
    const std::uint32_t word = reader.word;
    if (!writes_reg(word, static_cast<int>(reg)) && !reg_is_dead(list_, count_, static_cast<unsigned>(j),
                                                                 static_cast<int>(reg))) {
      return false;
    }
    // LWL and LWR write through the rt they read.
    if ((op_of(word) == OP_LWL || op_of(word) == OP_LWR) && rt_of(word) == reg) return false;
    if (testsItsLink(word)) return false;
    std::uint32_t patched = word;
    if (rs_of(word) == reg) patched = withRs(patched, 0);
    if (rt_of(word) == reg && readsRtField(word)) patched = withRt(patched, 0);
    // If the register is still read through some other field, the LUI stays.
    if (reads_reg(patched, static_cast<int>(reg))) return false;
    reader.word = patched;
    makeNop(op);
    return true;
  }

  void mrec_lui_to_movi(unsigned i) {
    opcode& op = list_[i];
    const std::uint32_t reg = rt_of(op.word);
    if (is_delay_slot(list_, i)) return;
    const int j = find_next_reader(list_, count_, i + 1, static_cast<int>(reg));
    if (j < 0) return;
    opcode& reader = list_[j];
    const std::uint32_t word = reader.word, readerOp = op_of(word);
    const bool arithmetic = readerOp == OP_ADDI || readerOp == OP_ADDIU || readerOp == OP_ORI;
    // LWL and LWR merge into the register the constant would fill.
    const bool load = opcode_is_load(word) && readerOp != OP_LWC2 && readerOp != OP_LWL && readerOp != OP_LWR &&
                      !op_flag_load_delay(reader.flags);
    if (!arithmetic && !load) return;
    // The reader must add or OR a nonzero immediate into the register in place, or load through it
    // into itself, as in lui $t0, 0x1F80 then ori $t0, $t0, 0x1234. Both records are then flagged
    // MOVI.
    if (imm_of(word) == 0 || rs_of(word) != reg || rt_of(word) != reg) return;
    op.flags |= MOVI;
    reader.flags |= MOVI;
  }

  mrec_block* block_;
  opcode* list_;
  unsigned count_;
  constprop_data* regs_;
};

}  // namespace

// The state argument is unused and the answer is always 0. Propagation runs before visit on each
// record, so every rewrite sees the knowledge for that record.
int mrec_transform_ops(mrec_state*, mrec_block* block) {
  constprop_data regs[kConstpropRegs];
  mrec_consts_init(regs);
  Transformer transformer(block, regs);
  for (unsigned i = 0; i < block->op_count; ++i) {
    mrec_consts_propagate(block, i, regs);
    transformer.visit(i);
  }
  return 0;
}

}  // namespace mrec
