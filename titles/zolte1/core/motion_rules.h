#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/present/motion_track.h"

class Core;

// The first title's blends of records that need more than per-word kinds.
namespace zolte1 {

struct BlendedCameraAngles;

// Fields a rule writes carry no blending kind of their own.
inline constexpr auto kRuleField = static_cast<psx::present::Motion>(7);

// The camera: position, two angle words. Angles that fall between whole
// guest units are left, in sixteenths, for the redraw's camera matrices.
class CameraMotion final : public psx::present::MotionRule {
 public:
  explicit CameraMotion(BlendedCameraAngles* angles) : angles_(angles) {}
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;

 private:
  BlendedCameraAngles* angles_;
};

// A particle: its halves move the short way round their 16-bit ring; which
// halves move depends on the particle's type.
class ParticleMotion final : public psx::present::MotionRule {
 public:
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;
};

// A sparkle moves unless its counter grew (a new sparkle in the slot).
class SparkleMotion final : public psx::present::MotionRule {
 public:
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;
};

// The flame: position, and the growing bytes of its two size words.
class FlameMotion final : public psx::present::MotionRule {
 public:
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;
};

// The level tally's jewels move only on the tally screens.
class TallyLiveness final : public psx::present::MotionLiveness {
 public:
  void sample(Core& core) override;
  bool live(std::uint32_t) const override { return live_; }

 private:
  bool live_ = false;
};

}  // namespace zolte1
