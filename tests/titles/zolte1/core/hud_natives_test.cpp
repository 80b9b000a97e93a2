/*
 * Tests the natives for the HUD counters, the pause menu and a pixel-run fade. Each test pokes the
 * guest words a routine reads and calls the routine's guest address. It then checks the stored
 * words, the changed registers and the arguments seen by recorders placed at the routines being
 * called (a0 to a3, ra, s0, sp). HudMachine and PauseMachine register the natives and preset the
 * words their routines share. Every test builds its own machine, so state builds up only across
 * calls within one test. The final test runs the fade beside its guest program and compares both
 * through the contract check.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/hud/native_hud_collectables.h"
#include "titles/zolte1/core/hud/native_pause_menu.h"
#include "titles/zolte1/core/hud/native_pixel_fade.h"

namespace {

using natives_test::kHi;
using natives_test::kLo;
using natives_test::Machine;
using test_support::kCallStack;
using test_support::peek16;
using test_support::peek32;
using test_support::peek8;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

constexpr unsigned kV0 = 2;
constexpr unsigned kV1 = 3;

// The HUD entry, the routines it calls (recorded, not run) and the frame-step word the counters
// advance by.
constexpr std::uint32_t kHud = 0x80054988;
constexpr std::uint32_t kSlideIn = 0x80054400;
constexpr std::uint32_t kSlideAcross = 0x8005445C;
constexpr std::uint32_t kDrawDigits = 0x800542E4;
constexpr std::uint32_t kDrawRoll = 0x800544A8;
constexpr std::uint32_t kSpawn = 0x80040000;
constexpr std::uint32_t kFrameStep = 0x800756CC;

// Counter 1: state, tick, timer, shown; its target for level 0.
constexpr std::uint32_t kState1 = 0x80077FA8;
// The other fields of counter 1 at their addresses. The level total caps what a counter may show.
// The part and whole counts are the collected amounts the counters display.
constexpr std::uint32_t kTick1 = 0x80077FAD;
constexpr std::uint32_t kTimer1 = 0x80077FB4;
constexpr std::uint32_t kShown1 = 0x80077FC8;
constexpr std::uint32_t kTarget1 = 0x80077420;
constexpr std::uint32_t kLevelTotal = 0x8006F438;
constexpr std::uint32_t kPartCount = 0x800758E8;
constexpr std::uint32_t kWholeCount = 0x8007582C;

// A first-title machine with the HUD natives and recorders at every routine
// the HUD counters call. Every counter starts idle with nothing to show.
class HudMachine : public Machine {
 public:
  // Recorders stand in for each routine the HUD calls, so tests see their arguments without
  // running guest code there.
  HudMachine() {
    zolte1::native::registerHudCollectableOverrides(core);
    zolte1::native::registerPauseMenuOverrides(core);
    zolte1::native::registerPixelFadeOverrides(core);
    placeTables();
    for (const std::uint32_t routine : {kSlideIn, kSlideAcross, kDrawDigits, kDrawRoll, kSpawn}) {
      placeRecorder(routine);
    }
    // The word the HUD reads to find its spawn routine. The missing-spawn test clears it to take
    // the skip path.
    poke32(core, 0x800758E4, kSpawn);
    // A frame step of 2; the first slide of a run passes it on in a3.
    poke32(core, kFrameStep, 2);
    // High enough that no count here reaches it, unless a test lowers it, as the full-total test
    // does.
    poke32(core, kLevelTotal, 0x7FFF);
  }

  void hud() { callSeeded(kHud, {}); }
};

TEST(HudCollectables, IdleCountersLeaveOnlyTheClocksAndTheirRegisters) {
  HudMachine m;
  // 0x80077FE0 equals the part count, so the third counter has nothing new and stays idle.
  poke32(m.core, 0x80077FE4, 0x105);
  poke32(m.core, 0x80077FE8, 8);
  poke32(m.core, kPartCount, 7);
  poke32(m.core, 0x80077FE0, 7);
  const Machine::Registers before = m.callSeeded(kHud, {});
  // (8 + 1) * 0x38E38E39 as a signed 64-bit product.
  EXPECT_EQ(m.changedRegisters(before, {{kV0, 1}, {kV1, 7}, {kHi, 2}, {kLo, 0x00000001}}), "");
  EXPECT_EQ(peek32(m.core, 0x80077FE4), 0x03u);
  EXPECT_EQ(peek32(m.core, 0x80077FE8), 0u);
  EXPECT_EQ(peek8(m.core, 0x80078192), 3u);
  EXPECT_EQ(peek8(m.core, 0x800783FD), 4u);
  EXPECT_EQ(peek8(m.core, 0x8007829D), 8u);
  EXPECT_EQ(peek8(m.core, 0x800783A2), 3u);
  EXPECT_TRUE(m.calls(kSlideIn).empty());
  EXPECT_TRUE(m.calls(kSpawn).empty());
}

TEST(HudCollectables, CountClimbsByEightUntilWithinTwoHundredThenByOne) {
  HudMachine m;
  poke8(m.core, kState1, 2);
  // From 0 toward 250: while the gap is over 200 the count climbs by 8. At 56 the gap is 194, so
  // from then on it climbs by 1, giving 57 and 58.
  poke32(m.core, kTarget1, 250);
  // The second counter slides in after the first has set s0 for its digits.
  poke8(m.core, 0x80077FA9, 1);
  std::vector<std::uint32_t> shown;
  for (int i = 0; i < 9; ++i) {
    m.hud();
    shown.push_back(peek32(m.core, kShown1));
  }
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{8, 16, 24, 32, 40, 48, 56, 57, 58}));
  const auto digits = m.calls(kDrawDigits);
  ASSERT_EQ(digits.size(), 9u);
  EXPECT_EQ(digits[1].a0, 0u);
  EXPECT_EQ(digits[1].a1, 4u);
  EXPECT_EQ(digits[1].a2, 9u);
  EXPECT_EQ(digits[1].a3, 0u);
  EXPECT_EQ(digits[1].ra, 0x80054BE8u);
  EXPECT_EQ(digits[1].s0, kShown1);
  // The HUD routine's frame sits 56 bytes below the stack it was called with.
  EXPECT_EQ(digits[1].sp, kCallStack - 56);
  // A wide gap rolls the digits two steps at a whole turn.
  const auto roll = m.calls(kDrawRoll);
  EXPECT_EQ(roll[0].a2, 224u);
  EXPECT_EQ(roll[1].a2, 192u);
  EXPECT_EQ(roll[0].ra, 0x80054BF8u);
  const auto slides = m.calls(kSlideIn);
  ASSERT_FALSE(slides.empty());
  EXPECT_EQ(slides[0].s0, 0x5EED0010u) << "a slide starts from the entry s0";
  EXPECT_EQ(slides[0].a3, 0u) << "and hands on the a3 the roll call left";
}

TEST(HudCollectables, FullLevelTotalHoldsForTwoHundredFortyFieldsThenSlidesOut) {
  HudMachine m;
  poke8(m.core, kState1, 2);
  // Shown 99 climbs toward target 120, but the level total of 100 stops it. Reaching 100 moves the
  // counter to state 4, the hold.
  poke32(m.core, kShown1, 99);
  poke32(m.core, kTarget1, 120);
  poke16(m.core, kLevelTotal, 100);
  poke8(m.core, kTick1, 32);
  m.hud();
  ASSERT_EQ(peek32(m.core, kShown1), 100u);
  ASSERT_EQ(peek8(m.core, kState1), 4u);
  // At 3 fields per call, the 240-field hold takes 80 calls. The bound of 200 keeps a counter
  // stuck in state 4 from looping forever.
  poke32(m.core, kFrameStep, 3);
  int updates = 0;
  for (; updates < 200 && peek8(m.core, kState1) == 4; ++updates) m.hud();
  EXPECT_EQ(updates, 80);
  EXPECT_EQ(peek8(m.core, kState1), 3u);
  EXPECT_EQ(peek8(m.core, kTick1), 13u);
}

TEST(HudCollectables, SlidesInStepByStepPassingTheEnteringOffsetAndFrameStep) {
  HudMachine m;
  // A table of 13 halfword offsets, 100 to 112. Each slide call passes the next one in a2.
  for (std::uint32_t t = 0; t < 13; ++t) poke16(m.core, 0x8006E77C + 2 * t, static_cast<std::uint16_t>(100 + t));
  poke32(m.core, kTarget1, 5);
  m.hud();
  ASSERT_EQ(peek8(m.core, kState1), 1u);
  // Fifteen calls in all give exactly 13 slides, one per table entry, before the counter settles
  // in state 2 with tick and timer reset.
  for (int i = 0; i < 14; ++i) m.hud();
  EXPECT_EQ(peek8(m.core, kState1), 2u);
  EXPECT_EQ(peek8(m.core, kTick1), 0u);
  EXPECT_EQ(peek32(m.core, kTimer1), 0u);
  const auto slides = m.calls(kSlideIn);
  ASSERT_EQ(slides.size(), 13u);
  for (std::uint32_t t = 0; t < 13; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(slides[t].a0, 0u);
    EXPECT_EQ(slides[t].a1, 5u);
    EXPECT_EQ(slides[t].a2, 100 + t);
    EXPECT_EQ(slides[t].ra, 0x80054D24u);
    EXPECT_EQ(slides[t].s0, 0x5EED0010u) << "s0 back at its entry value";
  }
  // The first slide of a run hands on the frame step; the recorder leaves a3 alone.
  EXPECT_EQ(slides[0].a3, 2u);
}

TEST(HudCollectables, TwentyPartsMakeOneWholeCountThatStopsAtNinetyNine) {
  struct Case {
    std::uint32_t parts, whole, partsAfter, wholeAfter, v0;
  };
  // Twenty parts convert to one whole: 20 and 5 become 0 and 6. 27 and 98 become 7 and 99. At 99
  // the whole count stays, but 20 parts are still taken: 25 and 99 become 5 and 99. v1 always
  // holds the part count on entry.
  const Case cases[] = {{19, 5, 19, 5, 1}, {20, 5, 0, 6, 0}, {27, 98, 7, 99, 7}, {25, 99, 5, 99, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} parts, {} whole", c.parts, c.whole));
    HudMachine m;
    poke32(m.core, kPartCount, c.parts);
    poke32(m.core, kWholeCount, c.whole);
    // The third counter shows both already, so it stays idle.
    poke32(m.core, 0x80077FD0, c.whole);
    poke32(m.core, 0x80077FE0, c.parts);
    m.hud();
    EXPECT_EQ(peek32(m.core, kPartCount), c.partsAfter);
    EXPECT_EQ(peek32(m.core, kWholeCount), c.wholeAfter);
    EXPECT_EQ(m.core.gpr[kV0], c.v0);
    EXPECT_EQ(m.core.gpr[kV1], c.parts);
  }
}

TEST(HudCollectables, MarkersFollowTheCountAndARunawayCountIsCappedOnce) {
  HudMachine m;
  poke32(m.core, 0x80078368, 100);
  poke32(m.core, 0x8007836C, 50);
  poke8(m.core, 0x8006E7B4, 3);
  poke8(m.core, 0x8006E7B5, 4);
  poke8(m.core, 0x8006E7B6, 10);
  poke8(m.core, 0x8006E7B7, 20);
  poke32(m.core, kPartCount, 2);
  poke32(m.core, 0x80077FE0, 2);
  m.hud();
  // Two parts write two markers as pairs of packed words, and the slot after them stays zero.
  EXPECT_EQ(test_support::peekWords(m.core, 0x8007846C, 4),
            (std::vector<std::uint32_t>{(26u << 16) | 74u, (8u << 16) | 8u, (42u << 16) | 81u, (8u << 16) | 8u}));
  EXPECT_EQ(peek32(m.core, 0x8007846C + 16), 0u);

  // A runaway count of 100 fills only 40 marker slots: slot 39 is set and slot 40 stays clear. Two
  // calls log the cap just once.
  poke32(m.core, 0x80077FE0, 100);
  poke32(m.core, kPartCount, 100);
  test_support::LogCapture log;
  m.hud();
  m.hud();
  EXPECT_NE(peek32(m.core, 0x8007846C + 8 * 39 + 4), 0u);
  EXPECT_EQ(peek32(m.core, 0x8007846C + 8 * 40 + 4), 0u);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(HudCollectables, FlaggedCounterSpawnsFromItsFrameAndBurstCounterSpawnsSix) {
  HudMachine m;
  // The flagged counter spawns once, passing in a2 a three-word vector built in the HUD's own
  // frame at offset 16. Its value at 0x80077FC0 steps from 1 to 2.
  poke8(m.core, 0x80077FAB, 2);
  poke32(m.core, 0x80077FC0, 1);
  poke32(m.core, 0x80077FD4, 3);
  poke32(m.core, 0x80075810, 5);
  m.hud();
  auto spawns = m.calls(kSpawn);
  ASSERT_EQ(spawns.size(), 1u);
  const std::uint32_t frame = kCallStack - 56;
  EXPECT_EQ(spawns[0].a0, 16u);
  EXPECT_EQ(spawns[0].a1, 0x4Du);
  EXPECT_EQ(spawns[0].a2, frame + 16);
  EXPECT_EQ(spawns[0].a3, 0u);
  EXPECT_EQ(spawns[0].ra, 0x800553F4u);
  EXPECT_EQ(test_support::peekWords(m.core, frame + 16, 3), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(3 * 324 - 2500), 1008, 4096}));
  EXPECT_EQ(peek32(m.core, 0x80077FC0), 2u);

  // The burst counter spawns six times. Each spawn carries its index in the top byte of s0 and a3,
  // and s0 and sp are back at their entry values afterwards.
  poke8(m.core, 0x80077FAC, 2);
  poke32(m.core, 0x80077FC4, 0);
  poke32(m.core, 0x80075830, 1);
  poke32(m.core, 0x80077FD8, 4);
  m.hud();
  spawns = m.calls(kSpawn);
  ASSERT_EQ(spawns.size(), 1u + 6u);
  for (std::uint32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(spawns[1 + k].s0, k << 24 | 0x600000);
    EXPECT_EQ(spawns[1 + k].a3, k << 24 | 0x608080);
    EXPECT_EQ(spawns[1 + k].a2, 0x800783B4u);
    EXPECT_EQ(spawns[1 + k].ra, 0x80055610u);
  }
  EXPECT_EQ(m.core.gpr[16], 0x5EED0010u) << "s0 back at its entry value";
  EXPECT_EQ(m.core.gpr[29], kCallStack);
}

TEST(HudCollectables, MissingSpawnRoutineSkipsTheBurstWithOneLine) {
  HudMachine m;
  // With the spawn word cleared, the burst is skipped with one log line, yet its counter word
  // still moves from 0 to 1.
  poke32(m.core, 0x800758E4, 0);
  poke8(m.core, 0x80077FAC, 2);
  poke32(m.core, 0x80075830, 1);
  poke32(m.core, 0x80077FD8, 4);
  test_support::LogCapture log;
  m.hud();
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(peek32(m.core, 0x80077FC4), 1u);
}

constexpr std::uint32_t kPause = 0x8002E12C;
constexpr std::uint32_t kSound = 0x80055A78;
constexpr std::uint32_t kLeavePause = 0x8002C714;
constexpr std::uint32_t kLevelExit = 0x80041000;
constexpr std::uint32_t kPadWord = 0x80077378;
constexpr std::uint32_t kPageWord = 0x800757C8;
constexpr std::uint32_t kCursorWord = 0x80075720;
constexpr std::uint32_t kFullOptions = 0x800756D8;
constexpr std::uint32_t kInLevel = 0x80075690;
// Pad button bits as they appear in the pad word.
constexpr std::uint32_t kUp = 0x1000, kRight = 0x2000, kDown = 0x4000, kTriangle = 0x10, kCross = 0x40,
                        kSelect = 0x100;
// Sound ids placed at offsets 45 and 46 of the table the constructor points 0x800761D4 at; a menu
// move and a selection play them.
constexpr std::uint32_t kMoveSoundId = 0x11;
constexpr std::uint32_t kSelectSoundId = 0x22;

// The pause screen past its opening frames, in a level, with a sound table
// and recorders at the routines its items call.
class PauseMachine : public Machine {
 public:
  PauseMachine() {
    zolte1::native::registerPauseMenuOverrides(core);
    for (const std::uint32_t routine : {kSound, kLeavePause, 0x8002C534u, 0x8005CC58u, 0x80063FF0u,
                                        0x8002C618u, kLevelExit, 0x80056B28u, 0x80056ED4u, 0x8005F8F8u, 0x8005F764u,
                                        0x8002BBE0u, 0x8002D338u, 0x8002D170u, 0x80064094u}) {
      placeRecorder(routine);
    }
    poke32(core, 0x800761D4, 0x80090000);
    poke8(core, 0x80090000 + 45, kMoveSoundId);
    poke8(core, 0x80090000 + 46, kSelectSoundId);
    // 5 puts the menu past its opening frames. The opening-frames test sets 4, and then input is
    // ignored.
    poke32(core, 0x800758B8, 5);
    poke32(core, kInLevel, 1);
    // The word the quit item calls through to run the level's exit; it is pointed at a recorder.
    poke32(core, 0x80075734, kLevelExit);
  }

  // Sets page, cursor and pad, then runs the pause routine once, so each call handles one frame of
  // input.
  Registers press(std::uint32_t page, std::uint32_t cursor, std::uint32_t buttons) {
    poke32(core, kPageWord, page);
    poke32(core, kCursorWord, cursor);
    poke32(core, kPadWord, buttons);
    return callSeeded(kPause, {});
  }
  std::vector<std::uint32_t> sounds() {
    std::vector<std::uint32_t> ids;
    for (const Call& call : calls(kSound)) ids.push_back(call.a0);
    return ids;
  }
};

TEST(PauseMenuInput, OpeningFramesOnlyTickAndLeaveExactRegisters) {
  PauseMachine m;
  poke32(m.core, 0x800758B8, 4);
  poke32(m.core, 0x8007568C, 9);
  poke32(m.core, 0x80077FB8, 77);
  // During the opening frames, Cross selects nothing: the word at 0x8007568C ticks from 9 to 10
  // and the one at 0x80077FB8 is cleared.
  const Machine::Registers before = m.press(0, 0, kCross);
  // at, v1 and a0 as the specular step leaves them.
  EXPECT_EQ(m.changedRegisters(before, {{1, 0x80070000}, {kV1, 0}, {4, 0}, {kV0, 1}}), "");
  EXPECT_EQ(peek32(m.core, 0x8007568C), 10u);
  EXPECT_EQ(peek32(m.core, 0x80077FB8), 0u);
  EXPECT_TRUE(m.calls(0x8002C534).empty());
  EXPECT_TRUE(m.sounds().empty());
}

TEST(PauseMenuInput, SelectOnAnyPageOnlyLeavesThePause) {
  for (std::uint32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    PauseMachine m;
    // Select wins over Down and Cross pressed with it: page and cursor stay, a0 is 0 and no sound
    // plays.
    m.press(page, 1, kSelect | kDown | kCross);
    EXPECT_EQ(peek32(m.core, kPageWord), page);
    EXPECT_EQ(peek32(m.core, kCursorWord), 1u);
    ASSERT_EQ(m.calls(kLeavePause).size(), 1u);
    EXPECT_EQ(m.calls(kLeavePause)[0].a0, 0u);
    EXPECT_TRUE(m.sounds().empty());
  }
}

TEST(PauseMenuInput, CursorMovesWrapAndSkipTheHiddenOption) {
  struct Case {
    std::uint32_t page, full, cursor, button, expected;
  };
  // Page 1 has items 0 to 5. With full options off, item 3 is hidden, so 2 Down gives 4 and 4 Up
  // gives 2. Both ends wrap. Page 0 wraps over items 0 to 3. Every move plays the move sound.
  const Case cases[] = {
      {1, 0, 2, kDown, 4}, {1, 0, 4, kUp, 2}, {1, 1, 2, kDown, 3}, {1, 1, 4, kUp, 3},
      {1, 0, 5, kDown, 0}, {1, 0, 0, kUp, 5}, {0, 0, 3, kDown, 0}, {0, 0, 0, kUp, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("page {} full {} cursor {} button 0x{:X}", c.page, c.full, c.cursor, c.button));
    PauseMachine m;
    poke32(m.core, kFullOptions, c.full);
    m.press(c.page, c.cursor, c.button);
    EXPECT_EQ(peek32(m.core, kCursorWord), c.expected);
    EXPECT_EQ(m.sounds(), std::vector<std::uint32_t>{kMoveSoundId});
  }
}

TEST(PauseMenuInput, MusicVolumeStepsAndScalesThroughConsoleDivision) {
  PauseMachine m;
  poke32(m.core, 0x80075754, 5);
  m.press(1, 0, kRight);
  EXPECT_EQ(peek32(m.core, 0x80075754), 6u);
  // The second word is the first times 4096 divided by 16383, done by the console divider:
  // 9829·4096/16383 gives quotient 2457 in lo, with the remainder left in hi.
  EXPECT_EQ(peek32(m.core, 0x80076228), 9829u);
  EXPECT_EQ(peek32(m.core, 0x8007622C), 2457u);
  EXPECT_EQ(m.core.gpr[kV0], 2457u);
  EXPECT_EQ(m.core.gpr[kV1], 9829u);
  EXPECT_EQ(m.core.lo, 2457u);
  EXPECT_EQ(m.core.hi, 9829u * 4096 - 2457u * 16383);
  EXPECT_EQ(m.sounds(), std::vector<std::uint32_t>{kSelectSoundId});
  m.press(1, 0, kRight | kDown);
  EXPECT_EQ(peek32(m.core, kCursorWord), 1u) << "the move comes first, then the item under the cursor";
}

TEST(PauseMenuInput, MainItemsOpenPagesOrLeaveTheLevel) {
  {
    PauseMachine m;
    // Item 1 opens page 1 with the cursor at its top.
    m.press(0, 1, kCross);
    EXPECT_EQ(peek32(m.core, kPageWord), 1u);
    EXPECT_EQ(peek32(m.core, kCursorWord), 0u);
  }
  {
    SCOPED_TRACE("quit from a homeworld asks first");
    PauseMachine m;
    poke32(m.core, 0x8007596C, 20);
    // Quitting from the homeworld value goes to confirmation page 2 with the cursor on item 1 and
    // does not call the exit.
    m.press(0, 3, kCross);
    EXPECT_EQ(peek32(m.core, kPageWord), 2u);
    EXPECT_EQ(peek32(m.core, kCursorWord), 1u);
    EXPECT_EQ(m.core.gpr[kV0], 20u);
    EXPECT_EQ(m.core.gpr[kV1], 2u);
    EXPECT_TRUE(m.calls(kLevelExit).empty());
  }
  {
    SCOPED_TRACE("quit from a level runs the level's exit");
    PauseMachine m;
    poke32(m.core, 0x8007596C, 23);
    poke32(m.core, 0x80078BFC, 0xAAAA);
    poke32(m.core, 0x80078BEC, 0xBBBB);
    m.press(0, 3, kCross);
    EXPECT_EQ(peek32(m.core, 0x800757D8), 7u);
    EXPECT_EQ(peek32(m.core, 0x80075900), 1u);
    EXPECT_EQ(peek32(m.core, 0x80078BFC), 0u);
    EXPECT_EQ(peek32(m.core, 0x80078BEC), 0u);
    EXPECT_EQ(m.calls(kLevelExit).size(), 1u);
    EXPECT_EQ(m.core.gpr[kV0], 0u) << "the exit routine's own result";
  }
}

TEST(PauseMenuInput, LeaveConfirmationBacksOutOrLoadsUntilTheStageIsReached) {
  {
    PauseMachine m;
    // Triangle on the confirmation page goes back to the main page with the cursor on Quit.
    m.press(2, 0, kTriangle);
    EXPECT_EQ(peek32(m.core, kPageWord), 0u);
    EXPECT_EQ(peek32(m.core, kCursorWord), 3u);
    EXPECT_EQ(m.core.gpr[kV0], 3u);
  }
  PauseMachine m;
  // One loader step moves the load stage on by one.
  const std::uint32_t step[] = {0x3C198007, 0x8F385864, 0x00000000, 0x27180001, 0x03E00008, 0xAF385864};
  test_support::pokeWords(m.core, 0x80014564, step);
  poke32(m.core, 0x80076B90, 77);
  poke32(m.core, 0x800113A0, 0x80110000);
  // Confirming runs the placed loader step until the load stage reaches 10. That calls 0x8002BBE0
  // once per step. It first passes the level's archive word, 77, to the position routine.
  m.press(2, 0, kCross);
  const auto position = m.calls(0x80064094);
  ASSERT_EQ(position.size(), 1u) << "the loader took the level's archive words";
  EXPECT_EQ(position[0].a0, 77u);
  EXPECT_EQ(peek32(m.core, 0x80075864), 10u);
  EXPECT_EQ(m.calls(0x8002BBE0).size(), 10u);
  EXPECT_EQ(m.calls(0x8002D170).size(), 1u);
  EXPECT_EQ(peek32(m.core, 0x8007579C), 1u);
  EXPECT_EQ(peek32(m.core, 0x800785D8), 0x8007DDE8u);
  EXPECT_EQ(m.core.gpr[kV0], 1u);
  const auto clear = m.calls(0x8005F8F8);
  ASSERT_EQ(clear.size(), 1u);
  // The clear routine gets a two-word rectangle built in the pause routine's frame, 24 bytes below
  // the stack top, with 600 stored 8 bytes further down.
  EXPECT_EQ(clear[0].a0, kCallStack - 24);
  EXPECT_EQ(test_support::peekWords(m.core, kCallStack - 24, 2), (std::vector<std::uint32_t>{0, (480u << 16) | 512u}));
  EXPECT_EQ(peek32(m.core, kCallStack - 32), 600u);
}

constexpr std::uint32_t kFade = 0x80017F24;
constexpr std::uint32_t kRuns = 0x80090000;
constexpr std::uint32_t kPicture = 0x800A0000;

// A run header: the pixel count from bit 17 up and the number of words to skip in the low bits.
std::uint32_t runHeader(std::uint32_t pixels, std::uint32_t skip) { return pixels << 17 | skip; }

TEST(FadePixelRuns, EachByteFadesFloorsAtZeroAndCarriesPastTwoFiftyFive) {
  struct Case {
    std::uint32_t pixel;
    std::int32_t d;
    std::uint32_t faded;
  };
  // Each byte gets d added. It stops at zero, and a byte past 255 carries into the next one. With
  // 0x000000FA + 10, the low byte makes 0x104, so 0x04 is kept, and the byte above becomes 0x0A +
  // 1: 0x0A0A0B04. In the top byte, that carry is lost: 0x040A0A0A.
  const Case cases[] = {
      {0x10203040, -300, 0},          {0x000000FA, 10, 0x0A0A0B04}, {0xFA000000, 10, 0x040A0A0A},
      {0x10203040, -0x20, 0x00001020}, {0x80808080, 5, 0x85858585},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X} by {}", c.pixel, c.d));
    HudMachine m;
    const std::uint32_t list[] = {runHeader(1, 2), c.pixel, 0x80000000, 0x5A5A5A5A};
    test_support::pokeWords(m.core, kRuns, list);
    m.callSeeded(kFade, {kRuns, kPicture, static_cast<std::uint32_t>(c.d)});
    // The header skips 2 words, so the single faded pixel lands at word 2.
    EXPECT_EQ(peek32(m.core, kPicture + 8), c.faded);
  }
}

TEST(FadePixelRuns, RunsSkipAheadAndLeaveOnlyTheLastReadAndHeader) {
  HudMachine m;
  const std::uint32_t list[] = {runHeader(2, 1), 0x01010101, 0x02020202, runHeader(1, 3), 0x03030303,
                                0xFFFFFFFF,      0x00001234};
  test_support::pokeWords(m.core, kRuns, list);
  const Machine::Registers before = m.callSeeded(kFade, {kRuns, kPicture, 1});
  EXPECT_EQ(m.changedRegisters(before, {{kV0, 0x1234}, {kV1, 0xFFFF8000}}), "");
  EXPECT_EQ(test_support::peekWords(m.core, kPicture, 7),
            (std::vector<std::uint32_t>{0, 0x02020202, 0x03030303, 0, 0, 0, 0x04040404}));
}

TEST(FadePixelRuns, RunOfNoPixelsEndsTheListWithOneLine) {
  HudMachine m;
  // The second header has no pixels. It ends the list after the first run, so nothing is written
  // at word 5.
  const std::uint32_t list[] = {runHeader(1, 0), 0x01010101, runHeader(0, 4), 0x02020202, 0x80000000, 0};
  test_support::pokeWords(m.core, kRuns, list);
  test_support::LogCapture log;
  m.callSeeded(kFade, {kRuns, kPicture, 0});
  const std::size_t first = log.lines.size();
  m.callSeeded(kFade, {kRuns, kPicture, 0});
  EXPECT_EQ(peek32(m.core, kPicture), 0x01010101u);
  EXPECT_EQ(peek32(m.core, kPicture + 4 * 5), 0u);
  // Once a process: an earlier test may have met such a list first.
  EXPECT_LE(first, 1u);
  EXPECT_EQ(log.lines.size(), first) << "the same fault is not logged again";
}

// Against the routine as guest code (guest/pixel_fade.S): the same stores,
// and only v0 and v1 changed.
TEST(FadePixelRuns, LeavesWhatItsRoutineLeaves) {
  // Stack offsets below the entry sp, passed as looseStackOffsets to checkNativeContract.
  const std::int32_t looseFrame[] = {-32, -28, -24, -20, -16, -12, -8};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> list;
    std::int32_t d;
  };
  const Case cases[] = {
      {"empty list", {0x80000000, 0x11111111}, 5},
      {"one run", {runHeader(3, 2), 0x10203040, 0xFFFFFFFF, 0x000000FA, 0xC0000000, 0x22222222}, 10},
      {"two runs darkened", {runHeader(1, 0), 0x80808080, runHeader(2, 5), 0x7F7F7F7F, 0x01020304, 0xFFFFFFFF, 0x3}, -0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case loads the routine as guest code, registers the fade native over it, and lets
    // checkNativeContract compare the two runs on the same list.
    test_support::BareTitle runtime;
    Game game{runtime};
    Core& core = *game.core;
    std::string error;
    ASSERT_TRUE(
        test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_pixel_fade.exe", "pixel_fade", error))
        << error;
    zolte1::native::registerPixelFadeOverrides(core);
    test_support::pokeWords(core, kRuns, c.list);
    const std::uint32_t arguments[] = {kRuns, kPicture, static_cast<std::uint32_t>(c.d)};
    const test_support::ContractReport report = test_support::checkNativeContract(
        core, {.address = kFade, .arguments = arguments, .looseStackOffsets = looseFrame});
    EXPECT_EQ(report.faults, "");
  }
}

}  // namespace
