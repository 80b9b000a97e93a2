#pragma once
#include <algorithm>
#include <cstdint>
#include <span>

#include "runtime/psx/present/motion_track.h"

// The games' mobile objects (the movers of a level) as in-between frames
// blend them. Stand-in until the shared native renderers land: the blended
// record is the newer one and nothing is rounded.
namespace zolte {

struct MobileFacts {
  // The word holding the address of the table of mobile records.
  std::uint32_t tableWord = 0;
};

// The rule over mobile records: a title's rule answers the guest's layout
// and loop questions and finishes each blended record.
class MobileRecordMotion : public psx::present::MotionRule {
 public:
  using Words = std::span<const std::uint32_t>;

  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override {
    finish(samples, samples.previous, samples.current, samples.current, out, t);
  }
  virtual bool sharesLayout(std::uint32_t slot, std::uint32_t pose) const = 0;
  virtual std::uint32_t loopOf(std::uint32_t slot, std::uint32_t index) const = 0;
  virtual void finish(const Samples& samples, Words older, Words newer, Words between, std::span<std::uint32_t> out,
                      float t) const = 0;
};

namespace mobile_record {

// The blended record with its angles on whole steps.
inline void nearest(std::span<const std::uint32_t> between, std::span<const std::uint32_t> /*older*/,
                    std::span<std::uint32_t> out) {
  std::copy_n(between.begin(), std::min(between.size(), out.size()), out.begin());
}

}  // namespace mobile_record

}  // namespace zolte
