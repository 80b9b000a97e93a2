#include "recompiler/interpreter.h"

#include <array>
#include <atomic>
#include <cstring>

#include "recompiler/block_cache.h"
#include "recompiler/coprocessor_exception.h"
#include "recompiler/memory_access.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/state.h"

using namespace mrec;

namespace {

// Cycles: every instruction adds its cost to the accumulator when it starts.
// At SYNC records and at branches the accumulator moves into current_cycle;
// a branch also pays its delay slot in advance (the accumulator goes below
// zero and the delay slot brings it back), so that memory callbacks see the
// count of the instructions up to and including the one they run in.
struct Interp {
  mrec_state* state;
  mrec_block* block;   // null for an instruction read straight from memory
  std::uint16_t offset;  // index of the record within the block
  std::uint32_t pc;    // guest address of the instruction being run
  bool delay_slot;     // run one instruction only
  bool load_delay;     // memory accesses leave the record's class alone
  // The jump whose delay slot runs as this one instruction, or kNoBranch.
  std::uint32_t branch;
  std::int32_t* cycles;
  std::uint64_t* count_total;   // where executed instructions are counted
  std::uint64_t* count_reason;
  std::uint32_t result;  // the pc to resume at, once the chain stops
  // A taken branch back to the block's first record runs on in the block
  // instead of returning: true only where the caller would look the same
  // block up again and go on, with no boundary to see in between.
  bool loops;
};

enum class Flow { Next, Stop, Goto };

// No instruction lives at an odd address.
constexpr std::uint32_t kNoBranch = 1;

std::uint32_t& gpr(Interp& c, std::uint32_t r) { return c.state->regs.gpr[r]; }

void setReg(Interp& c, std::uint32_t r, std::uint32_t value) {
  if (r) c.state->regs.gpr[r] = value;
}

void startInstruction(Interp& c) {
  *c.cycles += static_cast<std::int32_t>(c.state->cycles_per_opcode);
  ++*c.count_total;
  ++*c.count_reason;
}

Flow stop(Interp& c, std::uint32_t pc) {
  c.result = pc;
  return Flow::Stop;
}

Flow unknown(Interp& c) {
  mrec_raise_exit(c.state, kMrecExitUnknownInstruction);
  return stop(c, c.pc);
}

// The exception the word at c.pc raises: the guest's handler runs next. A
// delay slot moved in front of its jump traps as the slot it is.
[[gnu::cold]] Flow raise(Interp& c, std::uint32_t word, std::uint32_t flags, std::uint32_t cause) {
  std::uint32_t branch = c.branch;
  if (branch == kNoBranch && c.block && op_flag_no_ds(flags) && !has_delay_slot(word)) branch = c.pc - 4;
  const bool inSlot = branch != kNoBranch;
  return stop(c, mrec_take_exception(c.state, inSlot ? branch : c.pc, cause, inSlot));
}

Flow unusable(Interp& c, std::uint32_t word, std::uint32_t flags) {
  const auto coprocessor = static_cast<std::uint32_t>(mrec_coprocessor_of(word));
  return raise(c, word, flags, mrec_exception_cause(kMrecCoprocessorUnusable, coprocessor));
}

Flow reserved(Interp& c, std::uint32_t word, std::uint32_t flags) {
  return raise(c, word, flags, mrec_exception_cause(kMrecReservedInstruction, 0));
}

// A coprocessor word the console has no coprocessor for: the exception
// while its enable bit is clear, else nothing answers it and nothing
// changes (the console has no coprocessor 1 or 3, and coprocessor 0 no
// data registers for LWC0 and SWC0).
Flow absentCoprocessor(Interp& c, std::uint32_t word, std::uint32_t flags) {
  if (!mrec_coprocessor_usable(c.state, word)) return unusable(c, word, flags);
  return Flow::Next;
}

bool fetch(mrec_state* state, std::uint32_t pc, std::uint32_t& word) {
  const std::uint32_t kaddr = mrec_kunseg(pc);
  const mrec_mem_map* map = mrec_find_code(state, kaddr);
  if (!map) return false;
  std::memcpy(&word, mrec_host_address(map, kaddr), sizeof(word));
  word = decode_guest_word(word);
  return true;
}

std::uint32_t branchTarget(std::uint32_t pc, std::uint32_t word, const std::uint32_t* regs) {
  switch (op_of(word)) {
    case OP_J: case OP_JAL:
      return (pc & 0xF0000000u) | (target_of(word) << 2);
    case OP_SPECIAL:
      return regs[rs_of(word)];
    default:
      return pc + 4 + (static_cast<std::uint32_t>(simm_of(word)) << 2);
  }
}

// The register a jump or branch links, or 0 when it does not link.
std::uint32_t linkRegister(std::uint32_t word) {
  switch (op_of(word)) {
    case OP_JAL:
      return 31;
    case OP_SPECIAL:
      return funct_of(word) == SPECIAL_JALR ? rd_of(word) : 0;
    case OP_REGIMM:
      return rt_of(word) == REGIMM_BLTZAL || rt_of(word) == REGIMM_BGEZAL ? 31 : 0;
    default:
      return 0;
  }
}

void mulDivResult(Interp& c, std::uint32_t word, std::uint32_t flags, std::uint32_t lo, std::uint32_t hi) {
  if (!op_flag_no_lo(flags)) {
    if (rd_of(word)) {
      setReg(c, rd_of(word), lo);
    } else {
      c.state->regs.lo = lo;
    }
  }
  if (!op_flag_no_hi(flags)) {
    if (shamt_of(word)) {
      setReg(c, shamt_of(word), hi);
    } else {
      c.state->regs.hi = hi;
    }
  }
}

[[gnu::always_inline]] constexpr bool arithmetic(std::uint32_t* regs, std::uint32_t word);
[[gnu::noinline]] Flow step(Interp& c, std::uint32_t word, std::uint32_t* flags);

// Runs one instruction in a context of its own, in the delay slot of the
// jump at `branch` (or kNoBranch); 0 unless it stopped.
[[gnu::noinline]] std::uint32_t runOneInContext(Interp& parent, std::uint32_t word, std::uint32_t pc,
                                                std::uint32_t* flags, int index, std::uint32_t branch) {
  Interp c = parent;
  c.delay_slot = true;
  c.load_delay = true;
  c.pc = pc;
  c.branch = branch;
  if (index < 0) {
    c.block = nullptr;
  } else {
    c.offset = static_cast<std::uint16_t>(index);
  }
  c.result = 0;
  c.loops = false;
  return step(c, word, flags) == Flow::Stop ? c.result : 0;
}

// Plain arithmetic, the usual delay slot, is done without a context.
[[gnu::always_inline]] inline std::uint32_t runOne(Interp& parent, std::uint32_t word, std::uint32_t pc,
                                                   std::uint32_t* flags, int index, std::uint32_t branch) {
  startInstruction(parent);
  if (arithmetic(parent.state->regs.gpr, word)) return 0;
  return runOneInContext(parent, word, pc, flags, index, branch);
}

bool stoppedByException(const mrec_state* state) {
  return state->exit_flags & (kMrecExitBreak | kMrecExitSyscall | kMrecExitException);
}

// Returning from an exception that interrupted a geometry command runs the
// command again: an RFE in the delay slot of a jump to the word after it
// goes back to the command. One the command raised itself, because the
// coprocessor was off, is skipped as its handler asks.
[[gnu::always_inline]] inline std::uint32_t returnTarget(mrec_state* state, std::uint32_t slotWord, std::uint32_t target) {
  std::uint32_t epcWord = 0;
  const std::uint32_t epc = state->regs.cp0[CP0_EPC];
  const bool refused = ((state->regs.cp0[CP0_CAUSE] >> 2) & 0x1F) == kMrecCoprocessorUnusable;
  if (op_of(slotWord) == OP_CP0 && rs_of(slotWord) == CP0_RFE && epc == target - 4 && !refused &&
      fetch(state, epc, epcWord) && op_of(epcWord) == OP_CP2) {
    return epc;
  }
  return target;
}

// Instructions whose jumps and loads overlap, run one at a time as the
// console's pipeline runs them: a jump takes effect after the one
// instruction that follows it (the one at its branch's target when it sits
// in the delay slot of a taken branch), and a load in the delay slot of a
// taken jump after the one instruction at the target, whose own write of
// the register wins. The run ends at the first instruction that is no
// jump's delay slot and reads no register a load still owes.
struct Overlap {
  std::uint32_t pc;    // the instruction to run
  std::uint32_t next;  // the one to run after it
  std::uint32_t jump;  // the jump whose delay slot `pc` is, or kNoBranch
  bool jumped;         // that jump was taken
  std::uint32_t owed;  // the register a load is still to write, or 0
  std::uint32_t loaded;
  int steps;  // instructions run so far, the delayed load's among them
};

// A chain of jumps each in the delay slot of the one before can go on for
// ever; past this many instructions the jump still pending is dropped and
// the owed load lands.
constexpr int kOverlapSteps = 16;

// Runs from `o`, whose first instruction is `word` (with its record's flags
// and index when it is one of the block's); the pc to go on at.
[[gnu::noinline]] std::uint32_t overlap(Interp& c, Overlap o, std::uint32_t word, std::uint32_t* flags, int index) {
  mrec_state* state = c.state;
  std::uint32_t* regs = state->regs.gpr;
  const auto land = [&] {
    if (o.owed) regs[o.owed] = o.loaded;
    o.owed = 0;
  };
  while ((o.jump != kNoBranch || (o.owed && opcode_reads_register(word, static_cast<int>(o.owed)))) &&
         o.steps < kOverlapSteps) {
    ++o.steps;
    const std::uint32_t at = o.pc;
    const std::uint32_t owed = o.owed;
    const bool writesOwed = owed && opcode_writes_register(word, static_cast<int>(owed));
    if (has_delay_slot(word)) {
      // In the slot of a jump not taken, a jump is an instruction like any
      // other: it runs next, with a delay slot of its own.
      if (o.jump != kNoBranch && !o.jumped) break;
      // Decided on the registers as they are, a load still owed among them;
      // a branch in the delay slot of a taken one counts from its target.
      const bool taken = is_branch_taken(regs, word);
      std::uint32_t target = branchTarget(o.jumped ? o.next : at, word, regs);
      startInstruction(c);
      if (std::uint32_t link = linkRegister(word)) setReg(c, link, at + 8);
      if (!writesOwed) land();
      std::uint32_t slot = 0;
      if (taken && fetch(state, o.next, slot)) target = returnTarget(state, slot, target);
      o = {o.next, taken ? target : o.next + 4, at, taken, 0, 0, o.steps};
    } else {
      // Only a load in the delay slot of a taken jump keeps its value back.
      const bool delays = o.jumped && opcode_has_load_delay(word);
      const std::uint32_t reg = rt_of(word);
      const std::uint32_t before = regs[reg];
      const std::uint32_t stopped = runOne(c, word, at, flags, index, o.jump);
      const std::uint32_t loaded = regs[reg];
      if (delays) setReg(c, reg, before);
      if (!writesOwed) land();
      if (stoppedByException(state) || (stopped && o.jump == kNoBranch)) {
        if (delays) setReg(c, reg, loaded);
        return stopped;
      }
      o = {o.next, o.next + 4, kNoBranch, false, delays ? reg : 0, loaded, o.steps};
    }
    flags = nullptr;
    index = -1;
    if (!fetch(state, o.pc, word)) {
      if (o.jump == kNoBranch) break;  // no code there: the caller finds none
      mrec_error("ERROR: delay slot of PC 0x%08x lies outside the memory map\n", o.jump);
      mrec_raise_exit(state, kMrecExitMemoryFault);
      return o.jump;
    }
  }
  if (o.jump != kNoBranch && o.steps >= kOverlapSteps) {
    // A guest loop through such a chain would otherwise flood the log.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      mrec_error("ERROR: jumps in delay slots chained past %d instructions at PC 0x%08x; the last is dropped\n",
                 kOverlapSteps, o.jump);
    }
  }
  land();
  return o.pc;
}

