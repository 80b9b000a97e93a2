#include "recompiler/execution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/codegen/jit.h"
#include "recompiler/mrec.h"
#include "recompiler/state.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"

namespace {

using namespace mips;
using codegen::JitState;
using codegen::R;
using codegen::V;
using recompiler_test::GuestMachine;

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kOther = 0x80010100;

// Four instructions that loop on themselves: 8 cycles a turn.
const std::vector<std::uint32_t> kLoop = {addiu(2, 2, 1), addiu(3, 3, 1), j(kCode), kNop};

TEST(Execution, RunsNothingWhenTheTargetIsReached) {
  GuestMachine m({.boundary = true});
  m.poke(kCode, kLoop);
  EXPECT_EQ(m.run(kCode, 0), kCode);
  EXPECT_EQ(m.exitFlags(), 0u);
  EXPECT_TRUE(m.boundaryPcs.empty());
  EXPECT_EQ(m.regs().gpr[2], 0u);
}

TEST(Execution, OvershootsByTheRestOfTheLastBlock) {
  struct Case {
    std::uint32_t cyclesPerOpcode;
    std::uint32_t target;
    std::uint32_t turns;
    std::uint32_t count;
  };
  const Case cases[] = {{2, 20, 3, 24}, {2, 24, 3, 24}, {2, 25, 4, 32}, {3, 20, 2, 24}, {1, 1, 1, 4}};
  // Without a boundary callback the loop turns inside its compiled block;
  // with one every turn passes the dispatcher.
  for (bool boundary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.cyclesPerOpcode << " per opcode to " << c.target
                                      << (boundary ? " through the dispatcher" : " inside the block"));
      GuestMachine m({.boundary = boundary});
      mrec_set_cycles_per_opcode(m.state(), c.cyclesPerOpcode);
      m.poke(kCode, kLoop);
      EXPECT_EQ(m.run(kCode, c.target), kCode);
      EXPECT_EQ(m.exitFlags(), 0u);
      EXPECT_EQ(m.regs().gpr[2], c.turns);
      EXPECT_EQ(mrec_current_cycle_count(m.state()), c.count);
      EXPECT_EQ(m.stats().jit_instructions, 4u * c.turns);
      EXPECT_EQ(m.stats().jit_block_entries, c.turns);
      EXPECT_EQ(m.stats().blocks_compiled, 1u);
      EXPECT_EQ(m.stats().block_lookups, 1u);
      EXPECT_EQ(m.stats().lut_dispatches, boundary ? c.turns - 1 : 0u);
      EXPECT_TRUE(mrec_execution_is_dynarec_dominated(m.state()));
    }
  }
}

TEST(Execution, TargetBelowTheCountRunsToTheEndOfTheCount) {
  GuestMachine m({.boundary = true});
  m.poke(kCode, {addiu(2, 2, 1), brk(), j(kCode), kNop});
  std::uint32_t targetSeen = 0;
  m.boundary = [&](std::uint32_t, std::uint32_t*) {
    targetSeen = m.state()->target_cycle;
    return 0;
  };
  mrec_reset_cycle_count(m.state(), 0x80000000);
  EXPECT_EQ(mrec_execute(m.state(), kCode, 5), kCode + 4);
  EXPECT_EQ(targetSeen, 0xFFFFFFFFu);
  EXPECT_EQ(m.regs().gpr[2], 1u);

  // From a small count the run would need more than 0x7FFFFFFF cycles.
  m.boundaryPcs.clear();
  mrec_reset_cycle_count(m.state(), 5);
  EXPECT_EQ(mrec_execute(m.state(), kCode, 3), kCode);
  EXPECT_TRUE(m.boundaryPcs.empty());
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 5u);
  EXPECT_EQ(m.regs().gpr[2], 1u);

  mrec_reset_cycle_count(m.state(), 0);
  EXPECT_EQ(mrec_execute(m.state(), kCode, 0x80000000), kCode);
  EXPECT_TRUE(m.boundaryPcs.empty());
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 0u);
}

