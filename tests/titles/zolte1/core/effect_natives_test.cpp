/*
 * Runs five guest routines on a fresh `Machine` and checks what they leave behind: a flame burst,
 * a ground shadow, a particle allocator, a sparkle search and a glow clear. Each test follows the
 * same order: poke guest memory, put recorders on any routine the code calls, run `callSeeded`,
 * then read memory, recorded calls and registers. The flame-burst tests step one state word and
 * one timer word through emitting, starting, restarting, stopping and dropping on a tail lock. The
 * shadow tests check the shadow record, the ground probe, and the size class and visibility taken
 * from the player's height. The pool tests check how particle slots are handed out and counted as
 * new lives, and how sparkle and glow slots are searched and cleared.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/native_state.h"

namespace {

using natives_test::kHi;
using natives_test::kLo;
using natives_test::Machine;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke32;
using test_support::poke8;
using test_support::pokeWords;

// Guest addresses of the routines under test; each call jumps straight to one of them.
constexpr std::uint32_t kFlameBurst = 0x800499C0;
constexpr std::uint32_t kGroundShadow = 0x80049FAC;
constexpr std::uint32_t kAllocateParticle = 0x80053570;
constexpr std::uint32_t kFindSparkle = 0x8005882C;
constexpr std::uint32_t kClearGlows = 0x80058B68;

// Guest data words. `kBurstTimer` rises by one per call in most cases, `kBurstVector` is three
// words the burst zeroes when it stops or drops, and `kScratch` is two words cleared on start,
// restart and stop.
constexpr std::uint32_t kPosition = 0x80078A58;
constexpr std::uint32_t kBurstState = 0x80078BF0;
constexpr std::uint32_t kBurstTimer = 0x80078BF8;
constexpr std::uint32_t kBurstVector = 0x80078BFC;
constexpr std::uint32_t kFlags = 0x80078760;
constexpr std::uint32_t kScratch = 0x800786E8;
constexpr std::uint32_t kButtons = 0x80077378;
constexpr std::uint32_t kGate = 0x80075864;
constexpr std::uint32_t kSpawn = 0x80060000;
constexpr std::uint32_t kSeed = 0x80075AC0;

// The guest's two's-complement word for a signed value: neg(-1) is 0xFFFFFFFF and neg(-7) is
// 0xFFFFFFF9. Positive values pass through unchanged, so neg(t) for a timer t is just t.
std::uint32_t neg(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Counts the captured log lines that carry the "[zolte1" prefix, which the tests treat as this
// title's warnings.
std::size_t warnings(const test_support::LogCapture& log) {
  std::size_t count = 0;
  for (const std::string& line : log.bodies()) count += line.find("[zolte1") != std::string::npos ? 1 : 0;
  return count;
}

// What "rand" answers from a seed.
std::uint32_t randFrom(std::uint32_t seed) { return ((seed * 0x41C64E6Du + 12345) >> 16) & 0x7FFF; }

// Lays the matrix as five words of packed halfword pairs, with 0x1000 in the three diagonal
// entries and zero elsewhere. Offsets passed through it therefore come out unchanged.
void placeIdentity(Machine& m, std::uint32_t matrix) {
  pokeWords(m.core, matrix, std::vector<std::uint32_t>{0x1000, 0, 0x1000, 0, 0x1000});
}

// A player in state 0 (animation 0, no tail lock) with the burst at the
// given state and timer, emitters allowed and the spawn routine recorded.
struct Burst {
  Machine m;
  explicit Burst(std::uint32_t state, std::int32_t timer) {
    placeIdentity(m, 0x80078C20);
    pokeWords(m.core, kPosition, std::vector<std::uint32_t>{1000, 2000, 3000});
    // Twelve words of emitter data. The first test's stack checks match words 3-5 (0, 50, 0) added
    // to the position and words 9-11 (0, 0, -7).
    pokeWords(m.core, 0x8006E238, std::vector<std::uint32_t>{100, 0, 0, 0, 50, 0, 7, 0, 0, 0, 0, neg(-7)});
    // The spawn routine is reached through this word. Pointing it at the recorder turns each spawn
    // into a logged call that `emitted()` can count.
    poke32(m.core, 0x800758E4, kSpawn);
    m.placeRecorder(kSpawn);
    // An all-ones gate lets emitters run; the first test shows that a zero gate emits nothing.
    poke32(m.core, kGate, neg(-1));
    poke32(m.core, kBurstState, state);
    poke32(m.core, kBurstTimer, neg(timer));
    pokeWords(m.core, kBurstVector, std::vector<std::uint32_t>{5, 6, 7});
    poke32(m.core, 0x80078768, 3);
    poke32(m.core, 0x80078764, 1);
    poke32(m.core, kSeed, 2);
    // All ones, so a clear to zero is visible.
    pokeWords(m.core, kScratch, std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF});
    // Only the top byte of each word is nonzero. The byte that reaches 0x80078ABC (0x33 on start,
    // 0x22 on stop) therefore shows which entry was read.
    pokeWords(m.core, 0x8006C4A0, std::vector<std::uint32_t>{0x11000000, 0x22000000, 0x33000000});
    pokeWords(m.core, 0x80075268, std::vector<std::uint32_t>{0x0201});
  }
  // Each emission makes two spawn calls, so this count moves in steps of two.
  std::size_t emitted() { return m.calls(kSpawn).size(); }
};

TEST(FlameBurst, EmitsEveryFourthFieldFromTwelveToTwentyEight) {
  for (const bool gateOpen : {true, false}) {
    SCOPED_TRACE(gateOpen ? "in play" : "loading");
    Burst b(1, 0);
    poke32(b.m.core, kGate, gateOpen ? neg(-1) : 0);
    std::vector<std::int32_t> emittedAt;
    // Each call raises the timer by exactly one. An emitting call adds exactly two spawn calls and
    // any other call adds none. Both 8 and 32 are multiples of four yet do not emit, which bounds
    // the window at 12 to 28.
    for (std::int32_t t = 8; t <= 32; ++t) {
      // Re-arms state 1 before every call, so each field is judged alone, whatever the previous
      // call left.
      poke32(b.m.core, kBurstState, 1);
      poke32(b.m.core, kBurstTimer, neg(t));
      const std::size_t before = b.emitted();
      b.m.callSeeded(kFlameBurst, {});
      EXPECT_EQ(peek32(b.m.core, kBurstTimer), neg(t + 1));
      if (b.emitted() == before + 2) {
        emittedAt.push_back(t);
      } else {
        EXPECT_EQ(b.emitted(), before) << "at " << t;
      }
    }
    const std::vector<std::int32_t> expected =
        gateOpen ? std::vector<std::int32_t>{12, 16, 20, 24, 28} : std::vector<std::int32_t>{};
    EXPECT_EQ(emittedAt, expected);
  }
  Burst b(1, 12);
  b.m.callSeeded(kFlameBurst, {});
  const auto calls = b.m.calls(kSpawn);
  ASSERT_EQ(calls.size(), 2u);
  // `kCallStack` is the sp `callSeeded` starts from. The routine opens a 64-byte frame and passes
  // both emitters the same two stack blocks, at sp-48 and sp-32. After the call those blocks hold
  // only the second emitter's values.
  const std::uint32_t sp = test_support::kCallStack;
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(fmt::format("emitter {}", k));
    EXPECT_EQ((std::vector<std::uint32_t>{calls[k].a0, calls[k].a1, calls[k].a2, calls[k].a3}),
              (std::vector<std::uint32_t>{1, 1, sp - 48, sp - 32}));
    // The two return addresses tell the two call sites apart.
    EXPECT_EQ(calls[k].ra, k == 0 ? 0x80049BE8u : 0x80049C60u);
    EXPECT_EQ(calls[k].sp, sp - 64);
    EXPECT_EQ(calls[k].s0, sp - 32);
  }
  EXPECT_EQ(peekWords(b.m.core, sp - 48, 3), (std::vector<std::uint32_t>{1000, 2050, 3000}))
      << "the second emitter placed from the player's matrix and position";
  EXPECT_EQ(peekWords(b.m.core, sp - 32, 3), (std::vector<std::uint32_t>{0, 0, neg(-7)}));
  const Machine::Registers after = b.m.registers();
  // s0-s2 come back as `callSeeded` seeded them (0x5EED0000 + r), sp returns to `kCallStack` and
  // ra to `kCallReturn`.
  for (const unsigned r : {16u, 17u, 18u, 29u, 31u}) {
    EXPECT_EQ(after[r], r == 29 ? sp : r == 31 ? test_support::kCallReturn : 0x5EED0000 + r) << "r" << r;
  }
}

// A two-step byte lookup sets the lock: 5 indexes the table at 0x8006C470, giving 9, and 9 indexes
// 0x8006C558, giving 1. With the lock set, the burst ends and its vector is zeroed. The timer
// stays at 20 instead of 21, and nothing spawns even though 20 is an emitting field.
TEST(FlameBurst, DropsOnTheTailLockWithoutCounting) {
  Burst b(1, 20);
  poke32(b.m.core, 0x80078AD0, 5);
  poke8(b.m.core, 0x8006C470 + 5, 9);
  poke8(b.m.core, 0x8006C558 + 9, 1);
  b.m.callSeeded(kFlameBurst, {});
  EXPECT_EQ(peek32(b.m.core, kBurstState), 0u);
  EXPECT_EQ(peek32(b.m.core, kBurstTimer), 20u);
  EXPECT_EQ(peekWords(b.m.core, kBurstVector, 3), (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(b.emitted(), 0u);
}

// The gate is closed so that nothing emits. At 16 the byte is cleared and the timer still advances
// to 17.
TEST(FlameBurst, ClearsTheJustStartedFlagAtSixteen) {
  Burst b(1, 16);
  poke32(b.m.core, kGate, 0);
  poke8(b.m.core, kFlags + 2, 1);
  b.m.callSeeded(kFlameBurst, {});
  EXPECT_EQ(peek8(b.m.core, kFlags + 2), 0);
  EXPECT_EQ(peek32(b.m.core, kBurstTimer), 17u);
}

// Starting from idle, restarting a long burst on a held button and
// stopping at its end each set the flags and animation requests.
TEST(FlameBurst, StartsRestartsAndStops) {
  struct Case {
    const char* name;
    std::uint32_t state;
    std::int32_t timer;
    bool button;
    std::uint8_t running;
    // Expected.
    std::uint32_t stateAfter, timerAfter;
    std::vector<std::uint8_t> flags;  // 0x80078760-0x80078762
    std::optional<std::uint32_t> request, flameAnimation;
    bool cleared;  // scratch and vector zeroed
  };
  // Trace of "start": idle, bit 0x20 held, running byte 0. The call gives state 1, timer 0, flags
  // {1, 0, 1}, request 0 and the third table word's 0x33, and zeroes the scratch and the vector.
  // At 44 a held button restarts the burst, at 46 without it only the timer moves, and at 48
  // without it the burst stops.
  const Case cases[] = {
      {"start", 0, 9, true, 0, 1, 0, {1, 0, 1}, 0, 0x33, true},
      {"idle without the button", 0, 9, false, 0, 0, 10, {0, 0xEE, 0}, std::nullopt, std::nullopt, false},
      {"idle while still running", 0, 9, true, 1, 0, 10, {1, 0xEE, 0}, std::nullopt, std::nullopt, false},
      {"restart", 1, 44, true, 1, 1, 0, {1, 0, 1}, 2, std::nullopt, false},
      {"running on", 1, 46, false, 1, 1, 47, {1, 0xEE, 0xEE}, std::nullopt, std::nullopt, false},
      {"stop", 1, 48, false, 1, 0, 0, {0, 0xEE, 0xEE}, std::nullopt, 0x22, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Burst b(c.state, c.timer);
    // 0xFFDF sets every bit except 0x20, so that one bit alone decides whether the button is held.
    poke32(b.m.core, kButtons, c.button ? 0x20 : 0xFFDF);
    // Byte 0 is the running flag. Bytes 1-3 are 0xEE, so any byte the routine leaves alone reads
    // back as 0xEE.
    pokeWords(b.m.core, kFlags, std::vector<std::uint32_t>{c.running | 0xEEEEEE00u});
    // 0x77 sentinels: `value_or` expects them untouched where a case has no request.
    poke32(b.m.core, 0x80078AB8, 0x77);
    poke32(b.m.core, 0x80078ABC, 0x77);
    b.m.callSeeded(kFlameBurst, {});
    EXPECT_EQ(peek32(b.m.core, kBurstState), c.stateAfter);
    EXPECT_EQ(peek32(b.m.core, kBurstTimer), c.timerAfter);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(peek8(b.m.core, kFlags + i), c.flags[i]) << "flag " << i;
    EXPECT_EQ(peek32(b.m.core, 0x80078AB8), c.request.value_or(0x77));
    EXPECT_EQ(peek32(b.m.core, 0x80078ABC), c.flameAnimation.value_or(0x77));
    // Only start and restart set byte 2. Byte 3 then takes rand's low bit: 2 * 0x41C64E6D + 12345
    // is 0x838CCD13, bits 16-30 give 0x38C, which is even, so byte 3 is 0.
    const bool restarted = c.flags[2] == 1;
    if (restarted) {
      EXPECT_EQ(peek8(b.m.core, kFlags + 3), randFrom(2) & 1);
      EXPECT_EQ(peek32(b.m.core, 0x80078764), 1u);
    }
    // A restart clears the scratch but keeps the vector; start and stop clear both.
    const bool scratchCleared = c.cleared || restarted;
    const std::vector<std::uint32_t> scratch =
        scratchCleared ? std::vector<std::uint32_t>{0, 0} : std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(peekWords(b.m.core, kScratch, 2), scratch);
    const std::vector<std::uint32_t> vector =
        c.cleared ? std::vector<std::uint32_t>{0, 0, 0} : std::vector<std::uint32_t>{5, 6, 7};
    EXPECT_EQ(peekWords(b.m.core, kBurstVector, 3), vector);
    EXPECT_EQ(b.emitted(), 0u);
  }
}

// In state 2 the vector survives only when the word at 0x80076E28 is 0x80000009. The timer goes
// from 3 to 4 either way.
TEST(FlameBurst, ZeroesTheVectorInOtherStatesOutsideOneCameraMode) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held camera" : "free camera");
    Burst b(2, 3);
    poke32(b.m.core, 0x80076E28, held ? 0x80000009 : 0x80000008);
    b.m.callSeeded(kFlameBurst, {});
    const std::vector<std::uint32_t> vector =
        held ? std::vector<std::uint32_t>{5, 6, 7} : std::vector<std::uint32_t>{0, 0, 0};
    EXPECT_EQ(peekWords(b.m.core, kBurstVector, 3), vector);
    EXPECT_EQ(peek32(b.m.core, kBurstTimer), 4u);
  }
}

// The shadow sits below the player; with the measure flag one corner probe
// a field measures the ground: a drop beyond a byte hides that corner,
// otherwise it is shaded by its height.
TEST(GroundShadow, PlacesTheShadowAndMeasuresOneCornerAField) {
  struct Case {
    const char* name;
    bool measure;
    std::uint32_t ground;  // the probe's answer
    // Expected.
    std::uint8_t hidden, shade;
    std::uint32_t v0, v1, lo, hi;
  };
  // The shade and hidden bytes start at 0x33, so a written 0 shows.
  constexpr std::uint32_t kShade = 0x8007AA10;
  const Case cases[] = {
      {"unmeasured", false, 0, 0, 0, kShade, kShade, 0x5EED00BB, 0x5EED00AA},
      {"ground 200 below", true, 2700, 1, 0, kShade, kShade, 0x5EED00BB, 0x5EED00AA},
      {"ground close", true, 2890, 0, 0xAF, neg(-337), kShade, neg(-337), neg(-116)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    placeIdentity(m, 0x80078A8C);
    pokeWords(m.core, kPosition, std::vector<std::uint32_t>{1000, 2000, 3000});
    // Through the identity matrix, the corner offset (10, 20, -100) puts the probed corner at
    // {1010, 2020, 2900}, which the probe's block is checked for.
    pokeWords(m.core, 0x8006E2A8, std::vector<std::uint32_t>{10, 20, neg(-100)});
    poke32(m.core, 0x80078AF8, 2000);
    poke32(m.core, 0x8007AA30, 7);
    poke8(m.core, kShade, 0x33);
    poke8(m.core, 0x8007AA18, 0x33);
    m.placeRecorder(0x8004D5EC, c.ground);
    const Machine::Registers before = m.callSeeded(kGroundShadow, {c.measure ? 1u : 0u});
    const std::uint32_t sp = test_support::kCallStack;
    EXPECT_EQ(peekWords(m.core, 0x8007AA20, 5), (std::vector<std::uint32_t>{1000, 2000, 2000, 5, 0}))
        << "position, with the height over its last word, size class and slot";
        EXPECT_EQ(peek8(m.core, 0x8007AA18), c.hidden);
    EXPECT_EQ(peek8(m.core, kShade), c.shade);
    const auto probes = m.calls(0x8004D5EC);
    // The probe runs only with the measure argument set, and then exactly once.
    ASSERT_EQ(probes.size(), c.measure ? 1u : 0u);
    if (c.measure) {
      EXPECT_EQ(probes[0].a0, sp - 32);
      EXPECT_EQ(probes[0].a1, 1024u);
      EXPECT_EQ(probes[0].ra, 0x8004A120u);
      EXPECT_EQ(probes[0].s0, 0x80078A8Cu) << "the shadow matrix, as the routine holds it";
      EXPECT_EQ(peekWords(m.core, sp - 32, 3), (std::vector<std::uint32_t>{1010, 2020, 2900}))
          << "the corner's depth restored after the probe";
    }
    // In the two unshaded cases v0 and v1 hold `kShade`, and lo and hi keep their seeds. Only the
    // shaded corner leaves its arithmetic in v0, lo and hi.
    EXPECT_EQ(m.core.gpr[2], c.v0);
    EXPECT_EQ(m.core.gpr[3], c.v1);
    EXPECT_EQ(m.core.lo, c.lo);
    EXPECT_EQ(m.core.hi, c.hi);
    for (const unsigned r : {16u, 17u, 18u}) EXPECT_EQ(m.core.gpr[r], before[r]) << "s" << r - 16;
  }
}

// The player's rise over the shadow is the guest's SUBU: at the ends of the
// 32-bit range it wraps as on the console.
TEST(GroundShadow, ShowsTheSizeAndVisibilityOfTheHeight) {
  struct Case {
    std::uint32_t z, height, floor, forced;
    std::uint32_t sizeClass, visible;
  };
  // The rise is z - height with 32-bit wrap. 500 gives class 3 and 900 gives class 5. 0x80000000 -
  // 1 = 0x7FFFFFFF, the largest positive value, gives class 5. 0x7FFFFFFF - 0xFFFFFFFF wraps to
  // 0x80000000, the most negative, and gives class 3. A forced word of 1 makes the hidden second
  // case visible.
  const Case cases[] = {{3000, 2500, 3000, 0, 3, 1},      {3000, 2100, 2000, 0, 5, 0},
                        {3000, 2100, 2000, 1, 5, 1},      {0x80000000, 1, 3000, 0, 5, 1},
                        {0x7FFFFFFF, 0xFFFFFFFF, 3000, 0, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("z {:08X} height {:08X}", c.z, c.height));
    Machine m;
    pokeWords(m.core, kPosition, std::vector<std::uint32_t>{0, 0, c.z});
    poke32(m.core, 0x80078AF8, c.height);
    poke32(m.core, 0x80075964, 2);
    poke32(m.core, 0x8006E9A4 + 8, c.floor);
    poke32(m.core, 0x80078BC8, c.forced);
    // Starts at 3, and every case expects 5, so the routine writes it unconditionally.
    poke8(m.core, 0x80078A7F, 3);
    m.callSeeded(kGroundShadow, {0});
    EXPECT_EQ(peek32(m.core, 0x8007AA2C), c.sizeClass);
    EXPECT_EQ(peek32(m.core, 0x8007AA34), c.visible);
    EXPECT_EQ(peek8(m.core, 0x80078A7F), 5);
  }
}

// 8192 bytes of 32-byte slots, 256 slots in all. A cursor equal to `kLimit` reads as a full array.
constexpr std::uint32_t kParticles = 0x80090000;
constexpr std::uint32_t kLimit = kParticles + 8192;

// A full array is the game's normal case: a random one of its slots is
// taken over.
TEST(ParticleSlots, TakesOverARandomSlotOfAFullArray) {
  Machine m;
  // 0x80075824 holds the array base and 0x80075738 the cursor.
  poke32(m.core, 0x80075824, kParticles);
  poke32(m.core, 0x80075738, kLimit);
  poke32(m.core, kSeed, 0x1234);
  const Machine::Registers before = m.callSeeded(kAllocateParticle, {0x42});
  // back = (rand & 0xFF) * 32 + 32 spans 32 to 8192. The taken slot, kLimit - back, therefore runs
  // from the last slot (low byte 0) to the first (0xFF).
  const std::uint32_t back = (randFrom(0x1234) & 0xFF) * 32 + 32;
  EXPECT_EQ(peek8(m.core, kLimit - back + 1), 0x42);
  EXPECT_EQ(peek32(m.core, 0x80075738), kLimit) << "the array stays full";
  // Wraps in 32 bits just as the guest's multiply does; a0 is expected to hold it afterwards.
  const std::uint32_t product = 0x1234 * 0x41C64E6Du;
  EXPECT_EQ(m.changedRegisters(before, {{1, 0x80070000}, {2, kLimit - back}, {3, 32}, {4, product},
                                        {5, kLimit}, {6, 0x42}, {kLo, back}, {kHi, 0}}),
            "");
  EXPECT_EQ(m.core.gpr[31], test_support::kCallReturn);
}

// Each slot handed out, from the cursor or taken over in a full array,
// counts a new life so that in-betweens do not pair it with the old one.
TEST(ParticleSlots, CountsANewLifeForEachSlotHandedOut) {
  Machine m;
  poke32(m.core, 0x80075824, kParticles);
  poke32(m.core, 0x80075738, kParticles + 64);
  // The cursor slot's byte 1 is nonzero, yet the expected lives show that slot is still the first
  // one handed out.
  poke8(m.core, kParticles + 65, 0xFF);
  // The reference reads the core's native state, which each allocation updates, so later checks
  // see every call.
  const zolte1::ParticleLives& lives = zolte1::nativeState(m.core).particleLives;
  m.callSeeded(kAllocateParticle, {1});
  m.callSeeded(kAllocateParticle, {2});
  // The two cursor allocations take +64 and +96. The next slot, +128, keeps 0 lives.
  EXPECT_EQ(lives.of(m.core, kParticles + 64), 1u);
  EXPECT_EQ(lives.of(m.core, kParticles + 96), 1u);
  EXPECT_EQ(lives.of(m.core, kParticles + 128), 0u);
  poke32(m.core, 0x80075738, kLimit);
  // Seed 0 makes rand 0, so back is 32 and the last slot is taken.
  poke32(m.core, kSeed, 0);
  m.callSeeded(kAllocateParticle, {3});
  EXPECT_EQ(m.core.gpr[2], kLimit - 32) << "rand from seed 0 answers 0: the last slot";
  EXPECT_EQ(lives.of(m.core, kLimit - 32), 1u);
}

// A cursor that is no slot of the array cannot be scanned from; it reads as
// a full array instead of running the scan through the rest of RAM.
TEST(ParticleSlots, TreatsACursorOutsideTheArrayAsFull) {
  // kLimit + 64 lies past the end. kParticles + 40 lies inside the array but 8 bytes into the
  // second slot, off the 32-byte grid.
  for (const std::uint32_t cursor : {kLimit + 64, kParticles + 40}) {
    SCOPED_TRACE(fmt::format("cursor 0x{:08X}", cursor));
    Machine m;
    poke32(m.core, 0x80075824, kParticles);
    poke32(m.core, 0x80075738, cursor);
    poke8(m.core, cursor + 33, 0xFE);
    test_support::LogCapture log;
    m.callSeeded(kAllocateParticle, {0x42});
    // v0 returns the given cursor and the cursor word is pinned to `kLimit`, with at most one
    // warning across the call.
    EXPECT_EQ(m.core.gpr[2], cursor);
    EXPECT_EQ(peek32(m.core, 0x80075738), kLimit);
    EXPECT_LE(warnings(log), 1u);
  }
}

TEST(SparklePool, FindsTheFirstFreeSlotOrNone) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> free;
    std::uint32_t v0, v1;
  };
  // v0 is the first free index with v1 at 0. With none free, v0 is -1 and v1 is 8.
  const Case cases[] = {
      {"third and last free", {2, 7}, 2, 0},
      {"only the last free", {7}, 7, 0},
      {"none free", {}, neg(-1), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Eight 24-byte slots; byte 0 at zero means free. Filling them with i + 1 marks every slot
    // used except the listed ones.
    for (std::uint32_t i = 0; i < 8; ++i) poke8(m.core, 0x80077114 + 24 * i, static_cast<std::uint8_t>(i + 1));
    for (const std::uint32_t i : c.free) poke8(m.core, 0x80077114 + 24 * i, 0);
    const Machine::Registers before = m.callSeeded(kFindSparkle, {});
    EXPECT_EQ(m.changedRegisters(before, {{2, c.v0}, {3, c.v1}}), "");
  }
}

TEST(GlowPool, ClearsEveryGlowAndSparkleSlot) {
  Machine m;
  // Seventeen glows and nine sparkles are written, so the untouched last ones show the loops stop
  // at 16 and 8.
  for (std::uint32_t i = 0; i < 17; ++i) poke32(m.core, 0x80078800 + 36 * i, 0x100 + i);
  for (std::uint32_t i = 0; i < 9; ++i) poke8(m.core, 0x80077114 + 24 * i, 1);
  // The second word of glow 0 shows that only each glow's first word is cleared.
  poke32(m.core, 0x80078804, 0xAB);
  const Machine::Registers before = m.callSeeded(kClearGlows, {});
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(peek32(m.core, 0x80078800 + 36 * i), 0u) << "glow " << i;
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(peek8(m.core, 0x80077114 + 24 * i), 0) << "sparkle " << i;
  EXPECT_EQ(peek32(m.core, 0x80078800 + 36 * 16), 0x110u) << "past the glows";
  EXPECT_EQ(peek8(m.core, 0x80077114 + 24 * 8), 1) << "past the sparkles";
  EXPECT_EQ(peek32(m.core, 0x80078804), 0xABu) << "only the first word of a glow";
  EXPECT_EQ(m.changedRegisters(before, {{2, neg(-24)}}), "");
}

}  // namespace
