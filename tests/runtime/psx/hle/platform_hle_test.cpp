/*
 * Tests the platform HLE table, which binds host functions at guest RAM addresses, looks them up
 * and runs them when guest code calls those addresses. Each test uses a Machine fixture. The stock
 * library records (VSync, graphics, geometry and the DMA callback table) bind their routines into
 * the game's platform. Each one is then exercised by calling its address as guest code would, and
 * the test checks v0, guest memory and the GTE. Death tests check that bindings the table refuses
 * stop the process with a message naming the address.
 */
#include <gtest/gtest.h>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/platform_hle.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "tests/runtime/psx/hle/hle_machine.h"

namespace {

using hle_test::ChannelLog;
using hle_test::kData;
using hle_test::kResults;
using hle_test::Lines;
using hle_test::Machine;
using Reason = psx::cpu::ExecutionExitReason;

void answer7(Core& core) { core.gpr[2] = 7; }
void answer8(Core& core) { core.gpr[2] = 8; }

// The two words differ only in bit 3, and the VSync test expects 314 lines with it set and 263
// without.
void setPal(Machine& m, bool pal) { m.core.io_write(0x1F801814, pal ? 0x08000008 : 0x08000000, 4); }

// Calls a bound address the way guest code would.
std::uint32_t callBound(Machine& m, std::uint32_t address, std::initializer_list<std::uint32_t> arguments) {
  // The return address is the halt routine, so dispatch comes back to the host as soon as the
  // bound routine returns; gpr[2] is then read as its answer.
  m.core.gpr[31] = m.routine(ROUTINE_HALT);
  const std::vector<std::uint32_t> words(arguments);
  EXPECT_TRUE(psx::cpu::dispatchGuestWithArguments(m.core, address, words, hle_test::kBudget).returned());
  return m.core.gpr[2];
}

TEST(PlatformHle, BindsEveryRamSegment) {
  Machine m;
  // Unmasked, 0x80 and 0xA0 views, plus the last word below 0x80200000; all four count as separate
  // bindings.
  for (const std::uint32_t address : {0x00070000u, 0x80070004u, 0xA0070008u, 0x801FFFFCu}) {
    m.game.platform().bindStock(address, answer7);
  }
  EXPECT_EQ(m.game.platform().count(), 4);
}

TEST(PlatformHle, BindsAddressesExactly) {
  Machine m;
  PlatformHle& platform = m.game.platform();
  const std::uint64_t generation = m.core.catalogGeneration;
  // Address 0 neither dies nor adds an entry. Binding 0x80070000 twice keeps one entry but moves
  // catalogGeneration each time, hence generation + 2.
  platform.bindStock(0, answer7);
  EXPECT_EQ(platform.count(), 0);
  platform.bindStock(0x80070000, answer7);
  platform.bindStock(0x80070000, answer7);
  EXPECT_EQ(platform.count(), 1);
  EXPECT_EQ(m.core.catalogGeneration, generation + 2) << "every binding moves the dispatch epoch";
  EXPECT_TRUE(platform.insert(0x80070000, answer8)) << "a binding other than VSync may be replaced";
  EXPECT_EQ(platform.lookup(0x80070000), &answer8);
  // 0x00070000 is the same RAM word in another view, yet lookup compares the exact value and finds
  // nothing.
  EXPECT_EQ(platform.lookup(0x00070000), nullptr) << "addresses are compared unmasked";
  EXPECT_EQ(callBound(m, 0x80070000, {}), 8u);
}

TEST(PlatformHle, VSyncEndsTheFieldWithTheLineCount) {
  for (const bool pal : {false, true}) {
    SCOPED_TRACE(pal);
    Machine m;
    // kData is the field counter word that a negative query returns (see the next test).
    const psx::hle::StockVSync vsync{m.routine(ROUTINE_VSYNC), kData};
    vsync.bind(m.game);
    EXPECT_EQ(m.game.platform().vsyncAddress(), m.routine(ROUTINE_VSYNC));
    setPal(m, pal);
    // The guest's frame loop waits with VSync(0).
    const psx::cpu::ExecutionResult result = m.call(ROUTINE_FRAME_LOOP, {3});
    EXPECT_EQ(result.reason, Reason::kFrameBoundary);
    // The field ends at a frame boundary with v0 holding the line count: 263, or 314 with the bit
    // that setPal sets.
    EXPECT_EQ(m.core.gpr[2], pal ? 314u : 263u);
    // A direct call with a0 = 2 ends the field the same way, with the same count.
    m.core.gpr[4] = 2;
    m.core.gpr[31] = m.routine(ROUTINE_HALT);
    EXPECT_EQ(psx::cpu::dispatchGuest(m.core, m.routine(ROUTINE_VSYNC), hle_test::kBudget, "test").reason,
              Reason::kFrameBoundary);
    EXPECT_EQ(m.core.gpr[2], pal ? 314u : 263u);
  }
}

TEST(PlatformHle, VSyncQueriesDoNotEndTheField) {
  Machine m;
  const psx::hle::StockVSync vsync{m.routine(ROUTINE_VSYNC), kData};
  vsync.bind(m.game);
  m.setWord(kData, 1234);
  // A negative argument reads back the word at kData without ending the field. Argument 1 answers
  // the hsyncs since the display boundary, truncated to 16 bits.
  EXPECT_EQ(callBound(m, m.routine(ROUTINE_VSYNC), {0xFFFFFFFF}), 1234u);
  EXPECT_EQ(callBound(m, m.routine(ROUTINE_VSYNC), {1}),
            static_cast<std::uint16_t>(m.game.timing().hSyncsSinceDisplayBoundary()));
}

TEST(PlatformHle, AcceptsTheSameVSyncInAnotherSegment) {
  Machine m;
  const psx::hle::StockVSync cached{0x80030000, kData};
  const psx::hle::StockVSync uncached{0x00030000, kData};
  cached.bind(m.game);
  uncached.bind(m.game);
  // The later record's address becomes vsyncAddress and both views stay bound; the same routine
  // seen through two segments is not a conflict.
  EXPECT_EQ(m.game.platform().vsyncAddress(), 0x00030000u);
  EXPECT_NE(m.game.platform().lookup(0x80030000), nullptr);
  EXPECT_NE(m.game.platform().lookup(0x00030000), nullptr);
  // A default record has address 0 and is ignored.
  psx::hle::StockVSync{}.bind(m.game);
  EXPECT_EQ(m.game.platform().vsyncAddress(), 0x00030000u) << "a record without an address is ignored";
}

TEST(PlatformHle, StockGraphicsLibraryArmsItsTimeout) {
  Machine m;
  // Calling the second routine overwrites kData (5) with 0x7FFFFFFF and leaves v0 alone. The first
  // and third routines answer 0.
  const psx::hle::StockLibgpu gpu{{0x80070000, 0x80070100, 0x80070200}, {kData, 0}};
  gpu.bind(m.game);
  EXPECT_EQ(m.game.stockLibgpu, &gpu);
  m.setWord(kData, 5);
  m.core.gpr[2] = 0x99;
  callBound(m, 0x80070100, {});
  EXPECT_EQ(m.word(kData), 0x7FFFFFFFu);
  EXPECT_EQ(m.core.gpr[2], 0x99u) << "v0 untouched";
  EXPECT_EQ(callBound(m, 0x80070000, {}), 0u);
  m.core.gpr[2] = 0x99;
  EXPECT_EQ(callBound(m, 0x80070200, {}), 0u);
}

TEST(PlatformHle, StockGeometrySettersReachTheGte) {
  Machine m;
  const psx::hle::StockLibgte gte{0x80070000, 0x80070100};
  gte.bind(m.game);
  // 160 and 120 leave a0 and a1 shifted left by 16 (0x00A00000, 0x00780000), and the same values
  // land in GTE control registers 24 and 25. The second setter stores 256 unshifted in register
  // 26.
  callBound(m, 0x80070000, {160, 120});
  EXPECT_EQ(m.core.gpr[4], 0x00A00000u);
  EXPECT_EQ(m.core.gpr[5], 0x00780000u);
  EXPECT_EQ(m.core.gte().readControl(24), 160u << 16);
  EXPECT_EQ(m.core.gte().readControl(25), 120u << 16);
  callBound(m, 0x80070100, {256});
  EXPECT_EQ(m.core.gte().readControl(26), 256u);
}

TEST(PlatformHle, StockDmaCallbackTableAnswersPerChannel) {
  Machine m;
  const psx::hle::StockDmaCallbacks table{kData};
  // Each channel's slot is one word from the base, so channel 2 is read from kData + 8; an empty
  // slot answers 0.
  m.setWord(kData + 8, 0x80012345);
  EXPECT_EQ(table.callback(m.core, 2), 0x80012345u);
  EXPECT_EQ(table.callback(m.core, 3), 0u);
  EXPECT_EQ(psx::hle::StockDmaCallbacks{}.callback(m.core, 2), 0u);
  // 0xFFFFFFF8 + 2 * 4 wraps to 0, which answers 0 just like a record with no base.
  EXPECT_EQ(psx::hle::StockDmaCallbacks{0xFFFFFFF8}.callback(m.core, 2), 0u) << "a slot address of 0";
}

// Each helper builds its own Machine, so it can run inside a death-test child where the refused
// binding ends that process.
void replaceTheVSync() {
  Machine m;
  const psx::hle::StockVSync vsync{m.routine(ROUTINE_VSYNC), 0};
  vsync.bind(m.game);
  m.game.platform().bindStock(m.routine(ROUTINE_VSYNC), answer7);
}

void overfillTheTable() {
  Machine m;
  // i runs from 0 to 32, which is 33 bindings. The death message names 0x80070080 (i = 32), so the
  // 33rd is the one refused.
  for (std::uint32_t i = 0; i <= 32; ++i) m.game.platform().bindStock(0x80070000 + 4 * i, answer7);
}

void bindAt(std::uint32_t address) {
  Machine m;
  m.game.platform().bindStock(address, answer7);
}

void bindTwoVSyncs(psx::hle::StockVSync first, psx::hle::StockVSync second) {
  Machine m;
  first.bind(m.game);
  second.bind(m.game);
}

void queryAnUnmeasuredCounter() {
  Machine m;
  const psx::hle::StockVSync vsync{m.routine(ROUTINE_VSYNC), 0};
  vsync.bind(m.game);
  // The counter is 0, so a negative query has no measured word to read.
  callBound(m, m.routine(ROUTINE_VSYNC), {0xFFFFFFFF});
}

void runWithoutAVSync() {
  Machine m;
  m.game.platform().requireNativeFrameLoopContract();
}

using PlatformHleDeathTest = testing::Test;

TEST(PlatformHleDeathTest, RefusedBindingsStopTheProcess) {
  EXPECT_DEATH(replaceTheVSync(), "refused replacement of the VSync frame boundary at 0x");
  EXPECT_DEATH(overfillTheTable(), "hardware-service table is full while registering 0x80070080");
  // Different routine addresses conflict; the same routine with different counters conflicts as
  // well.
  EXPECT_DEATH(bindTwoVSyncs({0x80030000, 0}, {0x80030004, 0}), "conflicting VSync addresses 0x80030000 and 0x80030004");
  EXPECT_DEATH(bindTwoVSyncs({0x80030000, 0x80001000}, {0x80030000, 0x80001004}),
               "conflicting VSync query counters 0x80001000 and 0x80001004");
  EXPECT_DEATH(queryAnUnmeasuredCounter(), "VSync negative query at 0x[0-9A-F]+ has no measured libetc field counter");
  EXPECT_DEATH(runWithoutAVSync(), "no measured VSync address; refusing guest execution");
}

// A mistyped address in a title's table stops the title at its boot, not
// when (if ever) the guest reaches it.
TEST(PlatformHleDeathTest, RefusesAddressesNoRoutineStartsAt) {
  struct Case {
    std::uint32_t address;
    const char* line;
  };
  // Misaligned words, the first address past 0x801FFFFC, an I/O address and an address outside the
  // three RAM views are each refused at bind time.
  const Case cases[] = {
      {0x80070002, "refused binding at 0x80070002: not a word of guest RAM"},
      {0x80070001, "refused binding at 0x80070001: not a word of guest RAM"},
      {0x80200000, "refused binding at 0x80200000: not a word of guest RAM"},
      {0x1F801000, "refused binding at 0x1F801000: not a word of guest RAM"},
      {0xC0070000, "refused binding at 0xC0070000: not a word of guest RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_DEATH(bindAt(c.address), c.line);
  }
  // The query counter address gets the same word-of-RAM check.
  EXPECT_DEATH(bindTwoVSyncs({0x80030000, 0x80001002}, {0x80030000, 0x80001002}),
               "refused VSync query counter at 0x80001002: not a word of guest RAM");
}

}  // namespace