// The delay slot of the jump or branch at c.pc, run the way the console
// would have run it around the jump.
[[gnu::always_inline]] inline std::uint32_t delaySlot(Interp& c, std::uint32_t target, bool taken) {
  mrec_state* state = c.state;
  const std::uint32_t branchPc = c.pc;
  std::uint32_t slotWord = 0;
  std::uint32_t* slotFlags = nullptr;
  int slotIndex = -1;
  if (c.block && c.offset + 1u < c.block->op_count) {
    slotIndex = c.offset + 1;
    slotWord = c.block->opcodes[slotIndex].word;
    slotFlags = &c.block->opcodes[slotIndex].flags;
  } else if (!fetch(state, branchPc + 4, slotWord)) {
    // The slot was paid for with the branch; it still takes its turn.
    *c.cycles += static_cast<std::int32_t>(state->cycles_per_opcode);
    mrec_error("ERROR: delay slot of PC 0x%08x lies outside the memory map\n", branchPc);
    mrec_raise_exit(state, kMrecExitMemoryFault);
    return branchPc;
  }
  target = returnTarget(state, slotWord, target);
  if (!taken) {
    // A jump in the slot is an instruction like any other: it runs next,
    // with a delay slot of its own.
    if (has_delay_slot(slotWord)) return branchPc + 4;
    const std::uint32_t stopped = runOne(c, slotWord, branchPc + 4, slotFlags, slotIndex, branchPc);
    return stoppedByException(state) ? stopped : branchPc + 8;
  }
  // A jump in the slot, or a load whose value the target may still have to
  // wait for, overlaps with the branch.
  if (has_delay_slot(slotWord) || opcode_has_load_delay(slotWord)) {
    return overlap(c, {branchPc + 4, target, branchPc, true, 0, 0, 0}, slotWord, slotFlags, slotIndex);
  }
  const std::uint32_t stopped = runOne(c, slotWord, branchPc + 4, slotFlags, slotIndex, branchPc);
  return stoppedByException(state) ? stopped : target;
}

