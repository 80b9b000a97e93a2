/*
 * Blends previous and current samples of guest records into drawable in-between values for the
 * camera, particles, sparkles and the flame. Fields that live on power-of-two rings move the short
 * way round, and every result is rounded by nearbyint. The camera rule also hands on angles finer
 * than one guest unit through the shared BlendedCameraAngles.
 */
#include "titles/zolte1/core/motion_rules.h"

#include <algorithm>
#include <cmath>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_state.h"

namespace zolte1 {
namespace {

using psx::present::Motion;

std::int64_t linear(std::int64_t older, std::int64_t newer, float t) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(older) + static_cast<double>(newer - older) * t));
}

std::uint32_t linearWord(std::uint32_t older, std::uint32_t newer, float t) {
  return static_cast<std::uint32_t>(linear(static_cast<std::int32_t>(older), static_cast<std::int32_t>(newer), t));
}

// The shortest way round a ring of `period` (a power of two) units; an
// exact half turn goes forward. The result is not reduced.
std::int64_t shortest(std::uint32_t older, std::uint32_t newer, std::uint32_t period) {
  // With period 4096: older 4090 and newer 6 give 12, while older 6 and newer 4090 give 4084 -
  // 4096 = -12. A delta of exactly 2048 stays positive.
  std::int64_t delta = (newer - older) & (period - 1);
  if (delta > period / 2) delta -= period;
  return delta;
}

std::uint32_t ring(std::uint32_t older, std::uint32_t newer, std::uint32_t period, float t) {
  const double value = static_cast<double>(older) + static_cast<double>(shortest(older, newer, period)) * t;
  // Passing through int64 lets negative results wrap: older 2 with delta -12 at t 0.5 gives -4,
  // masked to 4092.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(value))) & (period - 1);
}

std::uint32_t field(std::uint32_t word, unsigned shift, unsigned bits) { return (word >> shift) & ((1u << bits) - 1); }

std::uint32_t placed(std::uint32_t word, unsigned shift, unsigned bits, std::uint32_t value) {
  const std::uint32_t mask = ((1u << bits) - 1) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}

std::uint32_t ringField(std::uint32_t out, std::uint32_t a, std::uint32_t b, unsigned shift, unsigned bits, float t) {
  return placed(out, shift, bits, ring(field(a, shift, bits), field(b, shift, bits), 1u << bits, t));
}

// Words a rule does not write keep the current sample.
void startFromCurrent(const psx::present::MotionRule::Samples& samples, std::span<std::uint32_t> out) {
  std::copy_n(samples.current.begin(), std::min(samples.current.size(), out.size()), out.begin());
}

}  // namespace

void CameraMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  for (unsigned i = 0; i < 3; ++i) out[i] = linearWord(a[i], b[i], t);
  out[3] = psx::present::blendedWord(Motion::Angles12, a[3], b[3], t);
  out[4] = psx::present::blendedWord(Motion::LowAngle12, a[4], b[4], t);
  const std::uint32_t from[3] = {a[3] & 0xFFFF, a[3] >> 16, a[4] & 0xFFFF};
  const std::uint32_t to[3] = {b[3] & 0xFFFF, b[3] >> 16, b[4] & 0xFFFF};
  BlendedCameraAngles fine;
  for (unsigned i = 0; i < 3; ++i) {
    // Each angle starts from the signed 16-bit previous value and is kept in sixteenths. For
    // example, 100 to 101 at t 0.5 gives 1608, whose low nibble of 8 marks a fine angle.
    const double angle = static_cast<std::int16_t>(from[i]) + static_cast<double>(shortest(from[i], to[i], 4096)) * t;
    fine.angles[i] = static_cast<std::int32_t>(std::nearbyint(angle * 16.0));
    // If every angle lands on a whole unit, the shared angles are cleared.
    fine.present = fine.present || (fine.angles[i] & 0xF) != 0;
  }
  *angles_ = fine.present ? fine : BlendedCameraAngles{};
}

void ParticleMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  startFromCurrent(samples, out);
  out[1] = ringField(out[1], a[1], b[1], 0, 16, t);
  out[1] = ringField(out[1], a[1], b[1], 16, 16, t);
  out[2] = ringField(out[2], a[2], b[2], 0, 16, t);
  // The type is bits 8 to 15 of the current first word. Types 1 and 4 also move the high half of
  // word 2 and both halves of word 3, types 0 and 3 move nothing more, and any other type moves
  // the top byte of word 2 on a ring of 256.
  switch (field(b[0], 8, 8)) {
    case 1:
    case 4:
      out[2] = ringField(out[2], a[2], b[2], 16, 16, t);
      out[3] = ringField(out[3], a[3], b[3], 0, 16, t);
      out[3] = ringField(out[3], a[3], b[3], 16, 16, t);
      break;
    case 0:
    case 3:
      break;
    default:
      out[2] = ringField(out[2], a[2], b[2], 24, 8, t);
      break;
  }
}

void SparkleMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  startFromCurrent(samples, out);
  // An equal or smaller counter blends; a grown counter keeps the current sample.
  if (field(a[3], 0, 8) < field(b[3], 0, 8)) return;
  for (unsigned i = 0; i < 3; ++i) out[i] = linearWord(a[i], b[i], t);
  // The counter byte is blended straight, without wrapping, while the byte at 16 turns on a ring
  // of 256.
  out[3] = placed(out[3], 0, 8, static_cast<std::uint32_t>(linear(field(a[3], 0, 8), field(b[3], 0, 8), t)));
  out[3] = ringField(out[3], a[3], b[3], 16, 8, t);
}

void FlameMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const auto& a = samples.previous;
  const auto& b = samples.current;
  startFromCurrent(samples, out);
  for (unsigned i = 0; i < 3; ++i) out[i] = linearWord(a[i], b[i], t);
  for (unsigned w = 3; w < 5; ++w) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
      const auto e = static_cast<std::int8_t>(a[w] >> shift);
      const auto f = static_cast<std::int8_t>(b[w] >> shift);
      const bool sameShape = field(a[w + 2], shift, 8) == field(b[w + 2], shift, 8);
      // A signed byte blends only if it was positive, grew, and its byte in word 5 or 6 is
      // unchanged. For example, e 10 and f 20 at t 0.25 give 12.5, which rounds to even as 12.
      if (e > 0 && f > e && sameShape) out[w] = placed(out[w], shift, 8, static_cast<std::uint32_t>(linear(e, f, t)));
    }
  }
}

void TallyLiveness::sample(Core& core) {
  const std::uint32_t state = core.mem_r32(kGameStateWord);
  // One flag serves every index; it is set in states 1 and 9 when the tally word is nonzero.
  live_ = (state == 1 || state == 9) && core.mem_r32(kTallyWord) != 0;
}

}  // namespace zolte1
