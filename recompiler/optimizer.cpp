/*
 * Runs a fixed chain of passes over one block's opcode records before compilation, plus a separate
 * idle-loop detector. The passes communicate only through the records' words and flags. Some
 * rewrite words: divide checks and duplicate branches become NOPs, J becomes BEQ, and loads are
 * swapped with their readers. Others set flags such as EMULATE_BRANCH, LOAD_DELAY, LOCAL_BRANCH,
 * SYNC, IO modes, NO_LO/NO_HI and register unload actions, which later passes read. Several passes
 * replay constant propagation record by record to learn base addresses and divisors. A pass that
 * returns nonzero ends the chain, as mrec_replace_memset does on a match.
 */
#include "recompiler/optimizer.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "recompiler/block_cache.h"
#include "recompiler/constprop.h"
#include "recompiler/delay_slots.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/state.h"
#include "recompiler/transform.h"

using namespace mrec;

namespace {

constexpr std::uint32_t kBreak7 = 0x0007000D;
constexpr std::uint32_t kBreak6 = 0x0006000D;
constexpr std::uint32_t kBranchMask = 0xFC1FFFFF;  // a BNE whatever its rs

bool isDivide(std::uint32_t word) {
  return op_of(word) == OP_SPECIAL && (funct_of(word) == SPECIAL_DIV || funct_of(word) == SPECIAL_DIVU);
}

// Covers every funct from SPECIAL_MULT through SPECIAL_DIVU, plus the two meta multiply opcodes.
bool isMultiplyOrDivide(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  if (op == OP_META_MULT2 || op == OP_META_MULTU2) return true;
  return op == OP_SPECIAL && funct_of(word) >= SPECIAL_MULT && funct_of(word) <= SPECIAL_DIVU;
}

bool isPlainLoad(std::uint32_t op) { return op == OP_META_LWU || (op >= OP_LB && op <= OP_LWR); }
bool isPlainStore(std::uint32_t op) { return (op >= OP_SB && op <= OP_SW) || op == OP_SWR; }

bool isSpecial(std::uint32_t word, std::uint32_t funct) { return op_of(word) == OP_SPECIAL && funct_of(word) == funct; }

void makeNops(opcode* list, unsigned first, unsigned count) {
  for (unsigned i = first; i < first + count; ++i) list[i].word = 0;
}

// mrec_local_branches refuses to land on records that carry this flag.
void markNoLocalTarget(opcode* list, unsigned first, unsigned end) {
  for (unsigned i = first; i < end; ++i) list[i].flags |= NO_LOCAL_TARGET;
}

// The other records of a divide's zero check when they follow it:
// BNE rX, $zero, 2; NOP; BREAK 7, optionally followed by the check for the
// one overflowing quotient (-2^31 / -1) that ends in BREAK 6.
void removeCheckAfter(opcode* list, unsigned count, unsigned divide) {
  // Searches forward from the divide for the check's BNE. Meeting another divide first means the
  // check is not this divide's. If no BNE is found, start reaches count and the test below gives
  // up.
  unsigned start = divide + 1;
  while (start < count && (list[start].word & kBranchMask) != 0x14000002) {
    if (isDivide(list[start].word)) return;
    ++start;
  }
  // The BNE must be followed by a NOP and BREAK 7, all inside the block.
  if (start + 2 >= count || list[start + 1].word != 0 || list[start + 2].word != kBreak7) return;
  static constexpr std::uint32_t kOverflowCheck[6][2] = {
      {0xFFFFFFFF, 0x2401FFFF}, {kBranchMask, 0x14010004}, {0xFFFFFFFF, 0x3C018000},
      {kBranchMask, 0x14010002}, {0xFFFFFFFF, 0x00000000}, {0xFFFFFFFF, kBreak6},
  };
  bool overflow = start + 8 < count;
  for (unsigned k = 0; overflow && k < 6; ++k) {
    // Each row holds a mask and the value the masked word must equal. All six rows must match, and
    // all nine records must fit in the block.
    overflow = (list[start + 3 + k].word & kOverflowCheck[k][0]) == kOverflowCheck[k][1];
  }
  const unsigned length = overflow ? 9 : 3;
  makeNops(list, start, length);
  // The records from just after the divide through the removed check can no longer be reached by a
  // local branch.
  markNoLocalTarget(list, divide + 1, start + length);
}

// A store through a fully known base that writes into the block's own code.
bool storesIntoOwnCode(const mrec_block* block, std::uint32_t word, const constprop_data* regs) {
  const std::uint32_t op = op_of(word);
  if (!isPlainStore(op)) return false;
  const constprop_data& base = regs[rs_of(word)];
  if (!is_known(base)) return false;
  const std::uint32_t address = mrec_kunseg(base.value + static_cast<std::uint32_t>(simm_of(word)));
  const std::uint32_t width = op == OP_SH ? 2 : op == OP_SW ? 4 : 1;
  const std::uint64_t code = mrec_kunseg(block->pc);
  // Tests whether [address, address + width) overlaps the code [code, code + 4 * op_count), in 64
  // bits so the ends cannot wrap. For example, code at 0x100 with 4 records ends at 0x110: an SW
  // at 0x10C hits it, an SB at 0x110 does not.
  return address < code + 4ull * block->op_count && std::uint64_t{address} + width > code;
}

// A block that rewrites its own code ends its interpretation at every such
// store and goes on from guest memory: its records must be the guest's
// words, or a rewrite that spans the store would be half undone.
void restoreGuestWords(mrec_block* block) {
  opcode* list = block->opcodes;
  constprop_data regs[kConstpropRegs];
  mrec_consts_init(regs);
  // Refills every record from the guest's words, then marks SMC again on the stores that hit this
  // block.
  fill_records(list, block->guest_words, block->op_count, block->pc);
  for (unsigned i = 0; i < block->op_count; ++i) {
    mrec_consts_propagate(block, i, regs);
    if (storesIntoOwnCode(block, list[i].word, regs)) list[i].flags |= SMC;
  }
}

bool hasMemoryCallbacks(const mrec_mem_map& slot) { return mrec_follow_mirror(&slot)->ops != nullptr; }

// The access class of a load or store whose base is known in some bits.
std::uint32_t classify(mrec_state* state, const opcode& op, const constprop_data* regs) {
  const std::uint32_t word = op.word;
  const constprop_data& base = regs[rs_of(word)];
  const std::uint32_t slot = mrec_get_constprop_map(state, regs, rs_of(word), static_cast<std::int16_t>(imm_of(word)));
  // NO_MASK is offered only when the top three bits of the base are known and all zero.
  const bool unmasked = (base.known & 0xE0000000u) == 0xE0000000u && (base.value & 0xE0000000u) == 0;
  const bool store = opcode_is_store(word);
  std::uint32_t flags = with_io_mode(op.flags, IO_UNKNOWN) & ~NO_MASK;
  if (slot == kNoMapSlot) return flags;
  // A store to a region with memory callbacks keeps IO_UNKNOWN.
  if (store && hasMemoryCallbacks(state->maps[slot])) return flags;
  const std::uint32_t noMask = unmasked ? NO_MASK : 0;
  switch (slot) {
    case kMrecMapRam:
      return with_io_mode(flags, IO_RAM) | noMask;
    case kMrecMapRamMirrorFirst: case kMrecMapRamMirrorFirst + 1: case kMrecMapRamMirrorLast:
      // RAM mirrors get NO_MASK only when the state reports them contiguous.
      return with_io_mode(flags, IO_RAM) | (state->ram_mirrors_contiguous ? noMask : 0);
    case kMrecMapBios:
      return with_io_mode(flags, IO_BIOS) | noMask;
    case kMrecMapScratch:
      return with_io_mode(flags, IO_SCRATCH) | NO_INVALIDATE | noMask;
    case kMrecMapIo: {
      const auto query = state->ops.direct_hw_query;
      const bool direct =
          query && is_known(base) &&
          query(state, mrec_kunseg(base.value + static_cast<std::uint32_t>(simm_of(word))), store,
                static_cast<std::uint8_t>(opcode_get_io_size(word)));
      // IO_DIRECT_HW needs the full address known and the hardware query callback to accept it for
      // this direction and size; otherwise the access is IO_HW.
      return direct ? (with_io_mode(flags, IO_DIRECT_HW) | noMask) : with_io_mode(flags, IO_HW);
    }
    default:
      return flags;
  }
}

void addRegisterAction(opcode& op, int reg, std::uint32_t action) {
  const std::uint32_t word = op.word, reg32 = static_cast<std::uint32_t>(reg);
  const std::uint32_t primary = op_of(word);
  // rd is tried only for SPECIAL and meta words, then rs, then rt. The first field equal to reg
  // gets the action; if none matches, the record is unchanged.
  if ((primary == OP_SPECIAL || primary == OP_META) && rd_of(word) == reg32) {
    op.flags |= action << RD_ACTION_SHIFT;
  } else if (rs_of(word) == reg32) {
    op.flags |= action << RS_ACTION_SHIFT;
  } else if (rt_of(word) == reg32) {
    op.flags |= action << RT_ACTION_SHIFT;
  }
}

// Where each of the 32 general registers, LO and HI was last read and
// written since the last resume point, and which of them the register
// cache would hold dirty or merely loaded.
class UnloadTracker {
 public:
  explicit UnloadTracker(opcode* list) : list_(list) { clear(); }