// Where a taken local branch continues inside its block, or -1.
int localTarget(const Interp& c, std::uint32_t word, std::uint32_t flags) {
  if (!c.block || !op_flag_local_branch(flags) || simm_of(word) < 0) return -1;
  const int index = c.offset + 1 + simm_of(word) - (op_flag_no_ds(flags) ? 1 : 0);
  return index < c.block->op_count ? index : -1;
}

Flow goTo(Interp& c, int index) {
  c.offset = static_cast<std::uint16_t>(index);
  return Flow::Goto;
}

// A jump or branch; never one in a delay slot, which the jump before it
// runs.
Flow branch(Interp& c, std::uint32_t word, std::uint32_t flags, std::uint32_t target, bool taken) {
  mrec_state* state = c.state;
  const bool movedSlot = op_flag_no_ds(flags);
  const std::int32_t slotCost = movedSlot ? 0 : static_cast<std::int32_t>(state->cycles_per_opcode);
  state->current_cycle += static_cast<std::uint32_t>(*c.cycles + slotCost);
  *c.cycles = -slotCost;
  const int local = localTarget(c, word, flags);
  if (movedSlot) {
    if (taken) return local >= 0 ? goTo(c, local) : stop(c, target);
    return Flow::Next;
  }
  const std::uint32_t slotResult = delaySlot(c, target, taken);
  if (stoppedByException(state)) return stop(c, slotResult);
  // A jump in the slot, or an RFE returning to a geometry command, leads
  // elsewhere than the branch itself.
  if (taken) return local >= 0 && slotResult == target ? goTo(c, local) : stop(c, slotResult);
  if (slotResult != c.pc + 8 || op_flag_emulate_branch(flags)) return stop(c, slotResult);
  if (!c.block || c.offset + 2u >= c.block->op_count) return stop(c, c.pc + 8);
  c.offset = static_cast<std::uint16_t>(c.offset + 2);
  return Flow::Goto;
}