TEST(Execution, BoundaryCallbackSeesEveryBlockEntry) {
  GuestMachine m({.boundary = true});
  m.poke(kCode, {addiu(2, 2, 1), j(kOther), kNop});
  m.poke(kOther, {addiu(3, 3, 1), j(kCode), kNop});
  m.run(kCode, 24);
  const std::vector<std::uint32_t> expected = {kCode, kOther, kCode, kOther};
  EXPECT_EQ(m.boundaryPcs, expected);
}

TEST(Execution, BoundaryCallbackRedirectsAndStops) {
  GuestMachine m({.boundary = true});
  m.poke(kCode, kLoop);
  m.poke(kOther, {addiu(4, 4, 1), brk(), j(kOther), kNop});
  m.boundary = [](std::uint32_t pc, std::uint32_t* newPc) {
    if (pc != kCode) return 0;
    *newPc = kOther;
    return 2;
  };
  EXPECT_EQ(m.run(kCode), kOther + 4);
  const std::vector<std::uint32_t> redirected = {kCode, kOther};
  EXPECT_EQ(m.boundaryPcs, redirected);
  EXPECT_EQ(m.regs().gpr[2], 0u);
  EXPECT_EQ(m.regs().gpr[4], 1u);

  m.boundaryPcs.clear();
  m.boundary = [](std::uint32_t, std::uint32_t*) { return 1; };
  EXPECT_EQ(m.run(kCode), kCode);
  EXPECT_EQ(m.exitFlags(), kMrecExitBoundaryStop);
  EXPECT_EQ(m.regs().gpr[2], 0u);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 0u);
}

