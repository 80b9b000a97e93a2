/*
 * Rules for blending sampled guest words between two logic frames at fraction t. Most rules first
 * copy the current sample, then blend only fields whose two samples pass the rule's checks, so an
 * unpaired field shows the newer value. MobileMotion takes layout and loop answers from the mobile
 * models. It finishes a blended record by turning its 12-bit angles around a 4,096 ring, or takes
 * the nearest record.
 */
#include "game/core/motion_rules.h"

#include <algorithm>
#include <cmath>

#include "game/render/keyframe_blend.h"
#include "game/render/mobile_models.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/rotation_blend.h"

namespace zolte {

namespace {

using psx::present::Motion;

std::int64_t linear(std::int64_t older, std::int64_t newer, float t) {
  // Rounding uses the current mode (nearest, ties to even, by default): 10 to 20 at t 0.25 gives
  // 12.5, which becomes 12.
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(older) + static_cast<double>(newer - older) * t));
}

std::uint32_t linearWord(std::uint32_t older, std::uint32_t newer, float t) {
  // Words are read as signed, so 0xFFFFFFFE to 2 at t 0.5 gives 0, not a value near 2^31.
  return static_cast<std::uint32_t>(linear(static_cast<std::int32_t>(older), static_cast<std::int32_t>(newer), t));
}

std::int32_t sign(std::uint32_t word) { return static_cast<std::int32_t>(word) < 0 ? -1 : 1; }

void startFromNewer(const psx::present::MotionRule::Samples& samples, std::span<std::uint32_t> out) {
  // Copies as many words as both spans hold; a longer out keeps its tail.
  std::copy_n(samples.current.begin(), std::min(samples.current.size(), out.size()), out.begin());
}

keyframe_blend::Pose poseOf(std::span<const std::uint32_t> fields, unsigned which) {
  // Word 2 packs the tween bytes: pose 0's in the low byte, pose 1's in the next.
  return {fields[which], static_cast<std::uint8_t>(fields[2] >> (8 * which))};
}

// The player's tween bytes are nibble-coded; no loop is known for its poses.
keyframe_blend::Pose posesBetween(keyframe_blend::Pose older, keyframe_blend::Pose newer, float t) {
  return keyframe_blend::between(older, newer, t, keyframe_blend::Progress{0}, std::nullopt);
}

}  // namespace

void ZoltePoses::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const keyframe_blend::Pose first = posesBetween(poseOf(samples.previous, 0), poseOf(samples.current, 0), t);
  const keyframe_blend::Pose second = posesBetween(poseOf(samples.previous, 1), poseOf(samples.current, 1), t);
  out[0] = first.word;
  out[1] = second.word;
  // The upper half of word 2 comes from the current sample unblended.
  out[2] = first.tween | std::uint32_t{second.tween} << 8 | (samples.current[2] & 0xFFFF0000u);
}

void ZolteSurface::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  startFromNewer(samples, out);
  // Only the top byte blends, and only when both top bytes are nonzero; the low 24 bits stay
  // current.
  if (a[0] > 0xFFFFFF && b[0] > 0xFFFFFF) {
    out[0] = static_cast<std::uint32_t>(linear(a[0] >> 24, b[0] >> 24, t)) << 24 | (b[0] & 0xFFFFFF);
  }
  const bool bothDistant = a[1] != 0 && b[1] != 0;
  // Word 1 blends only when both values are nonzero and share a sign. The five rotation words from
  // index 3 blend whenever both are nonzero, even across a sign change.
  if (bothDistant && sign(a[1]) == sign(b[1])) out[1] = linearWord(a[1], b[1], t);
  if (a[2] != 0 && b[2] != 0) out[2] = linearWord(a[2], b[2], t);
  if (bothDistant) {
    psx::present::RotationWords from;
    psx::present::RotationWords to;
    std::copy_n(a.begin() + 3, 5, from.begin());
    std::copy_n(b.begin() + 3, 5, to.begin());
    const psx::present::RotationWords between = psx::present::rotationBetween(from, to, t);
    std::copy(between.begin(), between.end(), out.begin() + 3);
  }
}

void FlameMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  startFromNewer(samples, out);
  const auto key = [](std::uint32_t word) { return (word >> 8) & 0xFF; };
  // When the key byte (bits 8 to 15 of word 3) is lower than before, the first three words stay at
  // the newer values; otherwise they blend linearly.
  if (key(samples.current[3]) < key(samples.previous[3])) return;
  for (unsigned i = 0; i < 3; ++i) out[i] = linearWord(samples.previous[i], samples.current[i], t);
}

void CreditLetterMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  startFromNewer(samples, out);
  // Word 0 blends its upper 24 bits and keeps the current low byte. Word 1 blends its signed top
  // halfword and keeps the current low half.
  out[0] = psx::present::blendedWord(Motion::ByteAngles, a[0] >> 8, b[0] >> 8, t) << 8 | (b[0] & 0xFF);
  const std::int64_t height = linear(static_cast<std::int16_t>(a[1] >> 16), static_cast<std::int16_t>(b[1] >> 16), t);
  out[1] = static_cast<std::uint32_t>(height) << 16 | (b[1] & 0xFFFF);
  out[2] = psx::present::blendedWord(Motion::Halves, a[2], b[2], t);
}

void CreditLetterLiveness::sample(Core& core) {
  // Live only while the game-state word equals the credits state; without facts it is never live.
  live_ = facts_ != nullptr && core.mem_r32(facts_->gameStateWord) == facts_->creditsState;
}

bool MobileMotion::sharesLayout(std::uint32_t mobileClass, keyframe_blend::Pose pose) const {
  return mobile_models::slotsShareLayout(core_, facts_.models, mobileClass, pose.word);
}

std::optional<keyframe_blend::Loop> MobileMotion::loopOf(std::uint32_t mobileClass, std::uint32_t slot) const {
  return mobile_models::animationLoop(core_, facts_.models, mobileClass, slot);
}

void MobileMotion::finish(const Samples&, const Record& from, const Record& to, const mobile_record::Between& between,
                          float t, Record& out) const {
  constexpr std::size_t kAngleBytes = 68;
  constexpr std::size_t kFlags = 84;  // the angles' low nibbles and the flag
  constexpr std::uint32_t kAnglesFlag = 1u << 30;
  // Unless both records have bit 30 set in the word at byte 84, the nearest record is used with no
  // angle blend.
  if ((mobile_record::wordAt(from, kFlags) & mobile_record::wordAt(to, kFlags) & kAnglesFlag) == 0) {
    out = mobile_record::nearest(between);
    return;
  }
  std::uint32_t lowNibbles = mobile_record::wordAt(to, kFlags);
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned shift = 8 * i;
    const auto angleOf = [&](const Record& record) {
      // Each angle has 12 bits: the byte at 68+i gives the high eight and the nibble at bit 8i of
      // the flags word the low four, so byte 0x12 with nibble 3 gives 0x123.
      return std::int64_t{record[kAngleBytes + i]} << 4 | ((mobile_record::wordAt(record, kFlags) >> shift) & 0xF);
    };
    const std::int64_t a = angleOf(from);
    const auto angle =
        static_cast<std::uint32_t>(mobile_record::lerpExact(a, mobile_record::ringStep(a, angleOf(to), 4096), t)) &
        0xFFF;
    out[kAngleBytes + i] = static_cast<std::uint8_t>(angle >> 4);
    // Nibbles merge into the newer record's flags word, so its other bits, bit 30 included, come
    // from that record.
    lowNibbles = (lowNibbles & ~(0xFu << shift)) | (angle & 0xF) << shift;
  }
  mobile_record::setWordAt(out, kFlags, lowNibbles);
}

}  // namespace zolte
