/*
 * Tests motion rules that blend an older and a newer sample of guest words at a fraction t into
 * output words, and one liveness check. The blended helper feeds each rule the record address and
 * both arrays, and the tests compare each output word with values worked out by hand. ZoltePoses,
 * MobileMotion and TallyLiveness read guest memory through a TitleRun, so the test pokes the
 * tables they read before it calls them.
 */
#include "titles/zolte1/core/motion_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "runtime/psx/present/guest_redraw.h"
#include "tests/titles/zolte1/core/title1_machine.h"
#include "titles/zolte1/core/keyframe_motion.h"
#include "titles/zolte1/core/native_state.h"

namespace {

using title1_test::TitleRun;
using Words = std::array<std::uint32_t, 9>;

template <std::size_t N>
std::array<std::uint32_t, N> blended(const psx::present::MotionRule& rule, const std::array<std::uint32_t, N>& a,
                                     const std::array<std::uint32_t, N>& b, float t, std::uint32_t record = 0) {
  // The output starts zeroed and is filled by the rule.
  std::array<std::uint32_t, N> out{};
  rule.blend({record, a, b}, t, out);
  return out;
}

TEST(CameraMotion, BlendsAnglesTheShortWayAndKeepsFineAnglesOnlyBetweenUnits) {
  struct Case {
    std::uint32_t from3, to3, from4, to4;
    float t;
    std::uint32_t word3, word4;
    bool fine;
    std::array<std::int32_t, 3> angles;
  };
  // Words 0–2 blend as plain numbers: 0→3 is 1.5, which rounds to 2; 10→20 gives 15; -10→10 gives
  // 0. Words 3 and 4 hold angles in a 4096 circle. In case 3, 1 goes back 1.5 units to -0.5, which
  // gives word 0 and a fine angle of -8 sixteenths. In case 4, word 4's low half goes 7→8 to 7.5,
  // noted as 120 sixteenths, and 4095→1 gives 4096.
  const Case cases[] = {
      // Whole units: the guest builds the matrices itself.
      {100 | 200 << 16, 200 | 100 << 16, 50, 50, 0.5f, 150 | 150 << 16, 50, false, {}},
      // Backwards through 0: 10 to 4090 is 16 units back, 1 to 4094 three.
      {10, 4090, 0, 0, 0.5f, 2, 0, false, {}},
      {1, 4094, 0, 0, 0.5f, 0, 0, true, {-8, 0, 0}},
      // Half a unit: 0 to 1 at t 0.5 is 8 sixteenths.
      {0 | 4095u << 16, 1 | 1u << 16, 7 | 0xABCDu << 16, 8 | 0x1234u << 16, 0.5f, 0 | 4096u << 16, 8 | 0x1234u << 16,
       true, {8, 65536, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} to {:08X}", c.from3, c.to3));
    // present starts true, and the rule is expected to clear it when every angle lands on a whole
    // unit.
    zolte1::BlendedCameraAngles angles{{1, 2, 3}, true};
    const zolte1::CameraMotion rule(&angles);
    const auto out = blended<5>(rule, {0, 10, 0xFFFFFFF6u, c.from3, c.from4}, {3, 20, 10, c.to3, c.to4}, c.t);
    EXPECT_EQ(out[0], 2u) << "ties go to even";
    EXPECT_EQ(out[1], 15u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], c.word3);
    EXPECT_EQ(out[4], c.word4) << "the high half of the last word is the current one";
    EXPECT_EQ(angles.present, c.fine);
    if (c.fine) {
      EXPECT_EQ(angles.angles, c.angles);
    }
  }
}

TEST(ParticleMotion, BlendsTheHalvesItsTypeMoves) {
  struct Case {
    std::uint32_t type;
    std::uint32_t word2, word3;
  };
  // Word 2 from 0x10F0_0010 to 0x30F2_0020 and word 3 from 0x0010_0010 to
  // 0x0030_0030; at t 0.5 a moved half is the middle one.
  const Case cases[] = {
      {1, 0x20F1'0018, 0x0020'0020},
      {4, 0x20F1'0018, 0x0020'0020},
      {0, 0x30F2'0018, 0x0030'0030},
      {3, 0x30F2'0018, 0x0030'0030},
      {2, 0x20F2'0018, 0x0030'0030},
  };
  const zolte1::ParticleMotion rule;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::uint32_t kind = c.type << 8;
    const auto out = blended<4>(rule, {kind, 0xFFFA'0004, 0x10F0'0010, 0x0010'0010},
                                {kind, 0x0006'FFFC, 0x30F2'0020, 0x0030'0030}, 0.5f);
    EXPECT_EQ(out[0], kind);
    EXPECT_EQ(out[1], 0u) << "65530 to 6 moves forward through 0, 4 to 65532 back";
    EXPECT_EQ(out[2], c.word2);
    EXPECT_EQ(out[3], c.word3);
  }
}

TEST(SparkleMotion, MovesOnlyWhileItsCounterDoesNotGrow) {
  const zolte1::SparkleMotion rule;
  // Word 3's low byte is the counter: 8→4 shrinks, so words 0–2 and byte 2 blend while bytes 1 and
  // 3 come from the newer sample. 8→9 grows, so the newer sample is returned unchanged.
  const std::array<std::uint32_t, 4> older{10, 20, 30, 0x11FA'2208};
  const std::array<std::uint32_t, 4> shrinking{20, 40, 50, 0x3304'4404};
  const std::array<std::uint32_t, 4> moved{15, 30, 40, 0x33FF'4406};
  EXPECT_EQ((blended<4>(rule, older, shrinking, 0.5f)), moved) << "byte 2 runs 250 to 4 through 255";
  const std::array<std::uint32_t, 4> grown{20, 40, 50, 0x3304'4409};
  EXPECT_EQ((blended<4>(rule, older, grown, 0.5f)), grown) << "a new sparkle in the slot";
}

TEST(FlameMotion, GrowsOnlyBytesThatGrowWithTheSameShape) {
  const zolte1::FlameMotion rule;
  // Byte 0 grows with its shape; byte 1 starts at zero; byte 2 shrinks;
  // byte 3 changes shape. Word 4's byte 0 is negative.
  const std::array<std::uint32_t, 7> older{0, 0, 0, 0x1040'0010, 0x0000'00F0, 0x0100'0000, 0};
  // Only word 3's byte 0 blends (0x10→0x30 gives 0x20); the other bytes of word 3, word 4 and word
  // 5 are expected to equal the newer sample.
  const std::array<std::uint32_t, 7> newer{4, 4, 4, 0x2020'2030, 0x0000'0010, 0x0200'0000, 0};
  const auto out = blended<7>(rule, older, newer, 0.5f);
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(out[3], 0x2020'2020u);
  EXPECT_EQ(out[4], 0x0000'0010u);
  EXPECT_EQ(out[5], newer[5]);
}

TEST(TallyLiveness, IsLiveOnlyOnTheTallyScreens) {
  struct Case {
    std::uint32_t state, tally;
    bool live;
  };
  // Live for state 1 with tally 3 and for state 9 with tally 1. Not live with tally 0, or in state
  // 0 or 13.
  const Case cases[] = {{1, 3, true}, {9, 1, true}, {1, 0, false}, {0, 3, false}, {13, 3, false}};
  TitleRun run;
  zolte1::TallyLiveness liveness;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("state {} tally {}", c.state, c.tally));
    run.poke(0x800757D8, c.state);
    run.poke(0x800756B0, c.tally);
    liveness.sample(run.core);
    EXPECT_EQ(liveness.live(0x800724F4), c.live);
  }
}

TEST(ZoltePoses, BlendsEachChannelAlongItsAnimationLoop) {
  TitleRun run;
  const zolte1::ZoltePoses rule(run.core);
  // Animation 3 loops over frames 2 to 5.
  run.poke(0x8006C4A0 + 4 * 3, 2 | 6 << 8);
  // Channel 1 (slots at bytes 2 and 3, frames at 8 and 9, tween at 13)
  // runs from half way between frame 5 and the loop's wrap to 2 on to frame
  // 3; channel 0 (frames 1 and 2) tweens within its pair.
  const std::array<std::uint32_t, 4> older{0x0303'0707, 0x0201'0000, 0x0000'0205, 0xAA00'0804};
  // Tween bytes 12 and 13 blend 4→12 to 8 and 8→0 to 4, and channel 1's frame bytes land on 2 and
  // 3 past the loop's wrap.
  const std::array<std::uint32_t, 4> newer{0x0303'0707, 0x0201'0000, 0x0000'0403, 0xBB00'000C};
  const auto out = blended<4>(rule, older, newer, 0.5f);
  EXPECT_EQ(out[0], 0x0303'0707u);
  EXPECT_EQ(out[1], 0x0201'0000u);
  EXPECT_EQ(out[2], 0x0000'0302u) << "past the wrap: frame 2 towards 3";
  EXPECT_EQ(out[3], 0xBB00'0408u) << "tweens 8 and 4; byte 15 from the current sample";
}

TEST(MobileMotion, FinishesThePackedWordAndNotesTheAngleFractions) {
  TitleRun run;
  zolte1::actors::ReplayAngles angles;
  const zolte1::MobileMotion rule(run.core, angles);
  struct Case {
    std::uint32_t from, to, packed;
  };
  // Low half, then the 6-bit angles at 16 and 22, then the flags at 28.
  const Case cases[] = {
      {0x1000'0010 | 62u << 16 | 10u << 22, 0x2000'0020 | 2u << 16 | 20u << 22, 0x2000'0018 | 0u << 16 | 15u << 22},
      {0x0000'0000, 0x0000'0020, 0x0000'0020},
      {0x8000'0010, 0x0000'0020 | 5u << 16, 0x0000'0020 | 5u << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} to {:08X}", c.from, c.to));
    // x, y, z, animation, tween, angles, flags with byte 87, class, packed.
    const Words older{0, 100, 7, 0x0101'0000, 0, 0x0000'0000, 0x1000'0000, 0x0005'0000, c.from};
    const Words newer{4, 200, 7, 0x0101'0000, 0, 0x0000'0001, 0x3000'0000, 0x0005'0000, c.to};
    // The record address is the key under which the angle fraction of word 5 (0→1, half a step =
    // 0x8) is noted.
    const auto out = blended<9>(rule, older, newer, 0.5f, 0x80120058);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[1], 150u);
    EXPECT_EQ(out[8], c.packed);
    EXPECT_EQ(out[6] >> 24, 0x20u) << "the byte at 87 blends when both are set";
    EXPECT_EQ(angles.at(0x80120058), 0x8u) << "angle 0 to 1 is half a step";
  }
}

TEST(MobileMotion, AnswersLayoutAndLoopsFromTheModelsAnimations) {
  TitleRun run;
  zolte1::actors::ReplayAngles angles;
  const zolte1::MobileMotion rule(run.core, angles);
  constexpr std::uint32_t kModel = 0x80120000;
  // The word for class 6 points at the model, and its animation headers are at +56 + 4i. Each
  // header has a length at +0 and a layout word at +4.
  run.poke(0x80076378 + 4 * 6, kModel);
  const std::uint32_t headers[] = {0x80120100, 0x80120200, 0x80120300};
  for (std::uint32_t i = 0; i < 3; ++i) run.poke(kModel + 56 + 4 * i, headers[i]);
  run.poke(headers[0], 5);
  run.poke(headers[0] + 4, 0x0302'0100);
  run.poke(headers[0] + 8, 40);
  run.poke(headers[1], 0xFFFF);
  run.poke(headers[1] + 4, 0x0302'0100);
  run.poke(headers[1] + 8, 40);
  run.poke(headers[2] + 4, 0x0303'0100);
  run.poke(headers[2] + 8, 40);
  // Animations 0 and 1 have the same header bytes at +4..+7. Animation 2's byte at +6 is 3 instead
  // of 2.
  EXPECT_TRUE(rule.sharesLayout(6, {0x0000'0100, 0}));
  EXPECT_FALSE(rule.sharesLayout(6, {0x0000'0200, 0})) << "byte 6 of the headers differs";
  EXPECT_EQ(rule.loopOf(6, 0), (zolte::keyframe_blend::Loop{0, 5}));
  // Header 1's length is 0xFFFF, and header 2's length word is never poked.
  EXPECT_EQ(rule.loopOf(6, 1), std::nullopt) << "a negative length does not loop";
  EXPECT_EQ(rule.loopOf(6, 2), std::nullopt);
}

}  // namespace