  // Every register goes back to memory after its last access.
  void flush() {
    // Starts at 1, since $zero needs no action. A register untouched since the last clear has -1
    // for both indices and gets nothing.
    for (int r = 1; r < kRegs; ++r) {
      const int at = std::max(lastRead_[r], lastWrite_[r]);
      if (at >= 0) addRegisterAction(list_[at], r, REG_UNLOAD);
    }
    clear();
  }

  void read(int r, unsigned index, unsigned barrier) {
    // barrier is the first record of the current straight-line stretch. A dirty value last written
    // before it gets REG_CLEAN at that write, and from then on counts as loaded rather than dirty.
    if (isIn(dirty_, r) && lastWrite_[r] < static_cast<int>(barrier)) {
      addRegisterAction(list_[lastWrite_[r]], r, REG_CLEAN);
      dirty_ &= ~bit(r);
      loaded_ |= bit(r);
    }
    lastRead_[r] = static_cast<int>(index);
    if (!isIn(dirty_, r)) loaded_ |= bit(r);
  }

  void write(int r, unsigned index, unsigned barrier, bool alsoRead) {
    const int at = std::max(lastRead_[r], lastWrite_[r]);
    const int limit = static_cast<int>(barrier);
    const bool dirty = isIn(dirty_, r), loaded = isIn(loaded_, r);
    // If the register's previous use lies before the barrier, its last access gets REG_UNLOAD. If
    // it lies in this stretch and the new write does not read the old value, it gets REG_DISCARD.
    // Either way the register then holds only the new, dirty value.
    if ((dirty && lastWrite_[r] < limit) || (loaded && lastRead_[r] < limit)) {
      addRegisterAction(list_[at], r, REG_UNLOAD);
      dirty_ &= ~bit(r);
      loaded_ &= ~bit(r);
    } else if (!alsoRead && ((dirty && lastWrite_[r] >= limit) || (loaded && lastRead_[r] >= limit))) {
      addRegisterAction(list_[at], r, REG_DISCARD);
      dirty_ &= ~bit(r);
      loaded_ &= ~bit(r);
    }
    lastWrite_[r] = static_cast<int>(index);
    dirty_ |= bit(r);
  }

