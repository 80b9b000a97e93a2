#include "tests/recompiler/optimizer_differential.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "recompiler/block_cache.h"
#include "recompiler/constprop.h"
#include "recompiler/interpreter.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/optimizer.h"
#include "recompiler/state.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/test_block.h"

namespace recompiler_test {
namespace {

using mrec::constprop_data;
using mrec::opcode;

constexpr std::uint32_t kDataWindow = 0x00100000;
constexpr std::uint32_t kDataBytes = 0x10000;
constexpr std::uint32_t kScratchBase = 0x1F800000;
constexpr std::uint32_t kIoBase = 0x1F801000;
constexpr std::uint32_t kBiosBase = 0x1FC00000;
constexpr std::uint32_t kStopFlags =
    kMrecExitBreak | kMrecExitSyscall | kMrecExitUnknownInstruction | kMrecExitException;
// Block entries before a run counts as a loop that does not end. The runs
// go on after the exit flags that let a block finish (a memory fault, an
// interrupt to check), since a block with local branches finishes later
// than the same code without them.
constexpr int kMaxEntries = 24;

// What building the optimized lists of one run showed.
struct Notes {
  bool divideCheckRemoved = false;  // a divide-by-zero BREAK is gone
  bool atRemoved = false;           // with the overflow check that used $at
  bool loAssumedDead = false;       // LO not computed before a return
  bool hiAssumedDead = false;
  bool memset = false;
  bool unalignedFused = false;  // an LWL/LWR or SWL/SWR pair made one access
  // A block entered in the middle of a divide check: the $at its first
  // half sets for the rest comes from a check the optimizer took out.
  bool checkEnteredInside = false;
};

struct Outcome {
  std::uint32_t pc = 0;
  bool decided = false;
};

std::uint32_t randomWord(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }

// Register values that reach memory often enough: pointers into the data
// window (in every segment), the scratchpad, the I/O registers and the
// BIOS, small numbers and anything at all.
std::uint32_t randomRegister(std::mt19937& rng) {
  static constexpr std::uint32_t kSegments[] = {0x00000000, 0x80000000, 0xA0000000};
  const std::uint32_t kind = rng() % 100;
  if (kind < 35) return kSegments[rng() % 3] + kDataWindow + (randomWord(rng) % kDataBytes & ~3u) + 0x100;
  if (kind < 42) return 0x80000000 + kScratchBase + (randomWord(rng) % 0x300 & ~3u);
  if (kind < 46) return kIoBase + (randomWord(rng) % 0x100 & ~3u);
  if (kind < 50) return 0xBFC00000 + (randomWord(rng) % 0x1000 & ~3u);
  if (kind < 68) return static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 41) - 20);
  if (kind < 75) return 0;
  if (kind < 80) {
    // Not the code: a store there would change the words under test.
    const std::uint32_t power = 1u << (rng() % 32);
    return power > 0x8000 && power < kDataWindow ? power << 4 : power;
  }
  return randomWord(rng);
}

bool isBranchTaken(const mrec_registers& regs, const opcode& record) {
  std::uint32_t gpr[32];
  std::memcpy(gpr, regs.gpr, sizeof(gpr));
  const std::uint32_t word = record.word;
  if (mrec::op_of(word) == mrec::OP_REGIMM &&
      (mrec::rt_of(word) == mrec::REGIMM_BLTZAL || mrec::rt_of(word) == mrec::REGIMM_BGEZAL)) {
    gpr[31] = record.pc + 8;  // the link is written before the test
  }
  return is_branch_taken(gpr, word);
}

std::string describeList(const mrec_block* block) {
  std::string out;
  for (unsigned i = 0; i < block->op_count; ++i) {
    const opcode& op = block->opcodes[i];
    out += fmt::format("  [{:2}] {:08x} flags {:08x} pc {:08x}\n", i, op.word, op.flags, op.pc);
  }
  return out;
}

// Constant propagation's states before every record of a list.
std::vector<std::array<constprop_data, mrec::kConstpropRegs>> propagate(const mrec_block* block) {
  std::vector<std::array<constprop_data, mrec::kConstpropRegs>> states(block->op_count);
  std::array<constprop_data, mrec::kConstpropRegs> state;
  mrec::mrec_consts_init(state.data());
  for (unsigned i = 0; i < block->op_count; ++i) {
    mrec::mrec_consts_propagate(block, i, state.data());
    states[i] = state;
  }
  return states;
}

