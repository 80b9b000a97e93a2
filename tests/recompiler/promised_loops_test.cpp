#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"

// A loop back to its block's first instruction turns inside compiled code
// while the boundary callback's promise for that entry stands. Each loop
// runs twice on machines built alike: once with a callback that promises,
// once with one that never does and watches nothing, so that no loop is
// linked and it is called at every entry, where it keeps the promise itself
// and notes only the calls the promise would not have spared. Both must note the same calls, at the same instruction and
// cycle counts, and leave the guest in the same state.
namespace {

using namespace mips;
using recompiler_test::GuestMachine;
using recompiler_test::MemoryAccess;

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kData = 0x80020000;
constexpr std::uint32_t kDevice = 0x1F801100;
constexpr int kT0 = 8, kT1 = 9, kT2 = 10, kA0 = 4, kA1 = 5, kA2 = 6, kV0 = 2, kV1 = 3, kSp = 29, kRa = 31;

struct Call {
  std::uint32_t pc;
  std::uint64_t instructions;
  std::uint32_t cycle;
  friend bool operator==(const Call&, const Call&) = default;
};

struct Loop {
  const char* name;
  std::vector<std::uint32_t> code;  // at kCode
  std::function<void(GuestMachine&)> setup;
  int regA = kRa;  // the registers the callback names
  int regB = kSp;
  // Runs at every access through a table, numbered from 1.
  std::function<void(GuestMachine&, std::size_t)> accessed;
  std::uint32_t observedPc = 0;  // a store the observer watches, 0 none
  // Runs before each run after the first, with the number of runs so far.
  std::function<void(GuestMachine&, int)> betweenRuns;
};

struct Shape {
  const char* name;
  bool tables;  // RAM and scratchpad behind memory tables
  bool plain;   // plain access allowed, stores stamped with an owner
};

// What the callback, the store observer and the guest saw.
struct Seen {
  std::vector<Call> calls;
  std::vector<std::string> observed;
  std::vector<MemoryAccess> deviceAccesses;
  std::vector<std::uint32_t> gpr;
  std::vector<std::uint32_t> data;
  std::uint32_t pc = 0;
  std::uint32_t flags = 0;
  std::uint32_t cycle = 0;
  std::uint64_t instructions = 0;
  std::uint64_t entries = 0;
  std::uint64_t dispatches = 0;
  int runs = 0;
};

std::string describe(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls) out += fmt::format(" {:08x}@{}/{}", c.pc, c.instructions, c.cycle);
  return out.empty() ? " none" : out;
}

void onStore(const mrec_registers* registers, std::uint32_t pc, mrec_store_observer_phase phase, std::uint32_t cycle,
             void* opaque) {
  static_cast<std::vector<std::string>*>(opaque)->push_back(
      fmt::format("{:08x} {} at {} t0={}", pc, phase == mrec_store_observer_before ? "before" : "after", cycle,
                  registers->gpr[kT0]));
}

