#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "game/render/mobile_record_motion.h"
#include "runtime/psx/present/motion_track.h"
#include "titles/zolte1/core/motion_rules.h"

class Core;

// The first title's keyframed motion: the player's pose channels and the
// game objects.
namespace zolte1 {

namespace actors {
class ReplayAngles;
}

// The player's three keyframed pose channels, looped as the game's
// animation table says.
class ZoltePoses final : public psx::present::MotionRule {
 public:
  explicit ZoltePoses(Core& core) : core_(core) {}
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;

 private:
  Core& core_;
};

// The game objects: the shared record blend, finished with the title's
// packed pose word and its extra byte, and the blended angle fractions left
// for the redraw's object drawing.
class MobileMotion final : public zolte::MobileRecordMotion {
 public:
  static constexpr std::array<psx::present::MotionField, 9> kFields = {{{0x0C, kRuleField},
                                                                        {0x10, kRuleField},
                                                                        {0x14, kRuleField},
                                                                        {0x3C, kRuleField},
                                                                        {0x40, kRuleField},
                                                                        {0x44, kRuleField},
                                                                        {0x54, kRuleField},
                                                                        {0x34, kRuleField},
                                                                        {0x1C, kRuleField}}};

  MobileMotion(Core& core, actors::ReplayAngles& angles);

  bool sharesLayout(std::uint32_t mobileClass, zolte::keyframe_blend::Pose pose) const override;
  std::optional<zolte::keyframe_blend::Loop> loopOf(std::uint32_t mobileClass, std::uint32_t slot) const override;
  void finish(const Samples& samples, const Record& from, const Record& to,
              const zolte::mobile_record::Between& between, float t, Record& out) const override;

 private:
  // The header of an animation of the class's model.
  std::uint32_t animation(std::uint32_t mobileClass, std::uint32_t slot) const;

  Core& core_;
  actors::ReplayAngles& angles_;
};

}  // namespace zolte1
