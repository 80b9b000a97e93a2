#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/present/motion_track.h"

// Motion rules any title can build for common record layouts.
namespace psx::present {

// A GTE transform record of eight fields: the five words of a 3x3 matrix of
// signed 4.12 elements, then three 32-bit translation words.
class TransformRule final : public MotionRule {
 public:
  // `scaledRows`: the matrix rows carry a scale. `viewTranslation`: the
  // record is a camera's view transform, whose eye moves in a straight line.
  TransformRule(bool scaledRows, bool viewTranslation) : scaledRows_(scaledRows), viewTranslation_(viewTranslation) {}
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;

 private:
  bool scaledRows_;
  bool viewTranslation_;
};

// Pairs of 16-bit counters that run round a ring, moving the short way.
class RingRule final : public MotionRule {
 public:
  // `periods`: the ring of the low halves in the low half, of the high halves
  // in the high half. Without `fixedPeriods` each value word is followed in
  // the record by its own period word, and `periods` is not used.
  RingRule(std::uint32_t periods, bool fixedPeriods) : periods_(periods), fixedPeriods_(fixedPeriods) {}
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;

  // One counter at t on its ring of `period` steps, before rounding: in
  // [0, period), or the later value when the period is 0.
  static double exactHalf(std::uint32_t older, std::uint32_t newer, std::uint32_t period, float t);
  // The periods of value word `index`: the rule's, or the word after it in
  // the current sample (0, no ring, when the record ends there).
  std::uint32_t periodsOf(const Samples& samples, std::size_t index) const;

 private:
  std::uint32_t periods_;
  bool fixedPeriods_;
};

}  // namespace psx::present
