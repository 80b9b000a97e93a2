/*
 * Tests the skipping of counted screens on Start/Cross. CounterSteps::pressAdvance computes how
 * far a press moves a counter. CountedScreenSkip moves a guest counter word once per press: it
 * holds early presses until a threshold and stops short of a load that is still due. It also sends
 * load-only screens onward without a press, and picks which screen is showing. Its loop form
 * rewrites the counter register of a suspended guest loop. LogoHoldSkip ends logo holds from a
 * clock word. Fixed guest words hold the state, sub-state, counter, kind, load table and the other
 * inputs.
 */
#include "game/core/screen_skips.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/resumable_guest_call.h"
#include "runtime/psx/hle/platform_hle.h"
#include "tests/game/core/motion_machine.h"

namespace {

using core_test::ChannelLog;
using motion_test::Machine;
using Lines = std::vector<std::string>;
using zolte::CounterSteps;

constexpr std::uint32_t kState = 0x80100000;
constexpr std::uint32_t kSubState = 0x80100004;
constexpr std::uint32_t kCounter = 0x80100008;
constexpr std::uint32_t kKind = 0x8010000C;
constexpr std::uint32_t kLoadTable = 0x80100010;
constexpr std::uint32_t kLoadIndex = 0x80100020;
constexpr std::uint32_t kCondition = 0x80100024;
constexpr std::uint32_t kQuiet = 0x80100028;
constexpr std::uint32_t kAnyOf = 0x8010002C;
constexpr std::uint32_t kClock = 0x80100030;
constexpr std::uint32_t kHoldTarget = 0x80100034;

TEST(CounterSteps, PressAdvancesByAnEvenNumberOfSteps) {
  struct Case {
    std::int32_t step;
    std::int32_t end;
    std::int32_t value;
    std::uint32_t minimum;
    std::optional<std::int32_t> moved;
  };
  // The cases show the move taking the whole steps left minus the minimum, rounded up to an even
  // count. For step -2, end 0, value 20 and minimum 3 there are 10 steps, 7 rounded up to 8 are
  // taken, and the value becomes 4. When the count comes to 0, or the value is at or past the end,
  // the result is nullopt.
  const Case cases[] = {
      {1, 100, 0, 2, 98},       // 98 steps: 2 left
      {1, 100, 1, 2, 99},       // 98 steps: 1 left
      {1, 100, 97, 2, 99},      //
      {1, 100, 98, 2, {}},      // only the minimum left
      {1, 100, 100, 0, {}},     // at the end
      {1, 100, 120, 0, {}},     // past the end: never touched
      {-2, 0, 20, 0, 0},        // counting down
      {-2, 0, 20, 3, 4},        // 10 steps, 8 taken: 2 left
      {3, 10, 0, 1, 6},         // 3 whole steps, 2 taken
      {1, -5, -100, 0, -4},     // 95 steps, 96 taken: no minimum may pass the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("step {} end {} value {} minimum {}", c.step, c.end, c.value, c.minimum));
    EXPECT_EQ((CounterSteps{c.step, c.end}.pressAdvance(c.value, c.minimum)), c.moved);
  }
}

struct Screens : Machine {
  // State 3 and sub-state 1 match card(), so that screen is the one showing.
  Screens() {
    write32(kState, 3);
    write32(kSubState, 1);
  }
  std::int32_t counter() { return static_cast<std::int32_t>(core.mem_r32(kCounter)); }
  void setCounter(std::int32_t value) { write32(kCounter, static_cast<std::uint32_t>(value)); }
};

zolte::CountedScreen card() {
  // Counts up by 1 to 100 and keeps at least 2 steps, so a press from 10 lands on 98.
  return {.name = "card", .state = 3, .subState = 1, .counterWord = kCounter, .step = 1, .end = 100, .minimumSteps = 2};
}

TEST(CountedScreenSkip, AppliesAPressOnceAndUsesItUp) {
  const std::array screens = {card()};
  const zolte::CountedScreenFacts facts{.stateWord = kState, .subStateWord = kSubState, .screens = screens};
  Screens m;
  zolte::CountedScreenSkip skip(facts);
  ChannelLog log("transition");

  // At 98 no move is possible, yet the press is still used up, so the next observe without a press
  // leaves 10 alone.
  m.setCounter(98);
  skip.observe(m.core, true);
  EXPECT_EQ(m.counter(), 98) << "too few steps left: nothing happens";
  m.setCounter(10);
  skip.observe(m.core, false);
  EXPECT_EQ(m.counter(), 10) << "and the press was used up";

  skip.observe(m.core, true);
  EXPECT_EQ(m.counter(), 98);
  EXPECT_EQ(log.take(), Lines{"[transition] Start/Cross ends card: 10 -> 98"});
  m.setCounter(10);
  skip.observe(m.core, false);
  EXPECT_EQ(m.counter(), 10);
}

TEST(CountedScreenSkip, HoldsAnEarlyPressUntilTheThreshold) {
  zolte::CountedScreen screen = card();
  // A press made before the counter reaches 40 is remembered; it applies at 40 but not at 39, and
  // a change of sub-state forgets it.
  screen.pressThreshold = 40;
  const std::array screens = {screen};
  const zolte::CountedScreenFacts facts{.stateWord = kState, .subStateWord = kSubState, .screens = screens};
  Screens m;
  zolte::CountedScreenSkip skip(facts);

  m.setCounter(10);
  skip.observe(m.core, true);
  EXPECT_EQ(m.counter(), 10);
  m.setCounter(39);
  skip.observe(m.core, false);
  EXPECT_EQ(m.counter(), 39);
  m.setCounter(40);
  skip.observe(m.core, false);
  EXPECT_EQ(m.counter(), 98) << "the remembered press, once the counter passed the threshold";

  m.setCounter(10);
  skip.observe(m.core, true);
  m.write32(kSubState, 2);
  skip.observe(m.core, false);
  m.write32(kSubState, 1);
  m.setCounter(40);
  skip.observe(m.core, false);
  EXPECT_EQ(m.counter(), 40) << "another screen in between dropped the press";
}

TEST(CountedScreenSkip, StopsAPressBeforeADueLoad) {
  zolte::CountedScreen screen = card();
  screen.loadPoint = 50;
  screen.loadTable = kLoadTable;
  screen.loadIndexWord = kLoadIndex;
  const std::array screens = {screen};
  const zolte::CountedScreenFacts facts{.stateWord = kState, .subStateWord = kSubState, .screens = screens};
  Screens m;
  // With the index word at 2, the load table byte at offset 2 says whether the load is due; 1
  // means due.
  m.write32(kLoadIndex, 2);
  m.core.mem_w8(kLoadTable + 2, 1, psx::cpu::ExecutableWriteSource::kMappedStore);
  zolte::CountedScreenSkip skip(facts);

  m.setCounter(10);
  skip.observe(m.core, true);
  // Moved 38 steps to 48, below the load point 50.
  EXPECT_EQ(m.counter(), 48) << "52 steps kept from 49 on: the game still steps into its load";
  m.core.mem_w8(kLoadTable + 2, 0, psx::cpu::ExecutableWriteSource::kMappedStore);
  m.setCounter(10);
  skip.observe(m.core, true);
  EXPECT_EQ(m.counter(), 98) << "once loaded, the screen's own minimum";
}

// A screen is load-only when its kind's bit is set in the mask (kind 2 under 1 << 2), or when a
// listed kind's condition word holds its value (kind 5 with 7). The counter goes to 49, one before
// load point 50, while the load is still due, and to the end 100 from 49 on or once loaded. No
// press is needed, and leavesBeforeDraw gives the same answer in advance.
TEST(CountedScreenSkip, SendsALoadOnlyScreenToItsLoadPointThenItsEnd) {
  const std::array conditions = {zolte::KindCondition{.kind = 5, .word = kCondition, .value = 7}};
  zolte::CountedScreen screen = card();
  screen.loadPoint = 50;
  screen.loadTable = kLoadTable;
  screen.loadIndexWord = kLoadIndex;
  screen.kinds = {.kindWord = kKind, .kindMask = 1u << 2, .conditions = conditions};
  const std::array screens = {screen};
  const zolte::CountedScreenFacts facts{.stateWord = kState, .subStateWord = kSubState, .screens = screens};

  struct Case {
    const char* name;
    std::uint32_t kind;
    std::uint32_t condition;
    std::uint8_t loadDue;
    std::int32_t value;
    std::int32_t target;
    bool leaves;
  };
  const Case cases[] = {
      {"due load", 2, 0, 1, 10, 49, true},
      {"at the step before the load", 2, 0, 1, 49, 100, true},
      {"past the load", 2, 0, 1, 60, 100, true},
      {"load done", 2, 0, 0, 10, 100, true},
      {"kind by condition", 5, 7, 0, 10, 100, true},
      {"condition not met", 5, 6, 0, 10, 10, false},
      {"not a load kind", 3, 0, 0, 10, 10, false},
      {"kind beyond the mask", 34, 0, 0, 10, 10, false},
      {"no whole step left", 2, 0, 0, 100, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screens m;
    m.write32(kKind, c.kind);
    m.write32(kCondition, c.condition);
    // The index word stays 0 in these fresh machines, so the table's first byte decides whether
    // the load is due.
    m.core.mem_w8(kLoadTable, c.loadDue, psx::cpu::ExecutableWriteSource::kMappedStore);
    m.setCounter(c.value);
    zolte::CountedScreenSkip skip(facts);
    EXPECT_EQ(skip.leavesBeforeDraw(m.core), c.leaves);
    ChannelLog log("transition");
    skip.observe(m.core, false);
    EXPECT_EQ(m.counter(), c.target);
    if (c.leaves) {
      EXPECT_EQ(log.take(), Lines{fmt::format("[transition] card (kind {}) only covers a load: {} -> {}", c.kind,
                                              c.value, c.target)});
    }
  }
}

// Screens are tried in order. counted needs a nonzero counter, quiet needs its quiet word to be
// zero, and any of needs its word to be nonzero. In every case the state and sub-state must match
// as well, and without a state word nothing shows.
TEST(CountedScreenSkip, FindsTheFirstScreenWhoseConditionsHold) {
  zolte::CountedScreen counted = card();
  counted.name = "counted";
  counted.needsCounter = true;
  zolte::CountedScreen quiet = card();
  quiet.name = "quiet";
  quiet.quietWord1 = kQuiet;
  zolte::CountedScreen anyOf = card();
  anyOf.name = "any of";
  anyOf.anyOfWord2 = kAnyOf;
  const std::array screens = {counted, quiet, anyOf};
  const zolte::CountedScreenFacts facts{.stateWord = kState, .subStateWord = kSubState, .screens = screens};

  struct Case {
    std::uint32_t subState;
    std::int32_t counter;
    std::uint32_t quiet;
    std::uint32_t anyOf;
    const char* shown;
  };
  const Case cases[] = {
      {1, 5, 0, 0, "counted"}, {1, 0, 0, 0, "quiet"},   {1, 0, 1, 1, "any of"},
      {1, 0, 1, 0, nullptr},   {2, 5, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("sub-state {} counter {} quiet {} any-of {}", c.subState, c.counter, c.quiet, c.anyOf));
    Screens m;
    m.write32(kSubState, c.subState);
    m.setCounter(c.counter);
    m.write32(kQuiet, c.quiet);
    m.write32(kAnyOf, c.anyOf);
    const zolte::CountedScreen* shown = zolte::CountedScreenSkip(facts).showing(m.core);
    EXPECT_EQ(shown ? shown->name : "none", c.shown ? c.shown : "none");
  }
  Screens m;
  EXPECT_EQ(zolte::CountedScreenSkip({.screens = screens}).showing(m.core), nullptr) << "no state word";
}

// Each vsync requests an exit at the frame boundary, so the counting loop suspends once per field.
void vsyncEndsTheField(Core& core) { psx::cpu::requestExecutionExit(core, psx::cpu::ExecutionExitReason::kFrameBoundary); }

// A guest loop counting s0 from 0 to 100, one field per count, suspended
// at its first field.
struct CountingLoop : Screens {
  CountingLoop() {
    // a0 = 0 and a1 = 100 are the loop's bounds, and the halt routine is its return address.
    game.platform().bindStock(routine(ROUTINE_VSYNC), vsyncEndsTheField);
    core.gpr[4] = 0;
    core.gpr[5] = 100;
    call.begin(core, "count", {routine(ROUTINE_COUNT_TO), routine(ROUTINE_HALT)}, 0);
    EXPECT_EQ(call.advance(std::nullopt).status, psx::cpu::CallStatus::kSuspended);
  }
  // Turns until the loop returns; its count.
  std::pair<unsigned, std::uint32_t> finish() {
    // The cap of 200 turns is above the 100 fields a full count needs; {0, 0} means the loop never
    // returned.
    for (unsigned turns = 1; turns < 200; ++turns) {
      const psx::cpu::CallStep step = call.advance(std::nullopt);
      if (step.status == psx::cpu::CallStatus::kCompleted) return {turns, step.v0};
    }
    return {0, 0};
  }
  psx::cpu::ResumableGuestCall call;
};

TEST(CountedScreenSkip, AdvancesAGuestLoopsCounterRegister) {
  CountingLoop probe;
  // The probe's suspended pc is the loop's per-field wait, which the CountedLoop matches on.
  const std::uint32_t waiting = probe.call.resumePc();
  const std::array conditions = {zolte::KindCondition{.kind = 4, .word = kCondition, .value = 1}};
  const std::array loops = {zolte::CountedLoop{.name = "wait",
                                               .pc = waiting,
                                               .reg = 16,
                                               .step = 1,
                                               .end = 100,
                                               .minimumSteps = 2,
                                               .kinds = {.kindWord = kKind, .conditions = conditions},
                                               .state = 3,
                                               .subState = 1}};
  const zolte::CountedScreenFacts facts{.stateWord = kState, .subStateWord = kSubState, .loops = loops};

  struct Case {
    const char* name;
    bool pressed;
    std::uint32_t condition;
    std::uint32_t subState;
    const char* line;
    unsigned turns;
  };
  // Outside the loop's state the pc is another wait that resumes there,
  // whose register is not a counter.
  const Case cases[] = {
      {"no press", false, 0, 1, nullptr, 100},
      {"a press", true, 0, 1, "[transition] Start/Cross ends wait: 0 -> 98", 2},
      {"a load", false, 1, 1, "[transition] a load's wait: 0 -> 98", 2},
      {"a press outside the loop's state", true, 0, 2, nullptr, 100},
      {"a load outside the loop's state", false, 1, 2, nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingLoop m;
    m.write32(kCondition, c.condition);
    m.write32(kKind, 4);
    m.write32(kState, 3);
    m.write32(kSubState, c.subState);
    zolte::CountedScreenSkip skip(facts);
    ChannelLog log("transition");
    skip.observeLoop(m.core, m.call, c.pressed);
    EXPECT_EQ(log.take(), c.line ? Lines{c.line} : Lines{});
    EXPECT_EQ(m.finish(), (std::pair<unsigned, std::uint32_t>{c.turns, 100}));
  }
}

TEST(LogoHoldSkip, EndsTheHoldAtTheNextHoldField) {
  CountingLoop probe;
  const std::array holds = {zolte::LogoHold{.pc = probe.call.resumePc(), .base = 5}};

  // With the hold in a register, a press sets s0 to the clock less the base: 95 - 5 = 90.
  const zolte::LogoHoldFacts inRegister{.holds = holds, .reg = 16, .clockWord = kClock};
  CountingLoop m;
  m.write32(kClock, 95);
  ChannelLog log("boot-native");
  zolte::LogoHoldSkip(inRegister).observe(m.core, m.call, false);
  EXPECT_EQ(m.call.suspendedRegister(16), 0u) << "no press";
  zolte::LogoHoldSkip skip(inRegister);
  skip.observe(m.core, m.call, true);
  EXPECT_EQ(m.call.suspendedRegister(16), 90u) << "the clock less the hold's base";
  EXPECT_EQ(log.take(), Lines{fmt::format("[boot-native] Start/Cross ends the logo hold at 0x{:08X}", holds[0].pc)});
  EXPECT_EQ(m.finish().second, 100u);

  const zolte::LogoHoldFacts inMemory{.holds = holds, .targetWord = kHoldTarget, .clockWord = kClock};
  CountingLoop later;
  later.write32(kClock, 3);
  zolte::LogoHoldSkip latched(inMemory);
  // A call that is not suspended at any hold pc, so a press cannot be applied yet.
  psx::cpu::ResumableGuestCall elsewhere;
  latched.observe(later.core, elsewhere, true);
  EXPECT_EQ(later.core.mem_r32(kHoldTarget), 0u) << "not at a hold: the press waits";
  // The latched press applies at the next observe that finds a hold, and writes 3 - 5 to the
  // target word.
  latched.observe(later.core, later.call, false);
  EXPECT_EQ(later.core.mem_r32(kHoldTarget), 0xFFFFFFFEu) << "the remembered press; the value wraps";
}

}  // namespace
