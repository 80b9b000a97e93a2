#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "recompiler/mrec.h"
#include "recompiler/state.h"
#include "tests/recompiler/compiled_lockstep.h"
#include "tests/recompiler/mips_words.h"

// Guest code of the shapes the compiler treats apart, each run block by
// block and in whole runs against the interpreter in both configurations,
// and the counts, exits and observer calls that only compiled code makes.
namespace {

using namespace mips;
using recompiler_test::CompiledConfig;
using recompiler_test::GuestMachine;
using recompiler_test::LockStep;

constexpr std::uint32_t kCode = 0x800E0000;
constexpr std::uint32_t kHalt = 0x800F0000;  // a BREAK
constexpr std::uint32_t kData = 0x80100000;
constexpr std::uint32_t kStopFlags = kMrecExitBreak | kMrecExitSyscall | kMrecExitMemoryFault | kMrecExitOutOfMemory |
                                     kMrecExitUnknownInstruction | kMrecExitBoundaryStop | kMrecExitFallbackRefused |
                                     kMrecExitObservedStoreUnsupported | kMrecExitException;

// Case registers: guest registers by number, and these two COP0 ones.
using Registers = std::vector<std::pair<int, std::uint32_t>>;
constexpr int kStatus = 112;
constexpr int kCause = 113;

struct Case {
  std::string name;
  std::vector<std::uint32_t> words;  // at kCode, unless `pc` says otherwise
  Registers registers;
  std::uint32_t pc = kCode;
};

// The registers every case starts from: pointers to RAM, scratchpad, I/O
// and BIOS, then values that test signs and extensions; the geometry
// coprocessor on.
mrec_registers startRegisters(const Registers& changes) {
  mrec_registers regs{};
  regs.cp0[12] = 0x40000000;
  regs.gpr[4] = kData;
  regs.gpr[5] = 0x1F800000;
  regs.gpr[6] = 0x1F801040;
  regs.gpr[7] = 0xBFC00100;
  regs.gpr[8] = 0xFFFFFFFF;
  regs.gpr[9] = 0x7FFFFFFF;
  regs.gpr[10] = 0x80000000;
  regs.gpr[11] = 5;
  regs.gpr[12] = 0x12345678;
  regs.gpr[13] = 0xFFFF8001;
  regs.gpr[29] = kData + 0x8000;
  regs.gpr[31] = kHalt;
  regs.hi = 0x11111111;
  regs.lo = 0x22222222;
  for (int r = 0; r < 32; ++r) {
    regs.cp2d[r] = 0x00010001u * static_cast<std::uint32_t>(r + 1);
    regs.cp2c[r] = 0x01000100u * static_cast<std::uint32_t>(r + 3);
  }
  for (const auto& [reg, value] : changes) {
    if (reg == kStatus) {
      regs.cp0[12] = value;
    } else if (reg == kCause) {
      regs.cp0[13] = value;
    } else {
      regs.gpr[reg] = value;
    }
  }
  return regs;
}

// Memory both machines start from: counting bytes in RAM, scratchpad, I/O
// and BIOS, a BREAK at kHalt. BREAKs follow the code, then a jump that
// ends the block for code that runs past them.
void prepare(LockStep& lockStep, const Case& c) {
  lockStep.restart();
  lockStep.both([](GuestMachine& m) {
    for (std::uint32_t k = 0; k < 0x1000; ++k) m.ram()[(kData & 0x1FFFFF) + k] = static_cast<std::uint8_t>(k * 7 + 3);
    for (std::uint32_t k = 0; k < 0x400; ++k) m.scratch()[k] = static_cast<std::uint8_t>(k * 5 + 1);
    for (std::uint32_t k = 0; k < 0x2000; ++k) m.io()[k] = static_cast<std::uint8_t>(k * 3 + 2);
    for (std::uint32_t k = 0; k < 0x1000; ++k) m.bios()[k] = static_cast<std::uint8_t>(k * 11 + 5);
  });
  lockStep.poke(kHalt, {brk(), j(kHalt), kNop});
  std::vector<std::uint32_t> placed = c.words;
  placed.resize(placed.size() + 8, brk());
  placed.push_back(j(kHalt));
  placed.push_back(kNop);
  lockStep.poke(c.pc, placed);
  lockStep.setRegisters(startRegisters(c.registers));
}

// Runs a case block by block, then again in whole runs, against the
// interpreter: "" when both agree, else the case and what differs. Where
// compiled code may end blocks elsewhere than the interpreter does, only
// whole runs are compared.
enum class Steps { BlockByBlock, WholeRunsOnly };

std::string checkCase(LockStep& lockStep, const Case& c, Steps steps = Steps::BlockByBlock) {
  const auto failed = [&c](const std::string& how, const std::string& difference) {
    return difference.empty() ? difference : c.name + ", " + how + ":\n" + difference;
  };
  // Each way twice: the second time with what the first taught the
  // compiler (the memory classes of its accesses), which compiles blocks
  // again.
  for (int pass = 0; pass < 2 && steps == Steps::BlockByBlock; ++pass) {
    prepare(lockStep, c);
    const auto walk = lockStep.walk(c.pc, kStopFlags, 10'000);
    if (!walk.difference.empty()) {
      return failed(fmt::format("block by block, pass {}, block {}", pass, walk.steps), walk.difference);
    }
    if (!walk.stopped) return failed("block by block", "  never stopped\n");
    if (auto memory = lockStep.compareAllMemory(); !memory.empty()) return failed("block by block", memory);
  }
  for (int pass = 0; pass < 2; ++pass) {
    prepare(lockStep, c);
    std::uint32_t pc = c.pc;
    for (int runs = 0; runs < 100; ++runs) {
      if (auto difference = lockStep.run(pc, 100'000); !difference.empty()) {
        return failed(fmt::format("whole runs, pass {}, run {}", pass, runs), difference);
      }
      pc = lockStep.lastPc();
      if (lockStep.compiled().exitFlags() & kStopFlags) break;
    }
    if (auto memory = lockStep.compareAllMemory(); !memory.empty()) return failed("whole runs", memory);
  }
  return {};
}

// Cases that compiled code still gets wrong, run only by KnownFaults.
const std::vector<std::string> kKnownFaults = {};

bool isKnownFault(const Case& c) {
  return std::find(std::begin(kKnownFaults), std::end(kKnownFaults), c.name) != std::end(kKnownFaults);
}

// Every case of a table but the known faults; the first few that differ
// are reported.
void checkCases(LockStep& lockStep, const std::vector<Case>& cases) {
  int failures = 0;
  for (const Case& c : cases) {
    if (isKnownFault(c)) continue;
    const std::string failure = checkCase(lockStep, c);
    if (failure.empty()) continue;
    if (++failures <= 3) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(failures, 0) << "cases of " << cases.size() << " differ";
}

class CompiledCases : public testing::TestWithParam<CompiledConfig> {};

// Every conditional branch, taken and not taken, with the branch inside the
// block and outside it, and delay slots that change the compared register,
// load it, or are empty.
std::vector<Case> branchCases() {
  struct Kind {
    const char* name;
    std::uint32_t (*make)(int rs, int rt, std::int32_t offset);
  };
  static const Kind kKinds[] = {
      {"beq", [](int s, int t, std::int32_t o) { return beq(s, t, o); }},
      {"bne", [](int s, int t, std::int32_t o) { return bne(s, t, o); }},
      {"blez", [](int s, int, std::int32_t o) { return blez(s, o); }},
      {"bgtz", [](int s, int, std::int32_t o) { return bgtz(s, o); }},
      {"bltz", [](int s, int, std::int32_t o) { return bltz(s, o); }},
      {"bgez", [](int s, int, std::int32_t o) { return bgez(s, o); }},
      {"bltzal", [](int s, int, std::int32_t o) { return bltzal(s, o); }},
      {"bgezal", [](int s, int, std::int32_t o) { return bgezal(s, o); }},
      {"beq zero", [](int s, int, std::int32_t o) { return beq(s, 0, o); }},
      {"bne zero", [](int s, int, std::int32_t o) { return bne(s, 0, o); }},
  };
  static const std::pair<std::uint32_t, std::uint32_t> kValues[] = {
      {5, 5}, {5, 0xFFFFFFFF}, {0xFFFFFFFF, 5}, {0, 0}, {0x80000000, 0x7FFFFFFF}, {0, 1},
  };
  // The delay slot: a change of the compared register, a load into it
  // (read by the first instruction after the branch either way), a link
  // register write, or nothing.
  static const std::uint32_t kSlots[] = {addiu(14, 14, 1), lw(14, 4, 8), addiu(31, 0, 0x40), kNop};
  std::vector<Case> cases;
  for (const Kind& kind : kKinds) {
    for (const auto& [a, b] : kValues) {
      for (std::uint32_t slot : kSlots) {
        const std::uint32_t branch = kind.make(14, 15, 4);
        const Registers regs = {{14, a}, {15, b}};
        const std::string name = fmt::format("{} {:x},{:x} slot {:08x}", kind.name, a, b, slot);
        // Inside the block: the target reads the compared register and
        // the link register first.
        cases.push_back({name + " inside",
                         {addiu(2, 0, 0), branch, slot, addu(3, 14, 0), addiu(2, 2, 1), addiu(2, 2, 2),
                          addu(16, 14, 31), addiu(2, 2, 4), brk()},
                         regs});
        // The target in the next block, after a jump.
        cases.push_back(
            {name + " outside",
             {branch, slot, addu(3, 14, 0), j(kHalt), addiu(2, 2, 1), addu(16, 14, 31), addiu(2, 2, 4), brk()},
             regs});
      }
    }
  }
  // A branch whose delay slot is a branch; a branch back to the block's
  // start; an always-taken branch with and without a delay slot.
  cases.push_back({"branch in a delay slot",
                   {beq(0, 0, 3), bne(11, 0, 5), addiu(2, 0, 1), brk(), addiu(3, 0, 1), addiu(16, 0, 2), brk(),
                    addiu(17, 0, 3), brk(), addiu(18, 0, 4), brk()},
                   {}});
  // A branch in the delay slot of a branch, either taken or not, with a
  // load in the second one's delay slot.
  for (const auto& [first, second] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {2, 2}, {1, 1}}) {
    cases.push_back({fmt::format("branch {:x} in the slot of branch {:x}", second, first),
                     {beq(14, 15, 4), bne(15, 16, 5), lw(2, 4, 0), addu(3, 2, 0), brk(), addu(18, 2, 0), brk(),
                      addu(17, 2, 0), brk()},
                     {{14, 2}, {15, first}, {16, second}}});
  }
  // A linking branch back to the start of its block, its delay slot
  // writing or reading the link register.
  for (std::uint32_t slot : {sra(31, 4, 23), addu(3, 31, 0), sll(7, 19, 0)}) {
    cases.push_back({fmt::format("bltzal back, slot {:08x}", slot),
                     {addiu(14, 14, 1), bltzal(14, -2), slot, brk()},
                     {{14, 0xFFFFFFFD}}});
  }
  // Linking branches that test the link register itself.
  for (std::uint32_t value : {5u, 0xFFFFFFF0u}) {
    cases.push_back({fmt::format("bgezal on ra {:x}", value),
                     {bgezal(31, 3), addu(2, 31, 0), addu(3, 31, 0), brk(), addu(16, 31, 0), brk()},
                     {{31, value}}});
    cases.push_back({fmt::format("bltzal on ra {:x}", value),
                     {bltzal(31, 3), addu(2, 31, 0), addu(3, 31, 0), brk(), addu(16, 31, 0), brk()},
                     {{31, value}}});
  }
  // Jumps through a register that the delay slot reads for the last time,
  // changes, or that is also the link register.
  cases.push_back({"jr, register read last in its slot", {jr(16), addu(2, 16, 5)}, {{16, kHalt}}});
  cases.push_back(
      {"jalr, register read last in its slot", {jalr(31, 16), srlv(31, 6, 16)}, {{16, kHalt}, {6, 0x1234}}});
  cases.push_back({"jr, register changed in its slot", {jr(16), addiu(16, 16, 4)}, {{16, kHalt}}});
  cases.push_back({"jr ra, ra half loaded in its slot", {jr(31), lwl(31, 4, 1)}, {}});
  cases.push_back({"jr, register half loaded in its slot", {jr(16), lwr(16, 4, 2)}, {{16, kHalt}}});
  cases.push_back(
      {"jr, cached register half loaded in its slot", {addu(31, 16, 0), jr(31), lwl(31, 4, 1)}, {{16, kHalt}}});
  cases.push_back({"jr, linked register half loaded in its slot",
                   {bltzal(0, 5), kNop, brk(), kNop, jr(31), lwr(31, 4, 2), brk(), brk()},
                   {}});
  cases.push_back({"jalr, register loaded in its slot", {jalr(31, 16), lw(16, 4, 0)}, {{16, kHalt}}});
  cases.push_back({"jalr, register written by its link", {jalr(16, 16), addu(2, 16, 0)}, {{16, kHalt}}});
  cases.push_back({"always taken, empty slot", {beq(0, 0, 2), kNop, addiu(2, 0, 1), addiu(3, 0, 2), brk()}, {}});
  cases.push_back(
      {"always taken, full slot", {beq(11, 11, 2), addiu(2, 0, 9), addiu(2, 0, 1), addiu(3, 0, 2), brk()}, {}});
  return cases;
}

TEST_P(CompiledCases, BranchesTakenAndNotTakenRunTheirDelaySlots) {
  LockStep lockStep(GetParam());
  checkCases(lockStep, branchCases());
}

// Loops that run many times inside one block (local branches) or through
// the dispatcher, at several costs per instruction: the cycle counts and
// the instructions counted as compiled are exact.
TEST_P(CompiledCases, LoopsCountCyclesAndInstructionsExactly) {
  // r2 turns down from 10: 3 + 10 * 4 + 1 instructions.
  const std::vector<std::uint32_t> loop = {addiu(2, 0, 10), addiu(3, 3, 3), addiu(2, 2, -1),
                                           bne(2, 0, -3),   addiu(5, 5, 1), brk()};
  LockStep lockStep(GetParam());
  for (std::uint32_t cost : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << cost << " cycles an instruction");
    lockStep.setCyclesPerOpcode(cost);
    const Case c{"loop", loop, {{3, 0}, {5, 0}}};
    EXPECT_EQ(checkCase(lockStep, c), "");
    prepare(lockStep, c);
    ASSERT_EQ(lockStep.run(kCode, 100'000), "");
    GuestMachine& m = lockStep.compiled();
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    EXPECT_EQ(m.regs().gpr[3], 30u);
    EXPECT_EQ(m.stats().jit_instructions, 42u);
    EXPECT_EQ(m.stats().fallback_instructions, 0u);
    // Entered at the start, then at the loop's head each time round: from
    // the dispatcher, or (inside the block) at its resume point.
    EXPECT_EQ(m.stats().jit_block_entries, GetParam().system ? 10u : 11u);
    EXPECT_EQ(mrec_current_cycle_count(m.state()), 42u * cost);
    // A run that ends inside the loop: whole blocks past the target.
    prepare(lockStep, c);
    ASSERT_EQ(lockStep.run(kCode, 10 * cost), "");
    EXPECT_EQ(m.exitFlags(), 0u);
  }
}

// Loops whose head keeps guest registers in host registers: more words
// than the head keeps, loads and stores, calls out through the memory
// callbacks and the geometry coprocessor, multiplies, exceptions inside the
// loop (a system call, an address error, the coprocessor off), nested loops, a head also reached by a forward branch, a kept word
// copied and overwritten. r2 counts the turns down.
std::vector<Case> keptLoopCases() {
  const auto loop = [](std::vector<std::uint32_t> body, std::uint32_t slot) {
    std::vector<std::uint32_t> words = {addiu(2, 0, 6)};
    words.insert(words.end(), body.begin(), body.end());
    words.push_back(addiu(2, 2, -1));
    words.push_back(bne(2, 0, -static_cast<std::int32_t>(body.size()) - 2));
    words.push_back(slot);
    words.push_back(addu(17, 3, 12));
    words.push_back(brk());
    return words;
  };
  return {
      {"more words than the head keeps",
       loop({addiu(3, 3, 3), xor_(12, 12, 3), addu(13, 13, 12), sll(14, 3, 2), subu(15, 14, 13), or_(16, 15, 9)},
            addiu(18, 18, 1)),
       {{3, 1}, {12, 7}}},
      {"loads and stores",
       loop({lw(3, 4, 0), addu(12, 12, 3), sw(12, 4, 0x100), lbu(13, 4, 0x101), addiu(4, 4, 4)}, sb(3, 4, 0x200)),
       {}},
      {"stores to I/O and loads from the BIOS",
       loop({sw(2, 6, 0), lw(13, 7, 0), addu(12, 12, 13), addiu(7, 7, 4)}, sh(12, 5, 0x10)),
       {}},
      {"geometry moves", loop({mtc2(3, 9), addiu(3, 3, 5), mfc2(12, 9), addu(13, 13, 12)}, kNop), {{3, 0x40}}},
      {"geometry move with the coprocessor off", loop({addiu(3, 3, 5), addu(12, 12, 3), mtc2(3, 9)}, kNop),
       {{3, 0x40}, {kStatus, 0}}},
      {"multiplies", loop({mult(3, 12), mflo(13), mfhi(14), addu(12, 13, 14), addiu(3, 3, 7)}, kNop),
       {{3, 0x12345}, {12, 0x6789}}},
      {"divides", loop({div_(12, 3), mflo(13), mfhi(14), addu(12, 12, 14), addiu(3, 3, 1)}, kNop),
       {{3, 1}, {12, 0x7FFF0000}}},
      {"syscall on the fourth turn",
       loop({addiu(3, 3, 1), addu(12, 12, 3), bne(3, 11, 2), kNop, syscall(), addiu(13, 13, 1)}, addu(14, 14, 12)),
       {{3, 1}, {11, 5}}},
      {"address error on the second turn", loop({addu(14, 4, 3), lw(13, 14, 0), addiu(3, 3, 2), addu(12, 12, 13)}, kNop),
       {{3, 0}}},
      {"nested loops",
       {addiu(2, 0, 3), addiu(15, 0, 4), addiu(3, 3, 1), addu(12, 12, 3), addiu(15, 15, -1), bne(15, 0, -4),
        addu(13, 13, 12), addiu(2, 2, -1), bne(2, 0, -8), addiu(14, 14, 1), brk()},
       {}},
      {"head also reached forward",
       {addiu(2, 0, 5), beq(11, 11, 3), addiu(12, 0, 9), addiu(13, 0, 7), addiu(12, 12, 1), addu(13, 13, 12),
        addiu(2, 2, -1), bne(2, 0, -4), kNop, brk()},
       {}},
      {"kept word copied then overwritten",
       loop({addu(13, 12, 0), addiu(12, 3, 1), addu(3, 13, 12), sra(14, 3, 1)}, addu(15, 15, 14)),
       {{3, 5}, {12, 9}}},
      {"words written first in the turn, read after the loop",
       loop({sll(3, 9, 1), addu(12, 12, 3), sra(13, 3, 4), sltu(14, 3, 9), srl(15, 10, 1), addu(16, 16, 15)},
            slt(18, 3, 15)),
       {}},
      {"a word written first in the turn, its write skipped on odd turns",
       loop({andi(14, 2, 1), bne(14, 0, 2), kNop, addu(3, 9, 9), slt(15, 3, 0), addu(16, 16, 15)}, kNop),
       {}},
      {"sums past 32 bits in a loop from the block's start, read signed after it",
       {addu(3, 3, 12), addiu(12, 12, 0x7FFF), subu(13, 13, 3), sw(3, 4, 0), lw(15, 4, 0), addu(16, 16, 15),
        addiu(4, 4, 4), addiu(2, 2, -1), bne(2, 0, -9), kNop, slt(18, 13, 3), sra(19, 12, 3), sltu(20, 3, 13),
        mult(3, 13), mfhi(21), brk()},
       {{2, 6}, {3, 0x7FFFFFF0}, {12, 0x7FFFFF00}, {13, 0x80000010}}},
      {"a pointer read only as an address and in an equality",
       {lbu(13, 4, 0), addiu(4, 4, 1), addu(12, 12, 13), bne(4, 14, -4), kNop, slt(18, 4, 14), sra(19, 4, 1), brk()},
       {{14, kData + 8}}},
      {"shifts and compares on one input in other forms",
       loop({srl(12, 8, 4), slt(14, 8, 0), sra(15, 13, 3), srl(16, 13, 1), sltu(18, 8, 13), slti(19, 15, -5),
             sra(3, 12, 1)},
            srl(20, 8, 0)),
       {}},
  };
}

TEST_P(CompiledCases, LoopsKeepRegistersAcrossTheirHeadExactly) {
  LockStep lockStep(GetParam());
  checkCases(lockStep, keptLoopCases());
  // Runs too short for a turn leave the loop at its back branch and come
  // back in at its head through the dispatcher.
  for (const Case& c : keptLoopCases()) {
    for (std::uint32_t budget : {1u, 5u, 9u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", runs of " << budget << " cycles");
      prepare(lockStep, c);
      std::uint32_t pc = c.pc;
      int runs = 0;
      for (; runs < 1000 && !(lockStep.compiled().exitFlags() & kStopFlags); ++runs) {
        ASSERT_EQ(lockStep.run(pc, budget), "");
        pc = lockStep.lastPc();
      }
      EXPECT_LT(runs, 1000);
      EXPECT_EQ(lockStep.compareAllMemory(), "");
    }
  }
}

// A loop that only waits spends the rest of the run at once when the
// compiler sees it (no block-boundary callback); as the system runs, it
// goes round through the dispatcher until the run's cycles are spent.
TEST_P(CompiledCases, IdleLoopsSpendTheRestOfTheRun) {
  LockStep lockStep(GetParam());
  // A branch to itself on a register it never changes (r11 is 5).
  const Case c{"idle", {addiu(2, 2, 1), bne(11, 0, -1), kNop, brk()}, {}};
  prepare(lockStep, c);
  GuestMachine& m = lockStep.compiled();
  const std::uint32_t pc = mrec_execute(m.state(), kCode, 1000);
  EXPECT_EQ(pc, kCode + 4);
  EXPECT_EQ(m.exitFlags(), 0u);
  EXPECT_EQ(m.regs().gpr[2], 1u);
  if (GetParam().system) {
    // 6 cycles, then 4 a turn until the count reaches 1000.
    EXPECT_EQ(mrec_current_cycle_count(m.state()), 1002u);
    EXPECT_EQ(m.stats().jit_instructions, 501u);
  } else {
    EXPECT_EQ(mrec_current_cycle_count(m.state()), 1000u);
    EXPECT_EQ(m.stats().jit_instructions, 3u);
  }
  // Block by block the loop runs as interpreted.
  prepare(lockStep, c);
  const auto walk = lockStep.walk(kCode, kStopFlags, 50);
  EXPECT_EQ(walk.difference, "");
}

// Loads in every delay the console has: the instruction after a load, a
// load in a delay slot whose target reads the register, a load that ends a
// block.
std::vector<Case> loadDelayCases() {
  return {
      {"reader after a load", {lw(2, 4, 0), addu(3, 2, 0), addu(16, 2, 0), brk()}, {{2, 0x99}}},
      {"load, its reader, BREAK", {lw(2, 4, 0), addu(3, 2, 0), brk()}, {{2, 0x99}}},
      {"load, BREAK", {lw(2, 4, 0), brk()}, {{2, 0x99}}},
      {"load, SYSCALL", {lw(2, 4, 0), syscall()}, {{2, 0x99}}},
      {"load, unknown instruction", {lw(2, 4, 0), 0x3Fu << 26}, {{2, 0x99}}},
      {"writer after a load", {lw(2, 4, 0), addiu(2, 0, 7), addu(16, 2, 0), brk()}, {}},
      {"load then load", {lw(2, 4, 0), lw(2, 4, 4), addu(3, 2, 0), addu(16, 2, 0), brk()}, {}},
      {"taken branch, target reads",
       {beq(0, 0, 3), lw(2, 4, 0), addiu(3, 0, 1), brk(), addu(16, 2, 0), addu(17, 2, 0), brk()},
       {{2, 0x55}}},
      {"taken branch, target writes",
       {beq(0, 0, 3), lw(2, 4, 0), addiu(3, 0, 1), brk(), addiu(2, 0, 3), addu(17, 2, 0), brk()},
       {{2, 0x55}}},
      {"not taken branch", {bne(0, 0, 3), lw(2, 4, 0), addu(3, 2, 0), brk(), addu(16, 2, 0), brk()}, {{2, 0x55}}},
      {"jump, target reads", {j(kCode + 0x40), lw(2, 4, 0)}, {{2, 0x55}}},
      {"jump, target ignores", {j(kCode + 0x80), lw(2, 4, 0)}, {{2, 0x55}}},
      {"jump register, target jumps", {jr(31), lw(31, 4, 0)}, {{31, kCode + 0xC0}}},
      {"jalr loading its link, target reads it", {jalr(31, 20), lw(31, 4, 0)}, {{20, kCode + 0xC0}}},
      {"jalr loading its link, target ignores it", {jalr(31, 20), lw(31, 4, 0)}, {{20, kCode + 0x80}}},
      {"jal loading its link, target reads it", {jal(kCode + 0xC0), lh(31, 4, 0)}, {}},
      {"byte and half loads",
       {lb(2, 4, 1), lbu(3, 4, 0x7F), lh(14, 4, 0x7E), lhu(15, 4, 0x7E), addu(16, 2, 3), addu(17, 14, 15), brk()},
       {}},
      {"MFC0 after its move", {mtc0(11, 3), mfc0(2, 3), addu(3, 2, 0), addu(16, 2, 0), brk()}, {}},
      {"MFC2 at the end of a block", {jr(31), mfc2(2, 9)}, {{31, kCode + 0x40}}},
  };
}

std::vector<std::uint32_t> withTargets(std::vector<std::uint32_t> words) {
  // The targets of the jumps above, at kCode + 0x40, 0x80, 0xC0.
  words.resize(0x40 / 4, kNop);
  for (std::uint32_t w : {addu(3, 2, 0), addu(16, 2, 0), brk()}) words.push_back(w);
  words.resize(0x80 / 4, kNop);
  for (std::uint32_t w : {addiu(3, 0, 2), addu(16, 2, 0), brk()}) words.push_back(w);
  words.resize(0xC0 / 4, kNop);
  for (std::uint32_t w : {jr(31), addu(17, 31, 0), addu(3, 31, 0), brk()}) words.push_back(w);
  return words;
}

TEST_P(CompiledCases, LoadsWaitForTheirDelay) {
  LockStep lockStep(GetParam());
  std::vector<Case> cases = loadDelayCases();
  for (Case& c : cases) c.words = withTargets(c.words);
  checkCases(lockStep, cases);
}

// A branch whose delay slot holds a jump, a load, an ALU instruction or an
// MTC2 that traps (the geometry coprocessor off), taken and not taken: at
// a jump's target, that jump's delay slot empty or loading the register
// the branch reads (the branch decides
// on the register's old value, 0x99; the load brings 0). A jump in the slot
// takes effect after the one instruction at the branch's target (or after
// the branch's slot when it is not taken); both machines stop where both
// have run the same instructions.
TEST_P(CompiledCases, BranchesAfterADelayedLoadRunTheirSlotsAsTheConsole) {
  constexpr std::uint32_t kBranch = kCode + 0x40;  // the branch
  constexpr std::uint32_t kJumpTarget = kCode + 0x80;
  struct Slot {
    const char* name;
    std::uint32_t word;
  };
  const Slot slots[] = {
      {"a jump", j(kJumpTarget)},
      {"a linking jump", jalr(3, 20)},
      {"a branch", bgez(0, 7)},
      {"a load", lw(5, 4, 4)},
      {"an ALU instruction", addiu(5, 2, 1)},
      {"a trapping MTC2", mtc2(2, 9)},
  };
  std::vector<Case> cases;
  for (const Slot& slot : slots) {
    for (const bool taken : {true, false}) {
      std::vector<std::uint32_t> words(0x90 / 4, brk());
      words[0] = j(kBranch);
      words[1] = lw(2, 4, 0x2000);
      const auto at = [&words](std::uint32_t address, std::initializer_list<std::uint32_t> code) {
        std::copy(code.begin(), code.end(), words.begin() + (address - kCode) / 4);
      };
      // Not taken it goes on after its slot; taken, 16 bytes on.
      at(kBranch, {taken ? bne(2, 0, 3) : beq(2, 0, 3), slot.word, addu(16, 5, 2), brk(), addu(17, 5, 2),
                   addiu(18, 0, 1)});
      at(kJumpTarget, {addu(19, 16, 17), addiu(21, 0, 1)});
      const Registers registers = {{2, 0x99}, {20, kJumpTarget}, {kStatus, 0}};
      const std::string name = fmt::format("{} in the slot of a branch {}", slot.name, taken ? "taken" : "not taken");
      cases.push_back({name + " after a delayed load", words, registers});
      words[1] = kNop;
      cases.push_back({name, words, registers});
    }
  }
  LockStep lockStep(GetParam());
  checkCases(lockStep, cases);
}

// Loads and stores of every width to every region, through every segment
// and mirror, with known and unknown addresses.
std::vector<Case> memoryCases() {
  std::vector<Case> cases;
  struct Region {
    const char* name;
    std::uint32_t address;
    bool writable;
  };
  static const Region kRegions[] = {
      {"RAM", 0x80100200, true},        {"RAM uncached", 0xA0100200, true}, {"RAM physical", 0x00100200, true},
      {"RAM mirror", 0x80700200, true}, {"scratchpad", 0x1F800100, true},   {"scratchpad cached", 0x9F800100, true},
      {"I/O", 0x1F801100, true},        {"BIOS", 0xBFC00200, false},
  };
  for (const Region& region : kRegions) {
    const std::uint32_t hi = (region.address + 0x8000) >> 16, lo = region.address & 0xFFFF;
    std::vector<std::uint32_t> loads = {lb(2, 20, 1),    lbu(3, 20, 3),   lh(14, 20, 2), lhu(15, 20, 6), lw(16, 20, 8),
                                        lwl(17, 20, 13), lwr(17, 20, 10), lb(0, 20, 0),  lw(18, 20, -4), kNop};
    std::vector<std::uint32_t> stores = {sb(12, 20, 1),   sh(13, 20, 2), sw(12, 20, 8), swl(13, 20, 13),
                                         swr(12, 20, 18), sb(8, 20, 23), sh(8, 20, 30), sw(0, 20, -4)};
    std::vector<std::uint32_t> body = loads;
    if (region.writable) {
      body.insert(body.end(), stores.begin(), stores.end());
      body.insert(body.end(), loads.begin(), loads.end());
    }
    body.push_back(brk());
    // Unknown base: the register holds the address; known: the block
    // builds it.
    const std::vector<std::uint32_t>& unknown = body;
    std::vector<std::uint32_t> known = {lui(20, static_cast<std::int32_t>(hi)),
                                        addiu(20, 20, static_cast<std::int32_t>(lo))};
    known.insert(known.end(), body.begin(), body.end());
    cases.push_back({std::string(region.name) + ", address in a register", unknown, {{20, region.address}}});
    cases.push_back({std::string(region.name) + ", address known", known, {}});
  }
  // The stack pointer and the global pointer as bases.
  cases.push_back({"stack",
                   {sw(12, 29, 4), sh(13, 29, 10), sb(8, 29, 13), lw(2, 29, 4), lhu(3, 29, 10), lb(14, 29, 13),
                    sw(31, 29, -8), lw(15, 29, -8), kNop, brk()},
                   {}});
  // Stores of the base register itself, through the stack pointer and
  // through another register (known and not).
  for (int base : {29, 17}) {
    std::vector<std::uint32_t> self = {
        sw(base, base, 0x34), sh(base, base, 0x3A), sb(base, base, 0x3D), swl(base, base, 0x43), swr(base, base, 0x44),
        sw(base, base, -8),   lw(2, base, 0x34),    lw(3, base, 0x40),    lw(14, base, -8),      brk()};
    cases.push_back({fmt::format("stores of the base r{}", base), self, {{17, kData + 0x200}}});
    self.insert(self.begin(), {lui(base, 0x8010), ori(base, base, 0x300)});
    cases.push_back({fmt::format("stores of the known base r{}", base), self, {}});
  }
  cases.push_back({"a load, then a store of the base",
                   {lb(2, 4, 0xD), sw(17, 17, 0x6C), lw(3, 17, 0x6C), brk()},
                   {{4, 0xFFFFFFF8}, {17, kData + 0x60}}});
  // After a branch not taken (its registers restored for the path).
  for (std::uint32_t branch : {bltzal(22, 7), bgez(20, 7), bne(21, 0, 7)}) {
    cases.push_back({fmt::format("a store of the base after branch {:08x}", branch),
                     {branch, kNop, sw(17, 17, 0x6C), sh(7, 7, -0x22), brk()},
                     {{20, 0xFFFFFFFF}, {21, 0}, {22, 5}, {17, kData + 0x60}, {7, 0xA0100240}}});
    cases.push_back({fmt::format("a store of the base in the slot of branch {:08x}", branch),
                     {branch, sh(7, 7, -0x22), sw(17, 17, 0x6C), brk()},
                     {{20, 0xFFFFFFFF}, {21, 0}, {22, 5}, {17, kData + 0x60}, {7, 0xA0100240}}});
  }
  cases.push_back({"a store of the base before a return",
                   {addiu(2, 0, 0x7FFF), blez(2, 7), sw(4, 4, 0x1C), sra(10, 15, 23), jr(31), xor_(8, 0, 0)},
                   {{4, kData + 0x340}}});
  cases.push_back({"a byte store of the base before a jump", {sb(5, 5, -10), j(kHalt), kNop}, {{5, kData + 0x350}}});
  // Registers a store used, tested as signed right after it.
  cases.push_back({"a byte store's value tested after it",
                   {addiu(17, 0, 0x3B), sb(5, 17, 0x12), bltz(5, 2), kNop, brk(1), kNop, brk()},
                   {{5, 0x95232161}}});
  cases.push_back({"an unaligned store's base tested after it",
                   {swl(18, 5, 11), swr(18, 5, 8), blez(5, 2), kNop, brk(1), kNop, brk()},
                   {{5, 0x801013E8}}});
  cases.push_back(
      {"a store of the base, fused halves", {swr(29, 29, -0x17), swl(29, 29, -0x14), lw(3, 29, -0x14), brk()}, {}});
  // Unaligned pairs at every offset.
  std::vector<std::uint32_t> unaligned;
  for (int offset = 0; offset < 4; ++offset) {
    unaligned.push_back(lwl(2, 4, offset + 3));
    unaligned.push_back(lwr(2, 4, offset));
    unaligned.push_back(swl(12, 4, 0x40 + offset + 3));
    unaligned.push_back(swr(12, 4, 0x40 + offset));
    unaligned.push_back(addu(16, 16, 2));
  }
  unaligned.push_back(brk());
  cases.push_back({"unaligned pairs", unaligned, {}});
  // A base moved in the block just before its load, which the uncached
  // segment's way and the C path read from the machine.
  for (std::uint32_t address : {0xA0100200u, 0x1F800400u}) {
    cases.push_back({fmt::format("loads through a base moved before each, from {:08x}", address),
                     {addiu(20, 20, 8), lw(2, 20, 0), addiu(20, 20, 4), lbu(3, 20, 1), addu(16, 2, 3), brk()},
                     {{20, address - 8}}});
  }
  // Nothing is mapped there.
  cases.push_back({"unmapped load", {addiu(2, 0, 1), lw(3, 20, 0), addiu(2, 0, 2), brk()}, {{20, 0x1F000000}}});
  cases.push_back({"unmapped LWC2", {addiu(2, 0, 1), lwc2(25, 20, -0x70), addiu(2, 0, 2), brk()}, {{20, 0x2200B800}}});
  cases.push_back({"unmapped store", {addiu(2, 0, 1), sw(3, 20, 0), addiu(2, 0, 2), brk()}, {{20, 0x1F000000}}});
  return cases;
}

TEST_P(CompiledCases, LoadsAndStoresReachEveryRegion) {
  LockStep lockStep(GetParam());
  checkCases(lockStep, memoryCases());
}

// Stores into code: into the block itself, ahead of the pc, and into a
// block that already ran.
TEST_P(CompiledCases, StoresIntoCodeRebuildIt) {
  const std::uint32_t newWord = addiu(3, 0, 7);
  const std::vector<Case> cases = {
      {"ahead in its own block",
       {lui(4, 0x800E), lui(2, static_cast<std::int32_t>(newWord >> 16)),
        ori(2, 2, static_cast<std::int32_t>(newWord & 0xFFFF)), sw(2, 4, 0x14), kNop, addiu(3, 0, 1), addu(16, 3, 0),
        brk()},
       {}},
      {"into a block that ran, then into it again",
       // Runs the routine at kCode + 0x40 three times, patching it between.
       {jal(kCode + 0x40), kNop, addu(16, 2, 0), lw(14, 20, 0), sw(21, 20, 0), jal(kCode + 0x40), kNop, addu(17, 2, 0),
        sw(14, 20, 0), jal(kCode + 0x40), kNop, addu(18, 2, 0), brk(), kNop, kNop, kNop, addiu(2, 0, 1), jr(31), kNop},
       {{20, kCode + 0x40}, {21, addiu(2, 0, 9)}}},
      {"a byte into the next word",
       {lui(4, 0x800E), addiu(2, 0, 0x22), sb(2, 4, 0x10), kNop, addiu(3, 0, 0x11), addu(16, 3, 0), brk()},
       {}},
  };
  LockStep lockStep(GetParam());
  checkCases(lockStep, cases);
}

// Code rewritten where a compiled block had a branch target inside it
// runs anew when the pc next gets there, also after an access of the old
// block was given its memory class (which sends the block to be compiled
// again).
TEST_P(CompiledCases, RewrittenBranchTargetsRunTheNewCode) {
  struct Rewrite {
    const char* name;
    std::uint32_t access;  // the instruction at the branch target
  };
  const Rewrite rewrites[] = {{"arithmetic", addiu(3, 0, 5)},
                              {"a load not yet classed", lw(3, 4, 0)},
                              {"a store not yet classed", sw(3, 4, 0)}};
  LockStep lockStep(GetParam());
  for (const Rewrite& rw : rewrites) {
    SCOPED_TRACE(rw.name);
    const Case old{"old", {bne(5, 0, 2), kNop, addiu(2, 2, 1), rw.access, addiu(2, 2, 2), brk()}, {{5, 1}}};
    prepare(lockStep, old);
    ASSERT_EQ(lockStep.run(kCode, 1000), "");
    lockStep.poke(kCode, {addiu(2, 0, 7), addiu(2, 0, 8), addiu(2, 0, 8), addiu(2, 0, 9), brk()});
    EXPECT_EQ(lockStep.run(kCode + 12, 1000), "");
    EXPECT_EQ(lockStep.compiled().regs().gpr[2], 9u);
  }
}

// What a case leaves that an instruction can change.
std::string machineState(GuestMachine& m) {
  const mrec_registers& regs = m.regs();
  std::string text = fmt::format("hi {:08x} lo {:08x} sr {:08x} ir1 {:08x}", regs.hi, regs.lo, regs.cp0[12],
                                 regs.cp2d[9]);
  for (int reg = 1; reg < 32; ++reg) text += fmt::format(" r{} {:08x}", reg, regs.gpr[reg]);
  return text;
}

// The console ignores the spare fields of these words: each runs as the
// plain instruction does, alone and in delay slots, compiled as
// interpreted. The first is a divide found in a taken bgtz's delay slot
// whose rd and shamt both name sp.
TEST_P(CompiledCases, SpareFieldsAreIgnored) {
  struct Spare {
    const char* name;
    std::uint32_t word;
    std::uint32_t plain;
    bool jumps;  // not for a delay slot
  };
  const Spare spares[] = {
      {"divu naming sp twice", 0x02CAEF5B, divu(22, 10), false},
      {"div", r(0x1A, 3, 12, 11, 7), div_(12, 11), false},
      {"mult", r(0x18, 5, 12, 13, 9), mult(12, 13), false},
      {"multu", r(0x19, 29, 12, 13, 29), multu(12, 13), false},
      {"mfhi", r(0x10, 14, 12, 13, 3), mfhi(14), false},
      {"mflo", r(0x12, 14, 12, 13, 3), mflo(14), false},
      {"mthi", r(0x11, 14, 12, 13, 3), mthi(12), false},
      {"mtlo", r(0x13, 14, 12, 13, 3), mtlo(12), false},
      {"sll", r(0x00, 14, 12, 13, 4), sll(14, 13, 4), false},
      {"srl", r(0x02, 14, 12, 13, 4), srl(14, 13, 4), false},
      {"sllv", r(0x04, 14, 11, 12, 9), sllv(14, 12, 11), false},
      {"addu", r(0x21, 14, 12, 13, 5), addu(14, 12, 13), false},
      {"slt", r(0x2A, 14, 12, 13, 5), slt(14, 12, 13), false},
      {"lui", i(0x0F, 14, 12, 0x1234), lui(14, 0x1234), false},
      {"mtc2", cop(0x12, 4, 12, 9, 0x3F), mtc2(12, 9), false},
      {"mfc0", cop(0x10, 0, 14, 12, 0x7FF), mfc0(14, 12), false},
      {"jr", r(0x08, 14, 31, 13, 3), jr(31), true},
      {"jalr", r(0x09, 16, 31, 13, 3), jalr(16, 31), true},
      {"blez", i(0x06, 13, 11, 2), blez(11, 2), true},
      {"bgtz", i(0x07, 13, 11, 2), bgtz(11, 2), true},
      {"regimm 0x02", regimm(0x02, 8, 2), bltz(8, 2), true},
      {"regimm 0x13", regimm(0x13, 11, 2), bgez(11, 2), true},
      {"regimm 0x10", regimm(0x10, 8, 2), bltzal(8, 2), true},
      {"regimm 0x0E", regimm(0x0E, 11, 2), bltz(11, 2), true},
  };
  // Where the word goes: alone, then after a taken bgtz, a not-taken bne
  // and a jump.
  const auto placed = [](std::uint32_t word, int where) -> std::vector<std::uint32_t> {
    const std::uint32_t before[] = {kNop, bgtz(11, 3), bne(0, 0, 3), j(kCode + 20)};
    return {addiu(2, 0, 1), before[where], word, addiu(2, 2, 1), addiu(2, 2, 2), addiu(2, 2, 4), brk()};
  };
  const Registers regs = {{22, 1000}, {16, 0x55}};
  LockStep lockStep(GetParam());
  for (const Spare& spare : spares) {
    for (int where = 0; where < (spare.jumps ? 1 : 4); ++where) {
      const std::string name = fmt::format("{} at {}", spare.name, where);
      SCOPED_TRACE(name);
      const Case plain{name + " plain", placed(spare.plain, where), regs};
      const Case spared{name, placed(spare.word, where), regs};
      ASSERT_EQ(checkCase(lockStep, plain), "");
      const std::string expected = machineState(lockStep.compiled());
      ASSERT_EQ(checkCase(lockStep, spared), "");
      EXPECT_EQ(machineState(lockStep.compiled()), expected);
    }
  }
}

// SYSCALL and BREAK stop the run at their own pc, in a delay slot with
// 0x100 too; words with no meaning and refused coprocessor words enter the
// exception vector, while a word Status lets run for a coprocessor the
// console lacks changes nothing; the instructions before them count.
TEST_P(CompiledCases, ExceptionsStopAtTheirInstruction) {
  struct Stop {
    Case c;
    std::uint32_t flags;
    std::uint32_t pc;
  };
  const Stop stops[] = {
      {{"syscall", {addiu(2, 0, 1), syscall(), addiu(2, 0, 2), brk()}, {}}, kMrecExitSyscall, kCode + 4},
      {{"break", {addiu(2, 0, 1), brk(3), addiu(2, 0, 2)}, {}}, kMrecExitBreak, kCode + 4},
      {{"syscall in a jump's slot", {addiu(2, 0, 1), j(kHalt), syscall()}, {}},
       kMrecExitSyscall | kMrecExitDelaySlotException,
       kCode + 8},
      {{"break in a branch's slot", {addiu(2, 0, 1), beq(0, 0, 4), brk()}, {}},
       kMrecExitBreak | kMrecExitDelaySlotException,
       kCode + 8},
      {{"break in a not-taken branch's slot", {addiu(2, 0, 1), beq(11, 0, 4), brk()}, {}},
       kMrecExitBreak | kMrecExitDelaySlotException,
       kCode + 8},
      {{"opcode 0x3F", {addiu(2, 0, 1), 0x3Fu << 26, addiu(2, 0, 2)}, {}}, kMrecExitException, 0x80000080},
      {{"opcode 0x1A", {addiu(2, 0, 1), 0x1Au << 26 | 2 << 11, addiu(2, 0, 2)}, {}}, kMrecExitException, 0x80000080},
      {{"COP1", {addiu(2, 0, 1), 0x11u << 26, addiu(2, 0, 2)}, {}}, kMrecExitException, 0x80000080},
      {{"COP1 enabled", {addiu(2, 0, 1), 0x11u << 26, brk()}, {{kStatus, 0x20000000}}}, kMrecExitBreak, kCode + 8},
      {{"COP2 off", {addiu(2, 0, 1), mtc2(2, 9), addiu(2, 0, 2)}, {{kStatus, 0}}}, kMrecExitException, 0x80000080},
      {{"LWC0", {addiu(2, 0, 1), 0xC0000000, addiu(2, 0, 2)}, {}}, kMrecExitException, 0x80000080},
      {{"SPECIAL 0x05", {addiu(2, 0, 1), r(0x05, 3, 2, 2), addiu(2, 0, 2)}, {}}, kMrecExitException, 0x80000080},
      {{"LWC0 with coprocessor 0 on", {addiu(2, 0, 1), 0xC0000000, brk()}, {{kStatus, 0x10000000}}},
       kMrecExitBreak,
       kCode + 8},
      {{"divide-check break first in a block", {0x0007000D, addiu(2, 0, 2)}, {{2, 1}}}, kMrecExitBreak, kCode},
      {{"divide-check break after a loop",
        {addiu(2, 0, 1), addiu(3, 0, 2), addiu(3, 3, -1), bne(3, 0, -2), kNop, 0x0007000D, addiu(2, 0, 2)},
        {}},
       kMrecExitBreak,
       kCode + 20},
      {{"JALR ra, ra", {jalr(31, 31), addiu(2, 0, 1)}, {}}, kMrecExitBreak, kHalt},
  };
  LockStep lockStep(GetParam());
  for (const Stop& s : stops) {
    EXPECT_EQ(checkCase(lockStep, s.c), "");
    prepare(lockStep, s.c);
    GuestMachine& m = lockStep.compiled();
    EXPECT_EQ(mrec_execute(m.state(), kCode, 1000), s.pc) << s.c.name;
    EXPECT_EQ(m.exitFlags(), s.flags) << s.c.name;
    EXPECT_EQ(m.regs().gpr[2], 1u) << s.c.name;
  }
}

// Writes to Status and Cause, and RFE, that leave a software interrupt
// pending and enabled, or newly enable interrupt line 0, end the run right
// after them; read-only registers; a Status write from the uncached segment.
TEST_P(CompiledCases, StatusAndCauseWritesEndTheRun) {
  struct Exit {
    Case c;
    std::uint32_t flags;
    std::uint32_t pc;  // where the run stops
  };
  const Exit exits[] = {
      {{"status enabling a pending interrupt",
        {addiu(2, 0, 1), mtc0(14, 12), addiu(2, 0, 2), brk()},
        {{14, 0x101}, {kCause, 0x100}}},
       kMrecExitCheckInterrupt,
       kCode + 8},
      {{"status enabling interrupt line 0", {addiu(2, 0, 1), mtc0(14, 12), addiu(2, 0, 2), brk()}, {{14, 0x401}}},
       kMrecExitCheckInterrupt,
       kCode + 8},
      {{"status with nothing pending", {addiu(2, 0, 1), mtc0(14, 12), addiu(2, 0, 2), brk()}, {{14, 0x201}}},
       kMrecExitBreak,
       kCode + 12},
      {{"cause raising an enabled interrupt",
        {addiu(2, 0, 1), mtc0(14, 13), addiu(2, 0, 2), brk()},
        {{14, 0x200}, {kStatus, 0x201}}},
       kMrecExitCheckInterrupt,
       kCode + 8},
      {{"cause with interrupts off",
        {addiu(2, 0, 1), mtc0(14, 13), addiu(2, 0, 2), brk()},
        {{14, 0x300}, {kStatus, 0x300}}},
       kMrecExitBreak,
       kCode + 12},
      {{"read-only registers",
        {addiu(2, 0, 1), mtc0(14, 8), mtc0(14, 14), mtc0(14, 15), mtc0(14, 3), mfc0(15, 8), mfc0(16, 3), kNop, brk()},
        {{14, 0xABCD}}},
       kMrecExitBreak,
       kCode + 32},
      {{"RFE", {addiu(2, 0, 1), rfe(), mfc0(16, 12), kNop, brk()}, {{kStatus, 0xC}}}, kMrecExitBreak, kCode + 16},
      {{"RFE with a pending interrupt",
        {addiu(2, 0, 1), rfe(), addiu(2, 0, 2), kNop, brk()},
        {{kStatus, 0x104}, {kCause, 0x100}}},
       kMrecExitCheckInterrupt | kMrecExitBreak,
       kCode + 16},
      {{"RFE enabling interrupt line 0", {addiu(2, 0, 1), rfe(), addiu(2, 0, 2), kNop, brk()}, {{kStatus, 0x404}}},
       kMrecExitCheckInterrupt | kMrecExitBreak,
       kCode + 16},
      {{"RFE with interrupt line 0 enabled before",
        {addiu(2, 0, 1), rfe(), addiu(2, 0, 2), kNop, brk()},
        {{kStatus, 0x405}}},
       kMrecExitBreak,
       kCode + 16},
      // The jump is interpreted with its RFE, which sets IEp; the block at
      // the RFE, compiled, sets IEc.
      {{"RFE that a jump into its own block reaches again",
        {addiu(2, 0, 1), j(kCode + 8), rfe()},
        {{kStatus, 0x410}}},
       kMrecExitCheckInterrupt | kMrecExitBreak,
       kCode + 12},
      {{"status from the uncached segment",
        {addiu(2, 0, 1), mtc0(14, 12), addiu(2, 0, 2), brk()},
        {{14, 0x401}},
        0xA00E1000},
       kMrecExitCheckInterrupt,
       0xA00E1008},
      {{"status in a delay slot", {addiu(2, 0, 1), j(kHalt), mtc0(14, 12)}, {{14, 0x401}}},
       kMrecExitCheckInterrupt,
       kHalt},
  };
  LockStep lockStep(GetParam());
  for (const Exit& e : exits) {
    EXPECT_EQ(checkCase(lockStep, e.c), "");
    prepare(lockStep, e.c);
    GuestMachine& m = lockStep.compiled();
    mrec_reset_cycle_count(m.state(), 0);
    EXPECT_EQ(mrec_execute(m.state(), e.c.pc, 1000), e.pc) << e.c.name;
    EXPECT_EQ(m.exitFlags(), e.flags) << e.c.name;
    EXPECT_GE(m.regs().gpr[2], 1u) << e.c.name;
  }
}

// Moves to and from every COP2 data and control register, by register and
// through memory, with the registers that read, write or compute apart.
TEST_P(CompiledCases, Cop2MovesFollowTheRegistersRules) {
  std::vector<Case> cases;
  static const std::uint32_t kValues[] = {0xFFFFFFFF, 0x00007FFF, 0x12348765, 0x80001000, 0, 1, 0x00002000};
  for (std::uint32_t value : kValues) {
    std::vector<std::uint32_t> data, control;
    for (int reg = 0; reg < 32; ++reg) {
      data.push_back(mtc2(14, reg));
      data.push_back(kNop);
      data.push_back(mfc2(2, reg));
      data.push_back(kNop);
      data.push_back(sw(2, 4, 4 * reg));
      control.push_back(ctc2(14, reg));
      control.push_back(kNop);
      control.push_back(cfc2(2, reg));
      control.push_back(kNop);
      control.push_back(sw(2, 4, 4 * reg));
    }
    data.push_back(brk());
    control.push_back(brk());
    cases.push_back({"data registers with " + std::to_string(value), data, {{14, value}}});
    cases.push_back({"control registers with " + std::to_string(value), control, {{14, value}}});
  }
  // Reads of every register straight after its write, without a delay.
  std::vector<Case> quick;
  std::vector<std::uint32_t> memory, reads;
  for (int reg = 0; reg < 32; ++reg) {
    memory.push_back(lwc2(reg, 4, 4 * reg));
    reads.push_back(mfc2(reg == 0 ? 2 : 3, reg));
    reads.push_back(sw(reg == 0 ? 2 : 3, 4, 0x100 + 4 * reg));
  }
  for (int reg = 0; reg < 32; ++reg) memory.push_back(swc2(reg, 4, 0x200 + 4 * reg));
  memory.push_back(brk());
  cases.push_back({"LWC2 and SWC2 of every register", memory, {}});
  std::vector<std::uint32_t> stack;
  for (int reg = 0; reg < 32; ++reg) stack.push_back(lwc2(reg, 29, 4 * reg - 0x40));
  for (int reg = 0; reg < 32; ++reg) stack.push_back(swc2(reg, 29, 0x100 + 4 * reg));
  stack.push_back(brk());
  cases.push_back({"LWC2 and SWC2 through the stack pointer", stack, {}});
  reads.push_back(brk());
  cases.push_back({"reads of every data register", reads, {}});
  cases.push_back({"geometry commands", {cop2(0x0180001), mtc2(11, 0), cop2(0x0400012), mfc2(2, 7), kNop, brk()}, {}});
  LockStep lockStep(GetParam());
  checkCases(lockStep, cases);
}

// A block with more local branches and branch targets than the compiler's
// tables hold runs as interpreted (the compiler may end it at such a
// branch where the interpreter goes on inside it).
TEST_P(CompiledCases, BlocksWithMoreBranchesThanTheTablesHoldStillRun) {
  std::vector<std::uint32_t> words;
  for (int k = 0; k < 600; ++k) {
    words.push_back(k % 2 ? bne(14, 0, 2) : bne(15, 0, 2));  // taken on odd k only
    words.push_back(addiu(3, 3, 1));
    words.push_back(addiu(2, 2, 1));
  }
  // And as many branches back to the start of a loop around it all.
  words.push_back(addiu(16, 16, -1));
  words.push_back(bne(16, 0, -static_cast<std::int32_t>(words.size()) - 1));
  words.push_back(kNop);
  words.push_back(brk());
  LockStep lockStep(GetParam());
  EXPECT_EQ(checkCase(lockStep, {"600 local branches", words, {{14, 1}, {15, 0}, {16, 3}}}, Steps::WholeRunsOnly), "");
  GuestMachine& m = lockStep.compiled();
  EXPECT_EQ(m.regs().gpr[3], 1800u);
  EXPECT_EQ(m.regs().gpr[2], 900u);
}

// The observer sees the registers as the store uses them before it, memory
// written after it, and cycle counts one instruction apart.
struct Observation {
  std::uint32_t pc;
  mrec_store_observer_phase phase;
  std::uint32_t cycle;
  std::uint32_t r5;
  std::uint32_t memory;
};

struct Observer {
  GuestMachine* machine;
  std::vector<Observation> seen;
  static void callback(const mrec_registers* regs, std::uint32_t pc, mrec_store_observer_phase phase,
                       std::uint32_t cycle, void* opaque) {
    auto& self = *static_cast<Observer*>(opaque);
    self.seen.push_back({pc, phase, cycle, regs->gpr[5], self.machine->peek(regs->gpr[4] + 8)});
  }
};

TEST_P(CompiledCases, StoreObserverSeesEachObservedStoreBeforeAndAfter) {
  LockStep lockStep(GetParam());
  const Case c{"observed",
               {addiu(5, 0, 0x55), addiu(2, 0, 1), sw(5, 4, 8), addiu(5, 5, 1), beq(0, 0, 3), kNop, kNop, kNop,
                sw(5, 4, 8), addiu(3, 0, 2), brk()},
               {}};
  for (std::uint32_t cost : {2u, 3u}) {
    SCOPED_TRACE(testing::Message() << cost << " cycles an instruction");
    lockStep.setCyclesPerOpcode(cost);
    prepare(lockStep, c);
    GuestMachine& m = lockStep.compiled();
    Observer observer{&m, {}};
    const std::uint32_t pcs[] = {kCode + 8, kCode + 32};
    ASSERT_EQ(mrec_set_store_observer(m.state(), pcs, 2, &Observer::callback, &observer), 0);
    const std::uint32_t old = m.peek(kData + 8);
    // Whole runs and block by block: the observer changes nothing.
    ASSERT_EQ(lockStep.run(kCode, 100'000), "");
    ASSERT_EQ(observer.seen.size(), 4u);
    const Observation& before = observer.seen[0];
    const Observation& after = observer.seen[1];
    EXPECT_EQ(before.pc, kCode + 8);
    EXPECT_EQ(before.phase, mrec_store_observer_before);
    EXPECT_EQ(before.r5, 0x55u);
    EXPECT_EQ(before.memory, old);
    EXPECT_EQ(before.cycle, 2 * cost);
    EXPECT_EQ(after.pc, kCode + 8);
    EXPECT_EQ(after.phase, mrec_store_observer_after);
    EXPECT_EQ(after.memory, 0x55u);
    EXPECT_EQ(after.cycle, 3 * cost);
    EXPECT_EQ(observer.seen[2].pc, kCode + 32);
    EXPECT_EQ(observer.seen[2].r5, 0x56u);
    EXPECT_EQ(observer.seen[2].memory, 0x55u);
    EXPECT_EQ(observer.seen[3].memory, 0x56u);
    EXPECT_EQ(observer.seen[3].cycle - observer.seen[2].cycle, cost);
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    observer.seen.clear();
    prepare(lockStep, c);
    const auto walk = lockStep.walk(kCode, kStopFlags, 100);
    EXPECT_EQ(walk.difference, "");
    EXPECT_EQ(observer.seen.size(), 4u);
    ASSERT_EQ(mrec_set_store_observer(m.state(), nullptr, 0, nullptr, nullptr), 0);
  }
}

// An observed pc that the compiled code could not observe exactly stops
// the run at the start of its block, before anything in it ran.
TEST_P(CompiledCases, StoreObserverRejectsStoresItCannotObserve) {
  struct Rejection {
    const char* name;
    std::vector<std::uint32_t> words;
    std::uint32_t observed;
    std::uint32_t stopPc;
    std::uint32_t r2;  // 1 once the first block ran
  };
  const Rejection rejections[] = {
      {"a byte store", {addiu(2, 0, 1), sb(5, 4, 8), brk()}, kCode + 4, kCode, 0},
      {"a word store in a delay slot", {addiu(2, 0, 1), j(kCode + 0x20), sw(5, 4, 8)}, kCode + 8, kCode, 0},
      {"a word store in the second block",
       {addiu(2, 0, 1), j(kCode + 0x20), kNop, kNop, kNop, kNop, kNop, kNop, addiu(3, 0, 1), sb(5, 4, 8), brk()},
       kCode + 0x24,
       kCode + 0x20,
       1},
      {"not a store at all", {addiu(2, 0, 1), addiu(3, 0, 1), brk()}, kCode + 4, kCode, 0},
  };
  LockStep lockStep(GetParam());
  for (const Rejection& rj : rejections) {
    SCOPED_TRACE(rj.name);
    prepare(lockStep, {rj.name, rj.words, {{2, 0}, {3, 0}}});
    GuestMachine& m = lockStep.compiled();
    Observer observer{&m, {}};
    ASSERT_EQ(mrec_set_store_observer(m.state(), &rj.observed, 1, &Observer::callback, &observer), 0);
    const std::uint32_t pc = mrec_execute(m.state(), kCode, 10'000);
    EXPECT_EQ(pc, rj.stopPc);
    EXPECT_EQ(m.exitFlags(), kMrecExitObservedStoreUnsupported);
    EXPECT_EQ(m.regs().gpr[2], rj.r2);
    EXPECT_EQ(m.regs().gpr[3], 0u);
    EXPECT_TRUE(observer.seen.empty());
    ASSERT_EQ(mrec_set_store_observer(m.state(), nullptr, 0, nullptr, nullptr), 0);
  }
}

// The cases above that compiled code still gets wrong: remove the skip
// once they pass.
TEST_P(CompiledCases, KnownFaults) {
  std::vector<Case> all = branchCases();
  for (const Case& c : memoryCases()) all.push_back(c);
  LockStep lockStep(GetParam());
  for (const Case& c : all) {
    if (isKnownFault(c)) {
      EXPECT_EQ(checkCase(lockStep, c), "");
    }
  }
}

// A branch on a register that a byte store just used, after a divide
// whose checks the optimizer took out: without a block-boundary callback
// the branch is not taken although the register is negative.
TEST_P(CompiledCases, KnownFaultBranchAfterADivideAndAStore) {
  const std::vector<std::uint32_t> code = {addiu(9, 9, -0x8000),
                                           addiu(21, 0, 7),
                                           addiu(17, 0, 0x3B),
                                           divu(0, 20),
                                           0x16800002,
                                           kNop,
                                           0x0007000D,
                                           0x2401FFFF,
                                           0x16810004,
                                           0x3C018000,
                                           0x14010002,
                                           kNop,
                                           0x0006000D,
                                           sb(5, 17, 0x12),
                                           and_(15, 14, 9),
                                           ori(23, 23, 0x200),
                                           bltz(5, 2),
                                           kNop,
                                           brk(1),
                                           kNop,
                                           brk(),
                                           brk(),
                                           j(kHalt),
                                           kNop};
  const std::uint32_t values[32] = {0,          0xA010FDF8, 0xA0106038, 9,          0xA0107F64, 0x95232161, 0xFFFFFFEE,
                                    0xA0101198, 0x80109C60, 0xFFFFFFFD, 0xA0104A84, 8,          0xFFFFFFFA, 0x10000,
                                    0xA010E934, 0x9F80011C, 0xBDAF0F0D, 0xA010E464, 0xFFFF,     0xFFFFFFF4, 0x102AAC,
                                    6,          0,          0xA010279C, 0,          0x11,       0x800E4040, 2,
                                    0x80104000, 0x8010B470, 0x80106A80, 0x800E4000};
  LockStep lockStep(GetParam());
  for (int pass = 0; pass < 2; ++pass) {
    lockStep.restart();
    lockStep.poke(kCode, code);
    mrec_registers regs{};
    std::copy(std::begin(values), std::end(values), regs.gpr);
    lockStep.setRegisters(regs);
    EXPECT_EQ(lockStep.step(kCode), "") << "pass " << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, CompiledCases, testing::ValuesIn(recompiler_test::kCompiledConfigs),
                         [](const testing::TestParamInfo<CompiledConfig>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