// Register arithmetic that needs nothing but the registers: done here and
// true, or false for every other instruction. A result for $zero is lost.
[[gnu::always_inline]] constexpr bool arithmetic(std::uint32_t* regs, std::uint32_t word) {
  const std::uint32_t rs = regs[rs_of(word)], rt = regs[rt_of(word)];
  const auto simm = static_cast<std::uint32_t>(simm_of(word));
  std::uint32_t result = 0;
  std::uint32_t target = rt_of(word);
  switch (op_of(word)) {
    case OP_SPECIAL: {
      const std::uint32_t sa = shamt_of(word);
      target = rd_of(word);
      switch (funct_of(word)) {
        case SPECIAL_SLL: result = rt << sa; break;
        case SPECIAL_SRL: result = rt >> sa; break;
        case SPECIAL_SRA: result = static_cast<std::uint32_t>(static_cast<std::int32_t>(rt) >> sa); break;
        case SPECIAL_SLLV: result = rt << (rs & 31); break;
        case SPECIAL_SRLV: result = rt >> (rs & 31); break;
        case SPECIAL_SRAV: result = static_cast<std::uint32_t>(static_cast<std::int32_t>(rt) >> (rs & 31)); break;
        case SPECIAL_ADD: case SPECIAL_ADDU: result = rs + rt; break;
        case SPECIAL_SUB: case SPECIAL_SUBU: result = rs - rt; break;
        case SPECIAL_AND: result = rs & rt; break;
        case SPECIAL_OR: result = rs | rt; break;
        case SPECIAL_XOR: result = rs ^ rt; break;
        case SPECIAL_NOR: result = ~(rs | rt); break;
        case SPECIAL_SLT: result = static_cast<std::int32_t>(rs) < static_cast<std::int32_t>(rt); break;
        case SPECIAL_SLTU: result = rs < rt; break;
        default: return false;
      }
      break;
    }
    case OP_ADDI: case OP_ADDIU: result = rs + simm; break;
    case OP_SLTI: result = static_cast<std::int32_t>(rs) < static_cast<std::int32_t>(simm); break;
    case OP_SLTIU: result = rs < simm; break;
    case OP_ANDI: result = rs & imm_of(word); break;
    case OP_ORI: result = rs | imm_of(word); break;
    case OP_XORI: result = rs ^ imm_of(word); break;
    case OP_LUI: result = imm_of(word) << 16; break;
    default: return false;
  }
  if (target) regs[target] = result;
  return true;
}

// Whether `arithmetic` does the word, told without running it.
constexpr bool isArithmetic(std::uint32_t word) {
  constexpr std::uint64_t kPrimary = 0xFFull << OP_ADDI;  // ADDI to LUI
  constexpr std::uint64_t kSpecial = (1ull << SPECIAL_SLL) | (1ull << SPECIAL_SRL) | (1ull << SPECIAL_SRA) |
                                     (1ull << SPECIAL_SLLV) | (1ull << SPECIAL_SRLV) | (1ull << SPECIAL_SRAV) |
                                     (0xFFull << SPECIAL_ADD) | (1ull << SPECIAL_SLT) | (1ull << SPECIAL_SLTU);
  return ((op_of(word) == OP_SPECIAL ? kSpecial >> funct_of(word) : kPrimary >> op_of(word)) & 1) != 0;
}
static_assert([] {
  for (std::uint32_t op = 0; op < 64; ++op) {
    for (std::uint32_t funct = 0; funct < 64; ++funct) {
      std::uint32_t regs[32] = {};
      const std::uint32_t word = op << 26 | funct;
      if (arithmetic(regs, word) != isArithmetic(word)) return false;
    }
  }
  return true;
}());

[[gnu::always_inline]] inline Flow special(Interp& c, std::uint32_t word, std::uint32_t flags) {
  mrec_state* state = c.state;
  const std::uint32_t rs = gpr(c, rs_of(word)), rt = gpr(c, rt_of(word)), rd = rd_of(word);
  switch (funct_of(word)) {
    case SPECIAL_JR:
      return branch(c, word, flags, rs, true);
    case SPECIAL_JALR:
      setReg(c, rd, c.pc + 8);
      return branch(c, word, flags, rs, true);
    case SPECIAL_SYSCALL: case SPECIAL_BREAK: {
      std::uint32_t exit = funct_of(word) == SPECIAL_SYSCALL ? kMrecExitSyscall : kMrecExitBreak;
      if (c.delay_slot) exit |= kMrecExitDelaySlotException;
      mrec_raise_exit(state, exit);
      return stop(c, c.pc);
    }
    case SPECIAL_MFHI: setReg(c, rd, state->regs.hi); break;
    case SPECIAL_MTHI: state->regs.hi = rs; break;
    case SPECIAL_MFLO: setReg(c, rd, state->regs.lo); break;
    case SPECIAL_MTLO: state->regs.lo = rs; break;
    case SPECIAL_MULT: {
      const auto product = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rs)) *
                                                      static_cast<std::int32_t>(rt));
      mulDivResult(c, word, flags, static_cast<std::uint32_t>(product), static_cast<std::uint32_t>(product >> 32));
      break;
    }
    case SPECIAL_MULTU: {
      const std::uint64_t product = std::uint64_t{rs} * rt;
      mulDivResult(c, word, flags, static_cast<std::uint32_t>(product), static_cast<std::uint32_t>(product >> 32));
      break;
    }
    case SPECIAL_DIV: {
      const auto n = static_cast<std::int32_t>(rs), d = static_cast<std::int32_t>(rt);
      if (d == 0) {
        mulDivResult(c, word, flags, n < 0 ? 1u : 0xFFFFFFFFu, rs);
      } else if (rs == 0x80000000u && d == -1) {
        mulDivResult(c, word, flags, 0x80000000u, 0);
      } else {
        mulDivResult(c, word, flags, static_cast<std::uint32_t>(n / d), static_cast<std::uint32_t>(n % d));
      }
      break;
    }
    case SPECIAL_DIVU:
      if (rt == 0) {
        mulDivResult(c, word, flags, 0xFFFFFFFFu, rs);
      } else {
        mulDivResult(c, word, flags, rs / rt, rs % rt);
      }
      break;
    default:
      return reserved(c, word, flags);
  }
  return Flow::Next;
}