// A callback that admits an entry is not called again for the same pc
// until the idle word is raised, the epoch moves or the run ends. The loop
// turns 8 times; its geometry command is where a callback of the block
// changes what admissions watch, at the third turn.
TEST(Execution, AdmittedEntriesAreSparedUntilWhatTheyWatchChanges) {
  const std::vector<std::uint32_t> loop = {cop2(1), addiu(2, 2, 1), j(kCode), kNop};
  enum class Change { kNothing, kIdle, kEpoch };
  struct Case {
    const char* name;
    Change change;
    std::size_t calls;
  };
  const Case cases[] = {
      {"nothing changes", Change::kNothing, 1},
      {"the idle word is raised", Change::kIdle, 1 + 5},
      {"the epoch moves", Change::kEpoch, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m({.boundary = true});
    std::uint32_t idle = 0;
    std::uint64_t epoch = 7;
    mrec_watch_boundary(m.state(), &idle, &epoch);
    m.poke(kCode, loop);
    m.boundary = [&](std::uint32_t pc, std::uint32_t*) {
      mrec_admit_entry(m.state(), pc);
      return 0;
    };
    m.cop2Operation = [&](std::uint32_t) {
      if (m.cop2Operations.size() != 3) return;
      if (c.change == Change::kIdle) idle = 1;
      if (c.change == Change::kEpoch) ++epoch;
    };
    m.run(kCode, 8 * 8);
    EXPECT_EQ(m.regs().gpr[2], 8u);
    EXPECT_EQ(m.boundaryPcs, std::vector<std::uint32_t>(c.calls, kCode));

    m.boundaryPcs.clear();
    idle = 0;
    m.run(kCode, 8);
    EXPECT_EQ(m.boundaryPcs, std::vector<std::uint32_t>{kCode}) << "a new run asks again";
  }
}

// Admissions stand side by side, one for each pc admitted; without a watch
// none is kept.
TEST(Execution, AdmissionsStandForEachPcAdmitted) {
  struct Case {
    const char* name;
    bool watched;
    bool admitsOther;
    std::vector<std::uint32_t> calls;
  };
  const Case cases[] = {
      {"both admitted", true, true, {kCode, kOther}},
      {"one admitted", true, false, {kCode, kOther, kOther}},
      {"no watch", false, true, {kCode, kOther, kCode, kOther}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m({.boundary = true});
    std::uint32_t idle = 0;
    std::uint64_t epoch = 0;
    if (c.watched) mrec_watch_boundary(m.state(), &idle, &epoch);
    m.poke(kCode, {addiu(2, 2, 1), j(kOther), kNop});
    m.poke(kOther, {addiu(3, 3, 1), j(kCode), kNop});
    m.boundary = [&](std::uint32_t pc, std::uint32_t*) {
      if (pc == kCode || c.admitsOther) mrec_admit_entry(m.state(), pc);
      return 0;
    };
    m.run(kCode, 24);
    EXPECT_EQ(m.boundaryPcs, c.calls);
    EXPECT_EQ(m.regs().gpr[2] + m.regs().gpr[3], 4u);
  }
}

// The same after a compiled block, whose end knows its next pc or takes it
// from a register.
TEST(Execution, BoundaryCallbackRedirectsAndStopsAfterABlock) {
  constexpr std::uint32_t kThird = 0x80010200;
  const struct {
    const char* name;
    std::vector<std::uint32_t> code;
  } jumps[] = {
      {"jump", {addiu(2, 2, 1), j(kOther), kNop}},
      {"register jump", {lui(8, kOther >> 16), ori(8, 8, kOther & 0xFFFF), addiu(2, 2, 1), jr(8), kNop}},
  };
  for (const auto& jump : jumps) {
    for (bool redirect : {true, false}) {
      SCOPED_TRACE(std::string(jump.name) + (redirect ? ", redirected" : ", stopped"));
      GuestMachine m({.boundary = true});
      m.poke(kCode, jump.code);
      m.poke(kOther, {addiu(3, 3, 1), brk()});
      m.poke(kThird, {addiu(4, 4, 1), brk()});
      m.boundary = [redirect](std::uint32_t pc, std::uint32_t* newPc) {
        if (pc != kOther) return 0;
        *newPc = kThird;
        return redirect ? 2 : 1;
      };
      const auto cycles = static_cast<std::uint32_t>(2 * jump.code.size());
      if (redirect) {
        EXPECT_EQ(m.run(kCode), kThird + 4);
        EXPECT_EQ(m.boundaryPcs, (std::vector<std::uint32_t>{kCode, kOther, kThird}));
        EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
        EXPECT_EQ(m.regs().gpr[4], 1u);
      } else {
        EXPECT_EQ(m.run(kCode), kOther);
        EXPECT_EQ(m.boundaryPcs, (std::vector<std::uint32_t>{kCode, kOther}));
        EXPECT_EQ(m.exitFlags(), kMrecExitBoundaryStop);
        EXPECT_EQ(mrec_current_cycle_count(m.state()), cycles);
        EXPECT_EQ(m.regs().gpr[4], 0u);
      }
      EXPECT_EQ(m.regs().gpr[2], 1u);
      EXPECT_EQ(m.regs().gpr[3], 0u);
    }
  }
}

// A block the optimizer would have left to the interpreter.
mrec_block* uncompilable(GuestMachine& m, std::uint32_t pc) {
  mrec_block* block = mrec_get_block(m.state(), pc);
  block->flags |= BLOCK_NO_COMPILE;
  return block;
}

TEST(Execution, InterpretsBlocksOnlyWhenAdmitted) {
  GuestMachine m({.admission = true});
  m.poke(kCode, {addiu(2, 2, 1), addiu(3, 3, 1), brk(), j(kCode), kNop});
  uncompilable(m, kCode);
  m.admission = [](const mrec_fallback_event&) { return 1; };
  EXPECT_EQ(m.run(kCode), kCode);
  EXPECT_EQ(m.exitFlags(), kMrecExitFallbackRefused);
  EXPECT_EQ(m.regs().gpr[2], 0u);
  EXPECT_EQ(m.stats().refusals, 1u);
  EXPECT_EQ(m.stats().refusals_by_reason[kMrecFallbackSelfModifyingCode], 1u);
  EXPECT_EQ(m.stats().fallbacks, 0u);
  EXPECT_EQ(m.stats().last_fallback.reason, kMrecFallbackSelfModifyingCode);
  EXPECT_EQ(m.stats().last_fallback.pc, kCode);
  EXPECT_EQ(m.stats().last_fallback.detail, 0);

  m.admission = nullptr;
  EXPECT_EQ(m.run(kCode), kCode + 8);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.regs().gpr[2], 1u);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackSelfModifyingCode], 1u);
  EXPECT_EQ(m.stats().fallback_instructions, 3u);
  EXPECT_EQ(m.stats().fallback_instructions_by_reason[kMrecFallbackSelfModifyingCode], 3u);
  EXPECT_EQ(m.stats().jit_instructions, 0u);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 6u);
  EXPECT_FALSE(mrec_execution_is_dynarec_dominated(m.state()));
  ASSERT_EQ(m.admissionRequests.size(), 2u);
  EXPECT_EQ(m.admissionRequests[1].reason, kMrecFallbackSelfModifyingCode);
}

