#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/recompiler/compiled_lockstep.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/optimizer_differential.h"

// Generated programs of one family: a block ends in a delayed load (the
// delay slot of the jump or branch that ends it), and the next instruction
// to run is a branch or jump that reads the loaded register, with every
// kind of instruction in that branch's own delay slot, taken and not. The
// compiled machine meets it through its load-delay fallback, the
// interpreting machine inside the jump's delay slot or at the next block,
// so the two part wherever those paths run a different number of
// instructions or in a different order.
namespace {

using namespace mips;
using recompiler_test::CompiledConfig;
using recompiler_test::GuestMachine;
using recompiler_test::LockStep;

constexpr std::uint32_t kBase = 0x80060000;
constexpr std::uint32_t kStart = kBase;             // the block that ends in the load
constexpr std::uint32_t kTarget = kBase + 0x40;     // where the first jump goes
constexpr std::uint32_t kTaken = kBase + 0x60;      // where the second branch goes
constexpr std::uint32_t kSlotJump = kBase + 0x70;   // where a jump in its delay slot goes
constexpr std::uint32_t kLoadedPad = kBase + 0x80;  // a jump through the loaded value lands here
// BREAKs all around, so that any other landing stops, and a jump at the
// end that ends the blocks running into it.
constexpr std::uint32_t kAreaWords = 0x40;
constexpr std::uint32_t kData = 0x80100100;  // r4 points here, inside the compared data window
constexpr std::uint32_t kCu2 = 0x40000000;
constexpr std::uint32_t kStopFlags = kMrecExitBreak | kMrecExitSyscall | kMrecExitMemoryFault | kMrecExitOutOfMemory |
                                     kMrecExitUnknownInstruction | kMrecExitBoundaryStop | kMrecExitFallbackRefused |
                                     kMrecExitObservedStoreUnsupported | kMrecExitException;
// Registers with fixed roles: r4 the data pointer, r5 the second branch's
// other operand, r6 1, r7 -1, r8 the first jump's target, r9 the slot
// jump's target; r20, r21, r22 and r24 count the pads each path passes.
constexpr int kOther = 5;

struct Instruction {
  std::uint32_t word;
  std::string text;
};

// One generated program: words by address (each with its text), the
// registers it starts from and the words its loads read.
struct Program {
  std::vector<std::pair<std::uint32_t, Instruction>> code;
  mrec_registers registers{};
  std::uint32_t data[8] = {};

  void place(std::uint32_t address, Instruction instruction) { code.emplace_back(address, std::move(instruction)); }
  std::string listing() const {
    std::string out;
    for (const auto& [address, instruction] : code) {
      out += fmt::format("  {:08x}: {:08x}  {}\n", address, instruction.word, instruction.text);
    }
    out += fmt::format("  r2={:08x} r3={:08x} r5={:08x} r31={:08x} status={:08x}; data at {:08x}:", registers.gpr[2],
                       registers.gpr[3], registers.gpr[kOther], registers.gpr[31], registers.cp0[12], kData);
    for (std::uint32_t word : data) out += fmt::format(" {:08x}", word);
    return out + "\n";
  }
};

std::string reg(int r) { return fmt::format("r{}", r); }

class Generator {
 public:
  explicit Generator(std::mt19937& rng) : rng_(rng) {}

  Program build() {
    Program p;
    loaded_ = kLoadedRegisters[pick(3)];
    const bool throughRegister = chance(25);  // the second jump is JR or JALR of the loaded register
    for (std::uint32_t& word : p.data) word = value();
    if (throughRegister) p.data[0] = p.data[1] = kLoadedPad;

    mrec_registers& regs = p.registers;
    regs.gpr[4] = kData;
    regs.gpr[kOther] = value();
    regs.gpr[6] = 1;
    regs.gpr[7] = 0xFFFFFFFF;
    regs.gpr[8] = kTarget;
    regs.gpr[9] = kSlotJump;
    regs.gpr[31] = kSlotJump;
    regs.gpr[loaded_] = throughRegister ? kTaken : value();
    regs.cp0[12] = chance(50) ? kCu2 : 0;

    // The block: a little arithmetic, perhaps the loaded register's old
    // value made here, then the jump or branch with the load in its slot.
    std::uint32_t pc = kStart;
    const int prefix = pick(3);
    for (int k = 0; k < prefix; ++k) {
      if (!throughRegister && chance(30)) {
        const std::int32_t v = static_cast<std::int16_t>(value());
        p.place(pc, {addiu(loaded_, 0, v), fmt::format("addiu {}, r0, {}", reg(loaded_), v)});
        regs.gpr[loaded_] = 0;  // only the block's own value counts
      } else {
        p.place(pc, {addiu(13, 13, 1), "addiu r13, r13, 1"});
      }
      pc += 4;
    }
    const bool taken = chance(60);
    p.place(pc, firstJump(pc, taken));
    p.place(pc + 4, load(throughRegister));
    const std::uint32_t second = taken ? kTarget : pc + 8;
    if (taken) p.place(pc + 8, {brk(7), "break 7 (not reached)"});

    p.place(second, secondBranch(second, throughRegister));
    p.place(second + 4, slot(second + 4, throughRegister));
    p.place(second + 8, {addiu(22, 22, 1), "addiu r22, r22, 1"});
    p.place(second + 12, {brk(1), "break 1"});
    constexpr std::pair<std::uint32_t, int> kPads[] = {{kTaken, 20}, {kSlotJump, 21}, {kLoadedPad, 24}};
    for (const auto& [pad, counter] : kPads) {
      p.place(pad, {addiu(counter, counter, 1), fmt::format("addiu r{0}, r{0}, 1", counter)});
      p.place(pad + 4, {brk(2), "break 2"});
    }
    return p;
  }

