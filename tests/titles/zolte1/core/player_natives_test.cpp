/*
 * Unit tests of the zolte1 player natives on natives_test::Machine. Each test seeds guest RAM,
 * runs a native through callSeeded, and checks the memory and the recorder logs. changedRegisters
 * then confirms that only the named registers moved. LevelEntry removes the natives of eleven
 * routines and puts recorders in their place, so the level-entry native's calls can be counted.
 * Other cases trace animation stepping, transitions, head look, settle, ground steering and
 * cutscene ticks by hand.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/cpu/native_override.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"

namespace {

using natives_test::kHi;
using natives_test::kLo;
using natives_test::Machine;
using test_support::peek16;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke32;
using test_support::poke8;
using test_support::pokeWords;

constexpr std::uint32_t kAdvanceBody = 0x8003CB24;
constexpr std::uint32_t kAdvanceWithTransitions = 0x8003CBB8;
constexpr std::uint32_t kHeadLook = 0x80049880;
constexpr std::uint32_t kSettle = 0x8003DA08;
constexpr std::uint32_t kSteer = 0x8003E90C;
constexpr std::uint32_t kInitialiseLevel = 0x8004A7EC;
constexpr std::uint32_t kCutsceneTick = 0x8002BFE0;

// Three words, x, y and z, of the player position.
constexpr std::uint32_t kPosition = 0x80078A58;

// Turns a signed expectation into the word RAM holds: neg(-25) is 0xFFFFFFE7.
std::uint32_t neg(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Counts the captured lines tagged "[zolte1", to bound how many warnings a bad input produces.
std::size_t warnings(const test_support::LogCapture& log) {
  std::size_t count = 0;
  for (const std::string& line : log.bodies()) count += line.find("[zolte1") != std::string::npos ? 1 : 0;
  return count;
}

// Animation 3 loops back to frame 2 after 5 frames and ends its transition
// after 4 frames; the fraction counts sixteenths of a frame.
TEST(PlayerAnimation, StepsTheBodyThroughFramesAndLoops) {
  struct Case {
    const char* name;
    std::uint8_t fraction, nextFrame, step;
    // Expected.
    std::uint8_t fractionAfter, frameAfter, nextFrameAfter;
    std::uint32_t v0, v1;
  };
  // 9 + 3 = 12 stays inside frame 0. 12 + 4 = 16 wraps the fraction to 0 and moves onto frame 1.
  // 15 + 3 = 18 leaves fraction 2 on frame 4, whose next frame loops back to 2.
  const Case cases[] = {
      {"inside the frame", 9, 1, 3, 12, 0, 1, 1, 12},
      {"landing on sixteen", 12, 1, 4, 0, 1, 2, 1, 5},
      {"past the last frame", 15, 4, 3, 2, 4, 2, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Little-endian, this word puts the bytes 2, 5, 4 and 0 at animation 3's entry.
    pokeWords(m.core, 0x8006C4A0 + 12, std::vector<std::uint32_t>{0x00040502});
    poke8(m.core, 0x80078A71, 3);
    poke8(m.core, 0x80078A77, c.nextFrame);
    poke8(m.core, 0x80078A7C, c.fraction);
    const Machine::Registers before = m.callSeeded(kAdvanceBody, {c.step});
    EXPECT_EQ(peek8(m.core, 0x80078A7C), c.fractionAfter);
    EXPECT_EQ(peek8(m.core, 0x80078A76), c.frameAfter);
    EXPECT_EQ(peek8(m.core, 0x80078A77), c.nextFrameAfter);
    EXPECT_EQ(m.changedRegisters(before, {{2, c.v0}, {3, c.v1}}), "");
  }
}

TEST(PlayerAnimation, EndsATransitionInTheAnimationOfTheState) {
  struct Case {
    const char* name;
    std::uint8_t table;
    // Expected next frame and fraction.
    std::uint8_t nextFrame, fraction;
  };
  const Case cases[] = {{"direct switch", 10, 6, 0}, {"restart", 3, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    pokeWords(m.core, 0x8006C4A0 + 12, std::vector<std::uint32_t>{0x00040502, 0x00000906});
    poke8(m.core, 0x8006C470 + 7, 4);
    // State 7 is current and state 2 is previous, so the table byte at row 2, column 7 decides
    // between a direct switch and a restart.
    poke32(m.core, 0x80078AD0, 7);
    poke32(m.core, 0x80078AB4, 2);
    poke8(m.core, 0x8006BC84 + 45 * 2 + 7, c.table);
    poke8(m.core, 0x80078A71, 3);
    poke8(m.core, 0x80078A77, 3);
    poke8(m.core, 0x80078A7C, 14);
    const Machine::Registers before = m.callSeeded(kAdvanceWithTransitions, {2});
    EXPECT_EQ(peek8(m.core, 0x80078A71), 4) << "the state's animation is next";
    EXPECT_EQ(peek8(m.core, 0x80078A77), c.nextFrame);
    EXPECT_EQ(peek8(m.core, 0x80078A7C), c.fraction);
    EXPECT_EQ(peek32(m.core, 0x80078AB4), 7u) << "the state becomes the previous one";
    EXPECT_EQ(m.changedRegisters(before, {{2, 1}, {3, 7}}), "");
  }
}

// Half a turn exactly turns the positive way, a step more the negative way.
TEST(HeadLook, SpringsTowardTheTargetTheShortWayRound) {
  struct Case {
    std::int32_t target;
    std::int32_t velocity, current;
  };
  // From rest, the expected values fit velocity = twice the short-way difference and current =
  // velocity >> 6: 2048 gives 4096 and 64; 2049 is -2047 the short way, giving -4094 and -64;
  // 0x1000 + 100 acts as 100, giving 200 and 3.
  const Case cases[] = {{2048, 4096, 64}, {2049, -4094, -64}, {0x1000 + 100, 200, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("target {}", c.target));
    Machine m;
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
      poke32(m.core, 0x80078BFC + 4 * axis, neg(c.target));
      poke32(m.core, 0x80078C08 + 4 * axis, 0);
      poke32(m.core, 0x80078C14 + 4 * axis, 0);
    }
    const Machine::Registers before = m.callSeeded(kHeadLook, {});
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(peek32(m.core, 0x80078C14 + 4 * axis), neg(c.velocity));
      EXPECT_EQ(peek32(m.core, 0x80078C08 + 4 * axis), neg(c.current));
      // The angle byte is current >> 4 truncated: 64 gives 4 and -64 gives 0xFC.
      EXPECT_EQ(peek8(m.core, 0x80078A68 + axis), static_cast<std::uint8_t>(c.current >> 4));
    }
    // v0 keeps the last axis's angle and v1 its velocity.
    EXPECT_EQ(m.changedRegisters(before, {{2, neg(c.current >> 4)}, {3, neg(c.velocity)}}), "");
  }
}

TEST(RotationSettle, SpringsBothChannelsBackTowardZero) {
  Machine m;
  poke32(m.core, 0x80078B7C, 100);
  poke32(m.core, 0x80078CB0, 0);
  // 0x1000 + 4000 is 4000 past a whole turn, 96 short of the next one, which is where the second
  // difference of 96 comes from.
  poke32(m.core, 0x80078B78, 0x1000 + 4000);
  poke32(m.core, 0x80078CB4, 64);
  const Machine::Registers before = m.callSeeded(kSettle, {});
  // First: d = -100, velocity -25, angle 100 + (-25 >> 2).
  EXPECT_EQ(peek32(m.core, 0x80078CB0), neg(-25));
  EXPECT_EQ(peek32(m.core, 0x80078B7C), 93u);
  // Second: d = 96, velocity 24 + 64 - 16, angle 5096 + 18.
  EXPECT_EQ(peek32(m.core, 0x80078CB4), 72u);
  EXPECT_EQ(peek32(m.core, 0x80078B78), 0x1000u + 4018);
  // kCallStack - 16 and - 12 hold the two differences after the return, in channel order.
  EXPECT_EQ(peekWords(m.core, test_support::kCallStack - 16, 2), (std::vector<std::uint32_t>{neg(-100), 96}))
      << "the differences in the scratch words below sp";
  EXPECT_EQ(m.changedRegisters(before, {{2, 16}, {3, 0x1000 + 4018}}), "");
}

// Each diagonal probe pair sits a step out from the player at two depths
// below; the supported ones pick the steering direction.
TEST(GroundSteering, ProbesFourDiagonalsAndSteersByTheSupportedOnes) {
  // The probe routine's answer (1 or 0) is what "supported" means here.
  for (const bool supported : {true, false}) {
    SCOPED_TRACE(supported ? "all supported" : "none supported");
    Machine m;
    m.placeTables();
    m.placeRecorder(0x8004AE38, supported ? 1 : 0);
    pokeWords(m.core, kPosition, std::vector<std::uint32_t>{1000, 2000, 3000});
    poke32(m.core, 0x8006C714 + 4 * 15, 64);
    poke32(m.core, 0x8006C714, neg(-1));
    poke32(m.core, 0x80078B4C, 10);
    poke32(m.core, 0x80078B50, 20);
    const Machine::Registers before = m.callSeeded(kSteer, {});
    const std::uint32_t sp = test_support::kCallStack;
    // The recorder at 0x8004AE38 logs one call per diagonal.
    const auto probes = m.calls(0x8004AE38);
    ASSERT_EQ(probes.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(probes[i].a0, sp - 72);
      EXPECT_EQ(probes[i].a1, sp - 56);
      EXPECT_EQ(probes[i].sp, sp - 88);
      // All four probes share one call site, so ra is the same each time, and so is sp 88 below
      // the entry.
      EXPECT_EQ(probes[i].ra, 0x8003E9C8u);
      // Angles 32, 96, 160 and 224 in 256 steps per turn: the four diagonals.
      EXPECT_EQ(probes[i].s0, 32 + 64 * i) << "the probe's angle";
    }
    // The last diagonal (angle 224): cosine and sine of 315 degrees.
    EXPECT_EQ(peekWords(m.core, sp - 72, 3), (std::vector<std::uint32_t>{1000 + 181, 2000 - 181, 3000 - 292}));
    // 181 ≈ 256 · cos 45°; the two depths, 292 and 420 below, differ by 128.
    EXPECT_EQ(peekWords(m.core, sp - 56, 3), (std::vector<std::uint32_t>{1000 + 181, 2000 - 181, 3000 - 420}));
    EXPECT_EQ(peek32(m.core, 0x80078B4C), 10u) << "the cosine of a quarter turn adds nothing";
    EXPECT_EQ(peek32(m.core, 0x80078B50), supported ? 20u + 256 : 20u);
    // s0-s6, sp and ra come back as the caller left them, with or without support.
    for (const unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 29u, 31u}) {
      EXPECT_EQ(m.core.gpr[r], r == 29 ? sp : r == 31 ? test_support::kCallReturn : before[r]) << "r" << r;
    }
    EXPECT_EQ(m.core.gpr[2], supported ? 256u : 0u);
    // v1 is 20 + 256 when the steering value was written, and otherwise the z of the last probe
    // vector.
    EXPECT_EQ(m.core.gpr[3], supported ? 276u : 3000u - 420) << "the last vector sum otherwise";
  }
}

// The eleven routines the level-entry native calls; each one's native is removed before a recorder
// is placed, so the recorder, and not the native, answers and logs.
struct LevelEntry {
  Machine m;
  static constexpr std::uint32_t kRecorded[] = {0x80053708, 0x8003EA68, 0x80043FE4, 0x8004888C, 0x8003D194,
                                                0x800499C0, 0x80049660, 0x80049F3C, 0x80049E8C, 0x80016D2C,
                                                0x800623D8};
  LevelEntry() {
    for (const std::uint32_t routine : kRecorded) {
      psx::cpu::removeNativeOverride(m.core, routine);
      m.placeRecorder(routine);
    }
  }
  std::size_t count(std::uint32_t routine) { return m.calls(routine).size(); }
};

// A field count of 2 at 0x800756CC runs the per-field steps twice; player state 15 skips the
// state-setting call.
TEST(LevelEntry, RunsTheEntryStepsOncePerFieldOfAnUpdate) {
  for (const std::uint32_t state : {3u, 15u}) {
    SCOPED_TRACE(fmt::format("player state {}", state));
    LevelEntry e;
    Core& core = e.m.core;
    poke32(core, 0x800756CC, 2);
    poke32(core, 0x80078AD0, state);
    poke32(core, 0x80078C48, neg(-5));
    pokeWords(core, kPosition, std::vector<std::uint32_t>{7, 8, 9});
    pokeWords(core, 0x80078B58, std::vector<std::uint32_t>{640, 640, 640});
    pokeWords(core, 0x80078B74, std::vector<std::uint32_t>{0x123, 0xABC, 0x7F0});
    poke8(core, 0x80075944, 1);
    e.m.callSeeded(kInitialiseLevel, {});

    EXPECT_EQ(peek8(core, 0x80075944), 0);
    const auto handOvers = e.m.calls(0x80053708);
    ASSERT_EQ(handOvers.size(), 2u);
    // The two hand-over calls swap the same pair of addresses between a0 and a1.
    EXPECT_EQ(handOvers[0].a0, 0x80077378u);
    EXPECT_EQ(handOvers[0].a1, 0x800776D8u);
    EXPECT_EQ(handOvers[1].a0, 0x800776D8u);
    EXPECT_EQ(handOvers[1].a1, 0x80077378u);
    const auto setState = e.m.calls(0x8003EA68);
    EXPECT_EQ(setState.size(), state == 15 ? 0u : 1u);
    if (!setState.empty()) {
      EXPECT_EQ(setState[0].a0, 15u);
    }
    EXPECT_EQ(peek32(core, 0x80078AD4), 8u);
    // The word at 0x80078C48 goes from -5 to 1.
    EXPECT_EQ(peek32(core, 0x80078C48), 1u);

    const auto motion = e.m.calls(0x80043FE4);
    ASSERT_EQ(motion.size(), 2u);
    EXPECT_EQ(motion[0].a0, 0u);
    EXPECT_EQ(motion[1].a0, 1u);
    EXPECT_EQ(peekWords(core, 0x80078B58, 3), (std::vector<std::uint32_t>{0, 0, 0})) << "the motion starts at rest";
    EXPECT_EQ(peekWords(core, 0x80078AE4, 3), (std::vector<std::uint32_t>{7, 8, 9})) << "the entry position kept";
    for (const std::uint32_t routine : {0x8004888Cu, 0x8003D194u, 0x800499C0u, 0x80049660u, 0x80049F3Cu, 0x80049E8Cu}) {
      EXPECT_EQ(e.count(routine), 2u) << fmt::format("0x{:08X}", routine);
    }
    // Bits 4-11 of 0x123, 0xABC and 0x7F0 are 0x12, 0xAB and 0x7F.
    EXPECT_EQ(peekWords(core, 0x80078A64, 1)[0] & 0xFFFFFF, 0x12AB7Fu) << "angle bytes from bits 4-11";
    const auto matrices = e.m.calls(0x80016D2C);
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ((std::vector<std::uint32_t>{matrices[0].a0, matrices[0].a1, matrices[0].a2}),
              (std::vector<std::uint32_t>{0x80078A64, 0x80078A8C, 0}));
    EXPECT_EQ((std::vector<std::uint32_t>{matrices[1].a0, matrices[1].a1, matrices[1].a2}),
              (std::vector<std::uint32_t>{0x80078A68, 0x80078C20, 0}));
    const auto product = e.m.calls(0x800623D8);
    ASSERT_EQ(product.size(), 1u);
    // The product runs once, after both field loops.
    EXPECT_EQ((std::vector<std::uint32_t>{product[0].a0, product[0].a1, product[0].a2}),
              (std::vector<std::uint32_t>{0x80078A8C, 0x80078C20, 0x80078C20}));
  }
}

// A corrupt field count must not run the entry steps billions of times.
TEST(LevelEntry, StopsTheStepsOfACorruptFieldCount) {
  // 0xFFFFFFFF fields would loop about four billion times; the native stops each loop at 60
  // passes.
  LevelEntry e;
  poke32(e.m.core, 0x800756CC, 0xFFFFFFFF);
  test_support::LogCapture log;
  e.m.callSeeded(kInitialiseLevel, {});
  EXPECT_EQ(e.count(0x80043FE4), 60u);
  EXPECT_EQ(e.count(0x80049E8C), 60u);
  EXPECT_EQ(e.count(0x800623D8), 1u) << "the steps after the loops still run";
  EXPECT_LE(warnings(log), 3u) << "a line per loop at most";
}

constexpr std::uint32_t kLayout = 0x80094000;
constexpr std::uint32_t kCameraKeys = 0x80095000;
constexpr std::uint32_t kRecords = 0x80080000;

// z fills bits 0-9, y bits 10-19 and x sits from bit 20: pack(10, 20, 1023) = 0x00A053FF.
std::uint32_t pack(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x << 20 | y << 10 | z; }

// Objects of four speeds at one tick: each speed cuts the tick into frames
// differently, and the keys blend by the fraction.
TEST(CutsceneTick, PlacesTheCameraAndEachObjectByItsSpeed) {
  struct Object {
    std::int8_t speed;
    std::uint32_t frame, fraction;
  };
  struct Case {
    std::uint32_t tick;
    std::vector<Object> objects;
  };
  // Each speed is the byte at offset 12 of an object's animation; the expected frame and fraction
  // per speed come from the case.
  const Case cases[] = {
      {13, {{16, 1, 40}, {32, 3, 16}, {21, 2, 10}, {8, 6, 32}}},
      {119, {{8, 59, 32}, {21, 19, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("tick {}", c.tick));
    Machine m;
    const auto n = static_cast<std::uint32_t>(c.objects.size());
    pokeWords(m.core, kLayout, std::vector<std::uint32_t>{c.tick, 0, 0, n, kCameraKeys});
    poke32(m.core, 0x80075828, kRecords);
    // Camera keys are 24 bytes each and are picked by tick >> 1, so tick 13 reads key 6 at + 144.
    const std::uint32_t key = kCameraKeys + 24 * (c.tick >> 1);
    pokeWords(m.core, key, std::vector<std::uint32_t>{11, 22, 33, 0xAAAA0100, 0xBBBB0200, 0xCCCC0300});
    poke32(m.core, 0x80075680, kLayout);
    for (std::uint32_t k = 0; k < n; ++k) {
      // Object k's header lives at 0x80096000 + 0x100 · k, its animation 0x80 further on, and its
      // packed keys at 0x80098000 + 0x400 · k, reached through kLayout + 20 + 4k.
      const std::uint32_t header = 0x80096000 + 0x100 * k;
      const std::uint32_t animation = header + 0x80;
      poke32(m.core, 0x8007637C + 4 * k, header);
      poke32(m.core, header + 56, animation);
      poke8(m.core, animation + 12, static_cast<std::uint8_t>(c.objects[k].speed));
      const std::uint32_t keys = 0x80098000 + 0x400 * k;
      poke32(m.core, kLayout + 20 + 4 * k, keys);
      const std::uint32_t f = c.objects[k].frame;
      poke32(m.core, keys + 4 * f, pack(10 + k, 20, 1023));
      poke32(m.core, keys + 4 * f + 4, pack(12 + k, 21, 1021));
    }
    const Machine::Registers before = m.callSeeded(kCutsceneTick, {});
    // The key's position words are copied as given, and only the low halfword of each angle word
    // is kept.
    EXPECT_EQ(peekWords(m.core, 0x80076DF8, 3), (std::vector<std::uint32_t>{11, 22, 33}));
    EXPECT_EQ((std::vector<std::uint16_t>{peek16(m.core, 0x80076E1C), peek16(m.core, 0x80076E1E),
                                          peek16(m.core, 0x80076E20)}),
              (std::vector<std::uint16_t>{0x100, 0x200, 0x300}));
    for (std::uint32_t k = 0; k < n; ++k) {
      SCOPED_TRACE(fmt::format("object {}", k));
      const Object& o = c.objects[k];
      const std::uint32_t r = kRecords + 88 * k;
      // Each 88-byte record keeps frame / 60, next / 60, frame % 60 and next % 60 in bytes 60-63,
      // and the fraction in byte 64.
      EXPECT_EQ(peek8(m.core, r + 60), o.frame / 60);
      EXPECT_EQ(peek8(m.core, r + 61), (o.frame + 1) / 60);
      EXPECT_EQ(peek8(m.core, r + 62), o.frame % 60);
      EXPECT_EQ(peek8(m.core, r + 63), (o.frame + 1) % 60);
      EXPECT_EQ(peek8(m.core, r + 64), o.fraction);
      const auto blend = [&](std::uint32_t from, std::uint32_t to) {
        // Fraction 40 between 10 and 12: (10 · 256 · 24 + 12 · 256 · 40) >> 6 = 2880.
        return (from * 256 * (64 - o.fraction) + to * 256 * o.fraction) >> 6;
      };
      EXPECT_EQ(peekWords(m.core, r + 12, 3),
                (std::vector<std::uint32_t>{blend(10 + k, 12 + k), blend(20, 21), blend(1023, 1021)}));
    }
    const std::uint32_t last = c.objects.back().frame + 1;
    // lo and hi keep the quotient and remainder of the last object's next frame divided by 60: at
    // tick 119 that frame is 20, so lo is 0 and hi is 20.
    EXPECT_EQ(m.changedRegisters(before, {{2, 0}, {3, kRecords + 88 * (n - 1)}, {kLo, last / 60}, {kHi, last % 60}}),
              "");
  }
}

TEST(CutsceneTick, PlacesOnlyTheObjectsThatFitInRam) {
  Machine m;
  constexpr std::uint32_t kNearTheEnd = 0x801FF000;
  // 0x7FFFFFFF objects, with records starting 4096 bytes before the end of the 2 MB RAM at
  // 0x80200000.
  pokeWords(m.core, kLayout, std::vector<std::uint32_t>{0, 0, 0, 0x7FFFFFFF, kCameraKeys});
  poke32(m.core, 0x80075680, kLayout);
  poke32(m.core, 0x80075828, kNearTheEnd);
  test_support::LogCapture log;
  m.callSeeded(kCutsceneTick, {});
  EXPECT_EQ(m.core.gpr[2], 0u);
  // 4096 / 88 = 46 records fit, so the last is number 45, at + 3960.
  EXPECT_EQ(m.core.gpr[3], kNearTheEnd + 88 * (4096 / 88 - 1)) << "the last record that fits";
  EXPECT_LE(warnings(log), 1u);
}

// With no objects, the camera is still placed, but no record byte is written.
TEST(CutsceneTick, DoesNothingMoreWithoutObjects) {
  Machine m;
  pokeWords(m.core, kLayout, std::vector<std::uint32_t>{4, 0, 0, 0, kCameraKeys});
  poke32(m.core, 0x80075680, kLayout);
  poke32(m.core, 0x80075828, kRecords);
  poke8(m.core, kRecords + 64, 0x55);
  const Machine::Registers before = m.callSeeded(kCutsceneTick, {});
  EXPECT_EQ(peek8(m.core, kRecords + 64), 0x55);
  // v1 ends as the key table's address, not as a record's.
  EXPECT_EQ(m.changedRegisters(before, {{2, 0}, {3, kCameraKeys}}), "");
}

}  // namespace
