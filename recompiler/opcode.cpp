/*
 * Turns raw guest words into the normalised form every pass uses, then answers questions about
 * decoded words. decode_guest_word clears the fields an instruction ignores, using two
 * compile-time tables indexed by the primary opcode or the SPECIAL funct, and fill_records applies
 * it to each fetched word. The mask functions report the registers read and written as 34-bit
 * sets. The predicates classify branches, nops and I/O. Opcode lists keep a 4-byte count in front
 * of the records so they can be freed with their accounted size.
 */
#include "recompiler/opcode.h"

#include <array>
#include <cstring>

#include "recompiler/memory_accounting.h"
#include "recompiler/mrec.h"

namespace mrec {
namespace {

constexpr std::uint64_t bit(unsigned reg) { return std::uint64_t{1} << reg; }

// LWC2 is not counted here, so it adds no rt bit to the register masks.
bool isLoadOp(std::uint32_t op) { return op == OP_META_LWU || (op >= OP_LB && op <= OP_LWR); }

// CP1 and CP3 never match, and a COP2 word also needs a funct of 0.
bool isCopTransfer(std::uint32_t word, std::uint32_t first, std::uint32_t second) {
  const std::uint32_t op = op_of(word), rs = rs_of(word);
  if (op == OP_CP0) return rs == first || rs == second;
  if (op == OP_CP2) return funct_of(word) == 0 && (rs == first || rs == second);
  return false;
}

// The LO and HI destinations of a multiply or divide: the rd and shamt
// fields when the optimizer named registers there, LO and HI otherwise.
std::uint64_t multiplyDestinations(std::uint32_t word) {
  const std::uint32_t rd = rd_of(word), sa = shamt_of(word);
  // For example, rd 5 with shamt 0 gives bit 5 for LO and bit 33 for HI.
  return (rd ? bit(rd) : bit(REG_LO)) | (sa ? bit(sa) : bit(REG_HI));
}

constexpr std::uint32_t kRs = 31u << 21, kRt = 31u << 16, kRd = 31u << 11, kShamt = 31u << 6;
constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;

// The fields each SPECIAL instruction ignores, or kUndefined.
constexpr auto kSpecialIgnored = [] {
  // Any funct that is not assigned below stays undefined and decodes to kReservedWord.
  std::array<std::uint32_t, 64> ignored{};
  ignored.fill(kUndefined);
  for (std::uint32_t f : {SPECIAL_SLL, SPECIAL_SRL, SPECIAL_SRA}) ignored[f] = kRs;
  for (std::uint32_t f : {SPECIAL_SLLV, SPECIAL_SRLV, SPECIAL_SRAV}) ignored[f] = kShamt;
  ignored[SPECIAL_JR] = kRt | kRd | kShamt;
  ignored[SPECIAL_JALR] = kRt | kShamt;
  // Their code field is the handler's to read.
  ignored[SPECIAL_SYSCALL] = ignored[SPECIAL_BREAK] = 0;
  for (std::uint32_t f : {SPECIAL_MFHI, SPECIAL_MFLO}) ignored[f] = kRs | kRt | kShamt;
  for (std::uint32_t f : {SPECIAL_MTHI, SPECIAL_MTLO}) ignored[f] = kRt | kRd | kShamt;
  for (std::uint32_t f : {SPECIAL_MULT, SPECIAL_MULTU, SPECIAL_DIV, SPECIAL_DIVU}) ignored[f] = kRd | kShamt;
  for (std::uint32_t f : {SPECIAL_ADD, SPECIAL_ADDU, SPECIAL_SUB, SPECIAL_SUBU, SPECIAL_AND, SPECIAL_OR, SPECIAL_XOR,
                          SPECIAL_NOR, SPECIAL_SLT, SPECIAL_SLTU}) {
    ignored[f] = kShamt;
  }
  return ignored;
}();

// The fields each primary instruction ignores, or kUndefined; SPECIAL,
// REGIMM and the coprocessor moves are decoded further.
constexpr auto kPrimaryIgnored = [] {
  std::array<std::uint32_t, 64> ignored{};
  // The optimizer's meta opcodes stay undefined here, so a guest word carrying one of them decodes
  // to kReservedWord and can never pass for a meta instruction.
  ignored.fill(kUndefined);
  // In this range only BLEZ, BGTZ and LUI ignore a field; the SPECIAL and REGIMM entries are only
  // checked against kUndefined.
  for (std::uint32_t op = OP_SPECIAL; op <= OP_LUI; ++op) ignored[op] = 0;
  ignored[OP_BLEZ] = ignored[OP_BGTZ] = kRt;
  ignored[OP_LUI] = kRs;
  for (std::uint32_t op = OP_CP0; op <= OP_CP3; ++op) ignored[op] = 0;
  for (std::uint32_t op : {OP_LB, OP_LH, OP_LWL, OP_LW, OP_LBU, OP_LHU, OP_LWR, OP_SB, OP_SH, OP_SWL, OP_SW, OP_SWR}) {
    ignored[op] = 0;
  }
  // SWC3 is included, and its word passes through unchanged as OP_BLOCK_END.
  for (std::uint32_t z = 0; z < 4; ++z) ignored[OP_LWC0 + z] = ignored[OP_SWC0 + z] = 0;
  return ignored;
}();

}  // namespace

std::uint32_t decode_guest_word(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  std::uint32_t ignored = op == OP_SPECIAL ? kSpecialIgnored[funct_of(word)] : kPrimaryIgnored[op];
  if (ignored == kUndefined) return kReservedWord;
  if (op == OP_REGIMM) {
    // Bit 0 of rt picks "greater or equal", and only rt 0x10 and 0x11 link.
    const std::uint32_t rt = rt_of(word);
    // For example, rt 0x11 gives 0x11 (BGEZAL), rt 0x13 gives 1 (BGEZ) because 0x12 is not 0x10,
    // and rt 0x12 gives 0 (BLTZ).
    const std::uint32_t kind = (rt & 1) | ((rt & 0x1E) == 0x10 ? 0x10 : 0);
    return (word & ~kRt) | kind << 16;
  }
  // A coprocessor's move reads no field below rd.
  if ((op == OP_CP0 || op == OP_CP2) && rs_of(word) < 0x10) ignored = 0x7FF;
  return word & ~ignored;
}

void fill_records(opcode* list, const std::uint32_t* words, unsigned count, std::uint32_t pc) {
  for (unsigned i = 0; i < count; ++i) {
    std::uint32_t word;
    // memcpy reads the word without assuming the buffer is aligned.
    std::memcpy(&word, words + i, sizeof(word));
    list[i] = {decode_guest_word(word), 0, pc + 4 * i};
  }
}

std::uint64_t opcode_write_mask(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  switch (op) {
    case OP_SPECIAL:
      switch (funct_of(word)) {
        case SPECIAL_SLL:
          return shamt_of(word) ? bit(rd_of(word)) : 0;
        case SPECIAL_JR: case SPECIAL_SYSCALL: case SPECIAL_BREAK:
          return 0;
        case SPECIAL_MTHI:
          return bit(REG_HI);
        case SPECIAL_MTLO:
          return bit(REG_LO);
        case SPECIAL_MULT: case SPECIAL_MULTU: case SPECIAL_DIV: case SPECIAL_DIVU:
          return multiplyDestinations(word);
        default:
          return bit(rd_of(word));
      }
    case OP_REGIMM:
      // Decoding leaves rt as one of the four branches, and only the two linking ones write ra.
      return rt_of(word) == REGIMM_BLTZAL || rt_of(word) == REGIMM_BGEZAL ? bit(31) : 0;
    case OP_JAL:
      return bit(31);
    case OP_META_MULT2: case OP_META_MULTU2:
      return multiplyDestinations(word);
    case OP_META:
      return bit(rd_of(word));
    default:
      break;
  }
  // A write to $zero still sets bit 0, and is_nop depends on that.
  if ((op >= OP_ADDI && op <= OP_LUI) || isLoadOp(op)) return bit(rt_of(word));
  if (isCopTransfer(word, CP_MFC, CP_CFC)) return bit(rt_of(word));
  return 0;
}

std::uint64_t opcode_read_mask(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  const std::uint64_t rs = bit(rs_of(word)), rt = bit(rt_of(word));
  switch (op) {
    case OP_SPECIAL:
      switch (funct_of(word)) {
        case SPECIAL_SLL:
          return shamt_of(word) ? rt : 0;
        case SPECIAL_SRL: case SPECIAL_SRA:
          return rt;
        case SPECIAL_JR: case SPECIAL_JALR: case SPECIAL_MTHI: case SPECIAL_MTLO:
          return rs;
        case SPECIAL_SYSCALL: case SPECIAL_BREAK:
          return 0;
        case SPECIAL_MFHI:
          return bit(REG_HI);
        case SPECIAL_MFLO:
          return bit(REG_LO);
        default:
          return rs | rt;
      }
    // Stores read rt as the value to store; LWL, LWR and LWU read it as the old register they
    // merge into.
    case OP_BNE: case OP_META_LWU: case OP_META_SWU: case OP_LWL: case OP_LWR: case OP_SB: case OP_SH:
    case OP_SWL: case OP_SW: case OP_SWR:
      return rs | rt;
    case OP_BEQ:
      // BEQ r,r is always taken and compares nothing, so for example BEQ $0,$0 reads no register.
      return rs_of(word) == rt_of(word) ? 0 : rs | rt;
    case OP_CP0: case OP_CP2:
      return isCopTransfer(word, CP_MTC, CP_CTC) ? rt : 0;
    case OP_J: case OP_JAL: case OP_LUI: case OP_BLOCK_END:
      return 0;
    // This covers immediate ALU ops, load bases, REGIMM, BLEZ and BGTZ.
    default:
      return rs;
  }
}

bool is_delay_slot(const opcode* list, unsigned index) {
  // NO_DS on the branch before means its following record is not treated as its delay slot.
  return index > 0 && !op_flag_no_ds(list[index - 1].flags) && has_delay_slot(list[index - 1].word);
}

bool should_emulate(const opcode& record) {
  return op_flag_emulate_branch(record.flags) && has_delay_slot(record.word);
}

bool is_unconditional_jump(std::uint32_t word) {
  switch (op_of(word)) {
    case OP_SPECIAL:
      return funct_of(word) == SPECIAL_JR || funct_of(word) == SPECIAL_JALR;
    case OP_J: case OP_JAL:
      return true;
    case OP_BEQ: case OP_BLEZ:
      // Decoding cleared rt for BLEZ, so this matches only BLEZ $0, which is always taken.
      return rs_of(word) == rt_of(word);
    case OP_REGIMM:
      return (rt_of(word) == REGIMM_BGEZ || rt_of(word) == REGIMM_BGEZAL) && rs_of(word) == 0;
    default:
      return false;
  }
}

bool is_syscall(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  if (op == OP_SPECIAL) return funct_of(word) == SPECIAL_SYSCALL;
  // Register 12 is Status and 13 is Cause.
  if (op == OP_CP0 && (rs_of(word) == CP_MTC || rs_of(word) == CP_CTC)) {
    return rd_of(word) == 12 || rd_of(word) == 13;
  }
  return false;
}

bool opcode_is_mfc(std::uint32_t word) { return isCopTransfer(word, CP_MFC, CP_CFC); }

int opcode_get_io_size(std::uint32_t word) {
  switch (op_of(word)) {
    case OP_LB: case OP_LBU: case OP_SB:
      return 8;
    case OP_LH: case OP_LHU: case OP_SH:
      return 16;
    default:
      // Word accesses, the joined LWU and SWU, and any non-I/O word all report 32.
      return 32;
  }
}

bool is_nop(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  // A write to $zero is lost, except that a load or MFC0 still has its
  // effect on memory or the coprocessor, a GTE read still traps while the
  // GTE is unusable, and a jump still jumps.
  if (opcode_writes_register(word, 0)) {
    if (isLoadOp(op) || op == OP_CP2) return false;
    // Only MFC0 into $zero is kept; CFC0 and other COP0 moves that write $zero count as nops.
    if (op == OP_CP0) return rs_of(word) != CP_MFC;
    return !has_delay_slot(word);
  }
  const std::uint32_t rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
  switch (op) {
    case OP_SPECIAL:
      switch (funct_of(word)) {
        case SPECIAL_SLL: case SPECIAL_SRL: case SPECIAL_SRA:
          return shamt_of(word) == 0 && rd == rt;
        case SPECIAL_MFHI: case SPECIAL_MFLO:
          return rd == 0;
        case SPECIAL_ADD: case SPECIAL_ADDU:
          // Adding $zero cannot overflow, so even ADD leaves just the copy.
          return (rd == rt && rs == 0) || (rd == rs && rt == 0);
        case SPECIAL_SUB: case SPECIAL_SUBU:
          return rd == rs && rt == 0;
        case SPECIAL_AND:
          return rd == rt && rt == rs;
        case SPECIAL_OR:
          return (rd == rt && (rs == 0 || rs == rd)) || (rd == rs && rt == 0);
        default:
          return false;
      }
    case OP_BNE:
      // An offset of 1 from pc 0x100 lands at 0x108, the same place the fall-through past the
      // delay slot reaches.
      return rs == rt || simm_of(word) == 1;
    case OP_BGTZ:
      // BGTZ $0 is never taken.
      return rs == 0 || simm_of(word) == 1;
    case OP_ADDI: case OP_ADDIU: case OP_ORI:
      // Adding 0 cannot overflow, and OR with 0 leaves the register unchanged.
      return rt == rs && imm_of(word) == 0;
    default:
      return false;
  }
}

opcode* mrec_alloc_opcode_list(mrec_state* state, unsigned count) {
  // The 4 extra bytes hold the count header and are counted as IR memory along with the records.
  auto* header = static_cast<std::uint32_t*>(mrec_malloc(state, kMrecMemIr, sizeof(opcode) * count + 4));
  if (!header) return nullptr;
  *header = count & 0xFFFF;
  return reinterpret_cast<opcode*>(header + 1);
}

void mrec_free_opcode_list(mrec_state* state, opcode* list) {
  // The list must come from mrec_alloc_opcode_list, so that the header sits right before it.
  auto* header = reinterpret_cast<std::uint32_t*>(list) - 1;
  mrec_free(state, kMrecMemIr, sizeof(opcode) * (*header & 0xFFFF) + 4, header);
}

}  // namespace mrec