TEST(Execution, FetchesFromNowhereAsFaults) {
  // Device registers hold no code either.
  for (const std::uint32_t pc : {0x1F000000u, 0x1F801000u}) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << pc << (refuse ? " refused" : " admitted"));
      GuestMachine m({.admission = true});
      m.admission = [&](const mrec_fallback_event&) { return refuse ? 1 : 0; };
      EXPECT_EQ(m.run(pc), pc);
      EXPECT_EQ(m.exitFlags(), refuse ? kMrecExitFallbackRefused : kMrecExitMemoryFault);
      EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackUnsafeFetch], refuse ? 0u : 1u);
      EXPECT_EQ(m.stats().refusals_by_reason[kMrecFallbackUnsafeFetch], refuse ? 1u : 0u);
      EXPECT_EQ(m.stats().last_fallback.reason, kMrecFallbackUnsafeFetch);
      EXPECT_EQ(m.stats().last_fallback.detail, -14);
    }
  }
}

// The console takes an address error there; the lookup-table slot of the
// word the pc lies in must not run that word's block.
TEST(Execution, JumpsToNoWordsAddressFault) {
  for (const bool boundary : {false, true}) {
    SCOPED_TRACE(boundary ? "with a boundary callback" : "without");
    GuestMachine m({.boundary = boundary});
    // addiu v0, v0, 1; jr t0; nop
    m.poke(kCode, {addiu(2, 2, 1), jr(8), kNop});
    m.poke(kOther, {brk(), kNop});
    m.regs().gpr[8] = kOther;
    EXPECT_EQ(m.run(kCode), kOther);
    for (const std::uint32_t offset : {1u, 2u, 3u}) {
      m.regs().gpr[8] = kCode + offset;
      m.run(kCode);
      EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault) << offset;
      EXPECT_EQ(m.regs().gpr[2], 1u + offset) << offset;
      EXPECT_EQ(mrec_run_interpreter(m.state(), kCode + offset, 0xFFFFFFFF), kCode + offset);
      EXPECT_EQ(m.regs().gpr[2], 1u + offset) << offset;
    }
  }
}

TEST(Execution, NamesFallbackReasons) {
  const char* names[] = {"none", "self_modifying_code", "unsupported_control_flow", "jit_compile_failure",
                         "load_delay_hazard", "unsafe_fetch", "invalid", "invalid"};
  for (std::uint32_t reason = 0; reason < 8; ++reason) {
    EXPECT_STREQ(mrec_fallback_reason_name(reason), names[reason]);
  }
  EXPECT_STREQ(mrec_fallback_reason_name(0xFFFFFFFF), "invalid");
}