Flow coprocessor(Interp& c, std::uint32_t word, std::uint32_t flags) {
  mrec_state* state = c.state;
  const bool cop0 = op_of(word) == OP_CP0;
  if (!cop0 && funct_of(word) != 0) {
    mrec_cp(state, word);
    return Flow::Next;
  }
  switch (rs_of(word)) {
    case CP_MFC: case CP_CFC:
      setReg(c, rt_of(word), mrec_mfc(state, word));
      return Flow::Next;
    case CP_MTC: case CP_CTC:
      mrec_mtc(state, word, rd_of(word), gpr(c, rt_of(word)));
      // A Status or Cause write may have raised a pending interrupt: the
      // caller looks at the exit flags before going on.
      if (cop0 && (rd_of(word) == 12 || rd_of(word) == 13) && !op_flag_no_ds(flags)) return stop(c, c.pc + 4);
      return Flow::Next;
    case CP0_RFE:
      if (cop0) {
        mrec_rfe(state);
        return Flow::Next;
      }
      break;
    default:
      break;
  }
  mrec_cp(state, word);
  return Flow::Next;
}

// What a primary opcode does to memory, in one table look-up.
enum Access : std::uint8_t { kNoAccess, kLoad, kStore, kCoprocessorLoad };
constexpr auto kAccessOf = [] {
  std::array<Access, 64> kinds{};
  for (std::uint32_t op : {OP_META_LWU, OP_LB, OP_LH, OP_LWL, OP_LW, OP_LBU, OP_LHU, OP_LWR}) kinds[op] = kLoad;
  for (std::uint32_t op : {OP_META_SWU, OP_SB, OP_SH, OP_SWL, OP_SW, OP_SWR, OP_SWC2}) kinds[op] = kStore;
  kinds[OP_LWC2] = kCoprocessorLoad;
  return kinds;
}();

[[gnu::always_inline]] inline Flow memoryAccess(Interp& c, std::uint32_t word, std::uint32_t* flags) {
  mrec_state* state = c.state;
  const bool tagging = c.block && !c.load_delay && flags;
  const std::uint32_t value = mrec_rw(state, word, gpr(c, rs_of(word)), gpr(c, rt_of(word)), tagging ? flags : nullptr,
                                      c.block, c.offset);
  const Access kind = kAccessOf[op_of(word)];
  if (kind == kLoad) setReg(c, rt_of(word), value);
  if (kind == kStore && flags && op_flag_smc(*flags)) {
    // The store rewrote this block: what follows is rebuilt from memory.
    mrec_invalidate(state, c.pc + 4, 4);
    return stop(c, c.pc + 4);
  }
  return Flow::Next;
}

Flow meta(Interp& c, std::uint32_t word) {
  const std::uint32_t rs = gpr(c, rs_of(word)), rd = rd_of(word);
  switch (word & 31) {
    case META_MOV: setReg(c, rd, rs); break;
    case META_EXTC: setReg(c, rd, static_cast<std::uint32_t>(static_cast<std::int8_t>(rs))); break;
    case META_EXTS: setReg(c, rd, static_cast<std::uint32_t>(static_cast<std::int16_t>(rs))); break;
    case META_COM: setReg(c, rd, ~rs); break;
    default:
      return unknown(c);
  }
  return Flow::Next;
}

// Every instruction but plain arithmetic, which the callers run first.
[[gnu::noinline]] Flow step(Interp& c, std::uint32_t word, std::uint32_t* flagsPointer) {
  const std::uint32_t flags = flagsPointer ? *flagsPointer : 0;
  const std::uint32_t op = op_of(word);
  const std::uint32_t rs = gpr(c, rs_of(word)), rt = rt_of(word);
  const auto simm = static_cast<std::uint32_t>(simm_of(word));
  const std::uint32_t branchTo = c.pc + 4 + (simm << 2);
  switch (op) {
    case OP_SPECIAL:
      return special(c, word, flags);
    case OP_REGIMM: {
      const std::uint32_t kind = rt_of(word);
      if (kind == REGIMM_BLTZAL || kind == REGIMM_BGEZAL) setReg(c, 31, c.pc + 8);
      const bool negative = static_cast<std::int32_t>(gpr(c, rs_of(word))) < 0;
      const bool taken = (kind == REGIMM_BLTZ || kind == REGIMM_BLTZAL) ? negative : !negative;
      return branch(c, word, flags, branchTo, taken);
    }
    case OP_J:
      return branch(c, word, flags, (c.pc & 0xF0000000u) | (target_of(word) << 2), true);
    case OP_JAL:
      setReg(c, 31, c.pc + 8);
      return branch(c, word, flags, (c.pc & 0xF0000000u) | (target_of(word) << 2), true);
    case OP_BEQ: return branch(c, word, flags, branchTo, rs == gpr(c, rt));
    case OP_BNE: return branch(c, word, flags, branchTo, rs != gpr(c, rt));
    case OP_BLEZ: return branch(c, word, flags, branchTo, static_cast<std::int32_t>(rs) <= 0);
    case OP_BGTZ: return branch(c, word, flags, branchTo, static_cast<std::int32_t>(rs) > 0);
    case OP_CP0:
      return coprocessor(c, word, flags);
    case OP_CP2:
      if (!mrec_coprocessor_usable(c.state, word)) return unusable(c, word, flags);
      return coprocessor(c, word, flags);
    case OP_LWC2: case OP_SWC2:
      if (!mrec_coprocessor_usable(c.state, word)) return unusable(c, word, flags);
      return memoryAccess(c, word, flagsPointer);
    case OP_CP1: case OP_CP3: case OP_LWC0: case OP_LWC1: case OP_LWC3: case OP_SWC0: case OP_SWC1: case OP_BLOCK_END:
      return absentCoprocessor(c, word, flags);
    case OP_META_MULT2: case OP_META_MULTU2: {
      const std::uint64_t wide = op == OP_META_MULT2
                                     ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rs)))
                                     : std::uint64_t{rs};
      const std::uint64_t shifted = wide << (funct_of(word) & 63);
      mulDivResult(c, word, flags, static_cast<std::uint32_t>(shifted), static_cast<std::uint32_t>(shifted >> 32));
      break;
    }
    case OP_META_LWU: case OP_META_SWU: case OP_LB: case OP_LH: case OP_LWL: case OP_LW: case OP_LBU: case OP_LHU:
    case OP_LWR: case OP_SB: case OP_SH: case OP_SWL: case OP_SW: case OP_SWR:
      return memoryAccess(c, word, flagsPointer);
    case OP_META:
      return meta(c, word);
    default:
      return reserved(c, word, flags);
  }
  return Flow::Next;
}

