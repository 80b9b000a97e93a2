#include "game/core/motion_rules.h"

#include <algorithm>
#include <cmath>

#include "game/render/keyframe_blend.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/rotation_blend.h"

namespace zolte {

namespace {

using psx::present::Motion;

std::int64_t linear(std::int64_t older, std::int64_t newer, float t) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(older) + static_cast<double>(newer - older) * t));
}

std::uint32_t linearWord(std::uint32_t older, std::uint32_t newer, float t) {
  return static_cast<std::uint32_t>(linear(static_cast<std::int32_t>(older), static_cast<std::int32_t>(newer), t));
}

std::int32_t sign(std::uint32_t word) { return static_cast<std::int32_t>(word) < 0 ? -1 : 1; }

void startFromNewer(const psx::present::MotionRule::Samples& samples, std::span<std::uint32_t> out) {
  std::copy_n(samples.current.begin(), std::min(samples.current.size(), out.size()), out.begin());
}

keyframe_blend::Pose poseOf(std::span<const std::uint32_t> fields, unsigned which) {
  return {fields[which], static_cast<std::uint8_t>(fields[2] >> (8 * which))};
}

}  // namespace

void ZoltePoses::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const keyframe_blend::Pose first = keyframe_blend::between(poseOf(samples.previous, 0), poseOf(samples.current, 0), t);
  const keyframe_blend::Pose second =
      keyframe_blend::between(poseOf(samples.previous, 1), poseOf(samples.current, 1), t);
  out[0] = first.word;
  out[1] = second.word;
  out[2] = first.frame | std::uint32_t{second.frame} << 8 | (samples.current[2] & 0xFFFF0000u);
}

void ZolteSurface::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  startFromNewer(samples, out);
  if (a[0] > 0xFFFFFF && b[0] > 0xFFFFFF) {
    out[0] = static_cast<std::uint32_t>(linear(a[0] >> 24, b[0] >> 24, t)) << 24 | (b[0] & 0xFFFFFF);
  }
  const bool bothDistant = a[1] != 0 && b[1] != 0;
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
  if (key(samples.current[3]) < key(samples.previous[3])) return;
  for (unsigned i = 0; i < 3; ++i) out[i] = linearWord(samples.previous[i], samples.current[i], t);
}

void CreditLetterMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  startFromNewer(samples, out);
  out[0] = psx::present::blendedWord(Motion::ByteAngles, a[0] >> 8, b[0] >> 8, t) << 8 | (b[0] & 0xFF);
  const std::int64_t height = linear(static_cast<std::int16_t>(a[1] >> 16), static_cast<std::int16_t>(b[1] >> 16), t);
  out[1] = static_cast<std::uint32_t>(height) << 16 | (b[1] & 0xFFFF);
  out[2] = psx::present::blendedWord(Motion::Halves, a[2], b[2], t);
}

void CreditLetterLiveness::sample(Core& core) {
  live_ = facts_ != nullptr && core.mem_r32(facts_->gameStateWord) == facts_->creditsState;
}

// The record blend holds the newer pose, so no pose is re-chosen across
// animations and none loops yet.
bool MobileMotion::sharesLayout(std::uint32_t, std::uint32_t) const { return false; }

std::uint32_t MobileMotion::loopOf(std::uint32_t, std::uint32_t) const { return 0; }

void MobileMotion::finish(const Samples&, Words older, Words newer, Words between, std::span<std::uint32_t> out,
                          float t) const {
  constexpr unsigned kHighBytes = 5;  // the word at 0x44
  constexpr unsigned kLowNibbles = 6;  // the word at 0x54
  constexpr std::uint32_t kAnglesFlag = 1u << 30;
  if ((older[kLowNibbles] & newer[kLowNibbles] & kAnglesFlag) == 0) {
    mobile_record::nearest(between, older, out);
    return;
  }
  std::copy_n(between.begin(), std::min(between.size(), out.size()), out.begin());
  std::uint32_t highBytes = newer[kHighBytes];
  std::uint32_t lowNibbles = newer[kLowNibbles];
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned shift = 8 * i;
    const auto angleOf = [&](Words record) {
      return ((record[kHighBytes] >> shift) & 0xFF) << 4 | ((record[kLowNibbles] >> shift) & 0xF);
    };
    const std::uint32_t a = angleOf(older);
    std::int32_t delta = static_cast<std::int32_t>((angleOf(newer) - a) & 0xFFF);
    if (delta > 2048) delta -= 4096;
    const auto angle = static_cast<std::uint32_t>(linear(a, std::int64_t{a} + delta, t)) & 0xFFF;
    highBytes = (highBytes & ~(0xFFu << shift)) | (angle >> 4) << shift;
    lowNibbles = (lowNibbles & ~(0xFu << shift)) | (angle & 0xF) << shift;
  }
  out[kHighBytes] = highBytes;
  out[kLowNibbles] = lowNibbles;
}

}  // namespace zolte