 private:
  // The 32 general registers, then LO at 32 and HI at 33.
  static constexpr int kRegs = 34;
  static constexpr std::uint64_t bit(int r) { return std::uint64_t{1} << r; }
  static bool isIn(std::uint64_t set, int r) { return (set >> r) & 1; }

  void clear() {
    std::fill(std::begin(lastRead_), std::end(lastRead_), -1);
    std::fill(std::begin(lastWrite_), std::end(lastWrite_), -1);
    dirty_ = loaded_ = 0;
  }

  opcode* list_;
  int lastRead_[kRegs];
  int lastWrite_[kRegs];
  std::uint64_t dirty_;
  std::uint64_t loaded_;
};

// Whether the LO (reg 32) or HI (reg 33) value that a multiply or divide
// leaves may be read from record `index` on.
bool get_mfhi_mflo_reg(const mrec_block* block, unsigned index, int reg) {
  const opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  const std::uint32_t readFunct = reg == REG_LO ? SPECIAL_MFLO : SPECIAL_MFHI;
  bool syncMet = false;
  for (unsigned i = index; i < count; ++i) {
    const opcode& op = list[i];
    const std::uint32_t word = op.word;
    // Passing a resume point matters only for the JR case below.
    syncMet = syncMet || op_flag_sync(op.flags);
    if (isSpecial(word, readFunct)) return true;
    if (writes_reg(word, reg)) return false;
    // A JALR, an exit or a conditional branch answers true, as does reaching the block's end,
    // since code elsewhere may read the value.
    if (isSpecial(word, SPECIAL_JALR) || ends_execution(word) || is_conditional_branch(word)) return true;
    if (isSpecial(word, SPECIAL_JR)) {
      if (rs_of(word) != 31) return true;
      // A return: what the callee leaves in LO and HI is dead by the
      // calling convention.
      return !syncMet && !op_flag_no_ds(op.flags) && i + 1 < count && isSpecial(list[i + 1].word, readFunct);
    }
  }
  return true;
}

bool idleLoopMember(const opcode& op, bool first) {
  const std::uint32_t word = op.word, primary = op_of(word);
  // The loop's first record is the branch target, which carries SYNC from mrec_reset_syncs, so
  // SYNC is allowed only there.
  if (!first && op_flag_sync(op.flags)) return false;
  if (is_unconditional_jump(word) || is_syscall(word) || opcode_is_store(word)) return false;
  if (primary == OP_CP0 || primary == OP_CP2) return false;
  if (opcode_is_load(word)) {
    const std::uint32_t mode = io_mode_of(op.flags);
    // A load is allowed only when mrec_flag_io gave it a class other than IO_UNKNOWN or IO_HW.
    if (mode == IO_UNKNOWN || mode == IO_HW) return false;
  }
  return true;
}

}  // namespace