// Runs records from c.offset until something stops the chain. It is
// threaded: every handler ends by going straight to the next record's
// handler, so each has an indirect jump of its own to predict. Plain
// arithmetic, loads and stores run here without the context; everything
// else goes through `step`. The cycle accumulator and the instruction count
// live in locals between calls and are handed over before each, so
// whatever a call sees is exact.
std::uint32_t chain(Interp& c) {
  static const void* const kPrimary[64] = {
      &&special, &&regimm, &&slow, &&slow,  &&beq,    &&bne,    &&blez,  &&bgtz,     // 0x00
      &&addi,    &&addi,  &&slti,  &&sltiu, &&andi,   &&ori,    &&xori,  &&lui,      // 0x08
      &&slow,    &&slow,  &&slow,  &&slow,  &&slow,   &&slow,   &&slow,  &&slow,     // 0x10
      &&slow,    &&slow,  &&slow,  &&memory, &&memory, &&slow,  &&slow,  &&slow,     // 0x18
      &&memory,  &&memory, &&memory, &&memory, &&memory, &&memory, &&memory, &&slow,  // 0x20
      &&memory,  &&memory, &&memory, &&memory, &&slow,  &&slow,  &&memory, &&slow,   // 0x28
      &&slow,    &&slow,  &&slow,   &&slow,  &&slow,   &&slow,   &&slow,  &&slow,     // 0x30
      &&slow,    &&slow,  &&slow,   &&slow,  &&slow,   &&slow,   &&slow,  &&slow,     // 0x38
  };
  static const void* const kSpecial[64] = {
      &&sll,  &&slow, &&srl,  &&sra,  &&sllv, &&slow, &&srlv, &&srav,  // 0x00
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 0x08
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 0x10
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 0x18
      &&addu, &&addu, &&subu, &&subu, &&and_, &&or_,  &&xor_, &&nor,   // 0x20
      &&slow, &&slow, &&slt,  &&sltu, &&slow, &&slow, &&slow, &&slow,  // 0x28
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 0x30
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 0x38
  };
  mrec_state* const state = c.state;
  std::uint32_t* const regs = state->regs.gpr;
  mrec::opcode* const records = c.block->opcodes;
  const std::uint32_t count = c.block->op_count;
  const std::uint32_t after = c.block->pc + 4 * count;
  const auto cost = static_cast<std::int32_t>(state->cycles_per_opcode);
  std::int32_t cycles = *c.cycles;
  std::uint64_t counted = 0;  // records started since the last hand-over
  std::uint32_t offset = c.offset;
  // Where a chain that stops may run its block again from the top, and the
  // block's look-up slot: while the slot is filled the block is not
  // outdated, and only an empty one needs the block cache asked.
  const std::uint32_t start = mrec_kunseg(c.block->pc);
  const std::uint32_t lutSlot = mrec_lut_offset(c.block->pc);
  mrec::opcode* record = nullptr;
  std::uint32_t word = 0;
  Flow flow = Flow::Next;
  bool taken = false;

// The record at `offset` starts: it is counted, paid for and dispatched.
#define MREC_DISPATCH()          \
  do {                           \
    record = &records[offset];   \
    word = record->word;         \
    cycles += cost;              \
    ++counted;                   \
    goto* kPrimary[op_of(word)]; \
  } while (0)
// Gives the context the locals' counts before a call or a return.
#define MREC_HAND_OVER()        \
  do {                          \
    *c.cycles = cycles;         \
    *c.count_total += counted;  \
    *c.count_reason += counted; \
    counted = 0;                \
  } while (0)
// On to the next record, bringing the cycle count up to date at a resume
// point; past the last record the chain stops at the word after the block
// (not after the last record, which may be a branch whose delay slot was
// moved in front of it).
#define MREC_NEXT()                                                \
  do {                                                             \
    if (++offset >= count) {                                       \
      MREC_HAND_OVER();                                            \
      return after;                                                \
    }                                                              \
    if (op_flag_sync(records[offset].flags)) {                     \
      state->current_cycle += static_cast<std::uint32_t>(cycles);  \
      cycles = 0;                                                  \
    }                                                              \
    MREC_DISPATCH();                                               \
  } while (0)
// Writes a result; one for $zero is lost.
#define MREC_WRITE(reg, value) \
  do {                         \
    regs[reg] = (value);       \
    regs[0] = 0;               \
    MREC_NEXT();               \
  } while (0)
#define MREC_RS regs[rs_of(word)]
#define MREC_RT regs[rt_of(word)]
#define MREC_SIMM static_cast<std::uint32_t>(simm_of(word))

  MREC_DISPATCH();
special:
  goto* kSpecial[funct_of(word)];
sll:
  MREC_WRITE(rd_of(word), MREC_RT << shamt_of(word));
srl:
  MREC_WRITE(rd_of(word), MREC_RT >> shamt_of(word));
sra:
  MREC_WRITE(rd_of(word), static_cast<std::uint32_t>(static_cast<std::int32_t>(MREC_RT) >> shamt_of(word)));
sllv:
  MREC_WRITE(rd_of(word), MREC_RT << (MREC_RS & 31));
srlv:
  MREC_WRITE(rd_of(word), MREC_RT >> (MREC_RS & 31));
srav:
  MREC_WRITE(rd_of(word), static_cast<std::uint32_t>(static_cast<std::int32_t>(MREC_RT) >> (MREC_RS & 31)));
addu:
  MREC_WRITE(rd_of(word), MREC_RS + MREC_RT);
subu:
  MREC_WRITE(rd_of(word), MREC_RS - MREC_RT);
and_:
  MREC_WRITE(rd_of(word), MREC_RS & MREC_RT);
or_:
  MREC_WRITE(rd_of(word), MREC_RS | MREC_RT);
xor_:
  MREC_WRITE(rd_of(word), MREC_RS ^ MREC_RT);
nor:
  MREC_WRITE(rd_of(word), ~(MREC_RS | MREC_RT));
slt:
  MREC_WRITE(rd_of(word), static_cast<std::int32_t>(MREC_RS) < static_cast<std::int32_t>(MREC_RT));
sltu:
  MREC_WRITE(rd_of(word), MREC_RS < MREC_RT);
addi:
  MREC_WRITE(rt_of(word), MREC_RS + MREC_SIMM);
slti:
  MREC_WRITE(rt_of(word), static_cast<std::int32_t>(MREC_RS) < static_cast<std::int32_t>(MREC_SIMM));
sltiu:
  MREC_WRITE(rt_of(word), MREC_RS < MREC_SIMM);
andi:
  MREC_WRITE(rt_of(word), MREC_RS & imm_of(word));
ori:
  MREC_WRITE(rt_of(word), MREC_RS | imm_of(word));
xori:
  MREC_WRITE(rt_of(word), MREC_RS ^ imm_of(word));
lui:
  MREC_WRITE(rt_of(word), imm_of(word) << 16);
beq:
  taken = MREC_RS == MREC_RT;
  goto conditional;
bne:
  taken = MREC_RS != MREC_RT;
  goto conditional;
blez:
  taken = static_cast<std::int32_t>(MREC_RS) <= 0;
  goto conditional;
bgtz:
  taken = static_cast<std::int32_t>(MREC_RS) > 0;
  goto conditional;
regimm:
  // The linking kinds write $ra before they test: those go the slow way.
  if (rt_of(word) == REGIMM_BLTZ) {
    taken = static_cast<std::int32_t>(MREC_RS) < 0;
  } else if (rt_of(word) == REGIMM_BGEZ) {
    taken = static_cast<std::int32_t>(MREC_RS) >= 0;
  } else {
    goto slow;
  }
// The usual conditional branch, its delay slot already run in front of it
// or after it in the block and neither loading nor jumping: what `branch`
// and `delaySlot` would do, without the context. Anything else goes the
// slow way.
conditional: {
  if (record->flags & mrec::EMULATE_BRANCH) goto slow;
  if (record->flags & mrec::NO_DS) {
    state->current_cycle += static_cast<std::uint32_t>(cycles);
    cycles = 0;
    if (!taken) MREC_NEXT();
    const std::uint32_t local = offset + static_cast<std::uint32_t>(simm_of(word));
    if (op_flag_local_branch(record->flags) && simm_of(word) >= 0 && local < count) {
      offset = local - 1;
      MREC_NEXT();
    }
    c.result = record->pc + 4 + (MREC_SIMM << 2);
    goto stop;
  }
  if (offset + 1 >= count) goto slow;
  const std::uint32_t slot = records[offset + 1].word;
  const bool plain = isArithmetic(slot);
  if (!plain && (opcode_has_load_delay(slot) || has_delay_slot(slot) || op_of(slot) == OP_CP0)) goto slow;
  const std::uint32_t branchPc = record->pc;
  // The slot is paid for with the branch.
  state->current_cycle += static_cast<std::uint32_t>(cycles + cost);
  cycles = 0;
  ++counted;
  if (plain) {
    if (slot != 0) arithmetic(regs, slot);  // a nop, the usual slot, does nothing
  } else {
    c.offset = static_cast<std::uint16_t>(offset);
    c.pc = branchPc;
    MREC_HAND_OVER();
    const std::uint32_t stopped =
        runOneInContext(c, slot, branchPc + 4, &records[offset + 1].flags, static_cast<int>(offset + 1), branchPc);
    cycles = *c.cycles;
    if (stoppedByException(state)) {
      c.result = stopped;
      goto stop;
    }
  }
  if (taken) {
    // A local branch forward goes on inside the block; backward it leaves.
    const std::uint32_t local = offset + 1 + static_cast<std::uint32_t>(simm_of(word));
    if (op_flag_local_branch(record->flags) && simm_of(word) >= 0 && local < count) {
      offset = local - 1;
      MREC_NEXT();
    }
    c.result = branchPc + 4 + (MREC_SIMM << 2);
    goto stop;
  }
  if (offset + 2 >= count) {
    c.result = branchPc + 8;
    goto stop;
  }
  ++offset;
  MREC_NEXT();
}
// A load or store: what `memoryAccess` does in the chain's context (a
// block's record, outside a load delay, so its class is kept).
memory: {
  MREC_HAND_OVER();
  const std::uint32_t value = mrec_rw(state, word, MREC_RS, MREC_RT, &record->flags, c.block, offset);
  const Access kind = kAccessOf[op_of(word)];
  if (kind == kLoad) MREC_WRITE(rt_of(word), value);
  if (kind == kStore && op_flag_smc(record->flags)) {
    // The store rewrote this block: what follows is rebuilt from memory.
    mrec_invalidate(state, record->pc + 4, 4);
    c.result = record->pc + 4;
    goto stop;
  }
  MREC_NEXT();
}
slow:
  c.offset = static_cast<std::uint16_t>(offset);
  c.pc = record->pc;  // the address it was fetched from, even once moved
  MREC_HAND_OVER();
  flow = step(c, word, &record->flags);
  cycles = *c.cycles;
  if (flow == Flow::Goto) offset = c.offset - 1u;
  if (flow != Flow::Stop) MREC_NEXT();
stop:
  // As the run loop would: the accumulator into the count, then the test
  // whether it would look this block up again and run it from the top.
  state->current_cycle += static_cast<std::uint32_t>(cycles);
  cycles = 0;
  if (c.loops && mrec_kunseg(c.result) == start && state->current_cycle < state->target_cycle) {
    if (!mrec_lut_get(state, lutSlot)) {
      MREC_HAND_OVER();
      if (mrec_block_is_outdated(state, c.block)) return c.result;
    }
    offset = 0;
    MREC_DISPATCH();
  }
  MREC_HAND_OVER();
  return c.result;

#undef MREC_SIMM
#undef MREC_RT
#undef MREC_RS
#undef MREC_WRITE
#undef MREC_NEXT
#undef MREC_HAND_OVER
#undef MREC_DISPATCH
}

