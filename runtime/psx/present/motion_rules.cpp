/*
 * Blends sampled guest words between the previous and current frame at t. TransformRule reads
 * eight words as rotation words followed by a translation in words 5 to 7, and hands the rotation
 * to the rotation-blend helpers. RingRule treats each 16-bit half as a counter on a ring whose
 * period is either fixed for the rule or read from the word after each value.
 */
#include "runtime/psx/present/motion_rules.h"

#include <algorithm>
#include <cmath>

#include "runtime/psx/present/rotation_blend.h"

namespace psx::present {

namespace {
constexpr std::size_t kTransformFields = 8;

RotationWords rotationOf(std::span<const std::uint32_t> words) {
  RotationWords rotation{};
  std::copy_n(words.begin(), rotation.size(), rotation.begin());
  return rotation;
}

ViewTransform viewOf(std::span<const std::uint32_t> words) {
  ViewTransform view{rotationOf(words), {}};
  for (unsigned i = 0; i < 3; ++i) view.translation[i] = static_cast<std::int32_t>(words[5 + i]);
  return view;
}

// One counter of a ring of `period` steps, rounded to nearest, ties to even.
std::uint32_t ringHalf(std::uint32_t a, std::uint32_t b, std::uint32_t period, float t) {
  // A period of 0 marks no ring, so the newer value is kept. Rounding can reach the period itself,
  // as when 4095.6 rounds to 4096, and the modulo wraps that to 0.
  if (period == 0) return b;
  const double v = RingRule::exactHalf(a, b, period, t);
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(v)) % period);
}
}  // namespace

void TransformRule::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  // When there are too few words, current is copied as far as out allows.
  if (samples.previous.size() < kTransformFields || samples.current.size() < kTransformFields ||
      out.size() < kTransformFields) {
    std::copy_n(samples.current.begin(), std::min(samples.current.size(), out.size()), out.begin());
    return;
  }
  const RotationWords from = rotationOf(samples.previous);
  const RotationWords to = rotationOf(samples.current);
  const RotationWords rotation = scaledRows_ ? scaledRowsBetween(from, to, t) : rotationBetween(from, to, t);
  std::copy(rotation.begin(), rotation.end(), out.begin());
  // The view translation depends on the blended rotation; without it, each translation word moves
  // linearly.
  if (viewTranslation_) {
    const auto translation = viewTranslationBetween(viewOf(samples.previous), viewOf(samples.current), rotation, t);
    for (unsigned i = 0; i < 3; ++i) out[5 + i] = static_cast<std::uint32_t>(translation[i]);
    return;
  }
  for (unsigned i = 5; i < kTransformFields; ++i) {
    out[i] = blendedWord(Motion::Word, samples.previous[i], samples.current[i], t);
  }
}

// Both values are reduced into the ring and the shorter way is taken. From 350 to 10 on a 360 ring
// the delta is +20, so t = 0.5 gives 360, which fmod folds to 0. The result always lies in [0,
// period).
double RingRule::exactHalf(std::uint32_t older, std::uint32_t newer, std::uint32_t period, float t) {
  if (period == 0) return newer;
  const std::int64_t p = period;
  const std::int64_t from = older % p;
  std::int64_t delta = ((static_cast<std::int64_t>(newer % p) - from) % p + p) % p;
  if (delta > p / 2) delta -= p;
  double v = std::fmod(static_cast<double>(from) + static_cast<double>(delta) * t, static_cast<double>(p));
  if (v < 0) v += static_cast<double>(p);
  return v;
}

std::uint32_t RingRule::periodsOf(const Samples& samples, std::size_t index) const {
  if (fixedPeriods_) return periods_;
  // Each value's period is the following word of current, or 0 past the end.
  return index + 1 < samples.current.size() ? samples.current[index + 1] : 0;
}

void RingRule::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  const std::size_t words = std::min({samples.previous.size(), samples.current.size(), out.size()});
  const std::size_t step = fixedPeriods_ ? 1 : 2;
  // With their own periods, values are paired with their period words, so the walk steps by two.
  for (std::size_t i = 0; i < words; i += step) {
    const bool ownPeriod = !fixedPeriods_ && i + 1 < words;
    // A trailing value with no period word gets a period of 0, so it takes current's halves.
    const std::uint32_t periods = ownPeriod || fixedPeriods_ ? periodsOf(samples, i) : 0;
    const std::uint32_t a = samples.previous[i];
    const std::uint32_t b = samples.current[i];
    const std::uint32_t low = ringHalf(a & 0xFFFF, b & 0xFFFF, periods & 0xFFFF, t);
    const std::uint32_t high = ringHalf(a >> 16, b >> 16, periods >> 16, t);
    out[i] = (low & 0xFFFF) | high << 16;
    // The period word is passed through unchanged from current.
    if (ownPeriod) out[i + 1] = samples.current[i + 1];
  }
}

}  // namespace psx::present