 private:
  static constexpr int kLoadedRegisters[3] = {2, 3, 31};

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  std::uint32_t value() {
    static constexpr std::uint32_t kValues[] = {0, 1, 5, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x8000, 0xFF80};
    return kValues[pick(std::size(kValues))];
  }
  static std::int32_t offsetTo(std::uint32_t from, std::uint32_t to) {
    return static_cast<std::int32_t>(to - from - 4) / 4;
  }

  Instruction firstJump(std::uint32_t pc, bool taken) {
    const std::int32_t off = offsetTo(pc, kTarget);
    if (taken) {
      switch (pick(8)) {
        case 0: return {j(kTarget), "j target"};
        case 1: return {jal(kTarget), "jal target"};
        case 2: return {jr(8), "jr r8 (target)"};
        case 3: return {jalr(10, 8), "jalr r10, r8 (target)"};
        case 4: return {beq(0, 0, off), "beq r0, r0, target"};
        case 5: return {bne(6, 0, off), "bne r6, r0, target (taken)"};
        case 6: return {bgezal(0, off), "bgezal r0, target (taken)"};
        default: return {bltz(7, off), "bltz r7, target (taken)"};
      }
    }
    switch (pick(4)) {
      case 0: return {bne(0, 0, off), "bne r0, r0, target (not taken)"};
      case 1: return {beq(6, 0, off), "beq r6, r0, target (not taken)"};
      case 2: return {bltzal(0, off), "bltzal r0, target (not taken)"};
      default: return {bgtz(0, off), "bgtz r0, target (not taken)"};
    }
  }

  Instruction load(bool word) {
    struct Kind {
      std::uint32_t (*make)(int, int, std::int32_t);
      const char* name;
      int align;
    };
    static constexpr Kind kKinds[] = {{lw, "lw", 4},   {lb, "lb", 1},   {lbu, "lbu", 1}, {lh, "lh", 2},
                                      {lhu, "lhu", 2}, {lwl, "lwl", 1}, {lwr, "lwr", 1}};
    const Kind& kind = word ? kKinds[0] : kKinds[pick(std::size(kKinds))];
    const std::int32_t offset = word ? 4 * pick(2) : kind.align * pick(8 / kind.align * 4 - 1);
    return {kind.make(loaded_, 4, offset), fmt::format("{} {}, {}(r4)", kind.name, reg(loaded_), offset)};
  }

  Instruction secondBranch(std::uint32_t pc, bool throughRegister) {
    const int x = loaded_;
    if (throughRegister) {
      if (chance(50)) return {jr(x), fmt::format("jr {}", reg(x))};
      const int rd = chance(50) ? 31 : 10;
      return {jalr(rd, x), fmt::format("jalr {}, {}", reg(rd), reg(x))};
    }
    const std::int32_t off = offsetTo(pc, kTaken);
    const int y = chance(15) ? x : kOther;
    switch (pick(8)) {
      case 0: return {beq(x, y, off), fmt::format("beq {}, {}, taken", reg(x), reg(y))};
      case 1: return {bne(y, x, off), fmt::format("bne {}, {}, taken", reg(y), reg(x))};
      case 2: return {blez(x, off), fmt::format("blez {}, taken", reg(x))};
      case 3: return {bgtz(x, off), fmt::format("bgtz {}, taken", reg(x))};
      case 4: return {bltz(x, off), fmt::format("bltz {}, taken", reg(x))};
      case 5: return {bgez(x, off), fmt::format("bgez {}, taken", reg(x))};
      case 6: return {bltzal(x, off), fmt::format("bltzal {}, taken", reg(x))};
      default: return {bgezal(x, off), fmt::format("bgezal {}, taken", reg(x))};
    }
  }