TEST(Execution, CommitsDelayedLoadsAtBlockEnds) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::uint32_t next;
    std::uint32_t r2, r3;
    std::uint64_t fallbacks;
  };
  const Case cases[] = {
      {"next instruction leaves the register alone", {addiu(3, 0, 9)}, kCode, 0xCAFE, 0, 0},
      {"next instruction sees the old value", {addu(3, 2, 0)}, kCode + 4, 0xCAFE, 7, 1},
      {"next instruction's own write wins", {addiu(2, 2, 1)}, kCode + 4, 8, 0, 1},
      {"a branch decides on the old value", {bne(2, 0, 3), addu(3, 2, 0)}, kCode + 16, 0xCAFE, 0xCAFE, 1},
      // A jump in the branch's delay slot: it runs on as the next
      // instruction when the branch is not taken; when it is, the first
      // instruction at the branch's target runs as the jump's delay slot and
      // the jump goes where it leads.
      {"a branch not taken leaves a jump in its slot to run next", {beq(2, 0, 3), jr(31)}, kCode + 4, 0xCAFE, 0, 1},
      {"a branch taken runs a jump in its slot as a jump", {bne(2, 0, 3), jalr(3, 31)}, kOther, 0xCAFE, kCode + 12,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    std::vector<std::uint32_t> code = c.code;
    code.insert(code.end(), {brk(), j(kCode), kNop});
    m.poke(kCode, code);
    m.regs().gpr[2] = 7;
    m.regs().gpr[31] = kOther;
    m.state()->load_temp = 0xCAFE;
    EXPECT_EQ(mrec_check_load_delay(m.state(), kCode, 2), c.next);
    EXPECT_EQ(m.regs().gpr[2], c.r2);
    EXPECT_EQ(m.regs().gpr[3], c.r3);
    EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackLoadDelayHazard], c.fallbacks);
  }
}

// A branch reading a register whose load is still delayed at a block end:
// it decides on the old value (r2 = 7, so BNE is taken and BEQ is not), and
// its delay slot runs as the slot of a branch inside a block does.
TEST(Execution, BranchAfterADelayedLoadRunsItsSlotByTheDelaySlotRules) {
  constexpr std::uint32_t kData = 0x80020000;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::uint32_t next;
    std::uint32_t r3, r5;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"the first target instruction sees a load in the slot late", {bne(2, 0, 1), lw(3, 4, 0), addu(5, 3, 0)},
       kCode + 12, 0x1111, 3, 0},
      {"a jump in the slot has the first target instruction as its delay slot",
       {bne(2, 0, 1), jr(31), addiu(5, 0, 1)}, kOther, 3, 1, 0},
      {"a linking jump in the slot links past its own slot", {bne(2, 0, 1), jalr(3, 31), addiu(5, 0, 1)}, kOther,
       kCode + 12, 1, 0},
      // The return from an exception that interrupted the command at EPC.
      {"an rfe in the slot goes back to a geometry command", {bne(2, 0, 2), rfe(), cop2(1), addiu(5, 0, 1)},
       kCode + 8, 3, 0, 0},
      {"not taken, a syscall in the slot traps as a delay slot", {beq(2, 0, 1), syscall()}, kCode + 4, 3, 0,
       kMrecExitSyscall | kMrecExitDelaySlotException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    std::vector<std::uint32_t> code = c.code;
    code.insert(code.end(), {brk(), j(kCode), kNop});
    m.poke(kCode, code);
    m.poke(kData, {0x1111});
    m.regs().gpr[2] = 7;
    m.regs().gpr[3] = 3;
    m.regs().gpr[4] = kData;
    m.regs().gpr[31] = kOther;
    m.regs().cp0[mrec::CP0_EPC] = kCode + 8;
    m.state()->load_temp = 0xCAFE;
    EXPECT_EQ(mrec_check_load_delay(m.state(), kCode, 2), c.next);
    EXPECT_EQ(m.regs().gpr[2], 0xCAFEu);
    EXPECT_EQ(m.regs().gpr[3], c.r3);
    EXPECT_EQ(m.regs().gpr[5], c.r5);
    EXPECT_EQ(m.exitFlags(), c.flags);
  }
}