// Counts go to `total` and `reason`, or nowhere when they are null.
std::uint32_t interpret(mrec_state* state, mrec_block* block, std::uint32_t pc, std::uint64_t* total,
                        std::uint64_t* reason, bool loops) {
  const std::uint32_t offset = (mrec_kunseg(pc) - mrec_kunseg(block->pc)) / 4;
  if (offset >= block->op_count) {
    mrec_error("ERROR: PC 0x%08x is outside block at PC 0x%08x\n", pc, block->pc);
    mrec_raise_exit(state, kMrecExitMemoryFault);
    return 0;
  }
  std::int32_t cycles = 0;
  std::uint64_t uncounted[2] = {};
  Interp c{state, block, static_cast<std::uint16_t>(offset), pc, false, false, kNoBranch, &cycles,
           total ? total : &uncounted[0], reason ? reason : &uncounted[1], 0, loops};
  const std::uint32_t next = chain(c);
  state->current_cycle += static_cast<std::uint32_t>(cycles);
  return next;
}

Interp fallbackContext(mrec_state* state, std::int32_t* cycles, std::uint64_t* uncounted) {
  const std::uint32_t reason = state->active_fallback;
  mrec_execution_stats& stats = state->stats;
  const bool counted = reason != 0;
  return Interp{state, nullptr, 0, 0, false, false, kNoBranch, cycles,
                counted ? &stats.fallback_instructions : &uncounted[0],
                counted ? &stats.fallback_instructions_by_reason[reason] : &uncounted[1], 0, false};
}

}  // namespace

