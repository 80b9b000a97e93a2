#pragma once
#include <cstdint>

struct mrec_state;

// Decoded guest instructions: one record per word of a block, the flags the
// optimizer sets on them, the meta instructions it writes, and the
// classifications every pass, the emitter and the interpreter share.
namespace mrec {

struct opcode {
  std::uint32_t word;
  std::uint32_t flags;
  std::uint32_t pc;  // where the word was fetched; moves with it when records swap
};

// Fields of an instruction word.
constexpr std::uint32_t op_of(std::uint32_t w) { return w >> 26; }
constexpr std::uint32_t rs_of(std::uint32_t w) { return (w >> 21) & 31; }
constexpr std::uint32_t rt_of(std::uint32_t w) { return (w >> 16) & 31; }
constexpr std::uint32_t rd_of(std::uint32_t w) { return (w >> 11) & 31; }
constexpr std::uint32_t shamt_of(std::uint32_t w) { return (w >> 6) & 31; }
constexpr std::uint32_t funct_of(std::uint32_t w) { return w & 63; }
constexpr std::uint32_t imm_of(std::uint32_t w) { return w & 0xFFFF; }
constexpr std::int32_t simm_of(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }
constexpr std::uint32_t target_of(std::uint32_t w) { return w & 0x3FFFFFF; }

// Primary opcodes, including the meta instructions of the optimizer.
enum : std::uint32_t {
  OP_SPECIAL = 0x00, OP_REGIMM = 0x01, OP_J = 0x02, OP_JAL = 0x03, OP_BEQ = 0x04, OP_BNE = 0x05, OP_BLEZ = 0x06,
  OP_BGTZ = 0x07, OP_ADDI = 0x08, OP_ADDIU = 0x09, OP_SLTI = 0x0A, OP_SLTIU = 0x0B, OP_ANDI = 0x0C, OP_ORI = 0x0D,
  OP_XORI = 0x0E, OP_LUI = 0x0F, OP_CP0 = 0x10, OP_CP1 = 0x11, OP_CP2 = 0x12, OP_CP3 = 0x13, OP_META_MULT2 = 0x19,
  OP_META_MULTU2 = 0x1A,
  OP_META_LWU = 0x1B, OP_META_SWU = 0x1C, OP_LB = 0x20, OP_LH = 0x21, OP_LWL = 0x22, OP_LW = 0x23, OP_LBU = 0x24,
  OP_LHU = 0x25, OP_LWR = 0x26, OP_SB = 0x28, OP_SH = 0x29, OP_SWL = 0x2A, OP_SW = 0x2B, OP_SWR = 0x2E,
  OP_LWC0 = 0x30, OP_LWC1 = 0x31, OP_LWC2 = 0x32, OP_LWC3 = 0x33, OP_SWC0 = 0x38, OP_SWC1 = 0x39, OP_SWC2 = 0x3A,
  // SWC3's opcode: a word of it ends a block.
  OP_BLOCK_END = 0x3B, OP_META = 0x3C,
};
enum : std::uint32_t {
  SPECIAL_SLL = 0x00, SPECIAL_SRL = 0x02, SPECIAL_SRA = 0x03, SPECIAL_SLLV = 0x04, SPECIAL_SRLV = 0x06,
  SPECIAL_SRAV = 0x07, SPECIAL_JR = 0x08, SPECIAL_JALR = 0x09, SPECIAL_SYSCALL = 0x0C, SPECIAL_BREAK = 0x0D,
  SPECIAL_MFHI = 0x10, SPECIAL_MTHI = 0x11, SPECIAL_MFLO = 0x12, SPECIAL_MTLO = 0x13, SPECIAL_MULT = 0x18,
  SPECIAL_MULTU = 0x19, SPECIAL_DIV = 0x1A, SPECIAL_DIVU = 0x1B, SPECIAL_ADD = 0x20, SPECIAL_ADDU = 0x21,
  SPECIAL_SUB = 0x22, SPECIAL_SUBU = 0x23, SPECIAL_AND = 0x24, SPECIAL_OR = 0x25, SPECIAL_XOR = 0x26,
  SPECIAL_NOR = 0x27, SPECIAL_SLT = 0x2A, SPECIAL_SLTU = 0x2B,
};
enum : std::uint32_t { REGIMM_BLTZ = 0x00, REGIMM_BGEZ = 0x01, REGIMM_BLTZAL = 0x10, REGIMM_BGEZAL = 0x11 };
enum : std::uint32_t { CP_MFC = 0x00, CP_CFC = 0x02, CP_MTC = 0x04, CP_CTC = 0x06, CP0_RFE = 0x10 };
// The coprocessor-0 registers the exception and interrupt paths read.
enum : std::uint32_t { CP0_STATUS = 12, CP0_CAUSE = 13, CP0_EPC = 14 };
enum : std::uint32_t { META_MOV = 0, META_EXTC = 1, META_EXTS = 2, META_COM = 3 };

// Flags common to every instruction.
inline constexpr std::uint32_t NO_DS = 0x1;
inline constexpr std::uint32_t SYNC = 0x2;
// Code a removed divide check counts on having passed its divide: a block
// starting here would keep the check, so no branch may stay inside the
// block to land here.
inline constexpr std::uint32_t NO_LOCAL_TARGET = 0x400;
// Flags whose meaning depends on the instruction's class.
inline constexpr std::uint32_t MOVI = 0x4;             // LUI, ADDI, ADDIU, ORI, loads
inline constexpr std::uint32_t EMULATE_BRANCH = 0x8;   // branches and jumps
inline constexpr std::uint32_t LOCAL_BRANCH = 0x10;    // branches
inline constexpr std::uint32_t IDLE_LOOP = 0x20;       // branches
inline constexpr std::uint32_t LOAD_DELAY = 0x8;       // loads, MFC0, CFC0, MFC2, CFC2
inline constexpr std::uint32_t SMC = 0x10;             // stores
inline constexpr std::uint32_t NO_INVALIDATE = 0x20;   // stores
inline constexpr std::uint32_t NO_MASK = 0x40;         // loads and stores
inline constexpr std::uint32_t NO_LO = 0x8;            // multiply and divide
inline constexpr std::uint32_t NO_HI = 0x10;           // multiply and divide
inline constexpr std::uint32_t NO_DIV_CHECK = 0x20;    // DIV, DIVU

// The shape of a joined unaligned pair (LWU, SWU), which an access that is
// no plain memory's makes as the pair: its left half (LWL, SWL) came
// first, and its other half lay this many records on (bits 11 to 24).
inline constexpr std::uint32_t PAIR_LEFT_FIRST = 0x02000000;
inline constexpr int PAIR_DISTANCE_SHIFT = 11;
inline constexpr std::uint32_t PAIR_DISTANCE_MASK = 0x3FFFu << PAIR_DISTANCE_SHIFT;
inline constexpr std::uint32_t PAIR_SHAPE_MASK = PAIR_LEFT_FIRST | PAIR_DISTANCE_MASK;
constexpr bool op_flag_pair_left_first(std::uint32_t f) { return f & PAIR_LEFT_FIRST; }
constexpr std::uint32_t pair_distance_of(std::uint32_t f) {
  return (f & PAIR_DISTANCE_MASK) >> PAIR_DISTANCE_SHIFT;
}

// Access class of a load or store (bits 7 to 9).
inline constexpr int IO_MODE_SHIFT = 7;
inline constexpr std::uint32_t IO_MODE_MASK = 0x7u << IO_MODE_SHIFT;
enum : std::uint32_t { IO_UNKNOWN = 0, IO_DIRECT = 1, IO_HW = 2, IO_RAM = 3, IO_BIOS = 4, IO_SCRATCH = 5, IO_DIRECT_HW = 6 };
constexpr std::uint32_t io_mode_of(std::uint32_t flags) { return (flags & IO_MODE_MASK) >> IO_MODE_SHIFT; }
constexpr std::uint32_t with_io_mode(std::uint32_t flags, std::uint32_t mode) {
  return (flags & ~IO_MODE_MASK) | (mode << IO_MODE_SHIFT);
}

// What the register cache does with rs, rt and rd after the instruction.
enum : std::uint32_t { REG_NONE = 0, REG_UNLOAD = 1, REG_DISCARD = 2, REG_CLEAN = 3 };
inline constexpr int RS_ACTION_SHIFT = 26;
inline constexpr int RT_ACTION_SHIFT = 28;
inline constexpr int RD_ACTION_SHIFT = 30;
constexpr std::uint32_t reg_action(std::uint32_t flags, int shift) { return (flags >> shift) & 3; }

constexpr bool op_flag_no_ds(std::uint32_t f) { return f & NO_DS; }
constexpr bool op_flag_sync(std::uint32_t f) { return f & SYNC; }
constexpr bool op_flag_no_local_target(std::uint32_t f) { return f & NO_LOCAL_TARGET; }
constexpr bool op_flag_movi(std::uint32_t f) { return f & MOVI; }
constexpr bool op_flag_emulate_branch(std::uint32_t f) { return f & EMULATE_BRANCH; }
constexpr bool op_flag_local_branch(std::uint32_t f) { return f & LOCAL_BRANCH; }
constexpr bool op_flag_idle_loop(std::uint32_t f) { return f & IDLE_LOOP; }
constexpr bool op_flag_load_delay(std::uint32_t f) { return f & LOAD_DELAY; }
constexpr bool op_flag_smc(std::uint32_t f) { return f & SMC; }
constexpr bool op_flag_no_invalidate(std::uint32_t f) { return f & NO_INVALIDATE; }
constexpr bool op_flag_no_mask(std::uint32_t f) { return f & NO_MASK; }
constexpr bool op_flag_no_lo(std::uint32_t f) { return f & NO_LO; }
constexpr bool op_flag_no_hi(std::uint32_t f) { return f & NO_HI; }
constexpr bool op_flag_no_div_check(std::uint32_t f) { return f & NO_DIV_CHECK; }

// A word the R3000A does not define: every guest word of that kind reads as
// this one, whose opcode none of the optimizer's meta instructions uses.
inline constexpr std::uint32_t kReservedWord = 0x3Fu << 26;
// A guest word as the console runs it: the fields its instruction ignores
// are cleared (a divide naming registers in rd and shamt is a plain divide),
// a REGIMM word is one of the four branches its rt field selects, and an
// undefined word is kReservedWord. Every word taken from guest memory is
// read through it before anything looks at its fields.
std::uint32_t decode_guest_word(std::uint32_t word);
// Fills `count` records from guest words fetched at pc, decoded, flags clear.
void fill_records(opcode* list, const std::uint32_t* words, unsigned count, std::uint32_t pc);

// Register masks: bits 0-31 the general registers, 32 LO, 33 HI.
inline constexpr int REG_LO = 32;
inline constexpr int REG_HI = 33;
std::uint64_t opcode_read_mask(std::uint32_t word);
std::uint64_t opcode_write_mask(std::uint32_t word);
inline bool opcode_reads_register(std::uint32_t word, int reg) { return (opcode_read_mask(word) >> reg) & 1; }
inline bool opcode_writes_register(std::uint32_t word, int reg) { return (opcode_write_mask(word) >> reg) & 1; }

inline bool has_delay_slot(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  if (op == OP_SPECIAL) return funct_of(word) == SPECIAL_JR || funct_of(word) == SPECIAL_JALR;
  return op >= OP_REGIMM && op <= OP_BGTZ;
}
// Whether record `index` of a list is the delay slot of the one before it.
bool is_delay_slot(const opcode* list, unsigned index);
bool should_emulate(const opcode& record);
bool is_unconditional_jump(std::uint32_t word);
// SYSCALL, or a COP0 write to Status or Cause: both end a block.
bool is_syscall(std::uint32_t word);
bool opcode_is_mfc(std::uint32_t word);
inline bool opcode_has_load_delay(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  if (op == OP_META_LWU || (op >= OP_LB && op <= OP_LWR)) return rt_of(word) != 0;
  return opcode_is_mfc(word);
}
inline bool opcode_is_load(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  return op == OP_META_LWU || (op >= OP_LB && op <= OP_LWR) || op == OP_LWC2;
}
inline bool opcode_is_store(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  return op == OP_META_SWU || (op >= OP_SB && op <= OP_SW) || op == OP_SWR || op == OP_SWC2;
}
inline bool opcode_is_io(std::uint32_t word) { return opcode_is_load(word) || opcode_is_store(word); }
// An LWR and LWL (SWR and SWL) pair the optimizer joined into one word.
inline bool opcode_is_unaligned_word(std::uint32_t word) {
  return op_of(word) == OP_META_LWU || op_of(word) == OP_META_SWU;
}
int opcode_get_io_size(std::uint32_t word);
bool is_nop(std::uint32_t word);

// An opcode list: a 4-byte header holding the count, then the records.
opcode* mrec_alloc_opcode_list(mrec_state* state, unsigned count);
void mrec_free_opcode_list(mrec_state* state, opcode* list);

}  // namespace mrec
