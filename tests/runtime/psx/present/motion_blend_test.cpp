/*
 * Tests the blend arithmetic used between two samples. It covers blendedWord for each Motion kind;
 * rotationBetween and scaledRowsBetween on rotation matrices packed as nine signed 16-bit elements
 * with 4096 as one; and viewTranslationBetween. It also covers the TransformRule and RingRule
 * blends of record words. The helpers below read and build packed matrices themselves, so the
 * checks do not rest on the code under test.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/psx/present/motion_rules.h"
#include "runtime/psx/present/motion_track.h"
#include "runtime/psx/present/rotation_blend.h"

namespace {

using psx::present::Motion;
using psx::present::RotationWords;
using psx::present::ViewTransform;

TEST(BlendedWord, BlendsEachKindInItsPlace) {
  struct Case {
    Motion kind;
    std::uint32_t older;
    std::uint32_t newer;
    float t;
    std::uint32_t blended;
  };
  // Worked cases: -10 to 30 at 0.25 is 0. Halves blends -2 to 2 and 2 to 6 as separate signed
  // halves, giving 0 and 4, and LowHalf takes the newer high half. Falling rounds 6.5 to 6 and
  // jumps straight to a rising value. Angles12 goes 4000 to 100 the short way forward, 4000 + 98 =
  // 4098, and 100 to 4000 backward to 2. ByteAngles goes 250 to 4 forward to 255 and takes the
  // newer top byte. An unknown kind blends like Word.
  const Case cases[] = {
      {Motion::Word, static_cast<std::uint32_t>(-10), 30, 0.25f, 0},
      {Motion::Word, 1, 2, 0.5f, 2},                               // ties to even
      {Motion::Halves, 0x0002FFFE, 0x00060002, 0.5f, 0x00040000},  // each half signed
      {Motion::LowHalf, 0x1111FFFE, 0x22220002, 0.5f, 0x22220000},
      {Motion::Falling, 10, 3, 0.5f, 6},   // 6.5, ties to even
      {Motion::Falling, 3, 10, 0.5f, 10},  // rising jumps
      {Motion::Angles12, 4000, 100, 0.5f, 4098},  // forward through 4096, not reduced
      {Motion::Angles12, 0x00640FA0, 0x0FA00064, 0.5f, 0x00021002},
      {Motion::LowAngle12, 0x12340FA0, 0x56780064, 0.5f, 0x56781002},
      {Motion::ByteAngles, 0xAA0A04FA, 0xBB040A04, 0.5f, 0xBB0707FF},  // 250 to 4 gives 255
      // Odd and negative low halves stay in their half and keep their low bit.
      {Motion::Halves, 0xFFF9FFF9, 0xFFFDFFFD, 0.5f, 0xFFFBFFFB},
      {Motion::Halves, 0x0001FFFF, 0x0003FFFB, 0.5f, 0x0002FFFD},
      {Motion::Halves, 0x00030001, 0x00070005, 0.5f, 0x00050003},
      {Motion::LowHalf, 0x1111FFF9, 0x22220001, 0.5f, 0x2222FFFD},
      {Motion::Angles12, 0x00010FFF, 0x00030001, 0.5f, 0x00021000},
      {Motion::LowAngle12, 0xABCD0FFF, 0x12340003, 0.5f, 0x12341001},
      {Motion::ByteAngles, 0x00FD0301, 0x00030105, 0.5f, 0x00000203},
      {static_cast<Motion>(7), 1, 2, 0.5f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {} 0x{:08X} to 0x{:08X}", static_cast<std::uint32_t>(c.kind), c.older, c.newer));
    EXPECT_EQ(psx::present::blendedWord(c.kind, c.older, c.newer, c.t), c.blended);
  }
}

// Element i sits in word i / 2, in the low half for even i, so five words hold the nine elements
// and the high half of the last word is no element. kQuarter has rows (0, -4096, 0), (4096, 0, 0)
// and (0, 0, 4096), a quarter turn about the third axis, with 0xABCD in that spare half.
constexpr RotationWords kIdentity = {0x1000, 0, 0x1000, 0, 0x1000};
constexpr RotationWords kQuarter = {0xF0000000, 0x10000000, 0, 0, 0xABCD1000};

TEST(RotationBetween, MovesAlongTheArc) {
  EXPECT_EQ(psx::present::rotationBetween(kIdentity, kQuarter, 0), kIdentity);
  EXPECT_EQ(psx::present::rotationBetween(kIdentity, kQuarter, 1), kQuarter);
  EXPECT_EQ(psx::present::rotationBetween(kQuarter, kQuarter, 0.5f), kQuarter);
  // cos and sin of an eighth turn are 2896.3 / 4096; rows stay of unit length.
  const RotationWords eighth = {0xF4B00B50, 0x0B500000, 0x0B50, 0, 0xABCD1000};
  EXPECT_EQ(psx::present::rotationBetween(kIdentity, kQuarter, 0.5f), eighth);
}

TEST(RotationBetween, BlendsElementsWhenNoArcExists) {
  // flat's third row is zero, so no arc joins the two matrices and each element moves linearly:
  // the last element goes from 0 to 0x1000 and lands on 0x800.
  const RotationWords flat = {0x1000, 0, 0x1000, 0, 0};  // no third row
  const RotationWords blended = psx::present::rotationBetween(flat, kIdentity, 0.5f);
  EXPECT_EQ(blended, (RotationWords{0x1000, 0, 0x1000, 0, 0x800}));
}

// Sign-extends the 16-bit half that holds element index.
std::int32_t element(const RotationWords& words, unsigned index) {
  const std::uint32_t word = words[index / 2];
  return static_cast<std::int16_t>(index % 2 == 0 ? word & 0xFFFF : word >> 16);
}

double rowLength(const RotationWords& words, unsigned row) {
  double sum = 0;
  for (unsigned column = 0; column < 3; ++column) sum += std::pow(element(words, row * 3 + column), 2);
  return std::sqrt(sum);
}

// Multiplies each row by its scale, truncated to 16 bits. Only each element's own half is written,
// so the spare high half of the last word is kept.
RotationWords scaledRows(const RotationWords& words, std::array<std::int32_t, 3> scales) {
  RotationWords out = words;
  for (unsigned i = 0; i < 9; ++i) {
    const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(element(words, i) * scales[i / 3]));
    std::uint32_t& word = out[i / 2];
    word = i % 2 == 0 ? (word & 0xFFFF0000u) | half : (word & 0xFFFFu) | (half << 16);
  }
  return out;
}

TEST(ScaledRowsBetween, TurnsTheRowsAndTakesTheLaterScale) {
  // Rows of length 2, 1 and 1 (times 4096) turn into rows of length 3, 2 and 1.
  const RotationWords from = scaledRows(kIdentity, {2, 1, 1});
  const RotationWords to = scaledRows(kQuarter, {3, 2, 1});
  EXPECT_EQ(psx::present::scaledRowsBetween(from, to, 0), from);
  EXPECT_EQ(psx::present::scaledRowsBetween(from, to, 1), to);
  for (const float t : {0.25f, 0.5f, 0.75f}) {
    SCOPED_TRACE(fmt::format("t {}", t));
    const RotationWords blended = psx::present::scaledRowsBetween(from, to, t);
    // At every inner t each row already has the later scale's length, within 2.
    EXPECT_NEAR(rowLength(blended, 0), 3 * 4096.0, 2.0);
    EXPECT_NEAR(rowLength(blended, 1), 2 * 4096.0, 2.0);
    EXPECT_NEAR(rowLength(blended, 2), 4096.0, 2.0);
  }
  // Without the scales the turn is the plain rotation's.
  const RotationWords half = psx::present::scaledRowsBetween(from, to, 0.5f);
  const RotationWords plain = psx::present::rotationBetween(kIdentity, kQuarter, 0.5f);
  // Row 0 carries a scale of 3 in the result, so its element 1 divided by 3 matches the unscaled
  // rotation's within 1.
  EXPECT_NEAR(element(half, 1) / 3.0, element(plain, 1), 1.0);
}

TEST(ScaledRowsBetween, BlendsElementsWhenARowIsZero) {
  // The first row is zero, so there is no arc: element 0 goes from 0 to 0x1000 and lands on 0x800,
  // and the rest stay.
  const RotationWords zeroRow = {0, 0, 0x1000, 0, 0x1000};
  EXPECT_EQ(psx::present::scaledRowsBetween(zeroRow, kIdentity, 0.5f), (RotationWords{0x800, 0, 0x1000, 0, 0x1000}));
}

// The eye point of a view transform: -Rᵀ·T.
std::array<double, 3> eyeOf(const RotationWords& rotation, const std::array<std::int32_t, 3>& translation) {
  std::array<double, 3> eye{};
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned k = 0; k < 3; ++k) eye[i] -= element(rotation, k * 3 + i) / 4096.0 * translation[k];
  }
  return eye;
}

TEST(ViewTranslationBetween, KeepsTheEyeOnTheLineBetweenBothEyes) {
  const ViewTransform from{kIdentity, {100, -200, 3000}};
  const ViewTransform to{kQuarter, {-500, 40, 1000}};
  const std::array<double, 3> eyeFrom = eyeOf(from.rotation, from.translation);
  const std::array<double, 3> eyeTo = eyeOf(to.rotation, to.translation);
  for (const float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    SCOPED_TRACE(fmt::format("t {}", t));
    const RotationWords rotation = psx::present::rotationBetween(from.rotation, to.rotation, t);
    // The translation is worked out for the already blended rotation. The eye it implies must
    // therefore lie at fraction t between the two eyes, within 2.
    const std::array<std::int32_t, 3> translation = psx::present::viewTranslationBetween(from, to, rotation, t);
    const std::array<double, 3> eye = eyeOf(rotation, translation);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(eye[i], eyeFrom[i] + (eyeTo[i] - eyeFrom[i]) * t, 2.0) << i;
  }
  // At the ends the given translations come back exactly.
  EXPECT_EQ(psx::present::viewTranslationBetween(from, to, kIdentity, 0), from.translation);
  EXPECT_EQ(psx::present::viewTranslationBetween(from, to, kQuarter, 1), to.translation);
}

TEST(TransformRule, BlendsTheMatrixAlongTheArcAndTheTranslationLinearly) {
  // Five rotation words are followed by three translation words. Translations 10 to 20, -10 to 10
  // and 7 to 8 blend to 15, 0 and 7.5, which is rounded to 8.
  const std::vector<std::uint32_t> from = {0x1000, 0, 0x1000, 0, 0x1000, 10, static_cast<std::uint32_t>(-10), 7};
  const std::vector<std::uint32_t> to = {0xF0000000, 0x10000000, 0, 0, 0xABCD1000, 20, 10, 8};
  std::vector<std::uint32_t> out(8);
  const psx::present::TransformRule rule(false, false);
  rule.blend({0x80010000, from, to}, 0.5f, out);
  const RotationWords eighth = {0xF4B00B50, 0x0B500000, 0x0B50, 0, 0xABCD1000};
  EXPECT_EQ(out, (std::vector<std::uint32_t>{eighth[0], eighth[1], eighth[2], eighth[3], eighth[4], 15, 0, 8}));
}

TEST(RingRule, MovesEachCounterTheShortWayRoundItsRing) {
  struct Case {
    const char* name;
    std::uint32_t periods;
    bool fixed;
    std::vector<std::uint32_t> older;
    std::vector<std::uint32_t> newer;
    std::vector<std::uint32_t> blended;
  };
  // periods packs two periods: the low half for the low counter, the high half for the high one.
  // 350 to 10 on 360 goes forward to 360, kept as 0. A period of 0 keeps the newer 20, while 10 to
  // 30 on 100 gives 20. With fixed false the word after the value, 100, is the period, so 90 to 10
  // goes forward through 100 to 0. 9 and 15 on 8 reduce to 1 and 7 and meet at 0 going back.
  const Case cases[] = {
      {"across the wrap", 360 | 360u << 16, true, {350 | 10u << 16}, {10 | 350u << 16}, {0 | 0u << 16}},
      {"no period keeps the newer half", 0 | 100u << 16, true, {10 | 10u << 16}, {20 | 30u << 16}, {20 | 20u << 16}},
      {"its own period word", 0, false, {90, 100}, {10, 100}, {0, 100}},
      {"values beyond the period", 8 | 8u << 16, true, {9 | 0u << 16}, {15 | 2u << 16}, {0 | 1u << 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> out(c.newer.size());
    const psx::present::RingRule rule(c.periods, c.fixed);
    rule.blend({0x80010000, c.older, c.newer}, 0.5f, out);
    EXPECT_EQ(out, c.blended);
  }
}

TEST(RingRule, ExactHalfIsTheUnroundedPlaceOnTheRing) {
  struct Case {
    std::uint32_t older;
    std::uint32_t newer;
    std::uint32_t period;
    float t;
    double exact;
  };
  const Case cases[] = {
      {350, 10, 360, 0.25f, 355.0},  // forward across the wrap
      {350, 10, 360, 0.75f, 5.0},
      {10, 350, 360, 0.25f, 5.0},    // backward across the wrap
      {10, 350, 360, 0.75f, 355.0},
      {1, 2, 8, 0.5f, 1.5},          // not rounded
      {9, 15, 8, 0.75f, 7.5},        // both values reduced first: 1 to 7 goes back through 0
      {3, 4, 0, 0.5f, 4.0},          // no ring: the newer value
      {0, 4, 8, 0.5f, 2.0},          // half the ring: forward
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {} on {} at {}", c.older, c.newer, c.period, c.t));
    // 350 to 10 at 0.75 is 350 + 20 * 0.75 = 365, answered on the ring as 5.
    EXPECT_DOUBLE_EQ(psx::present::RingRule::exactHalf(c.older, c.newer, c.period, c.t), c.exact);
  }
}

TEST(RingRule, PeriodsComeFromTheRuleOrTheWordAfterTheValue) {
  const std::vector<std::uint32_t> older = {1, 2, 3};
  const std::vector<std::uint32_t> newer = {4, 5, 6};
  const psx::present::RingRule::Samples samples{0x80010000, older, newer};
  const psx::present::RingRule fixed(0x00200010, true);
  const psx::present::RingRule own(0x00200010, false);
  // A fixed rule answers its own periods word at any index.
  EXPECT_EQ(fixed.periodsOf(samples, 0), 0x00200010u);
  EXPECT_EQ(fixed.periodsOf(samples, 2), 0x00200010u);
  // Otherwise the period is the word after the index in the newer sample: newer[1] = 5 for index
  // 0.
  EXPECT_EQ(own.periodsOf(samples, 0), 5u) << "the current sample's word after the value";
  EXPECT_EQ(own.periodsOf(samples, 1), 6u);
  EXPECT_EQ(own.periodsOf(samples, 2), 0u) << "no word after the last";
}

}  // namespace