namespace mrec {

int mrec_remove_div_by_zero_check_sequence(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  for (unsigned i = 0; i < count; ++i) {
    if (!isDivide(list[i].word)) continue;
    // The check-before form: the BNE sits just before the divide, which is its delay slot, and
    // BREAK 7 follows. Both become NOPs.
    if (i > 0 && i + 1 < count && (list[i - 1].word & kBranchMask) == 0x14000002 && list[i + 1].word == kBreak7) {
      list[i - 1].word = 0;
      list[i + 1].word = 0;
      // Entered at the divide, the BREAK runs.
      markNoLocalTarget(list, i, i + 2);
      continue;
    }
    removeCheckAfter(list, count, i);
  }
  return 0;
}

int mrec_replace_memset(mrec_state*, mrec_block* block) {
  static constexpr std::uint32_t kMemset[9] = {0x10A00006, 0x24A2FFFF, 0x2403FFFF, 0xAC800000, 0x2442FFFF,
                                               0x1443FFFD, 0x24840004, 0x03E00008, 0x00000000};
  if (block->op_count < 9) return 0;
  for (unsigned i = 0; i < 9; ++i) {
    if (block->opcodes[i].word != kMemset[i]) return 0;
  }
  // Returning 1 makes mrec_optimize stop before any later pass.
  block->flags |= BLOCK_NO_COMPILE | BLOCK_MEMSET;
  return 1;
}

int mrec_detect_impossible_branches(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  for (unsigned i = 0; i + 1 < count; ++i) {
    const std::uint32_t word = list[i].word, next = list[i + 1].word;
    if (!has_delay_slot(word)) continue;
    // Only a branch whose delay slot holds another branch, or a COP0 RFE, is handled. Two
    // identical branches in a row lose the second one.
    if (!has_delay_slot(next) && !(op_of(next) == OP_CP0 && rs_of(next) == CP0_RFE)) continue;
    if (word == next) {
      list[i + 1].word = 0;
    } else {
      // Otherwise the first branch is interpreted, and the record after its delay slot becomes a
      // resume point.
      list[i].flags |= EMULATE_BRANCH;
      if (i + 2 < count) list[i + 2].flags |= SYNC;
    }
  }
  return 0;
}

int mrec_handle_load_delays(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  for (unsigned i = 1; i < count; ++i) {
    opcode& op = list[i];
    const opcode& branch = list[i - 1];
    if (!opcode_has_load_delay(op.word) || !has_delay_slot(branch.word) || op_flag_no_ds(branch.flags)) continue;
    bool delayed = !is_conditional_branch(branch.word);
    if (!delayed) {
      // Unless the branch stays inside the block, the target runs as the
      // guest wrote it, whatever the passes before made of that record.
      const int target = static_cast<int>(i) + simm_of(branch.word);
      const int loaded = static_cast<int>(rt_of(op.word));
      delayed = target < 0 || target >= static_cast<int>(count) || reads_reg(list[target].word, loaded) ||
                reads_reg(block->guest_words[target], loaded);
    }
    if (delayed) op.flags |= LOAD_DELAY;
  }
  return 0;
}

int mrec_swap_load_delays(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  if (count <= 2) return 0;
  for (unsigned i = 0; i + 2 < count; ++i) {
    const std::uint32_t load = list[i].word, next = list[i + 1].word;
    const std::uint32_t target = rt_of(load);
    if (!isPlainLoad(op_of(load)) || target == 0 || is_delay_slot(list, i)) continue;
    // The next instruction must not be a branch, an LWL or LWR, or undefined. It must read the
    // loaded register and must not write the load's base, since after the swap that write would
    // change the load's address.
    if (has_delay_slot(next) || op_of(next) == OP_LWL || op_of(next) == OP_LWR || is_undefined(next)) continue;
    if (!reads_reg(next, static_cast<int>(target)) || writes_reg(next, static_cast<int>(rs_of(load)))) continue;
    std::swap(list[i], list[i + 1]);
    // The instruction in a load's delay slot writes after the load does,
    // so its value wins; the load still happens for its side effects.
    if (writes_reg(next, static_cast<int>(target))) list[i + 1].word &= ~(31u << 16);
    // Skips the moved load so it is not paired again with the record after it.
    ++i;
  }
  return 0;
}

int mrec_transform_branches(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  for (unsigned i = 0; i < block->op_count; ++i) {
    opcode& op = list[i];
    if (op_of(op.word) != OP_J || is_delay_slot(list, i)) continue;
    // The target keeps the top four bits of the J's own pc. Example: a J at 0x80010000 with field
    // 0x4004 targets 0x80010010, giving offset (0x80010010 - 0x80010004) / 4 = 3, so it becomes
    // BEQ $0, $0, 3, which is always taken.
    const std::int64_t target = (op.pc & 0xF0000000u) | (target_of(op.word) << 2);
    const std::int64_t offset = (target - (std::int64_t{op.pc} + 4)) / 4;
    if (offset < -0x8000 || offset > 0x7FFF) continue;
    op.word = OP_BEQ << 26 | (static_cast<std::uint32_t>(offset) & 0xFFFF);
  }
  return 0;
}

int mrec_local_branches(mrec_state* state, mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  // The boundary callback sees every block entry: with one, a branch stays
  // inside the block only back to its first record, and the emitter takes it
  // only where the dispatcher would enter that record again without calling,
  // which needs a promise, so a watch.
  const bool entryOnly = state->ops.block_boundary != nullptr;
  const bool any = !entryOnly || state->watch_idle;
  for (unsigned i = 0; any && i < count; ++i) {
    opcode& op = list[i];
    // BEQ words made from J by mrec_transform_branches count as conditional here, so this pass
    // must run after that one.
    if (!is_conditional_branch(op.word) || op_flag_emulate_branch(op.flags)) continue;
    const int target = branch_target_index(op, i);
    if (target < 0 || target >= static_cast<int>(count) || (entryOnly && target != 0)) continue;
    if (i + 1 < count && op_flag_load_delay(list[i + 1].flags) && opcode_has_load_delay(list[i + 1].word)) continue;
    const opcode& landing = list[target];
    if (has_delay_slot(landing.word) && op_flag_emulate_branch(landing.flags)) continue;
    // A landing right after a branch record would be that branch's delay slot, so it is refused.
    if (target > 0 && has_delay_slot(list[target - 1].word)) continue;
    if (op_flag_no_local_target(landing.flags)) continue;
    // A load swapped with its reader holds another instruction's address.
    if (landing.pc != block->pc + 4 * static_cast<std::uint32_t>(target)) continue;
    op.flags |= LOCAL_BRANCH;
  }
  // SYNC is rebuilt from the new LOCAL_BRANCH flags and from the EMULATE_BRANCH flags set earlier.
  mrec_reset_syncs(block);
  return 0;
}

int mrec_flag_io(mrec_state* state, mrec_block* block) {
  opcode* list = block->opcodes;
  const bool ramCallbacks = hasMemoryCallbacks(state->maps[kMrecMapRam]);
  constprop_data regs[kConstpropRegs];
  mrec_consts_init(regs);
  bool rewritesItself = false;
  for (unsigned i = 0; i < block->op_count; ++i) {
    mrec_consts_propagate(block, i, regs);
    opcode& op = list[i];
    const std::uint32_t word = op.word, primary = op_of(word), base = rs_of(word);
    if (!opcode_is_io(word)) continue;
    // Stores through $gp or $sp get NO_INVALIDATE when RAM has no callbacks.
    if (isPlainStore(primary) && (base == 28 || base == 29) && !ramCallbacks) op.flags |= NO_INVALIDATE;
    if (storesIntoOwnCode(block, word, regs)) {
      op.flags |= SMC;
      rewritesItself = true;
    }
    const bool classified = primary != OP_META_LWU && primary != OP_META_SWU;
    // classify starts from the record's current flags, so the NO_INVALIDATE and SMC set above are
    // kept. The meta LWU and SWU are never classified.
    if (classified && (regs[base].known || regs[base].sign)) op.flags = classify(state, op, regs);
    if (io_mode_of(op.flags) == IO_UNKNOWN && base == 29 && !ramCallbacks) {
      const bool stackIsRam = state->unsafe_opt_flags & kMrecUnsafeStackIsRam;
      // An $sp access still unclassified becomes IO_RAM under the unsafe stack option, and
      // IO_DIRECT otherwise.
      op.flags = with_io_mode(op.flags, stackIsRam ? IO_RAM : IO_DIRECT);
    }
  }
  if (rewritesItself) {
    block->flags |= BLOCK_NO_COMPILE;
    // The block is left uncompiled, and its records must match guest memory.
    restoreGuestWords(block);
  }
  return 0;
}

int mrec_flag_mults_divs(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  constprop_data regs[kConstpropRegs];
  mrec_consts_init(regs);
  for (unsigned i = 0; i + 1 < block->op_count; ++i) {
    mrec_consts_propagate(block, i, regs);
    opcode& op = list[i];
    if (isDivide(op.word)) {
      const constprop_data& divisor = regs[rt_of(op.word)];
      // known & value is nonzero when some bit of the divisor is known to be 1, so the divisor
      // cannot be zero; for example known 0x0F with value 0x01.
      if (divisor.known & divisor.value) op.flags |= NO_DIV_CHECK;
    }
    if (!isMultiplyOrDivide(op.word) || is_delay_slot(list, i) || op_flag_no_ds(op.flags)) continue;
    // Looks from the next record for a later MFLO or MFHI. The loop bound keeps i + 1 inside the
    // block, so the last record is never examined.
    const bool lo = get_mfhi_mflo_reg(block, i + 1, REG_LO);
    const bool hi = get_mfhi_mflo_reg(block, i + 1, REG_HI);
    op.flags &= ~(NO_LO | NO_HI);
    if (lo || hi) op.flags |= (lo ? 0 : NO_LO) | (hi ? 0 : NO_HI);
    op.word &= ~((31u << 11) | (31u << 6));
  }
  return 0;
}

int mrec_early_unload(mrec_state*, mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  UnloadTracker tracker(list);
  unsigned barrier = 0;
  unsigned nextBarrier = 0;
  int delayedWrite = 0;
  for (unsigned i = 0; i < count; ++i) {
    // The stretch's barrier moves forward when i reaches the index a branch or exit set earlier.
    // The tracker compares each access against the barrier.
    if (i == nextBarrier) barrier = i;
    const opcode& op = list[i];
    const std::uint32_t word = op.word;
    if (op_flag_sync(op.flags) || should_emulate(op)) tracker.flush();
    // A branch starts a new stretch after its delay slot, at i + 2. When the slot was moved in
    // front (NO_DS), the new stretch starts right after the branch, at i + 1.
    if (has_delay_slot(word)) nextBarrier = op_flag_no_ds(op.flags) ? i + 1 : i + 2;
    // An exception there hands over every register, and the instruction's
    // own writes do not happen.
    if (ends_execution(word)) {
      barrier = i;
      nextBarrier = i + 1;
    }
    const std::uint64_t reads = effective_read_mask(word) & ~std::uint64_t{1};
    std::uint64_t writes = effective_write_mask(word) & ~std::uint64_t{1};
    // A load with LOAD_DELAY writes its target one record late: the write is taken off this record
    // and added to the next one. For example, an LW $5 at i counts as writing $5 at i + 1.
    if (delayedWrite) writes |= std::uint64_t{1} << delayedWrite;
    delayedWrite = 0;
    if (op_flag_load_delay(op.flags) && opcode_has_load_delay(word) && rt_of(word)) {
      delayedWrite = static_cast<int>(rt_of(word));
      writes &= ~(std::uint64_t{1} << delayedWrite);
    }
    // Reads are fed first, so a write at the same record knows through alsoRead whether the old
    // value was used.
    for (std::uint64_t left = reads; left; left &= left - 1) tracker.read(std::countr_zero(left), i, barrier);
    for (std::uint64_t left = writes; left; left &= left - 1) {
      const int r = std::countr_zero(left);
      tracker.write(r, i, barrier, (reads >> r) & 1);
    }
  }
  tracker.flush();
  return 0;
}

int mrec_test_preload_pc(mrec_state*, mrec_block* block) {
  const opcode* list = block->opcodes;
  for (unsigned i = 0; i < block->op_count && !op_flag_sync(list[i].flags); ++i) {
    const std::uint32_t word = list[i].word, primary = op_of(word);
    const bool links = primary == OP_REGIMM && (rt_of(word) == REGIMM_BLTZAL || rt_of(word) == REGIMM_BGEZAL);
    // Scanning stops at the first resume point. A conditional branch counts only if it is not
    // local, so this pass needs the LOCAL_BRANCH flags from mrec_local_branches.
    if (primary == OP_J || primary == OP_JAL || links ||
        (is_conditional_branch(word) && !op_flag_local_branch(list[i].flags)) ||
        (isSpecial(word, SPECIAL_JALR) && rd_of(word) != 0) || isSpecial(word, SPECIAL_SYSCALL) ||
        isSpecial(word, SPECIAL_BREAK)) {
      block->flags |= BLOCK_PRELOAD_PC;
      return 0;
    }
  }
  return 0;
}

}  // namespace mrec