// Whether the physical address lies in the region an access class names.
bool inClassRegion(std::uint32_t mode, std::uint32_t physical) {
  switch (mode) {
    case mrec::IO_RAM: return physical < 0x800000;
    case mrec::IO_BIOS: return physical - kBiosBase < 0x80000;
    case mrec::IO_SCRATCH: return physical - kScratchBase < 0x400;
    case mrec::IO_HW: case mrec::IO_DIRECT_HW: return physical - kIoBase < 0x2000;
    default: return true;
  }
}

// Registers whose cached value a record says to forget without storing.
std::uint32_t discardedRegisters(const opcode& op) {
  std::uint32_t set = 0;
  const auto add = [&](int shift, std::uint32_t reg) {
    if (mrec::reg_action(op.flags, shift) == mrec::REG_DISCARD && reg) set |= 1u << reg;
  };
  add(mrec::RS_ACTION_SHIFT, mrec::rs_of(op.word));
  add(mrec::RT_ACTION_SHIFT, mrec::rt_of(op.word));
  add(mrec::RD_ACTION_SHIFT, mrec::rd_of(op.word));
  return set;
}

}  // namespace

struct Differential::Impl {
  explicit Impl(const DifferentialConfig& c)
      : config(c),
        raw({.ramCallbacks = c.ramCallbacks, .boundary = c.boundary}),
        rawStep({.ramCallbacks = c.ramCallbacks, .boundary = c.boundary}),
        opt({.ramCallbacks = c.ramCallbacks, .boundary = c.boundary}),
        optStep({.ramCallbacks = c.ramCallbacks, .boundary = c.boundary}),
        machines{&raw, &rawStep, &opt, &optStep} {}

  DifferentialConfig config;
  GuestMachine raw, rawStep, opt, optStep;
  std::array<GuestMachine*, 4> machines;
  mrec_registers start{};
  int claims = 0;
  std::string failure;
  std::unique_ptr<TestBlock> claimsList;

  // Whether a run is over: stopped, out of the region, or at an address no
  // instruction can have (the console would take an address error).
  static bool leaves(GuestMachine& m, const Region& region, std::uint32_t pc) {
    return (m.state()->exit_flags & kStopFlags) || !region.contains(pc) || (pc & 3);
  }