// Runs the loop in runs of `budget` cycles each (one run when 0) until the
// guest stops or 400 runs are over.
Seen runLoop(const Loop& loop, const Shape& shape, bool promising, std::uint32_t budget) {
  GuestMachine m({.ramCallbacks = shape.tables, .boundary = true, .transferNotice = shape.tables});
  std::vector<std::uint32_t> owners(0x200000 / 4);
  if (shape.plain) {
    mrec_set_plain_access(m.state(), kMrecPlainLoads | kMrecPlainStores);
    mrec_set_owner_table(m.state(), owners.data());
    *mrec_store_owner(m.state()) = 1;
  }
  Seen seen;
  if (loop.observedPc) {
    EXPECT_EQ(mrec_set_store_observer(m.state(), &loop.observedPc, 1, onStore, &seen.observed), 0);
  }
  std::vector<std::uint32_t> words = loop.code;
  words.insert(words.end(), {brk(), j(kCode), kNop});
  m.poke(kCode, words);
  m.poke(kData, std::vector<std::uint32_t>(16, 3));
  if (loop.setup) loop.setup(m);
  if (promising) mrec_watch_boundary(m.state(), &m.boundaryIdle, &m.boundaryEpoch);
  std::size_t accesses = 0;
  m.accessed = [&](const MemoryAccess&) {
    if (loop.accessed) loop.accessed(m, ++accesses);
  };

  // The promise the never-promising callback keeps for itself.
  struct Promise {
    bool stands = false;
    std::uint32_t pc = 0, a = 0, b = 0;
    std::uint64_t epoch = 0;
  } kept;
  m.boundary = [&](std::uint32_t pc, std::uint32_t*) {
    const std::uint32_t* gpr = m.regs().gpr;
    const bool spared = kept.stands && kept.pc == pc && gpr[loop.regA] == kept.a && gpr[loop.regB] == kept.b &&
                        m.boundaryIdle == 0 && m.boundaryEpoch == kept.epoch;
    if (spared) return 0;
    const mrec_execution_stats& stats = m.stats();
    seen.calls.push_back({pc, stats.jit_instructions + stats.fallback_instructions, mrec_current_cycle_count(m.state())});
    if (promising) {
      mrec_promise_boundary(m.state(), pc, loop.regA, loop.regB);
    } else {
      kept = {true, pc, gpr[loop.regA], gpr[loop.regB], m.boundaryEpoch};
    }
    return 0;
  };

  mrec_reset_cycle_count(m.state(), 0);
  std::uint32_t pc = kCode;
  do {
    kept.stands = false;  // a promise ends with its run
    if (seen.runs && loop.betweenRuns) loop.betweenRuns(m, seen.runs);
    const std::uint32_t now = mrec_current_cycle_count(m.state());
    pc = mrec_execute(m.state(), pc, budget ? now + budget : 100'000);
    ++seen.runs;
  } while (m.exitFlags() == 0 && seen.runs < 400);

  seen.deviceAccesses = m.ioAccesses;
  seen.gpr.assign(m.regs().gpr, m.regs().gpr + 32);
  for (std::uint32_t i = 0; i < 16; ++i) seen.data.push_back(m.peek(kData + 4 * i));
  seen.pc = pc;
  seen.flags = m.exitFlags();
  seen.cycle = mrec_current_cycle_count(m.state());
  seen.instructions = m.stats().jit_instructions + m.stats().fallback_instructions;
  seen.entries = m.stats().jit_block_entries;
  seen.dispatches = m.stats().lut_dispatches;
  return seen;
}

// Everything but the dispatches, which a turn inside the block does not make.
void expectSame(const Seen& promised, const Seen& called) {
  EXPECT_EQ(promised.calls, called.calls) << "promising:" << describe(promised.calls)
                                          << "\ncalled at every entry:" << describe(called.calls);
  EXPECT_EQ(promised.observed, called.observed);
  EXPECT_EQ(promised.deviceAccesses, called.deviceAccesses);
  EXPECT_EQ(promised.gpr, called.gpr);
  EXPECT_EQ(promised.data, called.data);
  EXPECT_EQ(promised.pc, called.pc);
  EXPECT_EQ(promised.flags, called.flags);
  EXPECT_EQ(promised.cycle, called.cycle);
  EXPECT_EQ(promised.instructions, called.instructions);
  EXPECT_EQ(promised.entries, called.entries);
  EXPECT_EQ(promised.runs, called.runs);
}

const Shape kShapes[] = {
    {"memory without tables", false, false},
    {"memory tables", true, false},
    {"memory tables, plain access and store owners", true, true},
};

// t0 counts up to t1, the loop's block starting at its head.
const std::vector<std::uint32_t> kCounting = {addiu(kT0, kT0, 1), bne(kT0, kT1, -2), kNop};

void countTo20(GuestMachine& m) { m.regs().gpr[kT1] = 20; }

std::vector<Loop> loops() {
  return {
      {"a loop that writes neither named register", kCounting, countTo20},
      {"a loop that writes the first named register", kCounting, countTo20, kT0, kSp},
      {"a loop that writes the second named register", kCounting, countTo20, kRa, kT0},
      {"a loop that writes a named register with the value it had",
       {addiu(kT0, kT0, 1), addiu(kA0, kA0, 0), bne(kT0, kT1, -3), kNop}, countTo20, kA0, kSp},
      {"the idle word raised and lowered by device loads",
       {lw(kT2, kA0, 0), addiu(kT0, kT0, 1), bne(kT0, kT1, -3), kNop},
       [](GuestMachine& m) {
         countTo20(m);
         m.regs().gpr[kA0] = kDevice;
       },
       kRa, kSp,
       [](GuestMachine& m, std::size_t access) {
         if (access == 3) m.boundaryIdle = 1;
         if (access == 7) m.boundaryIdle = 0;
       }},
      {"the epoch moved by a device store",
       {sw(kT0, kA0, 0), addiu(kT0, kT0, 1), bne(kT0, kT1, -3), kNop},
       [](GuestMachine& m) {
         countTo20(m);
         m.regs().gpr[kA0] = kDevice;
       },
       kRa, kSp,
       [](GuestMachine& m, std::size_t access) {
         if (access == 4 || access == 11) ++m.boundaryEpoch;
       }},
      {"the idle word raised and lowered between runs", kCounting, countTo20, kRa, kSp, nullptr, 0,
       [](GuestMachine& m, int runs) {
         if (runs == 2) m.boundaryIdle = 1;
         if (runs == 4) m.boundaryIdle = 0;
       }},
      {"registers kept across the head, summing RAM",
       {lw(kT2, kA0, 0), addiu(kA0, kA0, 4), addu(kV0, kV0, kT2), sll(kV1, kV0, 1), addiu(kT0, kT0, -1),
        bgtz(kT0, -6), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 12;
       }},
      {"stores into RAM each turn",
       {sw(kT0, kA0, 0), addiu(kA0, kA0, 4), addiu(kT0, kT0, -1), bgtz(kT0, -4), sb(kT0, kA0, 1)},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 10;
       }},
      {"a store that rewrites the loop's first word",
       {addiu(kA2, 0, 1), sw(kA1, kA0, 0), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1), bgtz(kT0, -5), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"a store that rewrites the loop's first word in its third turn",
       {addiu(kA2, 0, 1), sw(kA1, kA0, 0), addiu(kA0, kA0, 4), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1),
        bgtz(kT0, -6), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode - 8;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"a store in the branch's delay slot that rewrites the loop's first word",
       {addiu(kA2, 0, 1), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1), bgtz(kT0, -4), sw(kA1, kA0, 0)},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"a store past the loop's branch that rewrites its first word, and a branch back",
       {addiu(kA2, 0, 1), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop, sw(kA1, kA0, 0),
        addiu(kT0, 0, 3), addiu(kT1, kT1, -1), bgtz(kT1, -9), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 3;
         m.regs().gpr[kT1] = 3;
       }},
      {"a store that rewrites a later word of the loop",
       {addiu(kT0, kT0, -1), sw(kA1, kA0, 0), addiu(kA2, 0, 1), addu(kV0, kV0, kA2), bgtz(kT0, -5), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode + 8;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"an observed store in the loop",
       {addiu(kT0, kT0, -1), sw(kT0, kA0, 0), bgtz(kT0, -3), addiu(kA0, kA0, 4)},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 6;
       },
       kRa, kSp, nullptr, kCode + 4},
      {"an address error in the second turn",
       {lw(kT2, kA0, 0), addiu(kA0, kA0, 6), addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 8;
       }},
      {"a system call in the loop",
       {addiu(kT0, kT0, -1), bgtz(kT0, -2), kNop, syscall()},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 5; }},
      {"a loop whose head starts a block of its own",
       {addiu(kV1, kV1, 1), addiu(kT0, kT0, 1), bne(kT0, kT1, -2), kNop}, countTo20},
      {"an outer loop around an inner one",
       {addiu(kT1, 0, 4), addiu(kT1, kT1, -1), bgtz(kT1, -2), addiu(kV0, kV0, 1), addiu(kT0, kT0, -1),
        bgtz(kT0, -6), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 5; }},
  };
}