TEST(Execution, FlagsRaisedInsideABlockEndTheRunAtItsEnd) {
  GuestMachine m;
  m.poke(kCode, {lw(3, 4, 0), addiu(5, 0, 1), cop2(1), addiu(7, 0, 1), j(kOther), kNop});
  m.poke(kOther, {addiu(6, 0, 1), brk(), j(kOther), kNop});
  m.regs().gpr[4] = 0x1F000000;  // nothing is mapped there
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.run(kCode), kOther);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid load or store"), std::string::npos);
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault);
  EXPECT_EQ(m.regs().gpr[5], 1u);
  EXPECT_EQ(m.regs().gpr[7], 1u);
  EXPECT_EQ(m.regs().gpr[6], 0u);

  // A callback's stop request ends the run the same way.
  m.regs().gpr[4] = 0x80020000;
  m.cop2Operation = [&](std::uint32_t) { mrec_set_exit_flags(m.state(), kMrecExitCheckInterrupt); };
  EXPECT_EQ(m.run(kCode), kOther);
  EXPECT_EQ(m.exitFlags(), kMrecExitCheckInterrupt);
  EXPECT_EQ(m.cop2Operations.size(), 2u);
}

TEST(Execution, ResumesAfterASyscall) {
  GuestMachine m;
  m.poke(kCode, {addiu(2, 0, 1), syscall()});
  m.poke(kCode + 8, {addiu(3, 0, 1), brk(), j(kCode), kNop});
  EXPECT_EQ(m.run(kCode), kCode + 4);
  EXPECT_EQ(m.exitFlags(), kMrecExitSyscall);
  EXPECT_EQ(m.run(kCode + 8), kCode + 12);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.regs().gpr[3], 1u);
}

// Code standing in for a compiled block: it sets the registers an entry of
// the dispatcher expects and jumps there.
struct FakeBlock {
  std::unique_ptr<JitState> jit = std::make_unique<JitState>();
  void* code = nullptr;
};

FakeBlock fakeBlock(void* entry, std::uint32_t pc, std::int64_t extra, std::uint32_t loadTemp = 0) {
  FakeBlock fake;
  JitState& j = *fake.jit;
  j.tramp(256);
  j.movi(R(1), loadTemp);
  j.stxi_i(offsetof(mrec_state, load_temp), V(4), R(1));
  j.movi(V(0), pc);
  j.movi(V(1), extra);
  j.live(R(0));
  j.patch_abs(j.jmpi(), entry);
  fake.code = j.emit();
  EXPECT_NE(fake.code, nullptr);
  return fake;
}

TEST(Execution, InterpreterEntryInterpretsTheRestOfTheBlock) {
  GuestMachine m;
  m.poke(kCode, {addiu(2, 0, 1), addiu(3, 0, 1), addiu(4, 0, 1), brk(), j(kCode), kNop});
  mrec_block* block = mrec_get_block(m.state(), kCode);
  FakeBlock fake = fakeBlock(m.state()->interpreter_entry, kCode + 4, reinterpret_cast<std::intptr_t>(block));
  mrec_lut_set(m.state(), mrec_lut_offset(kCode), fake.code);
  EXPECT_EQ(m.run(kCode), kCode + 12);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.regs().gpr[2], 0u);
  EXPECT_EQ(m.regs().gpr[3], 1u);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackUnsupportedControlFlow], 1u);
  EXPECT_EQ(m.stats().fallback_instructions, 3u);
  EXPECT_EQ(m.stats().lut_dispatches, 1u);
}

TEST(Execution, LoadDelayEntryCommitsAfterTheNextInstruction) {
  GuestMachine m;
  m.poke(kCode, {kNop, j(kCode), kNop});
  m.poke(kOther, {addu(3, 2, 0), brk(), j(kOther), kNop});
  m.regs().gpr[2] = 7;
  mrec_get_block(m.state(), kCode);
  FakeBlock fake = fakeBlock(m.state()->load_delay_entry, kOther, 2, 0xCAFE);
  mrec_lut_set(m.state(), mrec_lut_offset(kCode), fake.code);
  EXPECT_EQ(m.run(kCode), kOther + 4);
  EXPECT_EQ(m.regs().gpr[3], 7u);
  EXPECT_EQ(m.regs().gpr[2], 0xCAFEu);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackLoadDelayHazard], 1u);
}

