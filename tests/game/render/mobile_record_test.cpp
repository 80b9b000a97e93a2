/*
 * Tests the blend between two snapshots of a mobile record, the blend between two animation poses,
 * and the shared MobileRecordMotion rule that joins them. record::between interpolates the three
 * position words and the three angle bytes, and copies every other byte from the later record. It
 * keeps each angle's remainder, in sixteenths of a step, in a separate fractions word, which
 * nearest rounds away. keyframe::continues, between and across decide whether a later pose is the
 * same animation further on, possibly around a loop, and place the tween to match. FixedMotion
 * pins the title-specific answers, so the tests can see which class and slot the shared blend asks
 * about and what it writes for each sampled field.
 */
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game/render/keyframe_blend.h"
#include "game/render/mobile_record.h"
#include "game/render/mobile_record_motion.h"

namespace {

namespace record = zolte::mobile_record;
namespace keyframe = zolte::keyframe_blend;
using keyframe::Loop;
using keyframe::Pose;
using keyframe::Progress;
using record::Record;

// Builds an otherwise zeroed record whose word at byte 68 holds the three angle bytes (68 to 70)
// and byte 71.
Record withAngles(std::uint32_t angleWord) {
  Record r{};
  record::setWordAt(r, 68, angleWord);
  return r;
}

TEST(MobileRecordBlend, BlendsPositionsExactlyWithTiesToEven) {
  struct Case { std::int32_t a, b; float t; std::int32_t expected; };
  // Exact halves go to the even neighbour: 0 -> 3 at 0.5 is 1.5 and gives 2, 0 -> 1 gives 0, and
  // -3 -> 0 gives -2. The last two cases span 4e9, more than a 32-bit difference can hold, and
  // still land on 0 and -1e9.
  const Case cases[] = {{0, 3, 0.5f, 2},   {0, 1, 0.5f, 0},     {-3, 0, 0.5f, -2},     {100, 200, 0.25f, 125},
                        {7, 7, 0.3f, 7},   {0, 10, 1.0f, 10},   {-2000000000, 2000000000, 0.5f, 0},
                        {2000000000, -2000000000, 0.75f, -1000000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {} at {}", c.a, c.b, c.t));
    Record a{};
    Record b{};
    // Offsets 12, 16 and 20 are the three position words, and each is blended the same way.
    for (std::size_t offset : {12u, 16u, 20u}) {
      record::setWordAt(a, offset, static_cast<std::uint32_t>(c.a));
      record::setWordAt(b, offset, static_cast<std::uint32_t>(c.b));
    }
    const record::Between r = record::between(a, b, c.t);
    for (std::size_t offset : {12u, 16u, 20u}) EXPECT_EQ(static_cast<std::int32_t>(record::wordAt(r.record, offset)), c.expected);
  }
}

TEST(MobileRecordBlend, TakesEveryOtherFieldFromTheLaterRecord) {
  Record a{};
  Record b{};
  for (std::size_t i = 0; i < record::kRecordBytes; ++i) {
    a[i] = static_cast<std::uint8_t>(i);
    b[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  b[71] = 0x85;
  const record::Between r = record::between(a, b, 0.5f);
  for (std::size_t i = 0; i < record::kRecordBytes; ++i) {
    // Only the positions and angle bytes 68 to 70 are skipped. Byte 71 sits inside the angle word,
    // yet it must still come from b.
    if ((i >= 12 && i < 24) || (i >= 68 && i < 71)) continue;
    EXPECT_EQ(r.record[i], b[i]) << "byte " << i;
  }
}

TEST(MobileRecordBlend, TurnsAnglesTheShortWayRound) {
  struct Case { std::uint8_t a, b; float t; std::uint8_t byte; std::uint8_t fraction; };
  // Each angle byte turns the shorter way round 256, and the remainder is kept in sixteenths. For
  // 10 -> 20 at 0.25 the value is 12.5, giving byte 12 and fraction 8. For 0 -> 129 the short way
  // is 127 steps backward; half of that is 63.5, and 0 - 63.5 wraps to 192.5, giving 0xC0 with
  // fraction 8.
  const Case cases[] = {
      {250, 6, 0.5f, 0, 0},      // forward through 0
      {6, 250, 0.5f, 0, 0},      // backward through 0
      {0, 128, 0.5f, 64, 0},     // an exact half turn goes forward
      {0, 129, 0.5f, 0xC0, 8},   // just past half: backward through 255
      {255, 0, 0.5f, 255, 8},    // one step across the wrap
      {10, 20, 0.25f, 12, 8},
      {10, 20, 1.0f, 20, 0},
      {10, 20, 0.0f, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {} at {}", c.a, c.b, c.t));
    // Every case runs in each of the three angle lanes. The fraction sits in the matching byte of
    // the fractions word, and anglesBetween must agree with the record blend.
    for (unsigned lane = 0; lane < 3; ++lane) {
      const unsigned shift = 8 * lane;
      const record::Between r =
          record::between(withAngles(std::uint32_t{c.a} << shift), withAngles(std::uint32_t{c.b} << shift), c.t);
      EXPECT_EQ(r.record[68 + lane], c.byte);
      EXPECT_EQ(r.fractions, std::uint32_t{c.fraction} << shift);
      const record::Angles angles = record::anglesBetween(std::uint32_t{c.a} << shift, std::uint32_t{c.b} << shift, c.t);
      EXPECT_EQ(angles.bytes, std::uint32_t{c.byte} << shift);
      EXPECT_EQ(angles.fractions, r.fractions);
    }
  }
}

TEST(MobileRecordBlend, KeepsTheLaterDepthBiasByte) {
  // The top byte of the angle word is not blended. between keeps b's 0xFE, and anglesBetween
  // leaves that byte zero rather than turning 0xFF -> 0x01 through 0.
  const record::Between r = record::between(withAngles(0x01000000), withAngles(0xFE000000), 0.5f);
  EXPECT_EQ(r.record[71], 0xFE);
  EXPECT_EQ(record::anglesBetween(0xFF000000, 0x01000000, 0.5f).bytes, 0u);
}

TEST(MobileRecordBlend, NearestRoundsFractionsOfEightUp) {
  record::Between b;
  b.record[68] = 10;
  b.record[69] = 255;
  b.record[70] = 20;
  b.fractions = 0x07'08'08;  // byte 68: 8, byte 69: 8 (wraps), byte 70: 7
  // nearest adds one to each angle byte whose fraction is 8 or more, wrapping 255 to 0, and leaves
  // a byte with fraction 7 or less as it is.
  const Record r = record::nearest(b);
  EXPECT_EQ(r[68], 11);
  EXPECT_EQ(r[69], 0);
  EXPECT_EQ(r[70], 20);
}

TEST(MobileRecordBlend, SameObjectComparesTheClassHalfword) {
  Record a{};
  Record b{};
  // Two records are the same object when the halfword at bytes 54 and 55 matches.
  a[54] = 3;
  b[54] = 3;
  a[52] = 9;  // the rest of the sampled word does not count
  EXPECT_TRUE(record::sameObject(a, b));
  b[55] = 1;
  EXPECT_FALSE(record::sameObject(a, b));
}

// Packs an animation word: the two slot numbers in bytes 0 and 1, the two frame numbers in bytes 2
// and 3. As the loop test shows, the tween counts steps from frameA toward frameB.
std::uint32_t word(std::uint32_t slotA, std::uint32_t slotB, std::uint32_t frameA, std::uint32_t frameB) {
  return slotA | slotB << 8 | frameA << 16 | frameB << 24;
}

TEST(KeyframeBlend, EqualPosesStayPut) {
  const Pose pose{word(2, 2, 5, 6), 0x32};
  // Progress{64} gives 64 steps per keyframe pair. With Progress{0} the tween is nibble-coded and
  // carries its own step count in the high nibble.
  for (const Progress progress : {Progress{0}, Progress{64}}) {
    for (const float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
      SCOPED_TRACE(fmt::format("progress {} t {}", progress.count, t));
      EXPECT_TRUE(keyframe::continues(pose, pose, progress, std::nullopt));
      EXPECT_EQ(keyframe::between(pose, pose, t, progress, std::nullopt), pose);
    }
  }
}

TEST(KeyframeBlend, TweensWithinOnePair) {
  struct Case { Progress progress; std::uint8_t a, b; float t; std::uint8_t expected; };
  const Case cases[] = {
      {{64}, 10, 30, 0.5f, 20},
      {{64}, 10, 30, 0.0f, 10},
      {{64}, 10, 30, 1.0f, 30},
      {{0}, 0x30, 0x32, 0.5f, 0x31},  // four steps, counted in the high nibble
      {{0}, 0x02, 0x0A, 0.5f, 0x06},  // below 16: sixteen steps
  };
  const std::uint32_t w = word(1, 1, 3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {} at {}", c.a, c.b, c.t));
    EXPECT_EQ(keyframe::between({w, c.a}, {w, c.b}, c.t, c.progress, std::nullopt), (Pose{w, c.expected}));
  }
}

TEST(KeyframeBlend, CountsFramesPlayedAlongTheLoop) {
  // With this loop, frame 0 follows frame 7. So a at pair (7, 0) and b at (2, 3) are three frames
  // apart, along 7, 0, 1, 2.
  const Loop loop{0, 8};
  const Pose a{word(1, 1, 7, 0), 0};
  const Pose b{word(1, 1, 2, 3), 0};
  EXPECT_TRUE(keyframe::continues(a, b, Progress{64}, loop));
  // Two whole frames lie between a's next keyframe and b: at t = 0.5 the
  // pose is one and a half frames on from a, halfway through (0, 1).
  EXPECT_EQ(keyframe::between(a, b, 0.5f, Progress{64}, loop), (Pose{word(1, 1, 0, 1), 32}));
  // At t = 0.25 the pose moves 0.75 of a frame, which is 48 of 64 steps, and stays in a's pair (7,
  // 0).
  EXPECT_EQ(keyframe::between(a, b, 0.25f, Progress{64}, loop), (Pose{word(1, 1, 7, 0), 48}));
  EXPECT_EQ(keyframe::between(a, b, 1.0f, Progress{64}, loop), b);
  // Without the loop frame 0 does not follow 7.
  EXPECT_FALSE(keyframe::continues(a, b, Progress{64}, std::nullopt));
  EXPECT_EQ(keyframe::between(a, b, 0.5f, Progress{64}, std::nullopt), b);
}

TEST(KeyframeBlend, AdvancesIntoTheNextPair) {
  // a and b each sit 32 steps into pairs one keyframe apart, so they are 64 steps apart. At t =
  // 0.5, 32 + 32 = 64 rolls into b's pair at step 0; at 0.75, 32 + 48 = 80 gives step 16.
  const Pose a{word(4, 4, 2, 3), 32};
  const Pose b{word(4, 4, 3, 4), 32};  // one keyframe on
  EXPECT_TRUE(keyframe::continues(a, b, Progress{64}, std::nullopt));
  // From 0.5 to 1.5 of a frame: at t = 0.5 the pose reaches b's pair at step 0.
  EXPECT_EQ(keyframe::between(a, b, 0.5f, Progress{64}, std::nullopt), (Pose{b.word, 0}));
  EXPECT_EQ(keyframe::between(a, b, 0.75f, Progress{64}, std::nullopt), (Pose{b.word, 16}));
  // Nibble-coded: the step count stays in the high nibble.
  const Pose na{word(4, 4, 2, 3), 0x31};
  const Pose nb{word(4, 4, 3, 4), 0x31};
  // With four steps per pair, step 1 to step 1 of the next pair is four steps. Half of them lands
  // on step 3, still in a's pair, so the result is 0x33 on a's word.
  EXPECT_EQ(keyframe::between(na, nb, 0.5f, Progress{0}, std::nullopt), (Pose{na.word, 0x33}));
}

TEST(KeyframeBlend, JumpsToAnUnrelatedAnimationWhole) {
  const Pose a{word(1, 1, 2, 3), 10};
  // Different slots mean a different animation, so no tween is made and b is taken as it is.
  const Pose b{word(5, 5, 0, 1), 20};
  EXPECT_FALSE(keyframe::continues(a, b, Progress{64}, std::nullopt));
  EXPECT_EQ(keyframe::between(a, b, 0.5f, Progress{64}, std::nullopt), b);
}

TEST(KeyframeBlend, AcrossKeepsTheCurrentKeyframeAndTweensToTheNearerEnd) {
  const Pose a{word(1, 1, 2, 3), 0};
  // across keeps a's slot and frame in bytes 0 and 2, and fills bytes 1 and 3 from whichever end
  // of b its tween is nearer. At 10 of 64, b is nearer its first keyframe (slot 5, frame 7); at
  // 40, its second (slot 6, frame 9). The tween is t of 64 steps, 32.
  EXPECT_EQ(keyframe::across(a, {word(5, 6, 7, 9), 10}, 0.5f, Progress{64}), (Pose{word(1, 5, 2, 7), 32}));
  EXPECT_EQ(keyframe::across(a, {word(5, 6, 7, 9), 40}, 0.5f, Progress{64}), (Pose{word(1, 6, 2, 9), 32}));
  // Never the full step count: the tween stays below b's last step.
  EXPECT_EQ(keyframe::across({a.word, 60}, {word(5, 6, 7, 9), 10}, 0.9f, Progress{64}).tween, 63);
  const Pose b{word(5, 6, 7, 9), 40};
  EXPECT_EQ(keyframe::across(a, b, 1.0f, Progress{64}), b);
  // Nibble-coded: b's step count rides along.
  EXPECT_EQ(keyframe::across({a.word, 0x30}, {word(5, 6, 7, 9), 0x31}, 0.5f, Progress{0}), (Pose{word(1, 5, 2, 7), 0x32}));
}

// A title rule whose answers are fixed, to see what the shared blend asks
// and does with them.
class FixedMotion final : public zolte::MobileRecordMotion {
 public:
  // The sampled offsets, in the order blend reads and writes values: positions 12, 16 and 20, the
  // animation word at 60, its tween at 64, the angle word at 68, then 84, and 52, whose upper
  // halfword is the class.
  static constexpr psx::present::MotionField kFields[] = {
      {12, {}}, {16, {}}, {20, {}}, {60, {}}, {64, {}}, {68, {}}, {84, {}}, {52, {}}};
  explicit FixedMotion(bool shares, std::optional<Loop> loop)
      : MobileRecordMotion(kFields, Progress{64}), shares_(shares), loop_(loop) {}
  // Notes each class it is asked about, so the test can check that blend takes the class from the
  // halfword at bytes 54 and 55.
  bool sharesLayout(std::uint32_t mobileClass, Pose) const override {
    askedClass = mobileClass;
    return shares_;
  }
  std::optional<Loop> loopOf(std::uint32_t mobileClass, std::uint32_t slot) const override {
    askedClass = mobileClass;
    askedSlot = slot;
    return loop_;
  }
  void finish(const Samples&, const Record&, const Record&, const record::Between& between, float,
              Record& out) const override {
    out = record::nearest(between);
  }
  // mutable so the const overrides can record what they were asked.
  mutable std::uint32_t askedClass = 0;
  mutable std::optional<std::uint32_t> askedSlot;

 private:
  bool shares_;
  std::optional<Loop> loop_;
};

TEST(MobileRecordMotion, BlendsTheSampledWordsAsOneRecord) {
  const FixedMotion rule(false, Loop{0, 8});
  // values[7] is the word at byte 52; its upper halfword, 7, is the class the rule must be asked
  // about.
  const std::uint32_t previous[] = {0, 100, static_cast<std::uint32_t>(-50), word(1, 1, 7, 0), 0, 250, 0, 0x00070000};
  const std::uint32_t current[] = {10, 200, 50, word(1, 1, 2, 3), 0, 6, 0, 0x00070000};
  std::uint32_t values[8] = {};
  // The positions blend to 5, 150 and, from -50 -> 50, to 0. The animation word follows the given
  // loop from (7, 0) to (2, 3) and lands on pair (0, 1) with tween 32. The angle byte 250 -> 6
  // passes through 0.
  rule.blend({0x80100000, previous, current}, 0.5f, values);
  EXPECT_EQ(values[0], 5u);
  EXPECT_EQ(values[1], 150u);
  EXPECT_EQ(values[2], 0u);
  EXPECT_EQ(values[3], word(1, 1, 0, 1));  // along the loop the title gave
  EXPECT_EQ(values[4], 32u);
  EXPECT_EQ(values[5], 0u);  // 250 -> 6 through 0
  EXPECT_EQ(values[7], 0x00070000u);
  EXPECT_EQ(rule.askedClass, 7u);
  EXPECT_EQ(rule.askedSlot, 1u);
}

TEST(MobileRecordMotion, AsksNoLoopWhenTheAnimationWordStands) {
  const FixedMotion rule(false, std::nullopt);
  const std::uint32_t same[] = {0, 0, 0, word(1, 1, 2, 3), 5, 0, 0, 0};
  const std::uint32_t later[] = {0, 0, 0, word(1, 1, 2, 3), 9, 0, 0, 0};
  std::uint32_t values[8] = {};
  rule.blend({0, same, later}, 0.5f, values);
  EXPECT_FALSE(rule.askedSlot.has_value());
  // With the animation word unchanged, no loop is looked up, and the tween simply blends 5 -> 9 to
  // 7.
  EXPECT_EQ(values[4], 7u);
}

TEST(MobileRecordMotion, CrossesToAnotherAnimationOnlyWhenTheLayoutsAgree) {
  const std::uint32_t previous[] = {0, 0, 0, word(1, 1, 2, 3), 0, 0, 0, 0};
  const std::uint32_t current[] = {0, 0, 0, word(5, 6, 7, 9), 10, 0, 0, 0};
  for (const bool shares : {false, true}) {
    SCOPED_TRACE(shares);
    const FixedMotion rule(shares, std::nullopt);
    std::uint32_t values[8] = {};
    rule.blend({0, previous, current}, 0.5f, values);
    // blend crosses with across only when sharesLayout agrees; otherwise it takes the current pose
    // whole.
    EXPECT_EQ(values[3], shares ? word(1, 5, 2, 7) : word(5, 6, 7, 9));
    EXPECT_EQ(values[4], shares ? 32u : 10u);
  }
}

}  // namespace