Loop loopNamed(const std::string& name) {
  for (const Loop& loop : loops()) {
    if (loop.name == name) return loop;
  }
  ADD_FAILURE() << "no loop " << name;
  return {};
}

TEST(PromisedLoops, CallTheCallbackExactlyWhereTheDispatcherWould) {
  for (const Loop& loop : loops()) {
    for (const Shape& shape : kShapes) {
      for (const std::uint32_t budget : {0u, 1u, 5u, 9u}) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", loop.name, shape.name,
                                 budget ? fmt::format("runs of {} cycles", budget) : std::string("one run")));
        const Seen promised = runLoop(loop, shape, true, budget);
        const Seen called = runLoop(loop, shape, false, budget);
        expectSame(promised, called);
        EXPECT_NE(called.flags, 0u) << "the guest never stopped";
      }
    }
  }
}

// The guest sees the rewritten word from the turn after the store.
TEST(PromisedLoops, RunTheWordTheirStoreRewrote) {
  const Loop loop = loopNamed("a store that rewrites the loop's first word");
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Seen seen = runLoop(loop, shape, true, 0);
    EXPECT_EQ(seen.flags, kMrecExitBreak);
    EXPECT_EQ(seen.gpr[kV0], 1u + 4 * 7);
  }
}

// Where nothing the promise watches changes, the loop goes round without
// the dispatcher: one call, no dispatch, every turn an entry of its block.
TEST(PromisedLoops, TurnInsideTheirBlockWhileThePromiseStands) {
  const Loop loop = loopNamed("a loop that writes neither named register");
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Seen seen = runLoop(loop, shape, true, 0);
    EXPECT_EQ(seen.calls, (std::vector<Call>{{kCode, 0, 0}}));
    EXPECT_EQ(seen.dispatches, 0u);
    EXPECT_EQ(seen.entries, 20u);
    EXPECT_EQ(seen.gpr[kT0], 20u);
  }
}

}  // namespace