  // The second branch's delay slot.
  Instruction slot(std::uint32_t pc, bool throughRegister) {
    const int x = loaded_;
    const int some = chance(40) ? x : (chance(50) ? kOther : 12);
    switch (pick(13)) {
      case 0: return {j(kSlotJump), "j slot-jump"};
      case 1: return {jal(kSlotJump), "jal slot-jump"};
      case 2: return {jr(9), "jr r9 (slot-jump)"};
      case 3: {
        const int rd = chance(50) ? 31 : 11;
        return {jalr(rd, 9), fmt::format("jalr {}, r9 (slot-jump)", reg(rd))};
      }
      case 4:
        if (throughRegister) return {jr(x), fmt::format("jr {} (the loaded value)", reg(x))};
        return {beq(0, 0, offsetTo(pc, kSlotJump)), "beq r0, r0, slot-jump"};
      case 5: return {bne(0, 0, offsetTo(pc, kSlotJump)), "bne r0, r0, slot-jump (not taken)"};
      case 6:
      case 7: {
        const std::int32_t offset = 4 * pick(8);
        return {lw(some, 4, offset), fmt::format("lw {}, {}(r4)", reg(some), offset)};
      }
      case 8:
      case 9: {
        const int from = chance(50) ? x : kOther;
        return {addiu(some, from, 3), fmt::format("addiu {}, {}, 3", reg(some), reg(from))};
      }
      case 10: return {mtc2(some, 9), fmt::format("mtc2 {}, cop2 r9", reg(some))};
      case 11: return {mfc2(some, 9), fmt::format("mfc2 {}, cop2 r9", reg(some))};
      default: return {kNop, "nop"};
    }
  }

  std::mt19937& rng_;
  int loaded_ = 2;
};

class DelayedLoadBranches : public testing::TestWithParam<CompiledConfig> {};

// Places a program's words on both machines.
void place(LockStep& lockStep, const Program& p) {
  std::vector<std::uint32_t> area(kAreaWords, brk(0x3F));
  area[kAreaWords - 2] = j(kBase);
  area[kAreaWords - 1] = kNop;
  for (const auto& [address, instruction] : p.code) area[(address - kBase) / 4] = instruction.word;
  lockStep.poke(kBase, area);
}

// Sets both machines to the state the program starts from.
void start(LockStep& lockStep, const Program& p) {
  lockStep.restart();
  lockStep.setRegisters(p.registers);
  lockStep.both([&](GuestMachine& m) { std::memcpy(m.ram() + (kData & 0x1FFFFF), p.data, sizeof p.data); });
}

// What differs between the machines running the program, "" when nothing:
// block by block (where the harness would excuse a step, that is a
// difference here), then again in one run to its end, with the blocks the
// first pass compiled.
std::string differences(LockStep& lockStep, const Program& p) {
  place(lockStep, p);
  start(lockStep, p);
  const auto walk = lockStep.walk(kStart, kStopFlags, 8);
  if (walk.excused) return fmt::format("block by block: step {} parted, excused by the harness\n", walk.steps);
  if (!walk.difference.empty()) return "block by block:\n" + walk.difference;
  if (!walk.stopped) return "block by block: no stop after 8 blocks\n";
  if (std::string all = lockStep.compareAllMemory(); !all.empty()) return "block by block:\n" + all;
  start(lockStep, p);
  if (std::string run = lockStep.run(kStart, 1000); !run.empty()) return "in one run:\n" + run;
  return {};
}

// Every program must run alike on both machines, compared after each block
// and at its end; the first few that do not are shown.
TEST_P(DelayedLoadBranches, GeneratedProgramsRunAsInterpreted) {
  LockStep lockStep(GetParam());
  std::mt19937 rng(recompiler_test::differential_seed() + 129);
  const int programs = recompiler_test::differential_samples(2000);
  constexpr int kShown = 3;
  int differing = 0;
  std::string shown;
  for (int n = 0; n < programs; ++n) {
    const Program p = Generator(rng).build();
    const std::string difference = differences(lockStep, p);
    if (difference.empty()) continue;
    if (++differing <= kShown) shown += fmt::format("program {}:\n{}{}\n", n, p.listing(), difference);
  }
  EXPECT_EQ(differing, 0) << "of " << programs << " programs; the first:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, DelayedLoadBranches,
                         testing::ValuesIn(recompiler_test::kCompiledConfigs),
                         [](const testing::TestParamInfo<CompiledConfig>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