bool is_branch_taken(const std::uint32_t* regs, std::uint32_t word) {
  const auto rs = static_cast<std::int32_t>(regs[rs_of(word)]);
  switch (op_of(word)) {
    case OP_J: case OP_JAL:
      return true;
    case OP_SPECIAL:
      return funct_of(word) == SPECIAL_JR || funct_of(word) == SPECIAL_JALR;
    case OP_BEQ:
      return regs[rs_of(word)] == regs[rt_of(word)];
    case OP_BNE:
      return regs[rs_of(word)] != regs[rt_of(word)];
    case OP_BLEZ:
      return rs <= 0;
    case OP_BGTZ:
      return rs > 0;
    case OP_REGIMM:
      switch (rt_of(word)) {
        case REGIMM_BLTZ: case REGIMM_BLTZAL: return rs < 0;
        case REGIMM_BGEZ: case REGIMM_BGEZAL: return rs >= 0;
        default: return false;
      }
    default:
      return false;
  }
}

namespace {

std::uint32_t emulateBlock(mrec_state* state, mrec_block* block, std::uint32_t pc, bool loops) {
  const std::uint32_t reason = state->active_fallback;
  mrec_execution_stats& stats = state->stats;
  if (!reason) return interpret(state, block, pc, nullptr, nullptr, loops);
  return interpret(state, block, pc, &stats.fallback_instructions, &stats.fallback_instructions_by_reason[reason],
                   loops);
}

}  // namespace

std::uint32_t mrec_emulate_block(mrec_state* state, mrec_block* block, std::uint32_t pc) {
  return emulateBlock(state, block, pc, false);
}

std::uint32_t mrec_handle_load_delay(mrec_state* state, mrec_block*, std::uint32_t pc, std::uint32_t reg) {
  std::int32_t cycles = 0;
  std::uint64_t uncounted[2] = {};
  Interp c = fallbackContext(state, &cycles, uncounted);
  c.pc = pc;
  std::uint32_t word = 0;
  if (!fetch(state, pc, word)) {
    mrec_error("ERROR: PC 0x%08x lies outside the memory map\n", pc);
    mrec_raise_exit(state, kMrecExitMemoryFault);
    return pc;
  }
  // The instruction reads the register before the load writes it: a jump
  // or branch decides on the old value, and its delay slot runs as any
  // jump's does.
  const std::uint32_t next = overlap(c, {pc, pc + 4, kNoBranch, false, reg, state->load_temp, 1}, word, nullptr, -1);
  state->current_cycle += static_cast<std::uint32_t>(cycles);
  return next;
}

std::uint32_t mrec_run_interpreter(mrec_state* state, std::uint32_t pc, std::uint32_t target) {
  state->exit_flags = 0;
  state->target_cycle = target;
  for (;;) {
    mrec_block* block = mrec_get_block(state, pc);
    if (!block) break;
    pc = emulateBlock(state, block, pc, true);
    if (state->current_cycle >= state->target_cycle) break;
  }
  mrec_print_info(state);
  return pc;
}
