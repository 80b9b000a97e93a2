/*
 * Runs the same guest code on two machines built from one configuration: one runs compiled blocks
 * and the other interprets them, and after each run the two are checked for any difference the
 * guest could see. The constructor builds both machines, and poke, load, setRegisters and
 * setCyclesPerOpcode apply each change to both of them. run executes both machines from one pc
 * with the same cycle budget and records where each stopped in lastPc_, lastReferencePc_ and
 * lastStartPc_. compare then reports what differs and clears the logs, so each report covers only
 * that run. walk repeats step block by block and asks excused, which reads those recorded pcs,
 * whether a difference is one the two machines may show on purpose.
 */
#include "tests/recompiler/compiled_lockstep.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <utility>

#include "recompiler/block_cache.h"
#include "recompiler/opcode.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/state.h"
#include "tests/recompiler/code_region.h"
#include "tests/recompiler/mips_words.h"

namespace recompiler_test {
namespace {

// Eight MiB (8 << 20 = 8,388,608 bytes) of code buffer, made only for configurations without the
// system's callbacks and handed only to the compiled machine.
constexpr std::uint32_t kPoolBytes = 8u << 20;
// Size of the RAM window compared after every step: 64 KiB starting at dataWindow_.
constexpr std::uint32_t kWindowBytes = 0x10000;

// Both machines get the same callbacks and admission settings; only the code-buffer fields depend
// on whether a pool is passed.
GuestMachine::Options optionsFor(const CompiledConfig& config, void* pool) {
  GuestMachine::Options options;
  options.ramCallbacks = config.system;
  options.boundary = config.system;
  options.transferNotice = config.system;
  options.admit = config.admit;
  options.admission = true;  // admits everything; records what was asked
  if (pool) {
    options.codeBuffer = pool;
    options.codeBufferSize = kPoolBytes;
  }
  return options;
}

// Keeps the store entries only, since compare matches the RAM table's stores between the machines
// but not its loads.
std::vector<MemoryAccess> storesOf(const std::vector<MemoryAccess>& accesses) {
  std::vector<MemoryAccess> stores;
  for (const MemoryAccess& access : accesses) {
    if (access.kind == 's') stores.push_back(access);
  }
  return stores;
}

std::string describeAccesses(const std::vector<MemoryAccess>& accesses) {
  std::string out;
  // Each access reads like " s32@80020000=aabbccdd". An empty list gives " none", so a report line
  // never ends at the word "compiled".
  for (const MemoryAccess& a : accesses) out += fmt::format(" {}{}@{:08x}={:08x}", a.kind, a.bits, a.address, a.value);
  return out.empty() ? " none" : out;
}

// Called after every comparison, so each run's logs hold only that run's accesses and requests.
void clearLogs(GuestMachine& m) {
  m.ioAccesses.clear();
  m.ramAccesses.clear();
  m.cop2Operations.clear();
  m.cop2Transfers.clear();
  m.ramEnables.clear();
  m.boundaryPcs.clear();
  m.admissionRequests.clear();
}

// Whether code can be fetched at an address (RAM or BIOS).
bool isCode(std::uint32_t address) {
  // Needs a word-aligned address whose unsegmented form lies below 0x800000 or within the 512 KiB
  // from 0x1FC00000. For example, 0xBFC00100 passes if it unsegments to 0x1FC00100, and 0x80000002
  // fails on alignment alone.
  const std::uint32_t physical = mrec_kunseg(address);
  return !(address & 3) && (physical < 0x800000 || (physical >= 0x1FC00000 && physical < 0x1FC80000));
}

std::string wordAt(GuestMachine& m, std::uint32_t address) {
  // Reads a word only where isCode allows it; anywhere else the report shows "none".
  return isCode(address) ? fmt::format("{:08x}", m.peek(address)) : "none";
}

// Where two memories first differ, or "".
std::string memoryDifference(const std::uint8_t* x, const std::uint8_t* y, std::uint32_t base, std::uint32_t bytes,
                             const char* what) {
  // The scan below only runs once memcmp has found a difference, so it stops inside the range.
  if (std::memcmp(x, y, bytes) == 0) return {};
  std::uint32_t at = 0;
  while (x[at] == y[at]) ++at;
  // Reports the whole word around the first differing byte: a difference at byte 0x106 shows the
  // words at 0x104. Every caller passes a multiple of four bytes, so the four-byte copies stay in
  // range.
  at &= ~3u;
  std::uint32_t wx = 0, wy = 0;
  std::memcpy(&wx, x + at, 4);
  std::memcpy(&wy, y + at, 4);
  return fmt::format("  {} differs first at {:08x}: compiled {:08x}, interpreted {:08x}\n", what, base + at, wx, wy);
}

// Block starts that compiled code or a fallback of a whole block entered,
// and how many more a block's code may have left at once for the
// interpreter (uncounted, as it ran no instruction).
std::uint64_t blockStarts(const mrec_execution_stats& stats) {
  // Counts each entered block once, whether it ran compiled or was handed whole to the interpreter
  // for one of these two reasons.
  return stats.jit_block_entries + stats.fallbacks_by_reason[kMrecFallbackSelfModifyingCode] +
         stats.fallbacks_by_reason[kMrecFallbackJitCompileFailure];
}
std::uint64_t leftAtOnce(const mrec_execution_stats& stats) {
  return stats.fallbacks_by_reason[kMrecFallbackUnsupportedControlFlow];
}

}  // namespace

// System keeps every callback; Standalone drops them and uses the pool; Plain keeps the callbacks,
// allows plain loads and stores, and admits entries.
const CompiledConfig kCompiledConfigs[3] = {{"System", true}, {"Standalone", false}, {"Plain", true, true, true}};

// Lets parameterized tests print a configuration by its name.
void PrintTo(const CompiledConfig& config, std::ostream* out) { *out << config.name; }

LockStep::LockStep(const CompiledConfig& config)
    : config_(config), pool_(config.system ? nullptr : std::make_unique<CodeRegion>(kPoolBytes)) {
  // The pool outlives both machines; the machine made first claims it.
  testing::internal::CaptureStdout();
  // The stdout printed while the machines are built is captured and discarded.
  compiled_ = std::make_unique<GuestMachine>(optionsFor(config, pool_ ? pool_->address : nullptr));
  reference_ = std::make_unique<GuestMachine>(optionsFor(config, nullptr));
  testing::internal::GetCapturedStdout();
  // The pool is made; guest accesses must not reach host code through
  // slot 17 (the interpreting machine has no such memory).
  compiled_->map()[17].length = 0;
  // The cost per instruction that compare uses to turn the reference machine's cycles into an
  // instruction count.
  cyclesPerOpcode_ = compiled_->state()->cycles_per_opcode;
  // With plain access, compiled code reads and writes RAM and the scratchpad without the table, so
  // compare skips the RAM store logs and compares memory only.
  if (config.plain) mrec_set_plain_access(compiled_->state(), kMrecPlainLoads | kMrecPlainStores);
  restart();
}

// The compiled machine goes first. pool_ is declared before both machines, so it is destroyed
// after them.
LockStep::~LockStep() {
  compiled_.reset();
  reference_.reset();
}

void LockStep::poke(std::uint32_t address, const std::vector<std::uint32_t>& words) {
  for (GuestMachine* m : {compiled_.get(), reference_.get()}) {
    m->poke(address, words);
    // Drops blocks either machine built from the old words; the length is in bytes, four per word.
    mrec_invalidate(m->state(), address, 4 * static_cast<std::uint32_t>(words.size()));
  }
}

void LockStep::load(const test_support::GuestProgram& program) {
  compiled_->load(program);
  reference_->load(program);
}

void LockStep::setRegisters(const mrec_registers& registers) {
  for (GuestMachine* m : {compiled_.get(), reference_.get()}) {
    m->regs() = registers;
    // load_temp is cleared on both machines so that no state from an earlier run separates them.
    m->state()->load_temp = 0;
  }
}

void LockStep::setCyclesPerOpcode(std::uint32_t cycles) {
  mrec_set_cycles_per_opcode(compiled_->state(), cycles);
  mrec_set_cycles_per_opcode(reference_->state(), cycles);
  // Kept in step with the machines so that compare divides by the cost actually in force.
  cyclesPerOpcode_ = cycles;
}

// Also called by the constructor, so both machines begin at cycle 0 with empty statistics, exit
// flags and logs.
void LockStep::restart() {
  for (GuestMachine* m : {compiled_.get(), reference_.get()}) {
    mrec_reset_cycle_count(m->state(), 0);
    mrec_reset_execution_stats(m->state());
    m->state()->exit_flags = 0;
    clearLogs(*m);
  }
}

std::string LockStep::describe(std::uint32_t pc, const mrec_registers& before) {
  std::string out = fmt::format("{} configuration, block at {:08x}:\n", config_.name, pc);
  const mrec_block* block = mrec_find_block(reference_->state()->block_cache, pc);
  // The reference machine's records are listed while the block still has them. Any word the
  // compiled machine holds differently is shown beside its record, which reveals code one machine
  // rewrote.
  if (block && block->opcodes && !(block->flags & BLOCK_OPCODES_FREED)) {
    out += fmt::format("  block flags {:02x}, records (word, flags, pc):\n", block->flags);
    for (unsigned i = 0; i < block->op_count; ++i) {
      const mrec::opcode& op = block->opcodes[i];
      const std::uint32_t word = reference_->peek(pc + 4 * i), compiledWord = compiled_->peek(pc + 4 * i);
      out += fmt::format("  [{:2}] {:08x} {:08x} {:08x}  guest {:08x}{}\n", i, op.word, op.flags, op.pc, word,
                         word == compiledWord ? "" : fmt::format(", compiled machine's {:08x}", compiledWord));
    }
  } else {
    out += "  guest words:";
    // Without records, twelve raw words from pc are shown instead.
    for (std::uint32_t i = 0; i < 12; ++i) out += fmt::format(" {:08x}", reference_->peek(pc + 4 * i));
    out += "\n";
  }
  out += "  registers before:";
  // Eight registers per row: a row starts wherever r % 8 is 0.
  for (int r = 0; r < 32; ++r) out += fmt::format("{}r{}={:08x}", r % 8 ? " " : "\n   ", r, before.gpr[r]);
  out += fmt::format("\n   lo={:08x} hi={:08x} status={:08x} cause={:08x}\n", before.lo, before.hi, before.cp0[12],
                     before.cp0[13]);
  return out;
}

std::string LockStep::compare(std::uint32_t startPc, const mrec_registers& before, std::uint32_t compiledPc,
                              std::uint32_t referencePc, std::uint64_t compiledInstructions,
                              std::uint32_t referenceCycles, std::string out) {
  GuestMachine& a = *compiled_;
  GuestMachine& b = *reference_;
  const auto differ = [&out](const std::string& what, std::uint64_t x, std::uint64_t y) {
    if (x != y) out += fmt::format("  {}: compiled {:08x}, interpreted {:08x}\n", what, x, y);
  };
  differ("pc", compiledPc, referencePc);
  if (compiledPc != referencePc)
    out += "    words there: " + wordAt(b, compiledPc) + ", " + wordAt(b, referencePc) + "\n";
  differ("exit flags", a.exitFlags(), b.exitFlags());
  differ("cycle count", a.state()->current_cycle, b.state()->current_cycle);
  // Example: 20 reference cycles at 2 per opcode mean 10 instructions, which must equal the
  // compiled side's counted instructions.
  differ("instructions executed", compiledInstructions, referenceCycles / cyclesPerOpcode_);
  const mrec_registers &ra = a.regs(), &rb = b.regs();
  for (int r = 0; r < 32; ++r) differ(fmt::format("r{}", r), ra.gpr[r], rb.gpr[r]);
  differ("lo", ra.lo, rb.lo);
  differ("hi", ra.hi, rb.hi);
  for (int r = 0; r < 32; ++r) {
    differ(fmt::format("cop0 r{}", r), ra.cp0[r], rb.cp0[r]);
    differ(fmt::format("cop2 data r{}", r), ra.cp2d[r], rb.cp2d[r]);
    differ(fmt::format("cop2 control r{}", r), ra.cp2c[r], rb.cp2c[r]);
  }
  if (a.ioAccesses != b.ioAccesses) {
    out += "  I/O accesses: compiled" + describeAccesses(a.ioAccesses) + "\n    interpreted" +
           describeAccesses(b.ioAccesses) + "\n";
  }
  const auto storesA = storesOf(a.ramAccesses), storesB = storesOf(b.ramAccesses);
  // In the plain configuration, compiled code makes its own stores without the table, so only
  // memory contents are compared.
  if (!config_.plain && storesA != storesB) {
    out +=
        "  RAM stores: compiled" + describeAccesses(storesA) + "\n    interpreted" + describeAccesses(storesB) + "\n";
  }
  if (a.cop2Operations != b.cop2Operations) out += "  geometry commands differ\n";
  if (a.cop2Transfers != b.cop2Transfers) out += "  COP2 transfer notices differ\n";
  if (a.ramEnables != b.ramEnables) out += "  cache isolation differs\n";
  out += memoryDifference(a.ram() + dataWindow_, b.ram() + dataWindow_, dataWindow_, kWindowBytes, "RAM");
  // The 4 KiB page holding the block's start: an unsegmented 0x00010100 gives page 0x10000.
  const std::uint32_t code = mrec_kunseg(startPc) & 0x1FF000;
  out += memoryDifference(a.ram() + code, b.ram() + code, code, 0x1000, "code");
  out += memoryDifference(a.scratch(), b.scratch(), 0x1F800000, 0x400, "scratchpad");
  out += memoryDifference(a.io(), b.io(), 0x1F801000, 0x2000, "I/O registers");
  clearLogs(a);
  clearLogs(b);
  // Something may already be in out from run's boundary check, so the block description is added
  // whenever the result is not empty.
  if (out.empty()) return out;
  return describe(startPc, before) + out;
}

std::string LockStep::compareAllMemory() {
  GuestMachine& a = *compiled_;
  GuestMachine& b = *reference_;
  // The whole 2 MiB of RAM and 512 KiB of BIOS, for checks made after a walk rather than after
  // every step.
  return memoryDifference(a.ram(), b.ram(), 0, 0x200000, "RAM") +
         memoryDifference(a.bios(), b.bios(), 0x1FC00000, 0x80000, "BIOS");
}

// A budget of one cycle, which the header treats as one block.
std::string LockStep::step(std::uint32_t pc) { return run(pc, 1); }

std::string LockStep::run(std::uint32_t pc, std::uint32_t cycles) {
  // Registers and counters are taken before the run so that compare sees only what this run
  // changed.
  const mrec_registers before = compiled_->regs();
  const mrec_execution_stats& stats = compiled_->stats();
  const std::uint64_t instructions = stats.jit_instructions + stats.fallback_instructions;
  const std::uint64_t starts = blockStarts(stats);
  const std::uint64_t left = leftAtOnce(stats);
  const std::uint32_t referenceCycles = reference_->state()->current_cycle;
  mrec_state* a = compiled_->state();
  mrec_state* b = reference_->state();
  // Each machine runs to its own current cycle plus the same budget, so both stop at the same
  // target.
  const std::uint32_t compiledPc = mrec_execute(a, pc, a->current_cycle + cycles);
  const std::uint32_t referencePc = mrec_run_interpreter(b, pc, b->current_cycle + cycles);
  lastPc_ = compiledPc;
  lastReferencePc_ = referencePc;
  lastStartPc_ = pc;
  // With a block-boundary callback every block is entered through it, but
  // for the entries an admission spared.
  std::string boundary;
  // Runs ending with any of these flags skip the boundary-count check.
  constexpr std::uint32_t kNoEntry = kMrecExitMemoryFault | kMrecExitOutOfMemory | kMrecExitBoundaryStop |
                                     kMrecExitFallbackRefused | kMrecExitObservedStoreUnsupported;
  const std::uint64_t calls = compiled_->boundaryPcs.size();
  const std::uint64_t entered = blockStarts(stats) - starts;
  // Too few calls are reported only when admissions cannot explain them. Too many are reported
  // beyond the entries plus the blocks that left at once, e.g. 3 entries, 1 new such block and 5
  // calls give 5 > 4.
  if (config_.system && !(a->exit_flags & kNoEntry) &&
      ((calls < entered && !config_.admit) || calls > entered + leftAtOnce(stats) - left)) {
    boundary = fmt::format("  {} block-boundary calls for {} block entries\n", calls, entered);
  }
  return compare(pc, before, compiledPc, referencePc,
                 stats.jit_instructions + stats.fallback_instructions - instructions,
                 b->current_cycle - referenceCycles, std::move(boundary));
}

bool LockStep::excused() {
  // An access tagged as direct in an earlier run goes wherever its masked
  // address points, where the interpreter finds no memory.
  if ((reference_->exitFlags() & ~compiled_->exitFlags()) & kMrecExitMemoryFault) return true;
  const std::uint32_t pc = lastReferencePc_;
  // At a stop outside code, the run is excused only when the compiled machine faulted too.
  if (!isCode(pc)) return compiled_->exitFlags() & kMrecExitMemoryFault;
  // A jump into words that are no instructions (data), with a load in its
  // delay slot: whether the first of them reads the loaded register is
  // decided apart.
  if (mrec::is_undefined(reference_->peek(pc))) return true;
  if (lastPc_ != pc && isCode(lastPc_) && mrec::is_undefined(reference_->peek(lastPc_))) return true;
  // The optimizer takes a divide's zero and overflow checks out of the
  // block around them; a branch into their middle resumes in code that no
  // longer has them, where the interpreter starts a block that does.
  return mips::inDivideCheck(reference_->peek(lastStartPc_)) || mips::inDivideCheck(reference_->peek(pc));
}

LockStep::Walk LockStep::walk(std::uint32_t pc, std::uint32_t stopFlags, int maxSteps, std::uint32_t low,
                              std::uint32_t high) {
  Walk walk;
  walk.pc = pc;
  while (walk.steps < maxSteps) {
    // Each step starts at the pc where the compiled machine stopped.
    walk.difference = step(walk.pc);
    walk.pc = lastPc_;
    ++walk.steps;
    if (!walk.difference.empty()) {
      // An excused difference is cleared and ends the walk as stopped; any other difference is
      // returned as found.
      walk.excused = excused();
      walk.stopped = walk.excused;
      if (walk.excused) walk.difference.clear();
      return walk;
    }
    // The range is checked on the compiled machine's pc.
    if ((compiled_->exitFlags() & stopFlags) || walk.pc < low || walk.pc >= high) {
      walk.stopped = true;
      return walk;
    }
  }
  // Reaching maxSteps leaves stopped false.
  return walk;
}

}  // namespace recompiler_test
