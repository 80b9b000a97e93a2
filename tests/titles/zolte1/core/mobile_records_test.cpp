/*
 * Tests five guest routines, each run on a fresh Machine after the test pokes a memory layout into
 * it. A release routine and an allocate routine keep 88-byte records, which have a state byte at
 * offset 72, in step with pool records spaced 24 bytes apart. A queue builder sorts live records
 * into three queues, a HUD routine appends records to one of them, and an animation routine
 * advances frames and calls a sound routine on frame events. The helpers layRecords, layAnimations
 * and layObject build the starting layouts. Each test calls a routine through callSeeded and then
 * checks memory, left-over registers and the warnings collected by LogCapture.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"

namespace {

using test_support::peek16;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using test_support::pokeWords;
using natives_test::Machine;

// Guest entry addresses, either called through callSeeded or, for kSoundRoutine, replaced by a
// recorder.
constexpr std::uint32_t kRelease = 0x80052568;
constexpr std::uint32_t kAllocate = 0x800524C4;
constexpr std::uint32_t kBuildQueues = 0x800521C0;
constexpr std::uint32_t kAnimationSounds = 0x800522C0;
constexpr std::uint32_t kAppendHud = 0x80018880;

// kRecords is where record() counts from, kPool holds the pool records and kGrid is the bucket
// table; the remaining addresses are guest words that the routines read or update.
constexpr std::uint32_t kRecords = 0x80080000;
constexpr std::uint32_t kPool = 0x80084000;
constexpr std::uint32_t kGrid = 0x80088000;
constexpr std::uint32_t kSpawnedCount = 0x800756A4;
constexpr std::uint32_t kFreeCursor = 0x8007573C;
constexpr std::uint32_t kPoolCursor = 0x80075930;
constexpr std::uint32_t kFirstSpawned = 0x80075890;
constexpr std::uint32_t kGridBase = 0x80075778;

std::size_t warnings(const test_support::LogCapture& log) {
  std::size_t count = 0;
  // Only captured lines carrying the "[zolte1" tag count, so other log output does not affect the
  // warning assertions.
  for (const std::string& line : log.bodies()) count += line.find("[zolte1") != std::string::npos ? 1 : 0;
  return count;
}

// Example: record(2) = kRecords + 176.
constexpr std::uint32_t record(std::uint32_t n) { return kRecords + 88 * n; }
// Negative values become their two's-complement words so they compare with registers, e.g.
// neg(-24) = 0xFFFFFFE8.
std::uint32_t neg(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Records 0 and 1 are the level's; spawned records follow. `states` gives
// each record's state byte.
void layRecords(Machine& m, const std::vector<std::uint8_t>& states) {
  for (std::uint32_t n = 0; n < states.size(); ++n) {
    poke8(m.core, record(n) + 72, states[n]);
    // Offset 52 is the half-word that the unlink test sets to a bucket index; records here get
    // 0xFFFF unless a test overwrites it.
    poke16(m.core, record(n) + 52, 0xFFFF);
  }
  // Spawned records start at record 2, and the spawned count starts at 5, so a release should
  // leave 4 and an allocation 6.
  poke32(m.core, kFirstSpawned, record(2));
  poke32(m.core, kGridBase, kGrid);
  poke32(m.core, kSpawnedCount, 5);
}

// One release scenario: the record states and cursors before the call and what they should be
// after. v1 is the expected register 3.
struct ReleaseCase {
  const char* name;
  std::vector<std::uint8_t> states;
  std::uint32_t released;
  std::uint32_t freeCursor;
  // Pool record of the released object and the state bytes around it:
  // below it, and the two above it.
  std::uint8_t poolBelow, poolAbove, poolAbove2;
  std::uint32_t poolCursor;
  // Expected.
  std::vector<std::uint8_t> statesAfter;
  std::uint32_t freeCursorAfter;
  std::uint8_t poolStateAfter, poolAboveAfter;
  std::uint32_t poolCursorAfter;
  std::uint32_t v1;
};

TEST(MobileAllocator, ReleasesIntoTheFreeRunsOfRecordsAndPool) {
  // r is the released object's pool record; its state byte is at r+23, with the bytes of its
  // neighbours at r-1, r+47 and r+71.
  constexpr std::uint32_t r = kPool + 48;
  // Case 1 marks record 3, which sits between live records, as 254 and lowers the free cursor from
  // record(5) to record(3). Case 2 expects 255 on record 2 with the free cursor at record(2). Case
  // 3 already has the cursor lower, so it stays at record(2) while record 4 becomes 255.
  const ReleaseCase cases[] = {
      {"between live records", {0, 0, 0, 0, 0, 255}, 3, record(5), 0, 0, 0, r,
       {0, 0, 0, 254, 0, 255}, record(3), 254, 0, r + 24, neg(-24)},
      {"below the end, over free records", {0, 0, 254, 254, 0, 255}, 4, record(5), 255, 254, 0, r - 24,
       {0, 0, 255, 254, 0, 255}, record(2), 0, 255, r + 48, neg(-72)},
      {"with the free cursor already lower", {0, 0, 254, 0, 0, 255}, 4, record(2), 0, 0, 0, r + 96,
       {0, 0, 254, 0, 255, 255}, record(2), 254, 0, r + 96, 72},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layRecords(m, c.states);
    const std::uint32_t object = record(c.released);
    // The object's first word holds its pool record, which is how the routine finds r.
    poke32(m.core, object, r);
    poke32(m.core, kFreeCursor, c.freeCursor);
    poke8(m.core, r - 1, c.poolBelow);
    // Cleared so that the expected pool state comes only from the routine.
    poke8(m.core, r + 23, 0);
    poke8(m.core, r + 47, c.poolAbove);
    poke8(m.core, r + 71, c.poolAbove2);
    poke32(m.core, kPoolCursor, c.poolCursor);
    m.callSeeded(kRelease, {object});
    for (std::uint32_t n = 0; n < c.statesAfter.size(); ++n) {
      EXPECT_EQ(peek8(m.core, record(n) + 72), c.statesAfter[n]) << "record " << n;
    }
    // Each case releases one spawned record, so the count drops from 5 to 4.
    EXPECT_EQ(peek32(m.core, kSpawnedCount), 4u);
    EXPECT_EQ(peek32(m.core, kFreeCursor), c.freeCursorAfter);
    EXPECT_EQ(peek8(m.core, r + 23), c.poolStateAfter);
    EXPECT_EQ(peek8(m.core, r + 47), c.poolAboveAfter);
    EXPECT_EQ(peek32(m.core, kPoolCursor), c.poolCursorAfter);
    // Registers 2 and 3 are checked because the values a routine leaves in them are part of its
    // observed behaviour.
    EXPECT_EQ(m.core.gpr[2], kPoolCursor);
    EXPECT_EQ(m.core.gpr[3], c.v1);
  }
}

// Record 1 is a level record, below kFirstSpawned. Its bucket 7 chains grid slot 7 to record 0,
// then to the object, then to record 2. The release must splice record 0's link at +4 past the
// object, mark it 253 and leave the spawned count at 5.
TEST(MobileAllocator, MarksALevelObjectDeadAndUnlinksItFromItsBucket) {
  Machine m;
  layRecords(m, {0, 0, 0, 255});
  const std::uint32_t object = record(1);
  const std::uint32_t before = record(0);
  const std::uint32_t after = record(2);
  poke16(m.core, object + 52, 7);
  poke32(m.core, kGrid + 4 * 7, before);
  poke32(m.core, before + 4, object);
  poke32(m.core, object + 4, after);
  m.callSeeded(kRelease, {object});
  EXPECT_EQ(peek32(m.core, before + 4), after);
  EXPECT_EQ(peek32(m.core, kGrid + 4 * 7), before);
  EXPECT_EQ(peek8(m.core, object + 72), 253);
  EXPECT_EQ(peek32(m.core, kSpawnedCount), 5u);
  EXPECT_EQ(m.core.gpr[2], neg(-3));
}

// A bucket chain that loops or ends without the object cannot be walked to
// it: the walk stops with one warning and the release goes on.
TEST(MobileAllocator, StopsAtABrokenBucketChain) {
  // The chain from bucket 3 never reaches the object: record 0 either links to itself or ends with
  // 0. Releasing twice checks that the site warns at most once.
  for (const bool loops : {true, false}) {
    SCOPED_TRACE(loops ? "loop" : "ends");
    Machine m;
    layRecords(m, {0, 0, 0, 255});
    const std::uint32_t object = record(1);
    poke16(m.core, object + 52, 3);
    poke32(m.core, kGrid + 12, record(0));
    poke32(m.core, record(0) + 4, loops ? record(0) : 0);
    test_support::LogCapture log;
    m.callSeeded(kRelease, {object});
    m.callSeeded(kRelease, {object});
    EXPECT_EQ(peek8(m.core, object + 72), 253);
    // The broken link word is expected to stay exactly as it was laid.
    EXPECT_EQ(peek32(m.core, record(0) + 4), loops ? record(0) : 0u);
    EXPECT_LE(warnings(log), 1u) << "one warning at most for the site";
  }
}

TEST(MobileAllocator, TakesTheNextFreeRecordAndPoolRecord) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> states;
    std::uint32_t freeCursor;
    std::uint8_t poolTop, poolBelow, poolBelow2;
    // Expected.
    std::uint32_t freeCursorAfter;
    std::uint32_t poolCursorAfter;
    std::uint32_t a1;
    std::vector<std::uint8_t> statesAfter;
  };
  // p is the pool cursor; p-1, p-25 and p-49 are the state bytes of the three pool records just
  // below it.
  constexpr std::uint32_t p = kPool + 96;
  // "scanning both" takes free record 2, moves the cursor past live record 3 to the next 254 at
  // record 4, and moves the pool cursor down to p-48. "at both ends" takes the 255 at record 5, so
  // the 255 moves up to record 6.
  const Case cases[] = {
      {"scanning both", {0, 0, 254, 0, 254, 255}, record(2), 254, 0, 254, record(4), p - 48, neg(-2),
       {0, 0, 0, 0, 254, 255}},
      {"at both ends", {0, 0, 0, 0, 0, 255}, record(5), 255, 0, 0, record(6), p - 24, neg(-1),
       {0, 0, 0, 0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layRecords(m, c.states);
    poke32(m.core, kFreeCursor, c.freeCursor);
    poke32(m.core, kPoolCursor, p);
    poke8(m.core, p - 1, c.poolTop);
    poke8(m.core, p - 25, c.poolBelow);
    poke8(m.core, p - 49, c.poolBelow2);
    // The registers from before the call are kept so that changedRegisters can check that only the
    // listed registers changed, and to the listed values.
    const Machine::Registers before = m.callSeeded(kAllocate, {});
    EXPECT_EQ(peek32(m.core, kSpawnedCount), 6u);
    for (std::uint32_t n = 0; n < c.statesAfter.size(); ++n) {
      EXPECT_EQ(peek8(m.core, record(n) + 72), c.statesAfter[n]) << "record " << n;
    }
    EXPECT_EQ(peek32(m.core, kFreeCursor), c.freeCursorAfter);
    EXPECT_EQ(peek32(m.core, kPoolCursor), c.poolCursorAfter);
    EXPECT_EQ(peek8(m.core, p - 1), 0);
    // The taken record's first word should point at its pool record, p-24, which is one below the
    // old cursor.
    EXPECT_EQ(peek32(m.core, c.freeCursor), p - 24) << "the object's pool record";
    EXPECT_EQ(m.changedRegisters(before, {{2, c.freeCursor}, {3, p - 24}, {1, kPoolCursor},
                                          {4, c.poolCursorAfter}, {5, c.a1}}),
              "");
  }
}

constexpr std::uint32_t kQueueA = 0x80071EF4;
constexpr std::uint32_t kQueueE = 0x800720F4;
constexpr std::uint32_t kQueueF = 0x8006FCF4;

TEST(MobileLists, SortsLiveRecordsIntoTheThreeQueues) {
  Machine m;
  // The queue builder is given kRecords as the array it walks.
  poke32(m.core, 0x80075828, kRecords);
  // state word: state, visibility index, selector byte
  const std::uint32_t words[] = {0x00FF0000, 0x80FF0001, 0x01050002, 0x00FF00FD, 0x02060003, 0x000000FF};
  // Reading each word as bytes 72–75: record 0 (selector 0) goes to queue E and record 1 (selector
  // 0x80) to queue A. Record 2 looks up visibility entry 5, which is 0, so it is hidden. Record 3
  // (state 253) and record 4 (entry 6, selector 2) follow, and record 5's 255 ends the walk.
  for (std::uint32_t n = 0; n < 6; ++n) {
    poke32(m.core, record(n) + 72, words[n]);
    poke8(m.core, record(n) + 81, 0x77);
  }
  poke8(m.core, 0x800771C8 + 5, 0);
  poke8(m.core, 0x800771C8 + 6, 1);
  // Poisoning the slot after each queue's first entry checks that the terminating zero is written.
  for (const std::uint32_t q : {kQueueA, kQueueE, kQueueF}) poke32(m.core, q + 4, 0xEEEEEEEE);
  m.callSeeded(kBuildQueues, {});
  EXPECT_EQ(peekWords(m.core, kQueueE, 2), (std::vector<std::uint32_t>{record(0), 0}));
  EXPECT_EQ(peekWords(m.core, kQueueA, 2), (std::vector<std::uint32_t>{record(1), 0}));
  // Record 3 is absent from every queue, and only record 4 reaches queue F.
  EXPECT_EQ(peekWords(m.core, kQueueF, 2), (std::vector<std::uint32_t>{record(4), 0})) << "the hidden one withdrawn";
  EXPECT_EQ(peek8(m.core, record(2) + 81), 0) << "hidden";
  EXPECT_EQ(peek8(m.core, record(4) + 81), 0x77);
  // After one entry each, registers 2 and 3 end on the ends of queues F and A.
  EXPECT_EQ(m.core.gpr[2], kQueueF + 4);
  EXPECT_EQ(m.core.gpr[3], kQueueA + 4);
}

TEST(MobileLists, AppendsHudRecordsAfterTheShadedQueue) {
  Machine m;
  // The two existing entries must survive, and the append starts at the zero terminator.
  pokeWords(m.core, kQueueE, std::vector<std::uint32_t>{0x11, 0x22, 0});
  poke32(m.core, 0x800756FC, 0x80090000 + 2 * 88);
  poke32(m.core, 0x80075710, 0x80090000);
  const Machine::Registers before = m.callSeeded(kAppendHud, {});
  // The cursor at 0x80075710 walks from 0x80090000 to its end in 88-byte steps, giving two entries
  // plus a new terminator.
  EXPECT_EQ(peekWords(m.core, kQueueE, 5), (std::vector<std::uint32_t>{0x11, 0x22, 0x80090000, 0x80090058, 0}));
  EXPECT_EQ(peek32(m.core, 0x80075710), 0x80090000u + 2 * 88);
  const std::uint32_t end = 0x80090000 + 2 * 88;
  EXPECT_EQ(m.changedRegisters(before, {{2, end}, {3, end}, {4, kQueueE + 16}, {1, 0x80070000}}), "");
}

// A cursor that steps past the end never meets it: the walk stops with one
// warning instead of filling memory.
TEST(MobileLists, StopsAppendingHudRecordsThatNeverReachTheirEnd) {
  Machine m;
  poke32(m.core, kQueueE, 0);
  // The end is 4 bytes past the start, so 88-byte steps never land on it exactly.
  poke32(m.core, 0x800756FC, 0x80090004);
  poke32(m.core, 0x80075710, 0x80090000);
  test_support::LogCapture log;
  m.callSeeded(kAppendHud, {});
  EXPECT_EQ(warnings(log), 1u);
  // At least one entry was written before the walk stopped.
  EXPECT_NE(peek32(m.core, kQueueE), 0u);
}

// Class 0: sound identifiers 0x11 0x22 0x33; animation 0 has three frames
// (frame 1 sounds identifier 2), animation 1 two (frame 0 sounds 0).
constexpr std::uint32_t kHeader = 0x80095000;
constexpr std::uint32_t kAnim0 = 0x80096000;
constexpr std::uint32_t kAnim1 = 0x80096100;
constexpr std::uint32_t kObjects = 0x80097000;
constexpr std::uint32_t kList = 0x80098000;
constexpr std::uint32_t kSoundRoutine = 0x80055A78;

// The header's second word packs the class's sound identifiers as bytes. Each animation has a
// frame count at +0, a byte at +12 (16 or 8) that an object takes as its speed when it switches to
// the animation, and per-frame event bytes at +39 + 8*f, where 0xFF means no sound.
void layAnimations(Machine& m) {
  poke32(m.core, 0x80076378, kHeader);
  pokeWords(m.core, kHeader + 4, std::vector<std::uint32_t>{0x00332211});
  poke32(m.core, kHeader + 56, kAnim0);
  poke32(m.core, kHeader + 60, kAnim1);
  poke16(m.core, kAnim0, 3);
  poke8(m.core, kAnim0 + 12, 16);
  for (std::uint32_t f = 0; f < 3; ++f) poke8(m.core, kAnim0 + 39 + 8 * f, f == 1 ? 2 : 0xFF);
  poke16(m.core, kAnim1, 2);
  poke8(m.core, kAnim1 + 12, 8);
  poke8(m.core, kAnim1 + 39, 0);
  poke8(m.core, kAnim1 + 47, 0xFF);
}

// Bytes 64-67 (fraction, speed, flags, -) and 60-63 (animation, next,
// frame, next frame).
void layObject(Machine& m, std::uint32_t object, std::uint32_t low, std::uint32_t high) {
  poke16(m.core, object + 54, 0);
  poke32(m.core, object + 64, low);
  poke32(m.core, object + 60, high);
}

// p1 at fraction 60 + speed 16 = 76 passes 64, ending at 12 on frame 1, whose event sounds
// identifier 2 (0x33). p3 moves on from frame 5 to animation 1, frame 0, taking speed 8 and
// sounding 0x11. p4's next frame wraps to 0. The list puts p3 last, so its call comes second and
// it is the last object seen.
TEST(MobileLists, AdvancesAnimationsAndSoundsFrameEvents) {
  Machine m;
  layAnimations(m);
  m.placeRecorder(kSoundRoutine, 0x99);
  const std::uint32_t p1 = kObjects, p2 = kObjects + 88, p3 = kObjects + 176, p4 = kObjects + 264;
  layObject(m, p1, 0x0000103C, 0x01000000);  // frame 0 -> 1, sounds
  layObject(m, p2, 0x0000100A, 0x01000000);  // stays inside the frame
  layObject(m, p4, 0x0000103F, 0x02010000);  // frame 1 -> 2, then wraps
  layObject(m, p3, 0x0000103C, 0x00050100);  // animation 0 -> 1, sounds
  pokeWords(m.core, kList, std::vector<std::uint32_t>{p1, p2, p4, p3, 0});
  m.callSeeded(kAnimationSounds, {kList, 0});

  EXPECT_EQ(peekWords(m.core, p1 + 60, 2), (std::vector<std::uint32_t>{0x02010000, 0x0001100C}));
  EXPECT_EQ(peekWords(m.core, p2 + 60, 2), (std::vector<std::uint32_t>{0x01000000, 0x0000101A}));
  EXPECT_EQ(peekWords(m.core, p4 + 60, 2), (std::vector<std::uint32_t>{0x00020000, 0x0003100F}));
  EXPECT_EQ(peekWords(m.core, p3 + 60, 2), (std::vector<std::uint32_t>{0x01000101, 0x00010800}));
  // Queue F gets (identifier, object) pairs in list order.
  EXPECT_EQ(peekWords(m.core, kQueueF, 4), (std::vector<std::uint32_t>{0x33, p1, 0x11, p3}));
  const auto calls = m.calls(kSoundRoutine);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ((std::vector<std::uint32_t>{calls[0].a0, calls[0].a1, calls[0].a2, calls[0].a3}),
            (std::vector<std::uint32_t>{0x33, p1, 8, p1 + 84}));
  EXPECT_EQ((std::vector<std::uint32_t>{calls[1].a0, calls[1].a1, calls[1].a2, calls[1].a3}),
            (std::vector<std::uint32_t>{0x11, p3, 8, p3 + 84}));
  // After the pass these words hold the queue F end twice, the call return address and the last
  // object.
  EXPECT_EQ(peekWords(m.core, 0x80077DD8, 4),
            (std::vector<std::uint32_t>{kQueueF + 16, kQueueF + 16, test_support::kCallReturn, p3}));
  EXPECT_EQ(m.core.gpr[2], 0x99u) << "as the last sound call leaves it";
  EXPECT_EQ(m.core.gpr[31], test_support::kCallReturn);
}

// Neither case should call the sound routine or touch the words at 0x80077DD8, which are
// pre-filled with 1–4 to show any write.
TEST(MobileLists, LeavesTheSoundPassAloneWithoutEvents) {
  struct Case {
    const char* name;
    std::uint32_t low, high, shift;
    std::uint32_t v0;
  };
  const Case cases[] = {
      {"inside the frame", 0x0000100A, 0x01000000, 0, 0x01000000},
      {"held at a wrapped end while running backwards", 0x00021046, 0x01000000, neg(-1), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layAnimations(m);
    m.placeRecorder(kSoundRoutine);
    layObject(m, kObjects, c.low, c.high);
    pokeWords(m.core, kList, std::vector<std::uint32_t>{kObjects, 0});
    pokeWords(m.core, 0x80077DD8, std::vector<std::uint32_t>{1, 2, 3, 4});
    m.callSeeded(kAnimationSounds, {kList, c.shift});
    EXPECT_EQ(peekWords(m.core, 0x80077DD8, 4), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(m.calls(kSoundRoutine).empty());
    EXPECT_EQ(m.core.gpr[2], c.v0);
  }
}

}  // namespace