int mrec_optimize(mrec_state* state, mrec_block* block) {
  using Pass = int (*)(mrec_state*, mrec_block*);
  // The order matters because later passes read flags set by earlier ones. For example, LOAD_DELAY
  // from mrec_handle_load_delays is read by mrec_local_branches and mrec_early_unload, and
  // LOCAL_BRANCH by mrec_test_preload_pc.
  static constexpr Pass kPasses[] = {
      mrec_remove_div_by_zero_check_sequence,
      mrec_replace_memset,
      mrec_detect_impossible_branches,
      mrec_handle_load_delays,
      mrec_swap_load_delays,
      mrec_transform_branches,
      mrec_local_branches,
      mrec_transform_ops,
      mrec_switch_delay_slots,
      mrec_flag_io,
      mrec_flag_mults_divs,
      mrec_early_unload,
      mrec_test_preload_pc,
  };
  for (Pass pass : kPasses) {
    if (const int result = pass(state, block)) return result;
  }
  return 0;
}

void mrec_detect_idle(mrec_block* block) {
  opcode* list = block->opcodes;
  const unsigned count = block->op_count;
  for (unsigned i = 0; i < count; ++i) {
    opcode& branch = list[i];
    if (!has_delay_slot(branch.word) || !op_flag_local_branch(branch.flags)) continue;
    const int target = branch_target_index(branch, i);
    // Only loops that branch backward or to themselves are considered. last is the loop's final
    // record: the delay slot, unless it was moved in front of the branch.
    if (target < 0 || target > static_cast<int>(i)) continue;
    const unsigned last = op_flag_no_ds(branch.flags) ? i : i + 1;
    if (last >= count) continue;
    std::uint64_t read = 0, written = 0;
    bool waits = true;
    for (unsigned k = static_cast<unsigned>(target); waits && k <= last; ++k) {
      waits = idleLoopMember(list[k], k == static_cast<unsigned>(target));
      read |= effective_read_mask(list[k].word) & ~written;
      written |= effective_write_mask(list[k].word);
    }
    // read collects the registers a loop reads before writing them. The loop is idle only when
    // none of those is also written, so no value carries from one turn to the next. For example,
    // LW $2, 0($3); BEQ $2, $0, loop; NOP reads $3 and writes $2, so it is idle; a loop containing
    // ADDIU $4, $4, 1 is not.
    if (waits && !(read & written & ~std::uint64_t{1})) branch.flags |= IDLE_LOOP;
  }
}
