#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/present/motion_track.h"

class Core;

namespace zolte1 {

// How often each particle slot has been handed out, so that a slot taken by
// a new particle between two logic frames does not pair with the old one.
class ParticleLives final : public psx::present::MotionIncarnation {
 public:
  static constexpr std::uint32_t kSlots = 256;

  // The slot of `record` was handed to a new particle.
  void allocated(Core& core, std::uint32_t record);
  std::uint32_t of(Core& core, std::uint32_t record) const override;

 private:
  static std::uint32_t slotOf(Core& core, std::uint32_t record);

  std::array<std::uint32_t, kSlots> counters_{};
};

}  // namespace zolte1