TEST(Execution, LutEntryDispatchesAKnownNextPc) {
  GuestMachine m;
  m.poke(kCode, {kNop, j(kCode), kNop});
  m.poke(kOther, {addiu(3, 3, 1), brk(), j(kOther), kNop});
  mrec_get_block(m.state(), kCode);
  auto* slotAddress = static_cast<std::uint8_t*>(m.state()->lut) + 8 * mrec_lut_offset(kOther);
  FakeBlock fake = fakeBlock(m.state()->lut_entry, kOther, reinterpret_cast<std::intptr_t>(slotAddress));
  mrec_lut_set(m.state(), mrec_lut_offset(kCode), fake.code);
  EXPECT_EQ(m.run(kCode), kOther + 4);
  EXPECT_EQ(m.regs().gpr[3], 1u);
  EXPECT_EQ(m.run(kCode), kOther + 4);  // now through the slot's code
  EXPECT_EQ(m.regs().gpr[3], 2u);
  EXPECT_EQ(m.stats().block_lookups, 1u);
}

// A jump through a register finds the pc's own lookup slot: a BIOS word's
// lies in the window past RAM's, not in the slot of the RAM word with the
// same low address bits, whose block is compiled and must not run. Both
// with and without a boundary callback, whose dispatch differs.
TEST(Execution, JumpsThroughARegisterFindTheirOwnSlot) {
  constexpr std::uint32_t kRamTwin = 0x80000100;
  constexpr std::uint32_t kBios = 0xBFC00100;
  for (const bool boundary : {false, true}) {
    GuestMachine::Options options;
    options.boundary = boundary;
    GuestMachine m(options);
    m.poke(kRamTwin, {addiu(2, 2, 1), brk()});
    m.poke(kBios, {addiu(3, 3, 1), brk()});
    m.poke(kCode, {lui(8, 0xBFC0), ori(8, 8, 0x100), jr(8), kNop});
    EXPECT_EQ(m.run(kRamTwin), kRamTwin + 4);
    EXPECT_EQ(m.regs().gpr[2], 1u);
    EXPECT_EQ(m.run(kCode), kBios + 4) << "boundary " << boundary;
    EXPECT_EQ(m.run(kCode), kBios + 4) << "boundary " << boundary;  // now through the slot's code
    EXPECT_EQ(m.regs().gpr[3], 2u) << "boundary " << boundary;
    EXPECT_EQ(m.regs().gpr[2], 1u) << "boundary " << boundary;
  }
}

// A block left for a pc known when it was compiled, or for one in a
// register, enters the code the pc's slot holds when it leaves: code
// replaced by a guest store, by a host write or by a flush since is
// compiled again, never run as it was. Without a boundary callback the
// block enters the slot itself; with one the dispatcher does.
TEST(Execution, LeavingABlockEntersTheCodeItsTargetHoldsNow) {
  enum class Change { GuestStore, HostWrite, Flush };
  struct Case {
    const char* name;
    std::uint32_t jump;  // the word that leaves the block at kCode
    Change change;
  };
  const Case cases[] = {
      {"known pc, guest store", j(kOther), Change::GuestStore},
      {"known pc, host write", j(kOther), Change::HostWrite},
      {"known pc, flush", j(kOther), Change::Flush},
      {"register pc, guest store", jr(8), Change::GuestStore},
      {"register pc, host write", jr(8), Change::HostWrite},
      {"register pc, flush", jr(8), Change::Flush},
  };
  for (const bool boundary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (boundary ? " with a boundary callback" : ""));
      GuestMachine m({.boundary = boundary});
      // sw t1, 0(t2) stores the word of the target's first record.
      m.poke(kCode, {sw(9, 10, 0), c.jump, kNop});
      m.poke(kOther, {addiu(3, 3, 1), brk(), kNop});
      m.regs().gpr[8] = kOther;
      m.regs().gpr[10] = kOther;
      m.regs().gpr[9] = addiu(3, 3, 1);
      EXPECT_EQ(m.run(kCode), kOther + 4);
      EXPECT_EQ(m.run(kCode), kOther + 4);
      EXPECT_EQ(m.regs().gpr[3], 2u);
      // Other than the guest store, the store goes past the target's code.
      if (c.change != Change::GuestStore) m.regs().gpr[10] = kOther + 0x40;
      switch (c.change) {
        case Change::GuestStore: m.regs().gpr[9] = addiu(3, 3, 10); break;
        case Change::HostWrite:
          m.poke(kOther, {addiu(3, 3, 10)});
          mrec_invalidate(m.state(), kOther & 0x1FFFFFFF, 4);
          break;
        case Change::Flush:
          m.poke(kOther, {addiu(3, 3, 10)});
          mrec_invalidate_all(m.state());
          break;
      }
      EXPECT_EQ(m.run(kCode), kOther + 4);
      EXPECT_EQ(m.regs().gpr[3], 12u);
    }
  }
}