  // The guest's words as the block cache reads them.
  std::vector<std::uint32_t> wordsAt(GuestMachine& m, const Region& region, std::uint32_t pc) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t a = pc; region.contains(a); a += 4) words.push_back(mrec::decode_guest_word(m.peek(a)));
    return words;
  }

  void noteOptimized(TestBlock& list, Notes& notes) {
    TestBlock probe(raw.state(), list.get()->pc, list.words());
    mrec::mrec_remove_div_by_zero_check_sequence(raw.state(), probe.get());
    const std::vector<std::uint32_t> before = list.words(), after = probe.words();
    for (unsigned i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) continue;
      notes.divideCheckRemoved = true;
      if (before[i] == 0x2401FFFF) notes.atRemoved = true;
    }
  }

  void noteFlags(TestBlock& list, Notes& notes) {
    bool returns = false, noLo = false, noHi = false;
    for (unsigned i = 0; i < list.size(); ++i) {
      const opcode& op = list[i];
      if (mrec::op_of(op.word) == mrec::OP_SPECIAL && mrec::funct_of(op.word) == mrec::SPECIAL_JR &&
          mrec::rs_of(op.word) == 31) {
        returns = true;
      }
      const std::uint32_t primary = mrec::op_of(op.word), funct = mrec::funct_of(op.word);
      const bool multiply = primary == mrec::OP_META_MULT2 || primary == mrec::OP_META_MULTU2 ||
                            (primary == mrec::OP_SPECIAL && funct >= mrec::SPECIAL_MULT && funct <= mrec::SPECIAL_DIVU);
      if (primary == mrec::OP_META_LWU || primary == mrec::OP_META_SWU) notes.unalignedFused = true;
      if (multiply) {
        noLo = noLo || mrec::op_flag_no_lo(op.flags);
        noHi = noHi || mrec::op_flag_no_hi(op.flags);
      }
    }
    notes.loAssumedDead = notes.loAssumedDead || (returns && noLo);
    notes.hiAssumedDead = notes.hiAssumedDead || (returns && noHi);
    notes.memset = notes.memset || (list.get()->flags & BLOCK_MEMSET);
  }

  // Whole lists through the interpreter, as the system runs blocks.
  Outcome runBlockwise(GuestMachine& m, bool optimized, const Region& region, Notes& notes) {
    std::uint32_t pc = region.pc;
    for (int entry = 0; entry < kMaxEntries; ++entry) {
      if (leaves(m, region, pc)) return {pc, true};
      TestBlock list(m.state(), pc, wordsAt(m, region, pc));
      if (entry > 0 && mips::inDivideCheck(list[0].word)) notes.checkEnteredInside = true;
      if (optimized) {
        noteOptimized(list, notes);
        mrec_optimize(m.state(), list.get());
        noteFlags(list, notes);
        if (notes.memset) return {pc, false};
      }
      pc = mrec_emulate_block(m.state(), list.get(), pc);
    }
    return {pc, false};
  }

  Outcome runStepwise(GuestMachine& m, bool optimized, const Region& region) {
    std::uint32_t pc = region.pc;
    Notes ignored;
    for (int entry = 0; entry < kMaxEntries; ++entry) {
      if (leaves(m, region, pc)) return {pc, true};
      TestBlock list(m.state(), pc, wordsAt(m, region, pc));
      if (optimized) {
        mrec_optimize(m.state(), list.get());
        if (list.get()->flags & BLOCK_MEMSET) return {pc, false};
      }
      pc = trace(m, list, optimized);
      if (!failure.empty()) return {pc, true};
    }
    return {pc, false};
  }

  std::uint32_t runOne(GuestMachine& m, const opcode* records, unsigned count, std::uint32_t blockPc) {
    std::vector<std::uint32_t> words;
    for (unsigned i = 0; i < count; ++i) words.push_back(records[i].word);
    TestBlock tiny(m.state(), blockPc, words);
    for (unsigned i = 0; i < count; ++i) tiny[i] = records[i];
    return mrec_emulate_block(m.state(), tiny.get(), blockPc);
  }

  void fail(const std::string& why, const mrec_block* list, unsigned index) {
    if (!failure.empty()) return;
    failure = fmt::format("{} at record {}\n{}", why, index, describeList(list));
  }

  void checkClaims(const std::array<constprop_data, mrec::kConstpropRegs>& claims, GuestMachine& m,
                   const mrec_block* list, unsigned index) {
    const mrec_registers& regs = m.regs();
    for (unsigned r = 0; r < mrec::kConstpropRegs; ++r) {
      const constprop_data& d = claims[r];
      const std::uint32_t v = regs.gpr[r];
      ++this->claims;
      if ((v & d.known) != (d.value & d.known)) {
        fail(fmt::format("register {} = {:08x} but known bits {:08x} claimed {:08x}", r, v, d.known, d.value), list,
             index);
      }
      if (d.sign && (v & d.sign) != 0 && (v & d.sign) != d.sign) {
        fail(fmt::format("register {} = {:08x} is not sign-extended over {:08x}", r, v, d.sign), list, index);
      }
    }
    const opcode& op = list->opcodes[index];
    const std::uint32_t word = op.word;
    if (mrec::opcode_is_io(word) && mrec::rs_of(word) != 29) {
      const std::uint32_t address = regs.gpr[mrec::rs_of(word)] + static_cast<std::uint32_t>(mrec::simm_of(word));
      const std::uint32_t mode = mrec::io_mode_of(op.flags);
      if (!inClassRegion(mode, mrec_kunseg(address))) {
        fail(fmt::format("address {:08x} is outside the class {} claimed", address, mode), list, index);
      }
      if (mrec::op_flag_no_mask(op.flags) && address >= 0x20000000u) {
        fail(fmt::format("address {:08x} needs masking", address), list, index);
      }
    }
    if (mrec::op_flag_no_div_check(op.flags) && mrec::op_of(word) == mrec::OP_SPECIAL &&
        (mrec::funct_of(word) == mrec::SPECIAL_DIV || mrec::funct_of(word) == mrec::SPECIAL_DIVU) &&
        regs.gpr[mrec::rt_of(word)] == 0) {
      fail("a divisor claimed non-zero is zero", list, index);
    }
  }

  // The list whose states constant propagation claims: a raw list as the
  // optimizer sees it before any rewrite, with the resume points after
  // branches in delay slots, which the interpreter leaves early.
  const mrec_block* claimsOf(TestBlock& list, bool optimized) {
    if (optimized) return list.get();
    claimsList = std::make_unique<TestBlock>(raw.state(), list.get()->pc, list.words());
    mrec::mrec_detect_impossible_branches(raw.state(), claimsList->get());
    for (unsigned i = 0; i < list.size(); ++i) (*claimsList)[i].word = list[i].word;
    return claimsList->get();
  }

  // Runs a list record by record (a branch with its delay slot as one
  // step), going where the whole-list interpreter would go.
  std::uint32_t trace(GuestMachine& m, TestBlock& list, bool optimized) {
    mrec_block* block = list.get();
    const unsigned count = block->op_count;
    const auto states = propagate(claimsOf(list, optimized));
    std::uint32_t pending = 0;  // discarded registers not yet overwritten
    const auto leave = [&](unsigned index, std::uint32_t pc) {
      if (pending) fail(fmt::format("registers {:08x} discarded and never written", pending), block, index);
      return pc;
    };
    const auto step = [&](const opcode& op) {
      const std::uint32_t reads = static_cast<std::uint32_t>(mrec::effective_read_mask(op.word)) & ~1u;
      const std::uint32_t writes = static_cast<std::uint32_t>(mrec::effective_write_mask(op.word));
      if (reads & pending) return false;
      pending &= ~writes;
      pending |= discardedRegisters(op);
      return true;
    };
    unsigned i = 0;
    while (i < count) {
      const opcode& op = block->opcodes[i];
      if (mrec::op_flag_sync(op.flags) && pending) return leave(i, 0);
      if (mrec::should_emulate(op) && pending) return leave(i, 0);
      checkClaims(states[i], m, block, i);
      if (!failure.empty()) return 0;
      // A branch runs with its delay slot, or alone when the slot was moved
      // in front of it (its list then ends at the slot's address).
      const bool branch = mrec::has_delay_slot(op.word);
      const bool withSlot = branch && !mrec::op_flag_no_ds(op.flags);
      const unsigned records = withSlot && i + 1 < count ? 2 : 1;
      const bool taken = branch && isBranchTaken(m.regs(), op);
      for (unsigned k = 0; k < records; ++k) {
        if (!step(block->opcodes[i + k])) {
          fail("a discarded register is read", block, i + k);
          return 0;
        }
      }
      const std::uint32_t result = runOne(m, &op, records, branch && !withSlot ? op.pc + 4 : op.pc);
      if (m.state()->exit_flags & kStopFlags) return leave(i, result);
      if (branch) {
        const int target = mrec::branch_target_index(op, i);
        if (taken && mrec::op_flag_local_branch(op.flags) && target > static_cast<int>(i)) {
          i = static_cast<unsigned>(target);
        } else if (taken) {
          return leave(i, result);
        } else if (withSlot && (mrec::op_flag_emulate_branch(op.flags) || result != op.pc + 8)) {
          // Left to the interpreter, or a jump in the slot that runs next.
          return leave(i, result);
        } else {
          i += withSlot ? 2 : 1;
        }
        continue;
      }
      if (mrec::op_flag_smc(op.flags) && mrec::opcode_is_store(op.word)) return leave(i, op.pc + 4);
      if (mrec::is_syscall(op.word) && !mrec::op_flag_no_ds(op.flags)) return leave(i, op.pc + 4);
      ++i;
    }
    return leave(count, block->pc + 4 * count);
  }

  // Where two machines differ after runs from the same state, or "". The
  // whole of RAM is compared only when `wholeRam`: the record-by-record
  // runs are held against their twins where code and data lie.
  static std::string compare(GuestMachine& a, GuestMachine& b, const Outcome& oa, const Outcome& ob,
                             const Notes& notes, bool wholeRam) {
    std::string out;
    const auto differ = [&out](const std::string& what, std::uint32_t x, std::uint32_t y) {
      if (x != y) out += fmt::format("  {}: {:08x} against {:08x}\n", what, x, y);
    };
    differ("pc", oa.pc, ob.pc);
    differ("exit flags", a.state()->exit_flags, b.state()->exit_flags);
    if (!notes.divideCheckRemoved) differ("cycles", a.state()->current_cycle, b.state()->current_cycle);
    const mrec_registers &ra = a.regs(), &rb = b.regs();
    for (int r = 0; r < 32; ++r) {
      if (r == 1 && notes.atRemoved) continue;
      differ(fmt::format("r{}", r), ra.gpr[r], rb.gpr[r]);
    }
    if (!notes.loAssumedDead) differ("lo", ra.lo, rb.lo);
    if (!notes.hiAssumedDead) differ("hi", ra.hi, rb.hi);
    for (int r = 0; r < 32; ++r) {
      differ(fmt::format("cop0 r{}", r), ra.cp0[r], rb.cp0[r]);
      differ(fmt::format("cop2 data r{}", r), ra.cp2d[r], rb.cp2d[r]);
      differ(fmt::format("cop2 control r{}", r), ra.cp2c[r], rb.cp2c[r]);
    }
    const std::uint32_t from = wholeRam ? 0 : kDataWindow, bytes = wholeRam ? 0x200000 : kDataBytes;
    if (std::memcmp(a.ram() + from, b.ram() + from, bytes) != 0) out += "  RAM differs\n";
    if (std::memcmp(a.scratch(), b.scratch(), 0x400) != 0) out += "  scratchpad differs\n";
    if (std::memcmp(a.io(), b.io(), 0x2000) != 0) out += "  I/O registers differ\n";
    if (std::memcmp(a.bios(), b.bios(), wholeRam ? 0x80000 : 0x1000) != 0) out += "  BIOS differs\n";
    if (a.cop2Operations != b.cop2Operations) out += "  geometry commands differ\n";
    if (a.ramEnables != b.ramEnables) out += "  cache isolation differs\n";
    return out;
  }

  // Every machine takes the state of the first again.
  void resync() {
    for (GuestMachine* m : machines) {
      if (m == &raw) continue;
      std::memcpy(m->ram(), raw.ram(), 0x200000);
      std::memcpy(m->scratch(), raw.scratch(), 0x400);
      std::memcpy(m->io(), raw.io(), 0x2000);
      std::memcpy(m->bios(), raw.bios(), 0x80000);
    }
  }
};

