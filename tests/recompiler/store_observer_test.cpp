/*
 * Tests the store observer, which calls back just before and just after the guest stores at up to
 * eight chosen pcs. The first two tests cover the setter: which argument sets it refuses, that it
 * is refused while a run is in progress, and that arming or disarming drops every compiled block.
 * The parameterised tests run a snippet under each configuration. An Observer records each
 * callback as a Call, including the word at the store's target, so the before and after values can
 * be compared. They also check that a block holding an observed store it cannot handle exits
 * before any of its code runs.
 */
#include "recompiler/store_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/mrec.h"
#include "recompiler/state.h"
#include "tests/recompiler/compiled_snippet.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"

namespace {

using namespace mips;
using recompiler_test::Configuration;
using recompiler_test::GuestMachine;
using recompiler_test::kConfigurations;
using recompiler_test::kSnippetPc;
using recompiler_test::runSnippet;
using recompiler_test::Snippet;

// Guest register numbers for a0, a1 and v0 in the usual MIPS numbering.
constexpr int kA0 = 4, kA1 = 5, kV0 = 2;

// One callback as the test saw it; the defaulted equality lets a whole vector of calls be compared
// at once.
struct Call {
  std::uint32_t pc;
  mrec_store_observer_phase phase;
  std::uint32_t cycle;
  std::uint32_t a0, a1;
  std::uint32_t stored;  // the word the store writes, as memory holds it
  friend bool operator==(const Call&, const Call&) = default;
};

// Collects every callback; machine is used to read guest memory at the moment of the call.
struct Observer {
  GuestMachine* machine;
  std::vector<Call> calls;
  static void onStore(const mrec_registers* r, std::uint32_t pc, mrec_store_observer_phase phase,
                      std::uint32_t cycle, void* opaque) {
    auto& self = *static_cast<Observer*>(opaque);
    // a0 + 8 is where the snippet's first sw writes, so the before call sees the old word and the
    // after call sees the new one.
    const std::uint32_t address = r->gpr[kA0] + 8;
    self.calls.push_back({pc, phase, cycle, r->gpr[kA0], r->gpr[kA1], self.machine->peek(address)});
  }
};

// A callback that does nothing, for cases that only check whether the setter accepts its
// arguments.
void noteStore(const mrec_registers*, std::uint32_t, mrec_store_observer_phase, std::uint32_t, void*) {}

TEST(StoreObserver, ChecksItsArguments) {
  GuestMachine m;
  int opaque = 0;
  const std::uint32_t eight[8] = {0, 4, 8, 12, 16, 20, 24, 28};
  const std::uint32_t unaligned[2] = {0, 6};
  const std::uint32_t twice[2] = {8, 8};
  struct Case {
    const char* name;
    const std::uint32_t* pcs;
    std::uint32_t count;
    mrec_store_observer callback;
    void* opaque;
    int result;
  };
  // The setter accepts at most eight pcs, each word-aligned and none repeated, with a callback.
  // Disarming is accepted only when pcs, count, callback and opaque are all null or zero; any one
  // of them set makes it a refusal.
  const Case cases[] = {
      {"nine pcs", eight, 9, noteStore, nullptr, -22},
      {"eight pcs", eight, 8, noteStore, nullptr, 0},
      {"no pcs", nullptr, 1, noteStore, nullptr, -22},
      {"no callback", eight, 1, nullptr, nullptr, -22},
      {"a pc off a word", unaligned, 2, noteStore, nullptr, -22},
      {"a pc twice", twice, 2, noteStore, nullptr, -22},
      {"disarming with an opaque pointer", nullptr, 0, nullptr, &opaque, -22},
      {"disarming with a callback", nullptr, 0, noteStore, nullptr, -22},
      {"disarming with pcs", eight, 0, nullptr, nullptr, -22},
      {"disarming", nullptr, 0, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mrec_set_store_observer(m.state(), c.pcs, c.count, c.callback, c.opaque), c.result) << c.name;
  }
  // A null state is refused with the same value.
  EXPECT_EQ(mrec_set_store_observer(nullptr, nullptr, 0, nullptr, nullptr), -22);

  // Refused while a run is in progress, armed or not.
  std::vector<int> during;
  // The COP2 hook runs in the middle of the snippet, so both calls hit the setter during a run;
  // arming and disarming both get -16.
  m.cop2Operation = [&](std::uint32_t) {
    during.push_back(mrec_set_store_observer(m.state(), eight, 1, noteStore, nullptr));
    during.push_back(mrec_set_store_observer(m.state(), nullptr, 0, nullptr, nullptr));
  };
  runSnippet(m, Snippet{{cop2(1)}});
  EXPECT_EQ(during, (std::vector<int>{-16, -16}));
}

// After arming, neither the block cache nor the lookup table holds the block compiled before.
// Disarming drops the block compiled while armed in the same way.
TEST(StoreObserver, ArmingAndDisarmingRebuildEveryBlock) {
  GuestMachine m;
  runSnippet(m, Snippet{{addiu(kV0, 0, 1)}});
  ASSERT_NE(mrec_find_block(m.state()->block_cache, kSnippetPc), nullptr);
  const std::uint32_t pc = kSnippetPc;
  ASSERT_EQ(mrec_set_store_observer(m.state(), &pc, 1, noteStore, nullptr), 0);
  EXPECT_EQ(mrec_find_block(m.state()->block_cache, kSnippetPc), nullptr);
  EXPECT_EQ(mrec_lut_get(m.state(), mrec_lut_offset(kSnippetPc)), nullptr);
  runSnippet(m, Snippet{{addiu(kV0, 0, 1)}});
  ASSERT_EQ(mrec_set_store_observer(m.state(), nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(mrec_find_block(m.state()->block_cache, kSnippetPc), nullptr);
}

class ObservedStore : public testing::TestWithParam<Configuration> {};

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, ObservedStore, testing::ValuesIn(kConfigurations),
                         recompiler_test::configurationName);

TEST_P(ObservedStore, CallsBackBeforeAndAfterTheStore) {
  GuestMachine m(GetParam().options);
  Observer observer{&m, {}};
  // The fourth word, sw a1, 8(a0), is the observed store.
  const std::uint32_t observed = kSnippetPc + 12;
  ASSERT_EQ(mrec_set_store_observer(m.state(), &observed, 1, Observer::onStore, &observer), 0);
  // a0 comes from the caller, a1 is computed in the block just before the
  // store and changed right after it.
  Snippet snippet{{addiu(kA0, kA0, 0x10), addiu(kA1, 0, 0x55), addu(kA1, kA1, kA1), sw(kA1, kA0, 8),
                   addiu(kA1, kA1, 1), sw(kA1, kA0, 12)},
                  [](GuestMachine& g) {
                    // a0 starts at 0x80020000 - 0x10, so after the first addiu the store targets
                    // 0x80020008, which starts out holding 0xDEAD. a1 is 0x55 doubled, 0xAA, at
                    // the store.
                    g.regs().gpr[kA0] = 0x80020000 - 0x10;
                    g.poke(0x80020008, {0xDEAD});
                  }};
  // The run is repeated so the same two calls must come from a second run of the code.
  for (int run = 0; run < 2; ++run) {
    observer.calls.clear();
    runSnippet(m, snippet);
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    // Three instructions run before the store, so the before call carries three opcodes' cycles.
    // The after call carries one opcode more.
    const std::uint32_t before = 3 * m.state()->cycles_per_opcode;
    const std::vector<Call> expected = {
        {observed, mrec_store_observer_before, before, 0x80020000, 0xAA, 0xDEAD},
        {observed, mrec_store_observer_after, before + m.state()->cycles_per_opcode, 0x80020000, 0xAA, 0xAA},
    };
    EXPECT_EQ(observer.calls, expected);
    // The second sw writes a1 + 1, 0xAB, at a0 + 12, showing that the code after the store still
    // ran.
    EXPECT_EQ(m.peek(0x8002000C), 0xABu);
  }
  // Shows that compiled code ran, not just the interpreter.
  EXPECT_GT(m.stats().jit_instructions, 0u);

  ASSERT_EQ(mrec_set_store_observer(m.state(), nullptr, 0, nullptr, nullptr), 0);
  observer.calls.clear();
  runSnippet(m, snippet);
  EXPECT_TRUE(observer.calls.empty());
}

TEST_P(ObservedStore, StopsBeforeABlockWhoseStoreItCannotObserve) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::uint32_t observedIndex;
  };
  // Each case puts the observed pc on a store the observer cannot handle: a byte store, a store in
  // a jump's delay slot, or a store in a block that writes to its own code.
  const Case cases[] = {
      {"a byte store", {addiu(kV0, 0, 1), sb(kA1, kA0, 8)}, 1},
      {"a store in a delay slot", {addiu(kV0, 0, 1), j(kSnippetPc + 0x40), sw(kA1, kA0, 8)}, 2},
      {"a store in a block that rewrites itself", {addiu(kV0, 0, 1), lui(kA0, 0x8001), sw(kA1, kA0, 0x10)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m(GetParam().options);
    Observer observer{&m, {}};
    const std::uint32_t observed = kSnippetPc + 4 * c.observedIndex;
    ASSERT_EQ(mrec_set_store_observer(m.state(), &observed, 1, Observer::onStore, &observer), 0);
    const auto outcome = runSnippet(m, Snippet{c.code, [](GuestMachine& g) { g.regs().gpr[kA0] = 0x80020000; }});
    // The exit pc is the block's start, and v0, which the block's first instruction would set to
    // 1, is still zero.
    EXPECT_EQ(outcome.pc, kSnippetPc);
    EXPECT_EQ(outcome.flags, kMrecExitObservedStoreUnsupported);
    EXPECT_EQ(m.regs().gpr[kV0], 0u);  // nothing of the block ran
    EXPECT_TRUE(observer.calls.empty());
  }
}

}  // namespace
