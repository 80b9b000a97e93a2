#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/recompiler/compiled_lockstep.h"
#include "tests/recompiler/guest/corpus.h"
#include "tests/recompiler/guest/workload.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/optimizer_differential.h"
#include "tests/recompiler/random_blocks.h"

namespace {

using namespace mips;
using recompiler_test::CompiledConfig;
using recompiler_test::GuestMachine;
using recompiler_test::LockStep;

constexpr std::uint32_t kCode = 0x800E0000;         // clear of the data window and the programs
constexpr std::uint32_t kHalt = 0x800F0000;         // a BREAK that random blocks jump to
constexpr std::uint32_t kOutside = kCode + 0x4000;  // where random blocks jump out to
constexpr std::uint32_t kDataWindow = 0x100000;
// A command to coprocessor 1, which the console lacks, and the Status bit
// that lets such words run.
constexpr std::uint32_t kCop1 = 0x11u << 26 | 1u << 25 | 0x12345;
constexpr std::uint32_t kCu1 = 0x20000000;
constexpr std::uint32_t kStopFlags = kMrecExitBreak | kMrecExitSyscall | kMrecExitMemoryFault | kMrecExitOutOfMemory |
                                     kMrecExitUnknownInstruction | kMrecExitBoundaryStop | kMrecExitFallbackRefused |
                                     kMrecExitObservedStoreUnsupported;

// Values where 32-bit arithmetic on 64-bit host registers goes wrong when
// an extension is missing or wrong.
constexpr std::uint32_t kEdgeValues[] = {
    0,      1,          2,          0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFF, 0x8000, 0xFFFF8000,
    0x7FFF, 0xFFFF0000, 0x00010000, 0xFFFFFFFE, 0x12345678, 0x87654321, 31,         32,     33,     0xFFFFFFE0};

std::uint32_t aluValue(std::mt19937& rng) {
  if (rng() % 3 == 0) return static_cast<std::uint32_t>(rng());
  return kEdgeValues[rng() % std::size(kEdgeValues)];
}

// Straight-line arithmetic over a few registers (so that the register cache
// keeps evicting), with the pairs the optimizer turns into meta
// instructions (LUI with ORI or ADDIU, sign and zero extensions, moves,
// complements, multiplies by powers of two), then a way out: a BREAK, or a
// jump of every kind to a BREAK with an instruction in its delay slot, now
// and then one that stops there or may (SYSCALL, BREAK, a COP1 word).
class AluBlock {
 public:
  explicit AluBlock(std::mt19937& rng) : rng_(rng) {
    const int count = 2 + pick(10);
    for (int k = 0; k < count; ++k) regs_.push_back(1 + pick(30));
  }