Differential::Differential(const DifferentialConfig& config) : impl_(std::make_unique<Impl>(config)) {}

Differential::~Differential() = default;

void Differential::place(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  for (GuestMachine* m : impl_->machines) {
    std::uint8_t* ram = m->ram();
    for (std::size_t i = 0; i < bytes.size(); ++i) ram[(address + i) & 0x1FFFFF] = bytes[i];
  }
}

void Differential::randomize(std::mt19937& rng) {
  Impl& s = *impl_;
  mrec_registers regs{};
  for (int r = 1; r < 32; ++r) regs.gpr[r] = randomRegister(rng);
  regs.gpr[29] = 0x80000000 + kDataWindow + 0x8000 + (randomWord(rng) % 0x4000 & ~7u);
  regs.gpr[28] = 0x80000000 + kDataWindow + 0x4000;
  regs.lo = randomWord(rng);
  regs.hi = randomWord(rng);
  regs.cp0[14] = randomWord(rng);
  for (int r = 0; r < 32; ++r) {
    regs.cp2d[r] = randomWord(rng);
    regs.cp2c[r] = randomWord(rng);
  }
  s.start = regs;
  std::vector<std::uint8_t> data(kDataBytes), scratch(0x400), io(0x2000), bios(0x1000);
  std::uint64_t mix = (std::uint64_t{randomWord(rng)} << 32) | randomWord(rng);
  for (auto* bytes : {&data, &scratch, &io, &bios}) {
    for (std::size_t i = 0; i < bytes->size(); i += 8) {
      mix += 0x9E3779B97F4A7C15ull;  // splitmix64
      std::uint64_t z = mix;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      std::memcpy(bytes->data() + i, &z, sizeof(z));
    }
  }
  for (GuestMachine* m : s.machines) {
    std::memcpy(m->ram() + kDataWindow, data.data(), data.size());
    std::memcpy(m->scratch(), scratch.data(), scratch.size());
    std::memcpy(m->io(), io.data(), io.size());
    std::memcpy(m->bios(), bios.data(), bios.size());
    m->regs() = regs;
    mrec_state* state = m->state();
    state->exit_flags = 0;
    state->current_cycle = 0;
    state->target_cycle = 0;
    state->load_temp = 0;
    m->cop2Operations.clear();
    m->ramEnables.clear();
    m->ioAccesses.clear();
    m->ramAccesses.clear();
  }
}