// A run's deadline ends it at the same count whether blocks enter one
// another from compiled code or through the dispatcher: both test the
// counter before every entry.
TEST(Execution, DeadlinesEndAtTheSameCountAcrossBlocksEnteredFromCode) {
  struct Case {
    std::uint32_t target;
    std::uint32_t count;
    std::uint32_t pc;
    std::uint32_t first, second;  // turns of each block
  };
  // Three records a block, two cycles each.
  const Case cases[] = {{1, 6, kOther, 1, 0},  {6, 6, kOther, 1, 0},  {7, 12, kCode, 1, 1},
                        {13, 18, kOther, 2, 1}, {24, 24, kCode, 2, 2}, {25, 30, kOther, 3, 2}};
  for (const bool boundary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "to " << c.target << (boundary ? " with a boundary callback" : ""));
      GuestMachine m({.boundary = boundary});
      m.poke(kCode, {addiu(2, 2, 1), j(kOther), kNop});
      m.poke(kOther, {addiu(3, 3, 1), jr(8), kNop});
      m.regs().gpr[8] = kCode;
      EXPECT_EQ(m.run(kCode, c.target), c.pc);
      EXPECT_EQ(mrec_current_cycle_count(m.state()), c.count);
      EXPECT_EQ(m.regs().gpr[2], c.first);
      EXPECT_EQ(m.regs().gpr[3], c.second);
      EXPECT_EQ(m.stats().jit_instructions, 3u * (c.first + c.second));
      EXPECT_EQ(m.stats().jit_block_entries, c.first + c.second);
    }
  }
}

TEST(Execution, MemsetBlocksRunNatively) {
  GuestMachine m;
  m.poke(kCode, {kNop, j(kCode), kNop});
  m.poke(kOther, {brk(), j(kOther), kNop});
  m.poke(0x80020000, {1, 2, 3, 4, 5});
  mrec_block* block = mrec_get_block(m.state(), kCode);
  block->flags |= BLOCK_MEMSET | BLOCK_NO_COMPILE;
  mrec_lut_set(m.state(), mrec_lut_offset(kCode), m.state()->memset_entry);
  m.regs().gpr[4] = 0x80020000;
  m.regs().gpr[5] = 4;
  m.regs().gpr[31] = kOther;
  EXPECT_EQ(m.run(kCode), kOther);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m.peek(0x80020000 + 4 * i), 0u);
  EXPECT_EQ(m.peek(0x80020010), 5u);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 8u + 20 * 4 + 2);
  EXPECT_EQ(m.stats().jit_instructions, 1u);

  // Found by the slow path too once its slot was revoked.
  mrec_invalidate(m.state(), kCode, 4);
  m.regs().gpr[5] = 0;
  EXPECT_EQ(m.run(kCode), kOther);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 8u + 2);
}

TEST(Execution, ResetsStatistics) {
  GuestMachine m;
  m.poke(kCode, kLoop);
  m.run(kCode, 100);
  m.run(0x1F000000);
  mrec_reset_execution_stats(m.state());
  const mrec_execution_stats zero{};
  EXPECT_EQ(std::memcmp(&m.stats(), &zero, sizeof(zero)), 0);
  EXPECT_EQ(mrec_get_last_fallback(m.state())->reason, 0u);
}

}  // namespace