  std::vector<std::uint32_t> build() {
    const int length = 1 + pick(40);
    while (static_cast<int>(words_.size()) < length) body();
    switch (pick(6)) {
      case 0: words_.push_back(brk()); break;
      case 1: jumpWith(j(kHalt)); break;
      case 2: jumpWith(jal(kHalt)); break;
      case 3: jumpWith(jr(31)); break;
      case 4: jumpWith(jalr(dest(), 31)); break;
      default: jumpWith(jalr(31, 31)); break;
    }
    return words_;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  int src() { return chance(10) ? 0 : regs_[static_cast<std::size_t>(pick(static_cast<int>(regs_.size())))]; }
  int dest() { return chance(4) ? 0 : src(); }
  std::int32_t imm() {
    static constexpr std::int32_t kImmediates[] = {0, 1, -1, 0x7FFF, 0x8000, 0xFFFF, 0xFF, 0x80, 0x1F, 0x20};
    return chance(50) ? kImmediates[pick(std::size(kImmediates))] : pick(0x10000);
  }

  void jumpWith(std::uint32_t jump) {
    words_.push_back(jump);
    if (chance(6)) {
      static constexpr std::uint32_t kStopping[] = {syscall(), brk(2), kCop1};
      words_.push_back(kStopping[pick(3)]);
      return;
    }
    const std::size_t before = words_.size();
    while (words_.size() == before) body();
    words_.resize(before + 1);  // one instruction in the delay slot
  }

  void body() {
    static constexpr std::uint32_t kThree[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    static constexpr std::uint32_t kImmediate[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    static constexpr std::uint32_t kShifts[] = {0x00, 0x02, 0x03};
    static constexpr std::uint32_t kVariableShifts[] = {0x04, 0x06, 0x07};
    const int d = dest();
    switch (pick(16)) {
      case 0:
      case 1:
      case 2: words_.push_back(r(kThree[pick(10)], d, chance(20) ? d : src(), src())); break;
      case 3:
      case 4: words_.push_back(i(kImmediate[pick(7)], d, chance(20) ? d : src(), imm())); break;
      case 5: words_.push_back(r(kShifts[pick(3)], d, 0, src(), pick(32))); break;
      case 6: words_.push_back(r(kVariableShifts[pick(3)], d, src(), chance(20) ? d : src())); break;
      case 7: words_.push_back(lui(d, imm())); break;
      case 8:  // a constant built in two halves
        words_.push_back(lui(d, imm()));
        words_.push_back(chance(50) ? ori(d, d, imm()) : addiu(d, d, imm()));
        break;
      case 9: {  // sign or zero extensions
        const int s = src();
        const int by = chance(50) ? 24 : 16;
        if (chance(60)) {
          words_.push_back(sll(d, s, by));
          words_.push_back(sra(chance(70) ? d : dest(), d, by));
        } else {
          words_.push_back(andi(d, s, chance(50) ? 0xFF : 0xFFFF));
        }
        break;
      }
      case 10: {  // moves and complements
        const int s = src();
        switch (pick(4)) {
          case 0: words_.push_back(addu(d, s, 0)); break;
          case 1: words_.push_back(or_(d, 0, s)); break;
          case 2: words_.push_back(addiu(d, s, 0)); break;
          default: words_.push_back(nor(d, s, 0)); break;
        }
        break;
      }
      case 11:
      case 12: {  // multiply and divide, with the results read
        words_.push_back(r(0x18 + static_cast<std::uint32_t>(pick(4)), 0, src(), src()));
        if (chance(70)) words_.push_back(mflo(dest()));
        if (chance(70)) words_.push_back(mfhi(dest()));
        break;
      }
      case 13: {  // multiply by a power of two
        const int k = pick(32);
        const int t = src() ? src() : regs_[0];
        words_.push_back(k < 15 ? addiu(t, 0, 1 << k) : lui(t, 1 << (k < 16 ? 0 : k - 16)));
        words_.push_back(
            r(0x18 + static_cast<std::uint32_t>(pick(2)), 0, chance(50) ? t : src(), chance(50) ? src() : t));
        words_.push_back(mflo(dest()));
        if (chance(60)) words_.push_back(mfhi(dest()));
        break;
      }
      case 14: words_.push_back(chance(50) ? mthi(src()) : mtlo(src())); break;
      default: words_.push_back(chance(20) ? kNop : addiu(d, src(), imm())); break;
    }
  }

  std::mt19937& rng_;
  std::vector<int> regs_;
  std::vector<std::uint32_t> words_;
};

mrec_registers aluRegisters(std::mt19937& rng) {
  mrec_registers regs{};
  for (int r = 1; r < 32; ++r) regs.gpr[r] = aluValue(rng);
  regs.gpr[31] = kHalt;
  regs.lo = aluValue(rng);
  regs.hi = aluValue(rng);
  regs.cp0[12] = rng() % 2 ? kCu1 : 0;
  return regs;
}

// Register values that reach memory often enough: pointers into the data
// window (in every segment), the scratchpad, the I/O registers and the
// BIOS, small numbers and anything at all.
std::uint32_t memoryValue(std::mt19937& rng) {
  static constexpr std::uint32_t kSegments[] = {0x00000000, 0x80000000, 0xA0000000};
  const std::uint32_t kind = rng() % 100;
  if (kind < 35) return kSegments[rng() % 3] + kDataWindow + (rng() % 0x10000 & ~3u) + 0x100;
  if (kind < 42) return 0x9F800000 + (rng() % 0x300 & ~3u);
  if (kind < 46) return 0x1F801000 + (rng() % 0x100 & ~3u);
  if (kind < 50) return 0xBFC00000 + (rng() % 0x1000 & ~3u);
  if (kind < 68) return static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 41) - 20);
  if (kind < 75) return 0;
  return aluValue(rng);
}

// Random memory, registers and coprocessor registers on both machines.
void randomizeMachines(LockStep& lockStep, std::mt19937& rng) {
  mrec_registers regs{};
  for (int r = 1; r < 32; ++r) regs.gpr[r] = memoryValue(rng);
  regs.gpr[29] = 0x80000000 + kDataWindow + 0x8000 + (rng() % 0x4000 & ~7u);
  regs.gpr[28] = 0x80000000 + kDataWindow + 0x4000;
  // Jumps through these go to code outside the block, which the walk does
  // not enter. Into unmapped memory the two machines may stop apart: a
  // delayed load at the block's end makes compiled code read the first
  // target instruction, the interpreter does not.
  regs.gpr[31] = kOutside;
  regs.gpr[26] = kOutside + 0x40;
  regs.lo = static_cast<std::uint32_t>(rng());
  regs.hi = static_cast<std::uint32_t>(rng());
  regs.cp0[14] = static_cast<std::uint32_t>(rng());
  for (int r = 0; r < 32; ++r) {
    regs.cp2d[r] = static_cast<std::uint32_t>(rng());
    regs.cp2c[r] = static_cast<std::uint32_t>(rng());
  }
  lockStep.setRegisters(regs);
  std::vector<std::uint8_t> data(0x10000), scratch(0x400), io(0x2000), bios(0x1000);
  for (auto* bytes : {&data, &scratch, &io, &bios}) {
    for (auto& byte : *bytes) byte = static_cast<std::uint8_t>(rng());
  }
  lockStep.both([&](GuestMachine& m) {
    std::memcpy(m.ram() + kDataWindow, data.data(), data.size());
    std::memcpy(m.scratch(), scratch.data(), scratch.size());
    std::memcpy(m.io(), io.data(), io.size());
    std::memcpy(m.bios(), bios.data(), bios.size());
  });
}

std::string listing(const std::vector<std::uint32_t>& words) {
  std::string out = "code at 800e0000:";
  for (std::uint32_t word : words) out += fmt::format(" {:08x}", word);
  return out;
}

class CompiledDifferential : public testing::TestWithParam<CompiledConfig> {
 protected:
  // Places a block (with a NOP and BREAKs behind it, so that a branch past
  // its end stops, and a jump that ends a block running past them) and
  // walks it block by block from `states` random states, each twice: the
  // second time with what the first taught the compiler (the memory
  // classes of its accesses), which compiles blocks again.
  void walkBlock(LockStep& lockStep, const std::vector<std::uint32_t>& words, std::mt19937& rng, int states,
                 bool memory) {
    for (int s = 0; s < states; ++s) {
      const std::mt19937 start = rng;
      walkTwice(lockStep, words, memory, [&] {
        rng = start;
        if (memory) {
          randomizeMachines(lockStep, rng);
        } else {
          lockStep.setRegisters(aluRegisters(rng));
        }
      });
      if (HasFatalFailure()) return;
    }
  }