Verdict Differential::run(const Region& region, std::string& report) {
  Impl& s = *impl_;
  // A NOP after the code, so that a branch taken to the word after it finds
  // no stale instruction there to run early behind a delayed load.
  std::vector<std::uint32_t> placed = region.words;
  placed.push_back(0);
  for (GuestMachine* m : s.machines) m->poke(region.pc, placed);
  Notes notes;
  const Outcome raw = s.runBlockwise(s.raw, false, region, notes);
  const Outcome opt = s.runBlockwise(s.opt, true, region, notes);
  const Outcome rawStep = s.runStepwise(s.rawStep, false, region);
  const Outcome optStep = s.runStepwise(s.optStep, true, region);
  totals_.claims = s.claims;
  const auto describe = [&](const std::string& what) {
    std::string words;
    for (std::uint32_t word : region.words) words += fmt::format(" {:08x}", word);
    TestBlock list(s.raw.state(), region.pc, region.words);
    mrec_optimize(s.raw.state(), list.get());
    std::string registers;
    for (int r = 0; r < 32; ++r) registers += fmt::format(" {:08x}", s.start.gpr[r]);
    return fmt::format("{} ({} configuration), code at {:08x}:{}\nregisters:{}\noptimized:\n{}", what,
                       s.config.name, region.pc, words, registers, describeList(list.get()));
  };
  if (!s.failure.empty()) {
    report = describe("a claim does not hold") + s.failure;
    s.failure.clear();
    s.resync();
    return Verdict::Different;
  }
  if (!raw.decided || !opt.decided || !rawStep.decided || !optStep.decided || notes.memset) {
    ++totals_.undecided;
    s.resync();
    return Verdict::Undecided;
  }
  const Notes none;
  std::string differences = Impl::compare(s.raw, s.opt, raw, opt, notes, true);
  // The two halves of a fused unaligned access that faults no longer come
  // one after the other: which one's 0 is left behind may differ. A fault
  // ends the system's run anyway.
  const bool bothFault = (s.raw.state()->exit_flags & s.opt.state()->exit_flags & kMrecExitMemoryFault) != 0;
  // A divide by zero the guest's own check would have stopped at.
  const std::uint32_t stoppedAt = region.contains(raw.pc) ? region.words[(raw.pc - region.pc) / 4] : 0;
  const bool brokeOnZero = (s.raw.state()->exit_flags & kMrecExitBreak) && notes.divideCheckRemoved &&
                           (stoppedAt == 0x0007000D || stoppedAt == 0x0006000D);
  const bool checkCutShort = notes.divideCheckRemoved && notes.checkEnteredInside;
  if (!differences.empty() && (brokeOnZero || checkCutShort || (bothFault && notes.unalignedFused))) {
    ++totals_.excused;
    s.resync();
    return Verdict::Excused;
  }
  differences += Impl::compare(s.raw, s.rawStep, raw, rawStep, none, false);
  differences += Impl::compare(s.opt, s.optStep, opt, optStep, none, false);
  if (!differences.empty()) {
    report = describe("runs differ") + differences;
    s.resync();
    return Verdict::Different;
  }
  ++totals_.same;
  if (notes.divideCheckRemoved || notes.loAssumedDead || notes.hiAssumedDead) s.resync();
  return Verdict::Same;
}

void PrintTo(const DifferentialConfig& config, std::ostream* out) { *out << config.name; }

int differential_samples(int suite) {
  const char* factor = std::getenv("ZOLTE_OPTIMIZER_SAMPLES");
  const long scale = factor ? std::strtol(factor, nullptr, 10) : 1;
  return scale > 1 ? static_cast<int>(suite * scale) : suite;
}

std::uint32_t differential_seed() {
  const char* seed = std::getenv("ZOLTE_OPTIMIZER_SEED");
  return seed ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : 0;
}

}  // namespace recompiler_test