  // Walks a placed block twice from the state `setUp` makes.
  template <typename SetUp>
  void walkTwice(LockStep& lockStep, const std::vector<std::uint32_t>& words, bool memory, SetUp setUp) {
    std::vector<std::uint32_t> placed = words;
    placed.push_back(kNop);
    placed.resize(placed.size() + 16, brk());
    placed.push_back(j(kHalt));
    placed.push_back(kNop);
    const std::uint32_t end = kCode + 4 * static_cast<std::uint32_t>(placed.size());
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass ? "again" : "first");
      lockStep.restart();
      lockStep.poke(kCode, placed);  // the same words keep their blocks
      setUp();
      const auto walk = lockStep.walk(kCode, kStopFlags, 32, kCode, end);
      ASSERT_EQ(walk.difference, "") << listing(words);
      if (memory && !walk.excused) {
        ASSERT_EQ(lockStep.compareAllMemory(), "") << listing(words);
      }
      ++runs_;
      if (walk.stopped) ++stopped_;
      if (walk.excused) ++excused_;
    }
  }

  int runs_ = 0;
  int stopped_ = 0;
  int excused_ = 0;
};

TEST_P(CompiledDifferential, RandomAluBlocksComputeAsInterpreted) {
  LockStep lockStep(GetParam());
  lockStep.poke(kHalt, {brk(), j(kHalt), kNop});
  std::mt19937 rng(recompiler_test::differential_seed() * 3 + 1);
  const int blocks = recompiler_test::differential_samples(1500);
  for (int b = 0; b < blocks; ++b) {
    // Some blocks at a cost of one or three cycles an instruction.
    if (b % 100 == 0) lockStep.setCyclesPerOpcode(1 + static_cast<std::uint32_t>(b / 100 % 3));
    const auto words = AluBlock(rng).build();
    SCOPED_TRACE(testing::Message() << "block " << b);
    walkBlock(lockStep, words, rng, 3, false);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(stopped_, runs_);
  EXPECT_EQ(excused_, 0);
}

TEST_P(CompiledDifferential, RandomBlocksWithMemoryAndBranchesRunAsInterpreted) {
  LockStep lockStep(GetParam());
  std::mt19937 rng(recompiler_test::differential_seed() * 3 + 2);
  // One state a block: an access tagged as direct from one state may reach
  // other memory from the next, where compiled and interpreted code part
  // on purpose.
  const int blocks = recompiler_test::differential_samples(600);
  for (int b = 0; b < blocks; ++b) {
    const auto words = recompiler_test::randomBlock(rng, kCode);
    SCOPED_TRACE(testing::Message() << "block " << b);
    walkBlock(lockStep, words, rng, 1, true);
    if (HasFatalFailure()) return;
  }
  // Most walks must come to an end, or the test tests little.
  EXPECT_GT(stopped_, runs_ * 3 / 4);
  EXPECT_LT(excused_, runs_ / 20);
}

// Blocks that longer runs of the random tests found running apart, each
// from a state that shows it.
TEST_P(CompiledDifferential, FoundBlocksRunAsInterpreted) {
  struct Found {
    const char* name;
    std::vector<std::uint32_t> words;
    std::vector<std::pair<int, std::uint32_t>> registers;  // the others 0
    std::uint32_t halfword;                                 // at the start of the data window
  };
  const Found cases[] = {
      // A divide's zero check, removed, and a branch back to just before
      // it: entered there (through the branch target's lookup slot), the
      // block skipped the check that a block starting there runs.
      {"seed 3, block 3689",
       {0x23130002, 0x001b41c2, 0x025c0019, 0x109afffd, 0x00000000, 0x2e520002, 0x3c097683,
        0x0326f822, 0x034f001b, 0x84af000a, 0x00000000, 0x15e00002, 0x00000000, 0x0007000d,
        0x0411fffb, 0x00133800, 0x24190001, 0x1f200003, 0x00000000, 0x3c0f0010, 0x01f10018,
        0x0000f812, 0x00005810, 0x000e1400, 0x00029403, 0x240e0001, 0x0c039000, 0x00000000},
       {{4, 1}, {5, 0x80000000 + kDataWindow - 10}, {15, 3}, {26, 0x800E4040}},
       0x4D62},
      // A branch back to a divide whose check another branch lands in:
      // entered at the divide, the block must drop the check as a block
      // starting there does.
      {"seed 8, block 1091",
       {0xbba7ffe1, 0x24180001, 0x1b000004, 0x39ce0000, 0x36a00010, 0x001e001a, 0x17c00002, 0x00000000, 0x0007000d,
        0x04a0fffb, 0x00000000, 0x15a00002, 0x010d001a, 0x0007000d, 0x02de001a, 0xa090fff1, 0x17c00002, 0x00000000,
        0x0007000d, 0x2401ffff, 0x17c10004, 0x3c018000, 0x16c10002, 0x00000000, 0x0006000d, 0x03e00008, 0x00000000},
       {{4, 0x80000000 + kDataWindow + 0x100},
        {5, 0xFFFF8000},
        {13, 3},
        {22, 0xFFFFFFFA},
        {29, 0x80000000 + kDataWindow + 0x100},
        {30, 0x10}},
       0},
  };
  LockStep lockStep(GetParam());
  for (const Found& c : cases) {
    SCOPED_TRACE(c.name);
    walkTwice(lockStep, c.words, true, [&] {
      mrec_registers regs{};
      for (const auto& [r, value] : c.registers) regs.gpr[r] = value;
      lockStep.setRegisters(regs);
      lockStep.both([&](GuestMachine& m) { std::memcpy(m.ram() + kDataWindow, &c.halfword, 2); });
    });
  }
  EXPECT_EQ(excused_, 0);
}

// Words in a delay slot that stop there, or may: SYSCALL and BREAK (the
// host answers them: the run ends at the word with the delay-slot flag),
// and a COP1 word, which traps while Status's CU1 bit is clear (EPC at the
// jump, BD set) and otherwise reaches no coprocessor and changes nothing.
// The jump has run either way: its link is written and its cycles count
// with the word's, but where the word stops, the jump is not taken. Every
// kind of jump and branch, compiled and interpreted, and against the
// console.
TEST_P(CompiledDifferential, ExceptionalDelaySlotsStopAsTheConsoleDoes) {
  constexpr std::uint32_t kJump = kCode + 4, kSlot = kCode + 8, kAfter = kCode + 12;
  constexpr auto kToHalt = static_cast<std::int32_t>((kHalt - kSlot) / 4);
  constexpr std::uint32_t kCu2 = 0x40000000;
  constexpr std::uint32_t kModes = 0x5;  // two levels of the mode stack
  // BD, coprocessor 1, coprocessor unusable.
  constexpr std::uint32_t kTrapCause = 0x80000000 | 1u << 28 | 11u << 2;
  struct Jump {
    const char* name;
    std::uint32_t word;
    int link;  // the register it links, or 0
    bool taken;
  };
  // r8 holds the halt address, r10 is 0.
  const Jump jumps[] = {
      {"J", j(kHalt), 0, true},
      {"JAL", jal(kHalt), 31, true},
      {"JR", jr(8), 0, true},
      {"JALR", jalr(9, 8), 9, true},
      {"BNE taken", bne(8, 0, kToHalt), 0, true},
      {"BNE not taken", bne(10, 0, kToHalt), 0, false},
      {"BLTZAL not taken", bltzal(10, kToHalt), 31, false},
  };
  enum class Kind { Syscall, Break, Passes, Traps };
  struct Slot {
    const char* name;
    std::uint32_t word;
    std::uint32_t status;
    Kind kind;
  };
  const Slot slots[] = {
      {"SYSCALL", syscall(), kCu2 | kModes, Kind::Syscall},
      {"BREAK", brk(5), kCu2 | kModes, Kind::Break},
      {"COP1 with CU1 set", kCop1, kCu1 | kCu2 | kModes, Kind::Passes},
      {"COP1 with CU1 clear", kCop1, kCu2 | kModes, Kind::Traps},
  };
  LockStep lockStep(GetParam());
  lockStep.poke(kHalt, {brk(), j(kHalt), kNop});
  constexpr std::uint32_t kCost = 2;
  lockStep.setCyclesPerOpcode(kCost);
  for (const Jump& jump : jumps) {
    for (const Slot& slot : slots) {
      SCOPED_TRACE(fmt::format("{} in the delay slot of {}", slot.name, jump.name));
      lockStep.restart();
      // A BREAK after the slot stops a branch not taken; the jump after it
      // ends the block.
      lockStep.poke(kCode, {addiu(2, 0, 1), jump.word, slot.word, brk(1), j(kHalt), kNop});
      mrec_registers regs{};
      regs.gpr[8] = kHalt;
      regs.cp0[12] = slot.status;
      regs.cp0[13] = 0x300;  // pending bits an exception keeps
      lockStep.setRegisters(regs);
      EXPECT_EQ(lockStep.step(kCode), "");

      // What the console leaves: up to the slot everything ran.
      std::uint32_t pc = kSlot, flags = 0, instructions = 3;
      mrec_registers expected = regs;
      expected.gpr[2] = 1;
      if (jump.link) expected.gpr[jump.link] = kAfter;
      switch (slot.kind) {
        case Kind::Syscall: flags = kMrecExitSyscall | kMrecExitDelaySlotException; break;
        case Kind::Break: flags = kMrecExitBreak | kMrecExitDelaySlotException; break;
        case Kind::Passes:
          if (jump.taken) {
            pc = kHalt;
          } else {
            pc = kAfter;
            flags = kMrecExitBreak;
            ++instructions;
          }
          break;
        case Kind::Traps:
          pc = 0x80000080;
          flags = kMrecExitException;
          expected.cp0[14] = kJump;
          expected.cp0[13] = 0x300 | kTrapCause;
          expected.cp0[12] = kCu2 | kModes << 2;
          break;
      }
      GuestMachine& m = lockStep.compiled();
      EXPECT_EQ(lockStep.lastPc(), pc);
      EXPECT_EQ(m.exitFlags(), flags);
      EXPECT_EQ(mrec_current_cycle_count(m.state()), instructions * kCost);
      for (int r = 0; r < 32; ++r) EXPECT_EQ(m.regs().gpr[r], expected.gpr[r]) << "r" << r;
      for (int r : {12, 13, 14}) EXPECT_EQ(m.regs().cp0[r], expected.cp0[r]) << "cop0 r" << r;
    }
  }
}

struct Program {
  const char* image;
  std::uint32_t results;
  int count;
};

const Program kPrograms[] = {
    {"recompiler_guest_workload_o0.exe", WORKLOAD_RESULTS, WORKLOAD_RESULT_COUNT},
    {"recompiler_guest_workload_o1.exe", WORKLOAD_RESULTS, WORKLOAD_RESULT_COUNT},
    {"recompiler_guest_workload.exe", WORKLOAD_RESULTS, WORKLOAD_RESULT_COUNT},
    {"recompiler_guest_corpus_o0.exe", CORPUS_RESULTS, CORPUS_RESULT_COUNT},
    {"recompiler_guest_corpus_o1.exe", CORPUS_RESULTS, CORPUS_RESULT_COUNT},
    {"recompiler_guest_corpus.exe", CORPUS_RESULTS, CORPUS_RESULT_COUNT},
    {"recompiler_guest_corpus_os.exe", CORPUS_RESULTS, CORPUS_RESULT_COUNT},
    {"recompiler_guest_self_modifying.exe", 0, 0},
};

test_support::GuestProgram loadProgram(LockStep& lockStep, const char* image) {
  std::string error;
  const auto program = test_support::readGuestExe(recompiler_test::guestPath(image), error);
  EXPECT_TRUE(program) << error;
  if (!program) return {};
  lockStep.load(*program);
  return *program;
}

// Every program block by block to its BREAK, both machines compared after
// each block.
TEST_P(CompiledDifferential, ProgramsRunBlockByBlockAsInterpreted) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.image);
    LockStep lockStep(GetParam());
    lockStep.setDataWindow(p.results & 0x1FFFFF);
    const auto program = loadProgram(lockStep, p.image);
    const auto walk = lockStep.walk(program.entry, kStopFlags, 2'000'000);
    ASSERT_EQ(walk.difference, "") << "after " << walk.steps << " blocks";
    ASSERT_TRUE(walk.stopped);
    EXPECT_FALSE(walk.excused);
    EXPECT_EQ(lockStep.compiled().exitFlags(), kMrecExitBreak);
    EXPECT_EQ(lockStep.compareAllMemory(), "");
    const auto& stats = lockStep.compiled().stats();
    EXPECT_EQ(stats.fallbacks_by_reason[kMrecFallbackJitCompileFailure], 0u);
    EXPECT_TRUE(mrec_execution_is_dynarec_dominated(lockStep.compiled().state()));
  }
}

// Every program in runs of a few thousand cycles, where compiled blocks go
// from one to the next without the dispatcher's checks wherever the
// configuration lets them: the state after each run must agree.
TEST_P(CompiledDifferential, ProgramsRunInLongRunsAsInterpreted) {
  for (const Program& p : kPrograms) {
    for (std::uint32_t slice : {997u, 20'000u}) {
      SCOPED_TRACE(testing::Message() << p.image << " in runs of " << slice << " cycles");
      LockStep lockStep(GetParam());
      lockStep.setDataWindow(p.results & 0x1FFFFF);
      const auto program = loadProgram(lockStep, p.image);
      std::uint32_t pc = program.entry;
      int runs = 0;
      for (; runs < 100'000; ++runs) {
        ASSERT_EQ(lockStep.run(pc, slice), "") << "in run " << runs;
        pc = lockStep.lastPc();
        if (lockStep.compiled().exitFlags() & kStopFlags) break;
      }
      EXPECT_EQ(lockStep.compiled().exitFlags(), kMrecExitBreak);
      EXPECT_EQ(lockStep.compareAllMemory(), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, CompiledDifferential, testing::ValuesIn(recompiler_test::kCompiledConfigs),
                         [](const testing::TestParamInfo<CompiledConfig>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
